// The GL entry points past 1.1 that the host uses: framebuffer objects and pixel buffers.
// opengl32.dll exports only GL 1.1, so these come from wglGetProcAddress, which needs a
// current context.
#ifndef QV_HOST_GL_EXTENSIONS_H
#define QV_HOST_GL_EXTENSIONS_H

#include <windows.h>

#include <GL/gl.h>
#include <GL/glext.h>

struct GlExtensions {
  // Framebuffer objects: the core (ARB) names, or the EXT ones of older drivers.
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
  PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus = nullptr;
  PFNGLGENRENDERBUFFERSPROC GenRenderbuffers = nullptr;
  PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers = nullptr;
  PFNGLBINDRENDERBUFFERPROC BindRenderbuffer = nullptr;
  PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage = nullptr;
  // Pixel buffer objects, so that a frame's readback need not wait for its drawing.
  PFNGLGENBUFFERSPROC GenBuffers = nullptr;
  PFNGLDELETEBUFFERSPROC DeleteBuffers = nullptr;
  PFNGLBINDBUFFERPROC BindBuffer = nullptr;
  PFNGLBUFFERDATAPROC BufferData = nullptr;
  PFNGLMAPBUFFERPROC MapBuffer = nullptr;
  PFNGLUNMAPBUFFERPROC UnmapBuffer = nullptr;

  bool framebuffers() const { return GenFramebuffers && BindFramebuffer && RenderbufferStorage; }
  bool pixelBuffers() const { return GenBuffers && BindBuffer && BufferData && MapBuffer && UnmapBuffer; }
};

// Loads the entry points for the context that is current on this thread.
GlExtensions LoadGlExtensions();

#endif
