// RIFF WAVE reading. Every size in the file is checked against the bytes that are really there
// before anything is read or allocated, so a hostile file can neither read past its end nor make
// us reserve more memory than its own length justifies.
// Plain standard C++ only: the same file is built natively for fuzzing.
#include "sound.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>

namespace {

const uint16_t FORMAT_PCM = 1;
const uint16_t FORMAT_IEEE_FLOAT = 3;
const uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

// The 14 bytes that follow the 2-byte format tag in every KSDATAFORMAT_SUBTYPE_* GUID of a
// WAVEFORMATEX tag.
const uint8_t SUBFORMAT_GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Where the bytes come from: memory (the fuzzer, tests) or a file (large files stay on disk
// until their samples are converted, which matters in a 32-bit process).
class ByteSource {
 public:
  virtual ~ByteSource() {}
  virtual uint64_t size() const = 0;
  // Reads exactly `count` bytes at `offset`; the caller has checked the range.
  virtual bool read(uint64_t offset, void* destination, size_t count) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, void* destination, size_t count) override {
    if (offset > size_ || count > size_ - offset) return false;
    if (count > 0) std::memcpy(destination, bytes_ + offset, count);
    return true;
  }

 private:
  const uint8_t* bytes_;
  size_t size_;
};

class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path) : file_(path.c_str(), std::ios::binary) {
    if (file_) {
      file_.seekg(0, std::ios::end);
      std::streamoff end = file_.tellg();
      size_ = end > 0 ? uint64_t(end) : 0;
    }
  }
  bool opened() const { return bool(file_); }
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, void* destination, size_t count) override {
    file_.clear();
    file_.seekg(std::streamoff(offset), std::ios::beg);
    file_.read(static_cast<char*>(destination), std::streamsize(count));
    return file_ && size_t(file_.gcount()) == count;
  }

 private:
  std::ifstream file_;
  uint64_t size_ = 0;
};

// A chunk id as it can be shown in an error line: a hostile file may put any byte there.
std::string PrintableId(const uint8_t* id) {
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (id[i] >= 0x20 && id[i] < 0x7F && id[i] != '\\' && id[i] != '"') {
      text += char(id[i]);
    } else {
      text += "\\x";
      text += HEX[id[i] >> 4];
      text += HEX[id[i] & 15];
    }
  }
  return text;
}

uint16_t Little16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Little32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

struct WavFormat {
  uint16_t tag = 0;  // FORMAT_PCM or FORMAT_IEEE_FLOAT once the extensible wrapper is undone
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
};

