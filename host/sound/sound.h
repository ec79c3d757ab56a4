// Sound for the host: a track in memory, and what a plug-in is given of it for one frame.
// The analysis is kept apart from rendering and output: a frame gets one read-only snapshot.
#ifndef QV_HOST_SOUND_SOUND_H
#define QV_HOST_SOUND_SOUND_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A track as two channels of samples in [-1, 1]; a mono file gives the same samples in both.
struct Sound {
  int sampleRate = 0;
  std::vector<float> left;
  std::vector<float> right;
  double seconds() const { return sampleRate > 0 ? double(left.size()) / sampleRate : 0.0; }
};

// What one frame of a plug-in sees: the record's levels, spectrum and sample pairs.
struct FrameSound {
  uint16_t leftLevel = 0;
  uint16_t rightLevel = 0;
  std::vector<float> spectrum;  // at least 512 magnitudes; the record's count is size() - 1
  std::vector<int16_t> samples; // the latest 576 stereo pairs, first value then second
};

enum : int {
  FRAME_SPECTRUM_VALUES = 512,
  FRAME_SAMPLE_PAIRS = 576,
};

// A RIFF WAVE file from bytes in memory, whole (wav_reader.h says what is read and how);
// `name` starts the error line. On failure returns false and says why in one line.
bool ParseWav(const uint8_t* bytes, size_t size, const std::string& name, Sound& sound,
              std::string& error);

// The built-in demo track: synthesised, the same every time.
Sound DemoTrack();
// Its length, and frames [first, first + count) of it made on their own, each the same as in
// the whole track.
uint64_t DemoTrackFrames();
void SynthesizeDemo(uint64_t first, size_t count, float* left, float* right);

// The sound of the frame at `seconds` into the track (silence before its start and after its end);
// track.h has the same for any track.
FrameSound AnalyseFrame(const Sound& sound, double seconds);
// The same for the newest `count` samples of a live source, oldest first; fewer than a block
// are preceded by silence.
FrameSound AnalyseLatest(const float* left, const float* right, size_t count, int sampleRate);

// Samples in the block under the spectrum: 1024 up to 48 kHz, longer at higher rates so that
// the block lasts about as long and a bin keeps its width. The spectrum holds half as many.
int SpectrumBlockLength(int sampleRate);
// The frequency at the centre of spectrum value `bin`.
double SpectrumBinHz(int sampleRate, int bin);

#endif
