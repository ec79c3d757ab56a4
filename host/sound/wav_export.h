// A track written out as a 16-bit stereo WAV file: how the demo track reaches an encoder that
// puts the sound beside the rendered frames.
#ifndef QV_HOST_WAV_EXPORT_H
#define QV_HOST_WAV_EXPORT_H

#include "sound.h"

#include <cstdint>
#include <string>
#include <vector>

// Interleaved 16-bit pairs, rounded and clipped to the 16-bit range.
std::vector<int16_t> InterleavedPcm16(const Sound& sound);
// Written under a temporary name and renamed when complete. False with the reason on failure.
bool WriteWav16(const std::string& path, const Sound& sound, std::string& error);

#endif