// Checks one "fmt " chunk and fills `format`; on failure says what is wrong (without the name).
bool ParseFormat(const uint8_t* chunk, uint32_t size, WavFormat& format, std::string& error) {
  if (size < 16) {
    error = "format chunk is " + std::to_string(size) + " bytes, shorter than the 16 it needs";
    return false;
  }
  format.tag = Little16(chunk);
  format.channels = Little16(chunk + 2);
  format.sampleRate = Little32(chunk + 4);
  format.blockAlign = Little16(chunk + 12);
  format.bitsPerSample = Little16(chunk + 14);
  if (format.tag == FORMAT_EXTENSIBLE) {
    if (size < 40 || Little16(chunk + 16) < 22) {
      error = "extensible format chunk is too short to name its sample format";
      return false;
    }
    const uint16_t validBits = Little16(chunk + 18);
    const uint8_t* guid = chunk + 24;
    if (std::memcmp(guid + 2, SUBFORMAT_GUID_TAIL, sizeof SUBFORMAT_GUID_TAIL) != 0) {
      error = "extensible format with an unknown sample format GUID";
      return false;
    }
    format.tag = Little16(guid);
    // Samples narrower than their container are left-justified in it, so reading the container
    // gives the right value; a wider one is a contradiction.
    if (validBits > format.bitsPerSample) {
      error = "extensible format says " + std::to_string(validBits) + " valid bits in a " +
              std::to_string(format.bitsPerSample) + "-bit sample";
      return false;
    }
  }
  if (format.tag != FORMAT_PCM && format.tag != FORMAT_IEEE_FLOAT) {
    error = "sample format " + std::to_string(format.tag) +
            " is not supported (only PCM and 32-bit float)";
    return false;
  }
  if (format.channels == 0) {
    error = "format chunk gives zero channels";
    return false;
  }
  if (format.channels > 2) {
    error = std::to_string(format.channels) + " channels; only mono and stereo are supported";
    return false;
  }
  if (format.sampleRate == 0) {
    error = "format chunk gives a sample rate of zero";
    return false;
  }
  if (format.sampleRate > 0x7FFFFFFFu) {
    error = "sample rate " + std::to_string(format.sampleRate) + " is out of range";
    return false;
  }
  const bool pcmWidth = format.bitsPerSample == 8 || format.bitsPerSample == 16 ||
                        format.bitsPerSample == 24 || format.bitsPerSample == 32;
  if (format.tag == FORMAT_PCM && !pcmWidth) {
    error = std::to_string(format.bitsPerSample) +
            "-bit PCM is not supported (only 8, 16, 24 and 32-bit)";
    return false;
  }
  if (format.tag == FORMAT_IEEE_FLOAT && format.bitsPerSample != 32) {
    error = std::to_string(format.bitsPerSample) +
            "-bit float samples are not supported (only 32-bit)";
    return false;
  }
  const unsigned expectedAlign = format.channels * (format.bitsPerSample / 8u);
  if (format.blockAlign != expectedAlign) {
    error = "block align is " + std::to_string(format.blockAlign) + " but " +
            std::to_string(format.channels) + " channel(s) of " +
            std::to_string(format.bitsPerSample) + " bits need " + std::to_string(expectedAlign);
    return false;
  }
  return true;
}

// One sample at `p`, scaled so that the format's full scale is 1; float input is clamped, and a
// value that is not a number becomes silence.
float DecodeSample(const uint8_t* p, const WavFormat& format) {
  if (format.tag == FORMAT_IEEE_FLOAT) {
    const uint32_t bits = Little32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (!(value == value)) return 0.0f;
    return value > 1.0f ? 1.0f : (value < -1.0f ? -1.0f : value);
  }
  switch (format.bitsPerSample) {
    case 8:
      return float((int(p[0]) - 128) / 128.0);
    case 16:
      return float(int16_t(Little16(p)) / 32768.0);
    case 24: {
      int32_t value = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
      return float((value >> 8) / 8388608.0);
    }
    default:
      return float(int32_t(Little32(p)) / 2147483648.0);
  }
}

bool ConvertSamples(ByteSource& source, uint64_t offset, uint32_t blocks, const WavFormat& format,
                    Sound& sound) {
  sound.left.resize(blocks);
  sound.right.resize(blocks);
  const size_t blocksPerPiece = blocks < 16384u ? blocks : 16384u;
  std::vector<uint8_t> piece(blocksPerPiece * format.blockAlign);
  const unsigned sampleBytes = format.bitsPerSample / 8u;
  for (uint32_t done = 0; done < blocks;) {
    const size_t count = blocks - done < blocksPerPiece ? blocks - done : blocksPerPiece;
    if (!source.read(offset + uint64_t(done) * format.blockAlign, piece.data(),
                     count * format.blockAlign)) {
      return false;
    }
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* block = piece.data() + i * format.blockAlign;
      const float first = DecodeSample(block, format);
      sound.left[done + i] = first;
      sound.right[done + i] = format.channels == 2 ? DecodeSample(block + sampleBytes, format)
                                                   : first;
    }
    done += uint32_t(count);
  }
  return true;
}

