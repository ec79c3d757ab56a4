// Shows a visible window's frames from a thread of its own. The plug-in draws into one of two
// framebuffers of the window's size; the thread copies a finished one to the window and swaps
// while the next frame is drawn into the other. Under Wine on X the swap of a large window is a
// put-image to the server and a wait for its reply, time the drawing thread no longer spends.
// The thread has a context of its own that shares the drawing context's objects, and a DC of
// its own: Wine lends a DC to one thread at a time, and the plug-in makes its DC current on the
// drawing thread every frame.
#ifndef QV_HOST_VIDEO_WINDOW_PRESENTER_H
#define QV_HOST_VIDEO_WINDOW_PRESENTER_H

#include "gl_extensions.h"
#include "gl_window.h"
#include "offscreen_target.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class WindowPresenter {
 public:
  // Needs the window's context current on the calling thread. On failure error() says why, and
  // the caller swaps the window itself.
  WindowPresenter(const GlWindow& window, const GlExtensions& gl);
  ~WindowPresenter();
  WindowPresenter(const WindowPresenter&) = delete;
  WindowPresenter& operator=(const WindowPresenter&) = delete;

  const std::string& error() const { return error_; }
  // Binds the framebuffer the next frame is drawn into, made anew when the size has changed.
  // False when a framebuffer of that size cannot be made (error() says why).
  bool BindTarget(int width, int height);
  // The frame drawn into the bound target is finished and handed over to be shown; the next
  // one goes into the other target.
  void Present();

 private:
  struct Shown;  // the thread's own DC, entry points and read framebuffers
  void Run();
  void WaitUntilIdle(std::unique_lock<std::mutex>& lock);
  static void Show(const Shown& shown, int target, GLuint colour, int width, int height);

  const GlWindow& window_;
  const GlExtensions& gl_;
  std::string error_;
  std::unique_ptr<OffscreenTarget> targets_[2];
  int width_ = 0, height_ = 0;
  int drawn_ = 0;  // the target the next frame is drawn into

  // Between the two threads, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false, startFailed_ = false;
  bool stopping_ = false;
  int pending_ = -1;   // a target handed over and not yet taken
  bool showing_ = false;
  GLuint pendingColour_ = 0;
  int pendingWidth_ = 0, pendingHeight_ = 0;
  std::thread thread_;
};

#endif
