#include "frame_pacer.h"

#include "steady_clock.h"

#include <windows.h>

#include <mmsystem.h>

#include <cstdio>

FramePacer::FramePacer(double fps) : slot_(1.0 / (fps > 0 ? fps : 60.0)) {
  // The system's default sleep granularity (15.6 ms on Windows) is a whole slot at 60 fps.
  timeBeginPeriod(1);
}

FramePacer::~FramePacer() { timeEndPeriod(1); }

void FramePacer::StartFrame() {
  if (running_) return;
  slotStart_ = SteadySeconds();
  if (frames_ == 0) first_ = slotStart_;
  running_ = true;
}

void FramePacer::EndFrame() {
  const double now = SteadySeconds();
  const double deadline = slotStart_ + slot_;
  ++frames_;
  if (now > deadline) {
    ++late_;
    slotStart_ = now;
  } else {
    const DWORD milliseconds = DWORD((deadline - now) * 1000.0);
    if (milliseconds > 0) Sleep(milliseconds);
    // The next slot starts where this one ends, whatever the sleep's rounding: no drift.
    slotStart_ = deadline;
  }
  last_ = SteadySeconds();
}

std::string FramePacer::Summary() const {
  const double seconds = last_ - first_;
  char line[120];
  snprintf(line, sizeof line, "%d frames in %.1f s: %.1f fps, %d late", frames_, seconds,
           seconds > 0 ? frames_ / seconds : 0.0, late_);
  return line;
}
