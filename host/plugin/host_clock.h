// The clock a plug-in reads when it asks the system for the tick count. In a render to a file
// it reads the frame's own time, so that a picture does not depend on how fast the host draws
// and two renders of one sound give the same frames; in a window it reads the real tick count,
// so that a window shows what the player would show.
#ifndef QV_HOST_HOST_CLOCK_H
#define QV_HOST_HOST_CLOCK_H

#include <cstdint>

class HostClock {
 public:
  // A machine that has been on for ten minutes: a start well away from 0 (no real tick count
  // is near 0) and small enough that a 32-bit float angle of t / k still resolves 1/16 degree.
  static constexpr uint64_t kDefaultStartMs = 600000;

  // The real tick count, as the system gives it; while a frame is drawn, that of the moment it
  // is shown, which ShowAt says in SteadySeconds (play draws frames ahead of the display), the
  // same wherever in the drawing it is read. ShowAt(0): the tick count of now again.
  void UseRealTime();
  void ShowAt(double steadySeconds) { showAt_ = steadySeconds; }
  // startMs + frame * 1000 / framesPerSecond, rounded down to the millisecond. A rate that is
  // not positive is taken as 1 frame a second rather than dividing by it.
  void UseFrameTime(uint64_t startMs, double framesPerSecond);
  void SetFrame(uint64_t frame) { frame_ = frame; }

  bool realTime() const { return realTime_; }
  uint64_t Milliseconds() const;

 private:
  bool realTime_ = true;
  double showAt_ = 0;  // 0: now
  uint64_t startMs_ = kDefaultStartMs;
  double framesPerSecond_ = 1.0;
  uint64_t frame_ = 0;
};

// The one clock that every patched import reads: the patched functions take no argument, so
// they cannot be told which clock to read. The host sets it before it sends a message.
HostClock& PluginClock();

#endif
