// Small RIFF WAVE files made byte by byte, so that a test can build any layout, broken ones
// included, and a temporary file to hold one.
#ifndef QV_TESTS_WAV_BYTES_H
#define QV_TESTS_WAV_BYTES_H

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct Chunk {
  std::string id;            // four characters
  Bytes body;
  int64_t claimedSize = -1;  // the size written in the header; -1 writes the body's size
  bool pad = true;           // an odd body is followed by its pad byte
};

void AppendLittle(Bytes& bytes, uint32_t value, int width);
Bytes Concat(std::initializer_list<Bytes> parts);

// "RIFF", its size, "WAVE", then the chunks in order.
Bytes Riff(const std::vector<Chunk>& chunks);

// A 16-byte WAVEFORMATEX body; blockAlign 0 means the right one for the rest.
Bytes FormatBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                 uint16_t blockAlign = 0);
// A 40-byte WAVE_FORMAT_EXTENSIBLE body naming `subformat` (1 PCM, 3 float) in its GUID; the
// channel mask by default names the centre for one channel, else front left and right.
Bytes ExtensibleBody(uint16_t subformat, uint16_t channels, uint32_t rate, uint16_t containerBits,
                     uint16_t validBits, int64_t channelMask = -1);

// An RF64 file: its ds64 chunk giving the data chunk's size (`claimedData` when not -1), the
// format, and the data chunk whose own size is the 0xFFFFFFFF that sends a reader to ds64.
Bytes Rf64(const Bytes& format, const Bytes& data, int64_t claimedData = -1, const char* magic = "RF64");

// A file in the temporary folder, unique to this process, removed when this goes.
class TempFile {
 public:
  explicit TempFile(const Bytes& contents);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

#endif
