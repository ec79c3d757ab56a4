#include "window_presenter.h"

#include <system_error>

namespace {

// The thread's own DC of the window: the class's own DC stays the drawing thread's.
class CacheDc {
 public:
  explicit CacheDc(HWND window) : window_(window), dc_(GetDCEx(window, nullptr, DCX_CACHE)) {}
  ~CacheDc() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  CacheDc(const CacheDc&) = delete;
  CacheDc& operator=(const CacheDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// A context that shares the drawing context's objects, current on the thread that made it
// for as long as it lives.
class SharedContext {
 public:
  SharedContext(HDC dc, HGLRC drawing) : context_(wglCreateContext(dc)) {
    // Sharing is set up while the new context is still empty, before it is ever current.
    if (context_ && (!wglShareLists(drawing, context_) || !wglMakeCurrent(dc, context_))) {
      wglDeleteContext(context_);
      context_ = nullptr;
    }
  }
  ~SharedContext() {
    if (!context_) return;
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(context_);
  }
  SharedContext(const SharedContext&) = delete;
  SharedContext& operator=(const SharedContext&) = delete;
  bool ready() const { return context_ != nullptr; }

 private:
  HGLRC context_;
};

// Framebuffers of the thread's context that read the drawing context's targets; framebuffer
// objects themselves are never shared between contexts.
class ReadFramebuffers {
 public:
  explicit ReadFramebuffers(const GlExtensions& gl) : gl_(gl) { gl.GenFramebuffers(2, names_); }
  ~ReadFramebuffers() { gl_.DeleteFramebuffers(2, names_); }
  ReadFramebuffers(const ReadFramebuffers&) = delete;
  ReadFramebuffers& operator=(const ReadFramebuffers&) = delete;

  // Binds the one for `target` for reading, attached to its colour (which changes with the size).
  void BindForReading(int target, GLuint colour) {
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, names_[target]);
    if (attached_[target] == colour) return;
    gl_.FramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    attached_[target] = colour;
  }

 private:
  const GlExtensions& gl_;
  GLuint names_[2] = {0, 0};
  GLuint attached_[2] = {0, 0};
};

}  // namespace

struct WindowPresenter::Shown {
  HDC dc;
  const GlExtensions& gl;
  ReadFramebuffers& read;
};

WindowPresenter::WindowPresenter(const GlWindow& window, const GlExtensions& gl) : window_(window), gl_(gl) {
  if (!gl.framebuffers()) {
    error_ = "this OpenGL has no framebuffer objects";
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  try {
    thread_ = std::thread(&WindowPresenter::Run, this);
  } catch (const std::system_error&) {
    error_ = "no thread to show the frames from";
    return;
  }
  // The drawing context is left alone while the thread shares it.
  changed_.wait(lock, [this] { return started_ || startFailed_; });
  if (startFailed_) error_ = "no second OpenGL context to show the frames from";
}

WindowPresenter::~WindowPresenter() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
}

void WindowPresenter::Run() {
  CacheDc dc(window_.window());
  SharedContext context(dc.get(), window_.context());
  GlExtensions gl;
  if (context.ready()) gl = LoadGlExtensions();
  const bool ready = context.ready() && gl.framebuffers() && gl.BlitFramebuffer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = ready;
    startFailed_ = !ready;
  }
  changed_.notify_all();
  if (!ready) return;
  // The display paces the swaps where the driver offers an interval: this context's as well.
  window_.SetSwapInterval(1);
  ReadFramebuffers read(gl);
  const Shown shown = {dc.get(), gl, read};
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || pending_ >= 0; });
    if (stopping_) return;
    const int target = pending_;
    const GLuint colour = pendingColour_;
    const int width = pendingWidth_, height = pendingHeight_;
    pending_ = -1;
    showing_ = true;
    lock.unlock();
    Show(shown, target, colour, width, height);
    lock.lock();
    showing_ = false;
    changed_.notify_all();
  }
}

void WindowPresenter::Show(const Shown& shown, int target, GLuint colour, int width, int height) {
  shown.read.BindForReading(target, colour);
  shown.gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  shown.gl.BlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  SwapBuffers(shown.dc);
}

void WindowPresenter::WaitUntilIdle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return pending_ < 0 && !showing_; });
}

bool WindowPresenter::BindTarget(int width, int height) {
  if (width != width_ || height != height_) {
    {
      // Nothing is read from the targets while they are made anew.
      std::unique_lock<std::mutex> lock(mutex_);
      WaitUntilIdle(lock);
    }
    // A target clears itself with a clear colour of its own; the plug-in's stays as it set it.
    glPushAttrib(GL_COLOR_BUFFER_BIT);
    for (std::unique_ptr<OffscreenTarget>& target : targets_) {
      target.reset(new OffscreenTarget(gl_, width, height));
      if (!target->error().empty()) error_ = target->error();
    }
    glPopAttrib();
    width_ = width;
    height_ = height;
    drawn_ = 0;
    if (!error_.empty()) {
      width_ = height_ = 0;
      return false;
    }
  }
  targets_[drawn_]->Bind();
  return true;
}

void WindowPresenter::Present() {
  if (!targets_[drawn_]) return;
  // Finished here, so that the other context reads the whole frame.
  glFinish();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitUntilIdle(lock);
    pending_ = drawn_;
    pendingColour_ = targets_[drawn_]->colour();
    pendingWidth_ = width_;
    pendingHeight_ = height_;
  }
  changed_.notify_all();
  drawn_ ^= 1;
}