bool ParseWavSource(ByteSource& source, Sound& sound, std::string& error) {
  const uint64_t fileSize = source.size();
  uint8_t header[12];
  if (fileSize < sizeof header || !source.read(0, header, sizeof header)) {
    error = "file is " + std::to_string(fileSize) + " bytes, too short for a RIFF WAVE header";
    return false;
  }
  if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
    error = "not a RIFF WAVE file";
    return false;
  }
  // The RIFF size is often wrong in files from streaming writers, so the chunks are bounded by
  // the file itself, and each chunk must fit in it.
  WavFormat format;
  bool haveFormat = false;
  uint64_t dataOffset = 0;
  uint32_t dataSize = 0;
  bool haveData = false;
  uint64_t offset = sizeof header;
  while (fileSize - offset >= 8) {
    uint8_t chunkHeader[8];
    if (!source.read(offset, chunkHeader, sizeof chunkHeader)) {
      error = "cannot read the chunk header at byte " + std::to_string(offset);
      return false;
    }
    const std::string id(reinterpret_cast<const char*>(chunkHeader), 4);
    uint32_t size = Little32(chunkHeader + 4);
    const uint64_t body = offset + 8;
    // A writer that cannot seek back (ffmpeg into a pipe) leaves the data size at this
    // placeholder: the samples then run to the end of the file.
    if (id == "data" && size == 0xFFFFFFFFu && fileSize - body < size) {
      size = uint32_t(fileSize - body);
    }
    if (size > fileSize - body) {
      error = "chunk \"" + PrintableId(chunkHeader) + "\" at byte " + std::to_string(offset) +
              " claims " + std::to_string(size) + " bytes but only " +
              std::to_string(fileSize - body) + " follow";
      return false;
    }
    if (id == "fmt ") {
      if (haveFormat) {
        error = "more than one format chunk";
        return false;
      }
      // Only the first 40 bytes mean anything to us; a longer chunk is read no further.
      uint8_t chunk[40] = {};
      const uint32_t used = size < sizeof chunk ? size : uint32_t(sizeof chunk);
      if (!source.read(body, chunk, used)) {
        error = "cannot read the format chunk";
        return false;
      }
      if (!ParseFormat(chunk, size, format, error)) return false;
      haveFormat = true;
    } else if (id == "data" && !haveData) {
      dataOffset = body;
      dataSize = size;
      haveData = true;
    }
    // A chunk of odd size is followed by one pad byte, which a last chunk may lack.
    offset = body + size + (size & 1u);
    if (offset > fileSize) offset = fileSize;
  }
  if (!haveFormat) {
    error = "no format chunk";
    return false;
  }
  if (!haveData) {
    error = "no data chunk";
    return false;
  }
  // A trailing partial block is dropped: it has no sample for every channel.
  const uint32_t blocks = dataSize / format.blockAlign;
  if (blocks == 0) {
    error = "data chunk holds no complete block of samples (one for each channel)";
    return false;
  }
  Sound result;
  result.sampleRate = int(format.sampleRate);
  try {
    if (!ConvertSamples(source, dataOffset, blocks, format, result)) {
      error = "cannot read the samples";
      return false;
    }
  } catch (const std::bad_alloc&) {
    error = "too long to hold in memory (" + std::to_string(blocks) + " blocks of samples)";
    return false;
  } catch (const std::length_error&) {
    // In a 32-bit process a vector cannot even be asked for this many samples.
    error = "too long to hold in memory (" + std::to_string(blocks) + " blocks of samples)";
    return false;
  }
  sound = std::move(result);
  return true;
}

}  // namespace

bool ParseWav(const uint8_t* bytes, size_t size, const std::string& name, Sound& sound,
              std::string& error) {
  MemorySource source(bytes, size);
  std::string why;
  if (ParseWavSource(source, sound, why)) return true;
  error = name + ": " + why;
  return false;
}

bool ReadWav(const std::string& path, Sound& sound, std::string& error) {
  FileSource source(path);
  if (!source.opened()) {
    error = path + ": cannot open the file";
    return false;
  }
  std::string why;
  if (ParseWavSource(source, sound, why)) return true;
  error = path + ": " + why;
  return false;
}
