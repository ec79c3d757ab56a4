// The host's framebuffer object, for tests that draw in-process and read the pixels back: a
// hidden window's own pixels are not promised to be kept, these are.
#ifndef QV_TESTS_TEST_FRAMEBUFFER_H
#define QV_TESTS_TEST_FRAMEBUFFER_H

#include "gl_extensions.h"
#include "offscreen_target.h"

#include <cstdint>
#include <string>
#include <vector>

// Bound for drawing and reading while it lives, with the viewport set to its size. Making it
// clears it to opaque black, leaves that clear colour set and takes any pending GL error:
// make it before the plug-in's create.
class TestFramebuffer {
 public:
  TestFramebuffer(int width, int height);  // needs a current context
  TestFramebuffer(const TestFramebuffer&) = delete;
  TestFramebuffer& operator=(const TestFramebuffer&) = delete;

  bool ready() const { return target_.error().empty(); }
  const std::string& error() const { return target_.error(); }
  // RGBA bytes of the rectangle, bottom row first.
  std::vector<uint8_t> Read(int x, int y, int width, int height) const;
  std::vector<uint8_t> ReadAll() const { return Read(0, 0, width_, height_); }

 private:
  int width_, height_;
  GlExtensions gl_;  // before target_, which keeps a reference to it
  OffscreenTarget target_;
};

// Bits of the red channel of the framebuffer bound now.
int RedBits();

#endif
