// What the keys and the mouse do in qvhost play's window.
#ifndef QV_HOST_PLAY_KEYS_H
#define QV_HOST_PLAY_KEYS_H

#include <windows.h>

enum class PlayAction {
  NONE,
  TOGGLE_FULL_SCREEN,  // F11, Alt+Enter, a double-click
  SWITCH_PLUGIN,       // Tab
  PAUSE,               // Space: a file holds, and goes on at the next press
  SEEK_BACK,           // Left: 5 s back in a file
  SEEK_FORWARD,        // Right: 5 s on
  ESCAPE,              // leaves full screen, or ends the window
  QUIT,                // the window was closed
};

// The action of one message taken off the queue.
PlayAction PlayActionOf(const MSG& message);

enum { SEEK_SECONDS = 5 };

#endif
