// RIFF WAVE reading. Every size in the file is checked against the bytes that are really there
// before anything is read or allocated, so a hostile file can neither read past its end nor make
// us reserve more memory than its own length justifies.
#include "wav_reader.h"

#include "sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

const uint16_t FORMAT_PCM = 1;
const uint16_t FORMAT_IEEE_FLOAT = 3;
const uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
const uint32_t SIZE_IN_DS64 = 0xFFFFFFFFu;  // a 32-bit size that RF64 keeps in its ds64 chunk

// The 14 bytes that follow the 2-byte format tag in every KSDATAFORMAT_SUBTYPE_* GUID of a
// WAVEFORMATEX tag.
const uint8_t SUBFORMAT_GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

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
uint64_t Little64(const uint8_t* p) { return uint64_t(Little32(p)) | (uint64_t(Little32(p + 4)) << 32); }

// The sample format a tag names, the extensible wrapper undone; false with the reason.
bool ReadFormatTag(const uint8_t* chunk, uint32_t size, uint16_t& tag, uint16_t& validBits, uint32_t& mask,
                   std::string& error) {
  tag = Little16(chunk);
  validBits = 0;
  mask = 0;
  if (tag != FORMAT_EXTENSIBLE) return true;
  if (size < 40 || Little16(chunk + 16) < 22) {
    error = "extensible format chunk is too short to name its sample format";
    return false;
  }
  validBits = Little16(chunk + 18);
  mask = Little32(chunk + 20);
  const uint8_t* guid = chunk + 24;
  if (std::memcmp(guid + 2, SUBFORMAT_GUID_TAIL, sizeof SUBFORMAT_GUID_TAIL) != 0) {
    error = "extensible format with an unknown sample format GUID";
    return false;
  }
  tag = Little16(guid);
  return true;
}

// Checks one "fmt " chunk and fills the layout's format; on failure says what is wrong.
bool ParseFormat(const uint8_t* chunk, uint32_t size, WavLayout& layout, std::string& error) {
  if (size < 16) {
    error = "format chunk is " + std::to_string(size) + " bytes, shorter than the 16 it needs";
    return false;
  }
  uint16_t tag = 0, validBits = 0;
  if (!ReadFormatTag(chunk, size, tag, validBits, layout.channelMask, error)) return false;
  const uint16_t channels = Little16(chunk + 2);
  const uint32_t rate = Little32(chunk + 4);
  const uint16_t blockAlign = Little16(chunk + 12);
  const uint16_t bits = Little16(chunk + 14);
  if (tag != FORMAT_PCM && tag != FORMAT_IEEE_FLOAT) {
    error = "sample format " + std::to_string(tag) + " is not supported (only PCM and float)";
    return false;
  }
  if (channels == 0) {
    error = "format chunk gives zero channels";
    return false;
  }
  if (rate == 0) {
    error = "format chunk gives a sample rate of zero";
    return false;
  }
  if (rate > 0x7FFFFFFFu) {
    error = "sample rate " + std::to_string(rate) + " is out of range";
    return false;
  }
  if (tag == FORMAT_PCM && (bits < 1 || bits > 32)) {
    error = std::to_string(bits) + "-bit PCM is not supported (only 1 to 32 bits)";
    return false;
  }
  if (tag == FORMAT_IEEE_FLOAT && bits != 32 && bits != 64) {
    error = std::to_string(bits) + "-bit float samples are not supported (only 32 and 64-bit)";
    return false;
  }
  // Samples narrower than their container are left-justified in it, so reading the container
  // gives the right value; more valid bits than the container holds is a contradiction.
  if (validBits > bits) {
    error = "extensible format says " + std::to_string(validBits) + " valid bits in a " + std::to_string(bits) +
            "-bit sample";
    return false;
  }
  const unsigned container = (bits + 7u) / 8u;
  const unsigned expectedAlign = channels * container;
  if (blockAlign != expectedAlign) {
    error = "block align is " + std::to_string(blockAlign) + " but " + std::to_string(channels) +
            " channel(s) of " + std::to_string(bits) + " bits need " + std::to_string(expectedAlign);
    return false;
  }
  layout.coding = tag == FORMAT_PCM ? SampleCoding::kPcm : SampleCoding::kFloat;
  layout.channels = channels;
  layout.sampleRate = rate;
  layout.blockAlign = blockAlign;
  layout.containerBytes = uint16_t(container);
  layout.validBits = validBits != 0 ? validBits : bits;
  return true;
}

