/*
 * Fills a table of GL function pointers by asking wglGetProcAddress for each name, the core one
 * first and then the EXT or ARB one of older drivers. An entry found under neither name stays null
 * without any report. The table's framebuffers() and pixelBuffers() read the pointers to tell what
 * the context offers.
 */
#include "gl_extensions.h"

namespace {

// wglGetProcAddress may answer 1, 2, 3 or -1 instead of null for a missing function.
PROC Lookup(const char* name) {
  PROC p = wglGetProcAddress(name);
  const INT_PTR value = reinterpret_cast<INT_PTR>(p);
  // The range takes in 0 as well, so a plain null leaves the same way.
  if (value >= -1 && value <= 3) return nullptr;
  return p;
}

// F is deduced from the field, so each pointer is cast to the type of the entry it fills.
template <typename F>
void Load(F& function, const char* name, const char* fallback = nullptr) {
  PROC p = Lookup(name);
  if (!p && fallback) p = Lookup(fallback);
  function = reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

}  // namespace

GlExtensions LoadGlExtensions() {
  GlExtensions gl;
  Load(gl.GenFramebuffers, "glGenFramebuffers", "glGenFramebuffersEXT");
  Load(gl.DeleteFramebuffers, "glDeleteFramebuffers", "glDeleteFramebuffersEXT");
  Load(gl.BindFramebuffer, "glBindFramebuffer", "glBindFramebufferEXT");
  Load(gl.FramebufferRenderbuffer, "glFramebufferRenderbuffer", "glFramebufferRenderbufferEXT");
  Load(gl.CheckFramebufferStatus, "glCheckFramebufferStatus", "glCheckFramebufferStatusEXT");
  Load(gl.GenRenderbuffers, "glGenRenderbuffers", "glGenRenderbuffersEXT");
  Load(gl.DeleteRenderbuffers, "glDeleteRenderbuffers", "glDeleteRenderbuffersEXT");
  Load(gl.BindRenderbuffer, "glBindRenderbuffer", "glBindRenderbufferEXT");
  Load(gl.RenderbufferStorage, "glRenderbufferStorage", "glRenderbufferStorageEXT");
  Load(gl.GenBuffers, "glGenBuffers", "glGenBuffersARB");
  Load(gl.DeleteBuffers, "glDeleteBuffers", "glDeleteBuffersARB");
  Load(gl.BindBuffer, "glBindBuffer", "glBindBufferARB");
  Load(gl.BufferData, "glBufferData", "glBufferDataARB");
  Load(gl.MapBuffer, "glMapBuffer", "glMapBufferARB");
  Load(gl.UnmapBuffer, "glUnmapBuffer", "glUnmapBufferARB");
  return gl;
}
