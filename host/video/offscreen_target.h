// A framebuffer object of a fixed size that the plug-in draws into instead of the window:
// a hidden window's own framebuffer is not reliable on Windows.
#ifndef QV_HOST_OFFSCREEN_TARGET_H
#define QV_HOST_OFFSCREEN_TARGET_H

#include "gl_extensions.h"

#include <string>

class OffscreenTarget {
 public:
  // Needs the context current. Sets the clear colour to opaque black. On failure error() says
  // why.
  OffscreenTarget(const GlExtensions& gl, int width, int height);
  ~OffscreenTarget();
  OffscreenTarget(const OffscreenTarget&) = delete;
  OffscreenTarget& operator=(const OffscreenTarget&) = delete;

  const std::string& error() const { return error_; }
  void Bind() const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  const GlExtensions& gl_;
  const int width_, height_;
  GLuint framebuffer_ = 0;
  GLuint colour_ = 0;
  GLuint depthStencil_ = 0;
  std::string error_;
};

// The largest width and height that a framebuffer of this context can have.
int LargestFramebufferSide();

#endif
