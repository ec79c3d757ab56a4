// A window with an OpenGL rendering context made current on the calling thread: what the
// player owns and hands to a plug-in through the record.
#ifndef QV_HOST_GL_WINDOW_H
#define QV_HOST_GL_WINDOW_H

#include <windows.h>

#include <memory>

class GlWindow {
 public:
  // visible = false keeps the window off screen; its framebuffer is still drawable under Wine,
  // but Windows does not promise that, so renders that must be read back use a framebuffer
  // object of their own.
  GlWindow(int clientWidth, int clientHeight, bool visible = false, const char* title = "qv");
  // A window that shows frames copied into it (FramePresenter), with no pixel format of its
  // own: the context is made on a hidden window beside it, whose DC dc() gives, so that the
  // copies never meet the GL's own way to the display (slow under Wine). window() is the one
  // shown, which the plug-in reads its size from and may resize.
  static std::unique_ptr<GlWindow> ShownByCopies(int clientWidth, int clientHeight, const char* title);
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

 private:
  GlWindow() = default;
  void MakeContext();
  bool fullScreen_ = false;
  WINDOWPLACEMENT windowed_ = {};
  HWND window_ = nullptr;
  HDC dc_ = nullptr;
  HGLRC context_ = nullptr;
  HWND glWindow_ = nullptr;  // the hidden one of a window shown by copies; else window_
};

#endif
