/*
 * Builds a framebuffer object with a colour and a depth renderbuffer and leaves it bound, so later
 * drawing and Read both use it. The constructor looks up all entry points first and makes objects
 * only if every one was found; otherwise ready_ stays false. The destructor, redBits and Read act
 * on the current context, so the one used for construction must be current again when they run.
 */
#include "offscreen_target.h"

namespace {

template <typename F>
bool Resolve(F& function, const char* name) {
  // Through void*: PROC is a function type of its own, and GCC warns on a direct cast.
  function = reinterpret_cast<F>(reinterpret_cast<void*>(wglGetProcAddress(name)));
  return function != nullptr;
}

}  // namespace

OffscreenTarget::OffscreenTarget(int width, int height) {
  if (!Resolve(genFramebuffers_, "glGenFramebuffers") || !Resolve(deleteFramebuffers_, "glDeleteFramebuffers") ||
      !Resolve(bindFramebuffer_, "glBindFramebuffer") ||
      !Resolve(framebufferRenderbuffer_, "glFramebufferRenderbuffer") ||
      !Resolve(checkFramebufferStatus_, "glCheckFramebufferStatus") ||
      !Resolve(genRenderbuffers_, "glGenRenderbuffers") || !Resolve(deleteRenderbuffers_, "glDeleteRenderbuffers") ||
      !Resolve(bindRenderbuffer_, "glBindRenderbuffer") || !Resolve(renderbufferStorage_, "glRenderbufferStorage")) {
    return;
  }
  genFramebuffers_(1, &framebuffer_);
  genRenderbuffers_(2, renderbuffers_);
  bindFramebuffer_(GL_FRAMEBUFFER, framebuffer_);
  bindRenderbuffer_(GL_RENDERBUFFER, renderbuffers_[0]);
  renderbufferStorage_(GL_RENDERBUFFER, GL_RGBA8, width, height);
  framebufferRenderbuffer_(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers_[0]);
  bindRenderbuffer_(GL_RENDERBUFFER, renderbuffers_[1]);
  renderbufferStorage_(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  framebufferRenderbuffer_(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffers_[1]);
  ready_ = checkFramebufferStatus_(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glViewport(0, 0, width, height);
}

OffscreenTarget::~OffscreenTarget() {
  // Without glBindFramebuffer no object was made. If only a later lookup failed, the names are
  // still 0 and no delete function is called.
  if (!bindFramebuffer_) return;
  bindFramebuffer_(GL_FRAMEBUFFER, 0);
  if (renderbuffers_[0] || renderbuffers_[1]) deleteRenderbuffers_(2, renderbuffers_);
  if (framebuffer_) deleteFramebuffers_(1, &framebuffer_);
}

int OffscreenTarget::redBits() const {
  GLint bits = 0;
  glGetIntegerv(GL_RED_BITS, &bits);
  return bits;
}

std::vector<uint8_t> OffscreenTarget::Read(int x, int y, int width, int height) const {
  // The filler shows up in the result if glReadPixels fails and writes nothing.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0xA5);
  // At an alignment of 8, rows of 3 pixels (12 bytes) would start 16 bytes apart and run past the
  // vector.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}
