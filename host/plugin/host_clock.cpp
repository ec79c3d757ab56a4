#include "host_clock.h"

#include "steady_clock.h"

#include <windows.h>

#include <cmath>

void HostClock::UseRealTime() { realTime_ = true; }

void HostClock::UseFrameTime(uint64_t startMs, double framesPerSecond) {
  realTime_ = false;
  startMs_ = startMs;
  framesPerSecond_ = framesPerSecond > 0.0 && std::isfinite(framesPerSecond) ? framesPerSecond : 1.0;
  frame_ = 0;
}

uint64_t HostClock::Milliseconds() const {
  if (realTime_) {
    if (showAt_ <= 0) return GetTickCount64();
    return GetTickCount64() + uint64_t(int64_t(std::llround((showAt_ - SteadySeconds()) * 1000.0)));
  }
  // Exact in a double for integral rates up to 2^53 ms, so every run rounds the same way.
  return startMs_ + static_cast<uint64_t>(std::floor(static_cast<double>(frame_) * 1000.0 / framesPerSecond_));
}

HostClock& PluginClock() {
  static HostClock clock;
  return clock;
}
