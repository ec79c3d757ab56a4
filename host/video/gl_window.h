// A window with an OpenGL rendering context made current on the calling thread: what the
// player owns and hands to a plug-in through the record.
#ifndef QV_HOST_GL_WINDOW_H
#define QV_HOST_GL_WINDOW_H

#include <windows.h>

class GlWindow {
 public:
  // visible = false keeps the window off screen; its framebuffer is still drawable under Wine,
  // but Windows does not promise that, so renders that must be read back use a framebuffer
  // object of their own.
  GlWindow(int clientWidth, int clientHeight, bool visible = false, const char* title = "qv");
  ~GlWindow();
  GlWindow(const GlWindow&) = delete;
  GlWindow& operator=(const GlWindow&) = delete;

  bool ready() const { return context_ != nullptr; }
  HWND window() const { return window_; }
  HDC dc() const { return dc_; }
  HGLRC context() const { return context_; }
  bool MakeCurrent() const { return wglMakeCurrent(dc_, context_) != FALSE; }
  // Resizes the client area to exactly width x height.
  bool SetClientSize(int width, int height);
  // Full screen covers the monitor the window is on, without a frame; leaving it puts the window
  // back where and as large as it was.
  void SetFullScreen(bool on);
  bool fullScreen() const { return fullScreen_; }
  // Swaps wait for `interval` refreshes of the display, where the driver offers that
  // (WGL_EXT_swap_control); false where it does not.
  bool SetSwapInterval(int interval);

 private:
  bool fullScreen_ = false;
  WINDOWPLACEMENT windowed_ = {};
  HWND window_ = nullptr;
  HDC dc_ = nullptr;
  HGLRC context_ = nullptr;
};

#endif
