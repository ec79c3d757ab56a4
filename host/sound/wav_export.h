// A track written out as a 16-bit stereo WAV file: how a track reaches an encoder that puts the
// sound beside the rendered frames.
#ifndef QV_HOST_WAV_EXPORT_H
#define QV_HOST_WAV_EXPORT_H

#include "track.h"

#include <cstdint>
#include <functional>
#include <string>

// `count` pairs interleaved into `pcm`, rounded and clipped to the 16-bit range.
void InterleavePcm16(const float* left, const float* right, size_t count, int16_t* pcm);
// Read from the track a stretch at a time and written under a temporary name, renamed when
// complete. False with the reason on failure (nothing is left behind then). written, when
// given, hears the frames written so far after each stretch.
bool WriteWav16(const std::string& path, Track& track, std::string& error,
                const std::function<void(uint64_t frames)>& written = {});
bool WriteWav16(const std::string& path, const Sound& sound, std::string& error);

#endif
