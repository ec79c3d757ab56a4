/*
 * Builds WAV files in memory from the inside out: format bodies and sample data go into chunks,
 * Riff strings the chunks together behind a header, and TempFile puts the result on disk for a
 * reader to open. Sizes are derived from the real contents unless a caller claims another, which
 * is how broken files are made. Nothing here checks that the result is valid.
 */
#include "wav_bytes.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

// Lowest byte first: 300 in width 2 gives 0x2C, 0x01. Width must not pass 4, since shifting a
// 32-bit value by 32 is undefined.
void AppendLittle(Bytes& bytes, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Riff(const std::vector<Chunk>& chunks) {
  Bytes body = {'W', 'A', 'V', 'E'};
  for (const Chunk& chunk : chunks) {
    body.insert(body.end(), chunk.id.begin(), chunk.id.end());
    AppendLittle(body, uint32_t(chunk.claimedSize >= 0 ? chunk.claimedSize : chunk.body.size()),
                 4);
    body.insert(body.end(), chunk.body.begin(), chunk.body.end());
    // Padding follows the real length, not the claimed one, so a false size does not move the next
    // chunk.
    if (chunk.pad && chunk.body.size() % 2 == 1) body.push_back(0);
  }
  Bytes file = {'R', 'I', 'F', 'F'};
  // The RIFF size counts "WAVE" and the chunks but not the 8 bytes before it.
  AppendLittle(file, uint32_t(body.size()), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

Bytes FormatBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                 uint16_t blockAlign) {
  // bits / 8 rounds down, so a 12-bit format has to pass its block align of 2 itself.
  if (blockAlign == 0) blockAlign = uint16_t(channels * (bits / 8));
  Bytes body;
  AppendLittle(body, tag, 2);
  AppendLittle(body, channels, 2);
  AppendLittle(body, rate, 4);
  AppendLittle(body, rate * blockAlign, 4);
  AppendLittle(body, blockAlign, 2);
  AppendLittle(body, bits, 2);
  return body;
}

Bytes ExtensibleBody(uint16_t subformat, uint16_t channels, uint32_t rate, uint16_t containerBits,
                     uint16_t validBits, int64_t channelMask) {
  Bytes body = FormatBody(0xFFFE, channels, rate, containerBits);
  // The 22 bytes after this field are 2 of valid bits, 4 of mask and 16 of GUID, making 40 in all.
  AppendLittle(body, 22, 2);  // cbSize
  AppendLittle(body, validBits, 2);
  AppendLittle(body, uint32_t(channelMask >= 0 ? channelMask : channels == 1 ? 0x4 : 0x3), 4);
  AppendLittle(body, subformat, 2);
  const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  body.insert(body.end(), tail, tail + sizeof tail);
  return body;
}

Bytes Rf64(const Bytes& format, const Bytes& data, int64_t claimedData, const char* magic) {
  const uint64_t dataSize = claimedData >= 0 ? uint64_t(claimedData) : data.size();
  Bytes ds64;
  AppendLittle(ds64, 0xFFFFFFFFu, 4);  // the RIFF size, low and high, left unused
  AppendLittle(ds64, 0, 4);
  AppendLittle(ds64, uint32_t(dataSize), 4);
  AppendLittle(ds64, uint32_t(dataSize >> 32), 4);
  AppendLittle(ds64, 0, 4);  // sample count
  AppendLittle(ds64, 0, 4);
  AppendLittle(ds64, 0, 4);  // table entries
  Bytes file = Riff({{"ds64", ds64}, {"fmt ", format}, {"data", data, 0xFFFFFFFFLL}});
  // Riff has written "RIFF" and a true size; both are overwritten here.
  std::copy(magic, magic + 4, file.begin());
  file[4] = file[5] = file[6] = file[7] = 0xFF;
  return file;
}

TempFile::TempFile(const Bytes& contents) {
  // The counter keeps names apart within the process, the process id between processes.
  static int counter = 0;
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  path_ = std::string(folder) + "qv_wav_" + std::to_string(GetCurrentProcessId()) + "_" +
          std::to_string(++counter) + ".wav";
  FILE* file = std::fopen(path_.c_str(), "wb");
  if (file) {
    if (!contents.empty()) std::fwrite(contents.data(), 1, contents.size(), file);
    std::fclose(file);
  }
}

TempFile::~TempFile() { std::remove(path_.c_str()); }
