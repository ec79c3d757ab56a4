#include "play_keys.h"

namespace {

// Bit 29 of a key message: Alt was down.
bool AltDown(LPARAM lParam) { return (lParam & (LPARAM(1) << 29)) != 0; }
// Bit 30: the key was already down, so this is the keyboard's repeat.
bool Repeated(LPARAM lParam) { return (lParam & (LPARAM(1) << 30)) != 0; }

}  // namespace

PlayAction PlayActionOf(const MSG& message) {
  switch (message.message) {
    case WM_QUIT:
      return PlayAction::QUIT;
    case WM_LBUTTONDBLCLK:
      return PlayAction::TOGGLE_FULL_SCREEN;
    case WM_SYSKEYDOWN:
      // Alt+Enter; F11 arrives here too while Alt is held.
      if (Repeated(message.lParam)) return PlayAction::NONE;
      if (message.wParam == VK_RETURN && AltDown(message.lParam)) return PlayAction::TOGGLE_FULL_SCREEN;
      if (message.wParam == VK_F11) return PlayAction::TOGGLE_FULL_SCREEN;
      return PlayAction::NONE;
    case WM_KEYDOWN:
      switch (message.wParam) {
        case VK_F11: return Repeated(message.lParam) ? PlayAction::NONE : PlayAction::TOGGLE_FULL_SCREEN;
        case VK_TAB: return Repeated(message.lParam) ? PlayAction::NONE : PlayAction::SWITCH_PLUGIN;
        case VK_SPACE: return Repeated(message.lParam) ? PlayAction::NONE : PlayAction::PAUSE;
        case VK_ESCAPE: return Repeated(message.lParam) ? PlayAction::NONE : PlayAction::ESCAPE;
        // Held down, the arrows go on seeking.
        case VK_LEFT: return PlayAction::SEEK_BACK;
        case VK_RIGHT: return PlayAction::SEEK_FORWARD;
      }
      return PlayAction::NONE;
  }
  return PlayAction::NONE;
}
