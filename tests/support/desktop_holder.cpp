// Holds Wine's desktop for a whole test run: a hidden window, its messages answered, until its
// standard input ends.
//
// Wine closes the desktop one second after the last program with a window on it has gone, and
// its explorer ends. The next program to make a window starts an explorer anew, which keeps that
// program's standard error: a test program's output, which CTest then reads until that explorer
// ends, long after the test itself. With this window on it, the desktop and its explorer stay
// those of the run's start.
//
// It says "held" on standard output once the window is made, so that the run starts its tests
// only then.
#include "end_process.h"

#include <windows.h>

#include <cstdio>

namespace {

DWORD WINAPI QuitWhenInputEnds(LPVOID mainThread) {
  char chunk[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &got, nullptr) && got > 0) {
  }
  PostThreadMessageW(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(mainThread)), WM_QUIT, 0, 0);
  return 0;
}

LRESULT CALLBACK HolderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) return 0;  // only the end of the input ends the hold
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main() {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = HolderProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"QvDesktopHolder";
  // Never shown: it covers no test's window and takes no focus.
  if (!RegisterClassW(&windowClass) ||
      !CreateWindowExW(WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                       windowClass.hInstance, nullptr)) {
    fprintf(stderr, "desktop_holder: cannot make its window (error %lu)\n", GetLastError());
    EndProcess(1);
  }
  // The message queue exists before the thread that posts WM_QUIT to it starts.
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  const HANDLE reader = CreateThread(nullptr, 0, QuitWhenInputEnds,
                                     reinterpret_cast<LPVOID>(static_cast<UINT_PTR>(GetCurrentThreadId())), 0, nullptr);
  if (!reader) {
    fprintf(stderr, "desktop_holder: cannot start its reader (error %lu)\n", GetLastError());
    EndProcess(1);
  }
  CloseHandle(reader);
  // Written as it stands: the C runtime's text mode would end the line with a carriage return.
  static const char held[] = "held\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), held, sizeof held - 1, &written, nullptr);
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // As the other programs of the tests end.
  EndProcess(0);
}