// RF64 and BW64 keep the sizes that do not fit in 32 bits in a ds64 chunk right after the
// header: the data chunk's, and any other chunk's in a table.
struct Ds64 {
  uint64_t dataSize = 0;
  std::vector<std::pair<std::string, uint64_t>> table;
};

bool ReadDs64(ByteSource& source, uint64_t offset, Ds64& ds64, std::string& error) {
  uint8_t head[36];
  if (source.size() < offset + sizeof head || !source.Read(offset, head, sizeof head) ||
      std::memcmp(head, "ds64", 4) != 0) {
    error = "RF64 file without the ds64 chunk that holds its sizes";
    return false;
  }
  const uint32_t size = Little32(head + 4);
  ds64.dataSize = Little64(head + 16);
  const uint32_t entries = Little32(head + 32);
  if (size < 28 || uint64_t(entries) * 12 > size - 28) {
    error = "ds64 chunk of " + std::to_string(size) + " bytes cannot hold its table of " +
            std::to_string(entries) + " sizes";
    return false;
  }
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t entry[12];
    if (!source.Read(offset + sizeof head + 12u * i, entry, sizeof entry)) {
      error = "ds64 chunk runs past the end of the file";
      return false;
    }
    ds64.table.emplace_back(std::string(reinterpret_cast<const char*>(entry), 4), Little64(entry + 4));
  }
  return true;
}

// A chunk's size, from the ds64 chunk where its own 32 bits say so.
uint64_t ChunkSize(const std::string& id, uint32_t size, const Ds64* ds64) {
  if (!ds64 || size != SIZE_IN_DS64) return size;
  if (id == "data") return ds64->dataSize;
  for (const auto& entry : ds64->table) {
    if (entry.first == id) return entry.second;
  }
  return size;
}

std::string ClaimTooLong(const uint8_t* id, uint64_t offset, uint64_t size, uint64_t follow) {
  std::string line = "chunk \"" + PrintableId(id) + "\" at byte " + std::to_string(offset) + " claims " +
                     std::to_string(size) + " bytes but only " + std::to_string(follow) + " follow";
  if (std::memcmp(id, "data", 4) == 0) line += ": the file is cut short";
  return line;
}

