/*
 * Works out which moment of sound belongs to the frame about to be drawn and returns the sound for
 * it. Each Next leaves that moment in frameSeconds_: the frame number over the rate, the output's
 * position less the latency, or the time since listening began.
 */
#include "frame_source.h"

#include "errors.h"
#include "steady_clock.h"

#include <algorithm>
#include <cmath>

FrameSound TrackAtFrameTime::Next(uint64_t frame) {
  frameSeconds_ = double(frame) / fps_;
  // At 60 fps a 36 s track wraps at frame 2160, and frame 2190 (36.5 s) reads 0.5 s.
  if (looped_) frameSeconds_ = std::fmod(frameSeconds_, track_.seconds());
  return AnalyseFrame(track_, frameSeconds_);
}

PlayedTrack::PlayedTrack(Track& track, double latencySeconds, double endSeconds)
    : track_(track),
      output_(track),
      latency_(latencySeconds),
      end_(endSeconds >= 0 ? std::min(endSeconds, track.seconds()) : track.seconds()) {
  if (!output_.playing()) ReportProblem(output_.whyNot() + ": playing without sound, on the real clock");
}

FrameSound PlayedTrack::Next(uint64_t) {
  output_.Feed();
  // What the listener hears left the output `latency` seconds before.
  frameSeconds_ = HeardWhenShown() - latency_;
  return AnalyseFrame(track_, frameSeconds_);
}

double PlayedTrack::HeardWhenShown() const {
  if (output_.paused() || showAt_ <= 0) return output_.Seconds();
  // With the output at 10 s and the frame shown 0.02 s from now this is 10.02; a latency of 0.05
  // then makes Next analyse 9.97.
  return output_.Seconds() + (showAt_ - SteadySeconds());
}

// A step past the end lands on end_, the place finished() tests for.
void PlayedTrack::SeekBy(double seconds) { output_.Seek(std::min(output_.Seconds() + seconds, end_)); }

LiveSound::LiveSound(const CaptureDevice& device, double endSeconds)
    : capture_(device), end_(endSeconds), start_(SteadySeconds()) {}

bool LiveSound::finished() const { return end_ >= 0 && SteadySeconds() - start_ >= end_; }

FrameSound LiveSound::Next(uint64_t) {
  switch (capture_.Poll(SteadySeconds())) {
    case LiveCapture::Change::STOPPED:
      ReportProblem("capture device '" + capture_.device().name + "' stopped: showing silence until it comes back");
      break;
    case LiveCapture::Change::RESUMED:
      ReportProblem("capture device '" + capture_.device().name + "' is back");
      break;
    case LiveCapture::Change::NONE:
      break;
  }
  frameSeconds_ = SteadySeconds() - start_;
  return capture_.Latest();
}
