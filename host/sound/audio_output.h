// The track played through the platform's audio output (waveOut), and the clock that the
// visuals follow: the output's own position while there is a device, the real clock when not.
// The track is streamed: a ring of short blocks is kept queued ahead of the position and topped
// up from the track on every frame, so that a track of any length plays from a few seconds of
// memory and a seek only refills the ring.
#ifndef QV_HOST_AUDIO_OUTPUT_H
#define QV_HOST_AUDIO_OUTPUT_H

#include "track.h"

#include <windows.h>

#include <mmsystem.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AudioOutput {
 public:
  // Starts playing at once, with a reader of the track's own. Without a device (or if it will
  // not open) playing() is false and whyNot() says why; Seconds() then runs on the real clock
  // from the moment of construction.
  explicit AudioOutput(const Track& track);
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  bool playing() const { return device_ != nullptr; }
  const std::string& whyNot() const { return whyNot_; }
  // How far into the track the listener is.
  double Seconds() const;
  // Queues what the device has finished with again, from further on in the track.
  void Feed();

  // Holds the track where it is, or lets it go on.
  void SetPaused(bool paused);
  bool paused() const { return paused_; }
  // Goes on from `seconds` into the track (held there when paused).
  void Seek(double seconds);

 private:
  struct Block {
    WAVEHDR header = {};
    std::vector<int16_t> pcm;
  };
  bool Open();
  void Close();
  void Restart(uint64_t firstPair);
  bool Queue(Block& block);
  double RealSeconds() const;

  std::unique_ptr<Track> track_;
  std::vector<Block> blocks_;
  size_t nextBlock_ = 0;      // the one to fill next: the ring is queued in time order
  uint64_t nextPair_ = 0;     // where in the track the next block starts
  HWAVEOUT device_ = nullptr;
  int sampleRate_ = 0;
  uint64_t pairs_ = 0;
  double queuedFrom_ = 0;     // the track's time where the device's position counts from
  bool paused_ = false;
  // The real clock: the track's time at `since_`, and the counter's rate.
  double clockSeconds_ = 0;
  LARGE_INTEGER since_ = {}, frequency_ = {};
  std::string whyNot_;
};

#endif
