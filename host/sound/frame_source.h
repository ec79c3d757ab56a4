// Where each frame's sound comes from. A loop asks its source for the frame it is about to
// draw and hands that to the stage, whichever source it has: the track at the frame's own
// time (render), the track under the audio output's position (play), live capture (play
// --capture), or the track looped (soak).
#ifndef QV_HOST_SOUND_FRAME_SOURCE_H
#define QV_HOST_SOUND_FRAME_SOURCE_H

#include "audio_capture.h"
#include "audio_output.h"
#include "sound.h"
#include "track.h"

#include <cstdint>
#include <memory>

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The sound of frame `frame` of the run, about to be drawn.
  virtual FrameSound Next(uint64_t frame) = 0;
  // The time of the frame Next gave: into the track, or since listening began.
  double frameSeconds() const { return frameSeconds_; }
  virtual int sampleRate() const = 0;
  // Nothing more to show: the track (or the time asked for) has been played.
  virtual bool finished() const { return false; }
  // Why the sound of the last frame could not be read (a file cut while it is read), in one
  // line; empty while it can.
  virtual std::string failure() const { return ""; }

 protected:
  double frameSeconds_ = 0;
};

// Frame n is the track at exactly n / fps, however long a frame takes to draw: silence past
// its end, or, looped, the track starting again whenever it ends.
class TrackAtFrameTime : public FrameSource {
 public:
  TrackAtFrameTime(Track& track, double fps, bool looped = false) : track_(track), fps_(fps), looped_(looped) {}
  FrameSound Next(uint64_t frame) override;
  int sampleRate() const override { return track_.sampleRate(); }
  std::string failure() const override { return track_.failure(); }

 private:
  Track& track_;
  const double fps_;
  const bool looped_;
};

class LoopedTrack : public TrackAtFrameTime {
 public:
  LoopedTrack(Track& track, double fps) : TrackAtFrameTime(track, fps, true) {}
};

// The track played through the audio output, each frame showing what the listener hears:
// the output's position less its latency. It can be paused and sought. Without an audio
// device it says so once and runs on the real clock. The output reads the track with a reader
// of its own, a little ahead of the picture.
class PlayedTrack : public FrameSource {
 public:
  // endSeconds < 0: to the end of the track.
  PlayedTrack(Track& track, double latencySeconds, double endSeconds);
  FrameSound Next(uint64_t frame) override;
  int sampleRate() const override { return track_.sampleRate(); }
  std::string failure() const override { return track_.failure(); }
  // The frame last drawn was of the end: drawn ahead, it is shown as the end is heard.
  bool finished() const override { return HeardWhenShown() >= end_; }

  // The frame about to be drawn is shown at `steadySeconds` (SteadySeconds): its sound is what
  // is heard then. 0: now.
  void ShowAt(double steadySeconds) { showAt_ = steadySeconds; }
  bool paused() const { return output_.paused(); }
  void TogglePause() { output_.SetPaused(!output_.paused()); }
  // Goes on `seconds` later (earlier when negative), not past the end.
  void SeekBy(double seconds);

 private:
  // The output's place when the frame about to be drawn is shown; a paused track stays.
  double HeardWhenShown() const;

  Track& track_;
  AudioOutput output_;
  const double latency_;
  const double end_;
  double showAt_ = 0;
};

// Live sound: the newest block the capture device delivered. Says when the device goes away
// and when it comes back.
class LiveSound : public FrameSource {
 public:
  // endSeconds < 0: until the window closes.
  LiveSound(const CaptureDevice& device, double endSeconds);
  FrameSound Next(uint64_t frame) override;
  int sampleRate() const override { return capture_.sampleRate(); }
  bool finished() const override;

 private:
  LiveCapture capture_;
  const double end_;
  const double start_;
};

#endif
