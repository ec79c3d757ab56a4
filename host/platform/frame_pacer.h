// Holds a loop to a frame rate. Each frame has a slot of 1 / fps; after the frame, only what is
// left of its slot is slept, and nothing when the frame took longer: the next slot then starts
// at once, so a late frame is not made up for by rushing the ones after it. Where the display
// already held the swap to its refresh, what is left is little or nothing.
#ifndef QV_HOST_PLATFORM_FRAME_PACER_H
#define QV_HOST_PLATFORM_FRAME_PACER_H

#include <string>

class FramePacer {
 public:
  explicit FramePacer(double fps);
  ~FramePacer();
  FramePacer(const FramePacer&) = delete;
  FramePacer& operator=(const FramePacer&) = delete;

  // Before a frame: its slot starts now, unless the one before ended where this one begins.
  void StartFrame();
  // After the frame is shown: counts it (late when it took longer than its slot) and sleeps
  // what is left of the slot.
  void EndFrame();
  // The loop drew nothing for a while (paused, minimised): the next frame starts a slot anew.
  void Break() { running_ = false; }

  int frames() const { return frames_; }
  int late() const { return late_; }
  // "1200 frames in 20.0 s: 60.0 fps, 3 late", from the first frame's start to the last one's end.
  std::string Summary() const;

 private:
  const double slot_;
  double slotStart_ = 0;
  double first_ = 0, last_ = 0;
  bool running_ = false;
  int frames_ = 0;
  int late_ = 0;
};

#endif
