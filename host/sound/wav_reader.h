// RIFF WAVE files judged by their header alone, and their samples decoded a stretch at a time,
// so that a track of any length is read only where a frame needs it.
//
// Accepted: RIFF, RF64 and BW64 (sizes over 4 GB from the ds64 chunk); PCM of 8 to 32 bits in
// 1 to 4-byte containers (narrower samples left-justified, as WAVE_FORMAT_EXTENSIBLE stores 24 in
// 32), 32 and 64-bit float; any rate; any number of channels.
//
// Two channels are the record's two as they are; one is given to both. Three or more are mixed
// down the way ITU-R BS.775 mixes 5.1 to stereo: with speaker positions (the extensible
// format's channel mask) front left and right go to their side at full weight, the centre to
// both sides at 1/sqrt(2), side and back speakers to their own side at 1/sqrt(2), back-centre
// and top-centre speakers to both at 1/2, the LFE is left out, and each side is clamped to
// [-1, 1]. Without positions (no mask, a mask of zero, or channels past the ones the mask names)
// the first, third, fifth... channel is averaged into the left and the second, fourth... into
// the right, so that nothing is lost and full scale stays full scale.
//
// Plain standard C++ only: the same file is built natively for fuzzing.
#ifndef QV_HOST_SOUND_WAV_READER_H
#define QV_HOST_SOUND_WAV_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where a WAV's bytes come from: memory (the fuzzer, tests) or a file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The bytes there are now; a file that is cut while it is read holds fewer than at first.
  virtual uint64_t size() const = 0;
  // Reads exactly `count` bytes at `offset`; false if they are not all there.
  virtual bool Read(uint64_t offset, void* destination, size_t count) = 0;
};

class MemoryBytes : public ByteSource {
 public:
  MemoryBytes(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  uint64_t size() const override { return size_; }
  bool Read(uint64_t offset, void* destination, size_t count) override;

 private:
  const uint8_t* bytes_;
  size_t size_;
};

enum class SampleCoding { kPcm, kFloat };

// What the header says, once judged: where the samples are and how each frame of them is laid out.
struct WavLayout {
  SampleCoding coding = SampleCoding::kPcm;
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  uint16_t containerBytes = 0;  // of one sample
  uint16_t validBits = 0;       // of those, the ones that carry the sample (the top ones)
  uint16_t blockAlign = 0;      // bytes of one frame: a sample of every channel
  uint32_t channelMask = 0;     // speaker positions, 0 when the file names none
  uint64_t dataOffset = 0;
  uint64_t frames = 0;          // whole frames in the data chunk
  bool rf64 = false;
  double seconds() const { return sampleRate > 0 ? double(frames) / sampleRate : 0.0; }
};

// Judges the header and the chunk layout without reading the samples; false with the reason
// (without the file's name) in error. A data chunk that claims more than the file holds is
// refused; a file with no whole frame is not, so that the caller can say it is empty.
bool ReadWavLayout(ByteSource& source, WavLayout& layout, std::string& error);

// Decodes `frames` whole frames from `bytes` into the record's two channels in [-1, 1].
void DecodeFrames(const uint8_t* bytes, size_t frames, const WavLayout& layout, float* left, float* right);

struct Sound;
// The whole track in memory (tests, the fuzzer, small files); false with the reason.
bool ReadWholeWav(ByteSource& source, Sound& sound, std::string& error);

// The sample format in a word: pcm8 ... pcm32, float32, float64 (pcm24 also for 24 in 32).
std::string SampleFormatName(const WavLayout& layout);

#endif
