/*
 * Turns a track's float samples into a 16-bit stereo WAV file. The sizes come from the track's
 * length, so the header is written first and never revisited; the samples then pass in pieces from
 * Track::Read through InterleavePcm16 to the file. Commit is reached only once every piece is
 * written.
 */
#include "wav_export.h"

#include "files.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Full scale is 32767 on both sides, so 1.0 gives 32767 and -1.0 gives -32767; 0.5 scales to
// 16383.5 and rounds to 16384. The limits are tested while the value is still a float, because
// converting an out-of-range float to int16_t is undefined.
int16_t ToPcm16(float value) {
  const float scaled = std::nearbyint(value * 32767.0f);
  if (!(scaled > -32768.0f)) return -32768;  // NaN too: a silent sample is not worth a fault
  if (scaled > 32767.0f) return 32767;
  return int16_t(scaled);
}

// Low byte first, as RIFF wants, whatever the host's byte order: 16 becomes 10 00 00 00 in hex.
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i)));
}
void Put16(std::string& out, uint16_t v) {
  out.push_back(char(v));
  out.push_back(char(v >> 8));
}

}  // namespace

void InterleavePcm16(const float* left, const float* right, size_t count, int16_t* pcm) {
  for (size_t i = 0; i < count; ++i) {
    pcm[2 * i] = ToPcm16(left[i]);
    pcm[2 * i + 1] = ToPcm16(right[i]);
  }
}

bool WriteWav16(const std::string& path, Track& track, std::string& error,
                const std::function<void(uint64_t frames)>& written) {
  // The RIFF size counts the 36 bytes of header after it; beyond 32 bits a plain WAV cannot say it.
  const uint64_t dataBytes = track.frames() * 4;
  if (dataBytes > 0xFFFFFFFFull - 36) {
    error = "cannot write " + path + ": " + std::to_string(track.frames()) +
            " frames of 16-bit stereo need more than the 4 GB a WAV file can hold";
    return false;
  }
  std::string header;
  header += "RIFF";
  Put32(header, uint32_t(36 + dataBytes));
  header += "WAVEfmt ";
  Put32(header, 16);
  Put16(header, 1);  // PCM
  Put16(header, 2);
  Put32(header, uint32_t(track.sampleRate()));
  // Bytes per second: 48000 frames of 4 bytes make 192000.
  Put32(header, uint32_t(track.sampleRate()) * 4);
  Put16(header, 4);
  Put16(header, 16);
  header += "data";
  Put32(header, uint32_t(dataBytes));
  PartialFile file(path);
  if (!file.Open(error) || !file.Write(header.data(), header.size(), error)) return false;
  const size_t piece = 65536;
  std::vector<float> left(piece), right(piece);
  std::vector<int16_t> pcm(2 * piece);
  for (uint64_t done = 0; done < track.frames(); done += piece) {
    // The last piece may be short: 100000 frames go out as 65536 and then 34464. An empty track
    // skips the loop and leaves a header with a data size of 0.
    const size_t count = size_t(std::min<uint64_t>(piece, track.frames() - done));
    if (!track.Read(int64_t(done), count, left.data(), right.data())) {
      error = track.failure();
      return false;
    }
    InterleavePcm16(left.data(), right.data(), count, pcm.data());
    if (!file.Write(pcm.data(), count * 4, error)) return false;
    if (written) written(done + count);
  }
  return file.Commit(error);
}

bool WriteWav16(const std::string& path, const Sound& sound, std::string& error) {
  SoundTrack track = SoundTrack::Viewing(sound);
  return WriteWav16(path, track, error);
}
