/*
 * Builds a framebuffer object from a colour and a depth-stencil renderbuffer, leaves it bound and
 * cleared to black, and deletes it all in the destructor. A failure is kept as text in error_
 * instead of being thrown, so callers check error() before drawing. A separate query finds the
 * largest side the context allows.
 */
#include "offscreen_target.h"

#include <algorithm>
#include <cstdio>

// gl is kept by reference, so the table has to outlive this object.
OffscreenTarget::OffscreenTarget(const GlExtensions& gl, int width, int height)
    : gl_(gl), width_(width), height_(height) {
  if (!gl.framebuffers()) {
    error_ = "this OpenGL has no framebuffer objects";
    return;
  }
  // Errors left by earlier GL calls are used up first, so that the one read below belongs to this
  // setup.
  while (glGetError() != GL_NO_ERROR) {
  }
  gl.GenFramebuffers(1, &framebuffer_);
  gl.GenRenderbuffers(1, &colour_);
  gl.GenRenderbuffers(1, &depthStencil_);
  gl.BindRenderbuffer(GL_RENDERBUFFER, colour_);
  gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  gl.BindRenderbuffer(GL_RENDERBUFFER, depthStencil_);
  // The player's window has depth and stencil; the scenes use the depth buffer.
  gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
  gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
  // The packed format holds both depth and stencil, so one renderbuffer is attached at both
  // points.
  gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthStencil_);
  gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil_);
  const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
  const GLenum glError = glGetError();
  if (status != GL_FRAMEBUFFER_COMPLETE || glError != GL_NO_ERROR) {
    // Within the largest side, what is left to refuse it is memory: say how much was asked for.
    char text[240];
    // Colour and depth-stencil take 4 bytes each per pixel: 1920x1080 comes to 15.8 MiB, printed
    // as 16. Multiplying as double avoids integer overflow at large sizes.
    snprintf(text, sizeof text,
             "size %dx%d is more than this OpenGL could make a framebuffer of (%.0f MiB of colour and depth; "
             "try a smaller size) (status 0x%04x, GL error 0x%04x)",
             width, height, double(width) * height * 8 / (1 << 20), status, glError);
    error_ = text;
    return;
  }
  // A new renderbuffer holds whatever memory held; a plug-in that draws nothing shows black.
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

OffscreenTarget::~OffscreenTarget() {
  // Without framebuffer support nothing was created and the pointers may be null. Otherwise the
  // context must still be current here.
  if (!gl_.framebuffers()) return;
  gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
  if (framebuffer_) gl_.DeleteFramebuffers(1, &framebuffer_);
  if (colour_) gl_.DeleteRenderbuffers(1, &colour_);
  if (depthStencil_) gl_.DeleteRenderbuffers(1, &depthStencil_);
}

void OffscreenTarget::Bind() const { gl_.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_); }

int LargestFramebufferSide() {
  GLint renderbuffer = 0, viewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  // A query the context does not know leaves its value at 0 and raises an error, cleared here so
  // that later checks do not see it.
  while (glGetError() != GL_NO_ERROR) {
  }
  // Limits that are 0 are passed over and the smallest of the rest wins: 16384 with a viewport of
  // 32768x32768 gives 16384. The result is 0 if no limit is known.
  int side = renderbuffer > 0 ? renderbuffer : 0;
  if (viewport[0] > 0) side = side ? std::min(side, int(viewport[0])) : viewport[0];
  if (viewport[1] > 0) side = std::min(side, int(viewport[1]));
  return side;
}