bool WalkChunks(ByteSource& source, uint64_t offset, const Ds64* ds64, WavLayout& layout, std::string& error) {
  const uint64_t fileSize = source.size();
  bool haveFormat = false, haveData = false;
  uint64_t dataSize = 0;
  while (fileSize - offset >= 8) {
    uint8_t chunkHeader[8];
    if (!source.Read(offset, chunkHeader, sizeof chunkHeader)) {
      error = "cannot read the chunk header at byte " + std::to_string(offset);
      return false;
    }
    const std::string id(reinterpret_cast<const char*>(chunkHeader), 4);
    uint64_t size = ChunkSize(id, Little32(chunkHeader + 4), ds64);
    const uint64_t body = offset + 8;
    // A writer that cannot seek back (ffmpeg into a pipe) leaves the data size at this
    // placeholder: the samples then run to the end of the file.
    if (!ds64 && id == "data" && size == 0xFFFFFFFFu && fileSize - body < size) size = fileSize - body;
    if (size > fileSize - body) {
      error = ClaimTooLong(chunkHeader, offset, size, fileSize - body);
      return false;
    }
    if (id == "fmt ") {
      if (haveFormat) {
        error = "more than one format chunk";
        return false;
      }
      // Only the first 40 bytes mean anything to us; a longer chunk is read no further.
      uint8_t chunk[40] = {};
      const uint32_t used = size < sizeof chunk ? uint32_t(size) : uint32_t(sizeof chunk);
      if (!source.Read(body, chunk, used)) {
        error = "cannot read the format chunk";
        return false;
      }
      if (!ParseFormat(chunk, uint32_t(size < 0xFFFFFFFFu ? size : 0xFFFFFFFFu), layout, error)) return false;
      haveFormat = true;
    } else if (id == "data" && !haveData) {
      layout.dataOffset = body;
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
  // A trailing partial frame is dropped: it has no sample for every channel.
  layout.frames = dataSize / layout.blockAlign;
  return true;
}

// One sample at `p`, scaled so that the format's full scale is 1; float input is clamped, and a
// value that is not a number becomes silence.
float DecodeSample(const uint8_t* p, const WavLayout& layout) {
  if (layout.coding == SampleCoding::kFloat) {
    double value;
    if (layout.containerBytes == 4) {
      const uint32_t bits = Little32(p);
      float single;
      std::memcpy(&single, &bits, sizeof single);
      value = single;
    } else {
      const uint64_t bits = Little64(p);
      std::memcpy(&value, &bits, sizeof value);
    }
    if (!(value == value)) return 0.0f;
    return value > 1.0 ? 1.0f : (value < -1.0 ? -1.0f : float(value));
  }
  switch (layout.containerBytes) {
    case 1:
      return float((int(p[0]) - 128) / 128.0);
    case 2:
      return float(int16_t(Little16(p)) / 32768.0);
    case 3: {
      int32_t value = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
      return float((value >> 8) / 8388608.0);
    }
    default:
      return float(int32_t(Little32(p)) / 2147483648.0);
  }
}

// Where one channel goes in the mix-down: its weight on each side.
struct ChannelWeights {
  float left = 0, right = 0;
};

const float HALF_POWER = 0.70710678f;

// By speaker position, bit by bit of a channel mask (FL, FR, FC, LFE, BL, BR, FLC, FRC, BC, SL,
// SR, TC, TFL, TFC, TFR, TBL, TBC, TBR).
const ChannelWeights SPEAKER_WEIGHTS[18] = {
    {1, 0}, {0, 1}, {HALF_POWER, HALF_POWER}, {0, 0}, {HALF_POWER, 0}, {0, HALF_POWER},
    {HALF_POWER, 0}, {0, HALF_POWER}, {0.5f, 0.5f}, {HALF_POWER, 0}, {0, HALF_POWER}, {0.5f, 0.5f},
    {HALF_POWER, 0}, {0.5f, 0.5f}, {0, HALF_POWER}, {HALF_POWER, 0}, {0.5f, 0.5f}, {0, HALF_POWER}};

int CountBits(uint32_t mask) {
  int count = 0;
  for (; mask; mask &= mask - 1) ++count;
  return count;
}

std::vector<ChannelWeights> MixWeights(const WavLayout& layout) {
  std::vector<ChannelWeights> weights(layout.channels);
  const uint32_t known = layout.channelMask & ((1u << 18) - 1);
  if (CountBits(known) >= layout.channels) {
    int channel = 0;
    for (int bit = 0; bit < 18 && channel < layout.channels; ++bit) {
      if (known & (1u << bit)) weights[size_t(channel++)] = SPEAKER_WEIGHTS[bit];
    }
    return weights;
  }
  const int odd = (layout.channels + 1) / 2, even = layout.channels / 2;
  for (int c = 0; c < layout.channels; ++c) {
    if (c % 2 == 0) weights[size_t(c)].left = 1.0f / float(odd);
    else weights[size_t(c)].right = 1.0f / float(even);
  }
  return weights;
}

float Clamped(float value) { return value > 1.0f ? 1.0f : (value < -1.0f ? -1.0f : value); }

}  // namespace

bool MemoryBytes::Read(uint64_t offset, void* destination, size_t count) {
  if (offset > size_ || count > size_ - offset) return false;
  if (count > 0) std::memcpy(destination, bytes_ + offset, count);
  return true;
}

bool ReadWavLayout(ByteSource& source, WavLayout& layout, std::string& error) {
  const uint64_t fileSize = source.size();
  uint8_t header[12];
  if (fileSize < sizeof header || !source.Read(0, header, sizeof header)) {
    error = "file is " + std::to_string(fileSize) + " bytes, too short for a RIFF WAVE header";
    return false;
  }
  const bool rf64 = std::memcmp(header, "RF64", 4) == 0 || std::memcmp(header, "BW64", 4) == 0;
  if ((!rf64 && std::memcmp(header, "RIFF", 4) != 0) || std::memcmp(header + 8, "WAVE", 4) != 0) {
    error = "not a RIFF WAVE file";
    return false;
  }
  WavLayout result;
  result.rf64 = rf64;
  Ds64 ds64;
  if (rf64 && !ReadDs64(source, sizeof header, ds64, error)) return false;
  // The RIFF size is often wrong in files from streaming writers, so the chunks are bounded by
  // the file itself, and each chunk must fit in it.
  if (!WalkChunks(source, sizeof header, rf64 ? &ds64 : nullptr, result, error)) return false;
  layout = result;
  return true;
}

void DecodeFrames(const uint8_t* bytes, size_t frames, const WavLayout& layout, float* left, float* right) {
  const unsigned step = layout.containerBytes;
  if (layout.channels <= 2) {
    for (size_t i = 0; i < frames; ++i) {
      const uint8_t* frame = bytes + i * layout.blockAlign;
      left[i] = DecodeSample(frame, layout);
      right[i] = layout.channels == 2 ? DecodeSample(frame + step, layout) : left[i];
    }
    return;
  }
  const std::vector<ChannelWeights> weights = MixWeights(layout);
  for (size_t i = 0; i < frames; ++i) {
    const uint8_t* frame = bytes + i * layout.blockAlign;
    float l = 0, r = 0;
    for (size_t c = 0; c < weights.size(); ++c) {
      const float sample = DecodeSample(frame + c * step, layout);
      l += weights[c].left * sample;
      r += weights[c].right * sample;
    }
    left[i] = Clamped(l);
    right[i] = Clamped(r);
  }
}

std::string SampleFormatName(const WavLayout& layout) {
  if (layout.coding == SampleCoding::kFloat) return layout.containerBytes == 8 ? "float64" : "float32";
  return "pcm" + std::to_string(layout.validBits);
}

// The whole track in memory, for the tests and the fuzzer; a real track is streamed.
bool ReadWholeWav(ByteSource& source, Sound& sound, std::string& error) {
  WavLayout layout;
  if (!ReadWavLayout(source, layout, error)) return false;
  if (layout.frames == 0) {
    error = "data chunk holds no complete block of samples (one for each channel)";
    return false;
  }
  Sound result;
  result.sampleRate = int(layout.sampleRate);
  try {
    if (layout.frames > result.left.max_size()) throw std::length_error("frames");
    result.left.resize(size_t(layout.frames));
    result.right.resize(size_t(layout.frames));
    const size_t piece = 16384;
    std::vector<uint8_t> bytes(piece * layout.blockAlign);
    for (size_t done = 0; done < result.left.size(); done += piece) {
      const size_t count = std::min(piece, result.left.size() - done);
      if (!source.Read(layout.dataOffset + uint64_t(done) * layout.blockAlign, bytes.data(),
                       count * layout.blockAlign)) {
        error = "cannot read the samples";
        return false;
      }
      DecodeFrames(bytes.data(), count, layout, result.left.data() + done, result.right.data() + done);
    }
  } catch (const std::bad_alloc&) {
    error = "too long to hold in memory (" + std::to_string(layout.frames) + " blocks of samples)";
    return false;
  } catch (const std::length_error&) {
    // In a 32-bit process a vector cannot even be asked for this many samples.
    error = "too long to hold in memory (" + std::to_string(layout.frames) + " blocks of samples)";
    return false;
  }
  sound = std::move(result);
  return true;
}

bool ParseWav(const uint8_t* bytes, size_t size, const std::string& name, Sound& sound, std::string& error) {
  MemoryBytes source(bytes, size);
  std::string why;
  if (ReadWholeWav(source, sound, why)) return true;
  error = name + ": " + why;
  return false;
}
