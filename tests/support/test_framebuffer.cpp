/*
 * Makes an off-screen target the place to draw and reads its pixels back as tightly packed RGBA
 * bytes.
 */
#include "test_framebuffer.h"

TestFramebuffer::TestFramebuffer(int width, int height)
    : width_(width), height_(height), gl_(LoadGlExtensions()), target_(gl_, width, height) {
  // Without a usable target, nothing is bound here and the viewport is not set; ready() tells the
  // caller.
  if (!ready()) return;
  target_.Bind();
  glViewport(0, 0, width, height);
}

std::vector<uint8_t> TestFramebuffer::Read(int x, int y, int width, int height) const {
  // Filled first: what glReadPixels leaves out shows.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0xA5);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

int RedBits() {
  GLint bits = 0;
  glGetIntegerv(GL_RED_BITS, &bits);
  return bits;
}
