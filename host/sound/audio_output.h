// The track played through the platform's audio output (waveOut), and the clock that the
// visuals follow: the output's own position while there is a device, the real clock when not.
#ifndef QV_HOST_AUDIO_OUTPUT_H
#define QV_HOST_AUDIO_OUTPUT_H

#include "sound.h"

#include <windows.h>

#include <mmsystem.h>

#include <cstdint>
#include <string>
#include <vector>

class AudioOutput {
 public:
  // Starts playing at once. Without a device (or if it will not open) playing() is false and
  // whyNot() says why; Seconds() then runs on the real clock from the moment of construction.
  explicit AudioOutput(const Sound& sound);
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  bool playing() const { return device_ != nullptr; }
  const std::string& whyNot() const { return whyNot_; }
  // How far into the track the listener is.
  double Seconds() const;

  // Holds the track where it is, or lets it go on.
  void SetPaused(bool paused);
  bool paused() const { return paused_; }
  // Goes on from `seconds` into the track (held there when paused).
  void Seek(double seconds);

 private:
  bool Queue(size_t firstPair);
  double RealSeconds() const;

  std::vector<int16_t> pcm_;
  HWAVEOUT device_ = nullptr;
  WAVEHDR header_ = {};
  int sampleRate_ = 0;
  size_t pairs_ = 0;
  double queuedFrom_ = 0;   // the track's time at the start of the queued buffer
  bool paused_ = false;
  // The real clock: the track's time at `since_`, and the counter's rate.
  double clockSeconds_ = 0;
  LARGE_INTEGER since_ = {}, frequency_ = {};
  std::string whyNot_;
};

#endif
