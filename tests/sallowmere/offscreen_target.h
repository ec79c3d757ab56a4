// A framebuffer object of the test's own, colour and depth, bound for drawing and reading: a
// hidden window's own pixels are not promised to be kept, these are.
#ifndef QV_TESTS_SALLOWMERE_OFFSCREEN_TARGET_H
#define QV_TESTS_SALLOWMERE_OFFSCREEN_TARGET_H

#include <windows.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <vector>

class OffscreenTarget {
 public:
  OffscreenTarget(int width, int height);  // needs a current context
  ~OffscreenTarget();
  OffscreenTarget(const OffscreenTarget&) = delete;
  OffscreenTarget& operator=(const OffscreenTarget&) = delete;

  bool ready() const { return ready_; }
  // Bits of the red channel, for the colour tolerance.
  int redBits() const;
  // RGBA bytes of the rectangle, bottom row first.
  std::vector<uint8_t> Read(int x, int y, int width, int height) const;

 private:
  PFNGLGENFRAMEBUFFERSPROC genFramebuffers_ = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers_ = nullptr;
  PFNGLBINDFRAMEBUFFERPROC bindFramebuffer_ = nullptr;
  PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer_ = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus_ = nullptr;
  PFNGLGENRENDERBUFFERSPROC genRenderbuffers_ = nullptr;
  PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers_ = nullptr;
  PFNGLBINDRENDERBUFFERPROC bindRenderbuffer_ = nullptr;
  PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage_ = nullptr;
  GLuint framebuffer_ = 0;
  GLuint renderbuffers_[2] = {0, 0};
  bool ready_ = false;
};

#endif
