// What a plug-in is given for one frame. The block under the spectrum and the levels lasts about
// 23 ms at any sample rate, a little more than one frame at 60 fps, so that every part of the
// sound is seen by some frame.
#include "fft.h"
#include "sound.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

const double PI = 3.14159265358979323846;

// Below this the spectrum is left as it is; above it each bin is raised by the square root of
// its frequency over it (3 dB an octave). Music loses energy towards the top, and the scenes
// draw the bins side by side: without this the upper bins would hardly ever move.
const double TILT_START_HZ = 200.0;

// A sample of a block, with silence before its start.
struct BlockView {
  const float* leftSamples;
  const float* rightSamples;
  int64_t length;
  float left(int64_t i) const { return i >= 0 && i < length ? leftSamples[i] : 0.0f; }
  float right(int64_t i) const { return i >= 0 && i < length ? rightSamples[i] : 0.0f; }
};

uint16_t LevelOf(float peak) {
  if (!(peak > 0.0f)) return 0;
  if (peak >= 1.0f) return 65535;
  return uint16_t(std::lround(peak * 65535.0));
}

int16_t Sample16(float value) {
  const long scaled = std::lround(double(value) * 32768.0);
  return int16_t(std::min(32767L, std::max(-32768L, scaled)));
}

}  // namespace

int SpectrumBlockLength(int sampleRate) {
  int length = 2 * FRAME_SPECTRUM_VALUES;
  while (length < 65536 && double(sampleRate) / length > 48000.0 / 1024.0) length *= 2;
  return length;
}

double SpectrumBinHz(int sampleRate, int bin) {
  return double(bin) * sampleRate / SpectrumBlockLength(sampleRate);
}

FrameSound AnalyseLatest(const float* left, const float* right, size_t count, int sampleRate) {
  const int blockLength = SpectrumBlockLength(sampleRate);
  FrameSound frame;
  frame.spectrum.assign(size_t(blockLength / 2), 0.0f);
  frame.samples.assign(size_t(2 * FRAME_SAMPLE_PAIRS), 0);
  if (sampleRate <= 0) return frame;

  const BlockView latest{left, right, int64_t(count)};
  const int64_t end = int64_t(count);  // one past the newest sample
  for (int i = 0; i < FRAME_SAMPLE_PAIRS; ++i) {
    const int64_t at = end - FRAME_SAMPLE_PAIRS + i;
    frame.samples[size_t(2 * i)] = Sample16(latest.left(at));
    frame.samples[size_t(2 * i + 1)] = Sample16(latest.right(at));
  }

  std::vector<std::complex<double>> block(static_cast<size_t>(blockLength));
  float leftPeak = 0.0f;
  float rightPeak = 0.0f;
  for (int n = 0; n < blockLength; ++n) {
    const int64_t at = end - blockLength + n;
    const float l = latest.left(at);
    const float r = latest.right(at);
    leftPeak = std::max(leftPeak, std::fabs(l));
    rightPeak = std::max(rightPeak, std::fabs(r));
    // Periodic Hann: its sum is exactly half the block, which the scaling below relies on.
    const double window = 0.5 - 0.5 * std::cos(2.0 * PI * n / blockLength);
    block[size_t(n)] = window * 0.5 * (double(l) + double(r));
  }
  frame.leftLevel = LevelOf(leftPeak);
  frame.rightLevel = LevelOf(rightPeak);

  ForwardFft(block.data(), block.size());
  // A sine of amplitude A centred on a bin gives A there: |X| = A * (window sum) / 2.
  const double toAmplitude = 4.0 / blockLength;
  for (int k = 0; k < blockLength / 2; ++k) {
    const double hz = double(k) * sampleRate / blockLength;
    const double tilt = hz > TILT_START_HZ ? std::sqrt(hz / TILT_START_HZ) : 1.0;
    frame.spectrum[size_t(k)] = float(std::abs(block[size_t(k)]) * toAmplitude * tilt);
  }
  return frame;
}
