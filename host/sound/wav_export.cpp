#include "wav_export.h"

#include "files.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

int16_t ToPcm16(float value) {
  const float scaled = std::nearbyint(value * 32767.0f);
  if (!(scaled > -32768.0f)) return -32768;  // NaN too: a silent sample is not worth a fault
  if (scaled > 32767.0f) return 32767;
  return int16_t(scaled);
}

void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i)));
}
void Put16(std::string& out, uint16_t v) {
  out.push_back(char(v));
  out.push_back(char(v >> 8));
}

}  // namespace

std::vector<int16_t> InterleavedPcm16(const Sound& sound) {
  const size_t n = std::min(sound.left.size(), sound.right.size());
  std::vector<int16_t> pcm(2 * n);
  for (size_t i = 0; i < n; ++i) {
    pcm[2 * i] = ToPcm16(sound.left[i]);
    pcm[2 * i + 1] = ToPcm16(sound.right[i]);
  }
  return pcm;
}

bool WriteWav16(const std::string& path, const Sound& sound, std::string& error) {
  const std::vector<int16_t> pcm = InterleavedPcm16(sound);
  const uint32_t dataBytes = uint32_t(pcm.size() * 2);
  std::string header;
  header += "RIFF";
  Put32(header, 36 + dataBytes);
  header += "WAVEfmt ";
  Put32(header, 16);
  Put16(header, 1);  // PCM
  Put16(header, 2);
  Put32(header, uint32_t(sound.sampleRate));
  Put32(header, uint32_t(sound.sampleRate) * 4);
  Put16(header, 4);
  Put16(header, 16);
  header += "data";
  Put32(header, dataBytes);
  PartialFile file(path);
  return file.Open(error) && file.Write(header.data(), header.size(), error) &&
         file.Write(pcm.data(), dataBytes, error) && file.Commit(error);
}
