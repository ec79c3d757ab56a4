// Shows a window's frames at the display's pace, drawn a few frames ahead of it. The drawing
// thread reads each finished frame back into one of a few buffers and queues it with the time
// it is to be shown at; a thread of the presenter's own copies it into the window at that time,
// with GDI, so that the showing never waits for the GL's rasterizer, which the next frame's
// drawing holds. A frame that costs more than its slot borrows the time the frames before it
// left, as long as the frames drawn ahead last.
//
// The pace: each frame is shown one slot of 1 / fps after the one before it. A frame that is
// not in the queue by its time is late; it is shown as soon as it is, and the frames after it
// keep to one slot apart from there, so a late frame is not made up for by rushing others.
// Frames that cannot be drawn ahead (live sound) are drawn in their own slot, from its start,
// and shown once drawn; late is then a frame that took longer than its slot.
#ifndef QV_HOST_VIDEO_FRAME_PRESENTER_H
#define QV_HOST_VIDEO_FRAME_PRESENTER_H

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FramePresenter {
 public:
  // At most `framesAhead` frames are drawn and not yet shown at any time; 0: none is drawn
  // ahead of its own slot.
  FramePresenter(HWND window, double fps, int framesAhead);
  ~FramePresenter();
  FramePresenter(const FramePresenter&) = delete;
  FramePresenter& operator=(const FramePresenter&) = delete;

  // Waits until a buffer is free (and, not drawn ahead, until the frame's slot starts); then
  // the time (SteadySeconds) the next frame is to be shown at, which its sound and its clock
  // should be those of.
  double NextShowTime();
  // Reads the bound framebuffer's width x height back (the GL current on the calling thread)
  // and queues it for the time NextShowTime gave.
  void Queue(int width, int height);
  // The next frame starts the pace anew (a pause held, a window minimised), one slot from then.
  void Break();
  // Frames queued and not yet shown are dropped (a seek, another plug-in) and the pace starts
  // anew.
  void Drop();
  // Waits until every queued frame has been shown.
  void Drain();

  // "1200 frames in 20.0 s: 60.0 fps, 3 late": from the first frame's showing to the end of
  // the last one's slot.
  std::string Summary() const;

 private:
  struct Frame {
    std::vector<uint8_t> pixels;  // RGBA as read, BGRA once shown; the bottom row first
    int width = 0, height = 0;
    double showAt = 0;
  };
  void Show(Frame& frame) const;
  void PresentLoop();

  const HWND window_;
  const double slot_;
  const bool drawnAhead_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Frame> free_;     // buffers to draw into
  std::deque<Frame> queued_;    // read back, in the order they are shown
  bool showing_ = false;        // a frame is being copied to the window
  bool stopping_ = false;
  bool paced_ = false;          // false: the next frame starts the pace
  double nextShowAt_ = 0;
  int shown_ = 0, late_ = 0;
  double firstShown_ = 0, lastShown_ = 0;
  std::thread thread_;
};

#endif
