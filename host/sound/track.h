// A track as the frames read it: its length known at once, its samples read where a frame
// needs them. A WAV file is read through a window of a few seconds that follows the reads and
// jumps where a seek takes them, so that a track of hours costs no more memory than one of
// seconds; the demo track is in memory.
// Plain standard C++ only, like the WAV reader.
#ifndef QV_HOST_SOUND_TRACK_H
#define QV_HOST_SOUND_TRACK_H

#include "sound.h"
#include "wav_reader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Track {
 public:
  virtual ~Track() = default;
  virtual int sampleRate() const = 0;
  virtual uint64_t frames() const = 0;
  double seconds() const { return sampleRate() > 0 ? double(frames()) / sampleRate() : 0.0; }
  // Frames [first, first + count) of the record's two channels, silence where they lie outside
  // the track. False once the samples cannot be read (failure() says why in one line), and
  // silence then too.
  virtual bool Read(int64_t first, size_t count, float* left, float* right) = 0;
  // A reader of its own over the same track, for a second user at another place in it (the
  // audio output ahead of the picture); null with the reason in error.
  virtual std::unique_ptr<Track> Another(std::string& error) const = 0;
  const std::string& failure() const { return failure_; }

 protected:
  std::string failure_;
};

// A track held in memory, shared by every reader of it.
class SoundTrack : public Track {
 public:
  explicit SoundTrack(std::shared_ptr<const Sound> sound) : sound_(std::move(sound)) {}
  // A view of a sound that outlives it.
  static SoundTrack Viewing(const Sound& sound);
  int sampleRate() const override { return sound_->sampleRate; }
  uint64_t frames() const override;
  bool Read(int64_t first, size_t count, float* left, float* right) override;
  std::unique_ptr<Track> Another(std::string& error) const override;

 private:
  std::shared_ptr<const Sound> sound_;
};

// Opens a track's bytes once more for another reader; null with the reason in error.
using OpenBytes = std::function<std::unique_ptr<ByteSource>(std::string& error)>;

// A WAV file read through a moving window. `name` starts the line of a failed read.
class StreamedWav : public Track {
 public:
  StreamedWav(std::unique_ptr<ByteSource> bytes, const WavLayout& layout, OpenBytes reopen, std::string name);
  int sampleRate() const override { return int(layout_.sampleRate); }
  uint64_t frames() const override { return layout_.frames; }
  bool Read(int64_t first, size_t count, float* left, float* right) override;
  std::unique_ptr<Track> Another(std::string& error) const override;
  // The frames the window holds, and how often it had to be filled.
  size_t windowFrames() const { return windowFrames_; }
  uint64_t fills() const { return fills_; }

 private:
  bool Fill(uint64_t first, uint64_t end);

  std::unique_ptr<ByteSource> bytes_;
  const WavLayout layout_;
  const OpenBytes reopen_;
  const std::string name_;
  const size_t windowFrames_;
  uint64_t windowFirst_ = 0;
  std::vector<float> left_, right_;  // the window's frames from windowFirst_
  std::vector<uint8_t> raw_;
  uint64_t fills_ = 0;
};

// Frames of a track `seconds` long at fps: every frame whose time lies inside it, and at least one.
int FrameCount(double seconds, int fps);

// The sound of the frame at `seconds` into the track (silence before its start and after its end).
FrameSound AnalyseFrame(Track& track, double seconds);

#endif
