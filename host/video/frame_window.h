// The window, with its GL context current, that a plug-in's frames are drawn for, judged as
// every command that draws needs it: a context at all, a size within the GL's largest
// framebuffer side, and a client area of exactly that
// size when nobody resizes the window. A render and its check both judge it here, so they
// refuse the same sizes with the same line.
#ifndef QV_HOST_VIDEO_FRAME_WINDOW_H
#define QV_HOST_VIDEO_FRAME_WINDOW_H

#include "gl_window.h"

#include <memory>
#include <string>

struct FrameWindowOptions {
  int width = 0;
  int height = 0;
  bool visible = false;      // a window a person sees and resizes; otherwise of exactly this size
  bool framebuffer = false;  // the frames are drawn into a framebuffer object of this size
  std::string title;
};

// nullptr with one line in error when frames of this size cannot be drawn here.
std::unique_ptr<GlWindow> OpenFrameWindow(const FrameWindowOptions& options, std::string& error);

#endif
