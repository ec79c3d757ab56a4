#include "fft.h"

#include <cmath>
#include <utility>

bool ForwardFft(std::complex<double>* values, size_t count) {
  if (count == 0 || (count & (count - 1)) != 0) return false;
  // Bit-reversed order first, so that the butterflies below work on neighbouring halves.
  for (size_t i = 1, j = 0; i < count; ++i) {
    size_t bit = count >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(values[i], values[j]);
  }
  const double pi = 3.14159265358979323846;
  for (size_t length = 2; length <= count; length <<= 1) {
    const size_t half = length / 2;
    for (size_t k = 0; k < half; ++k) {
      // Each twiddle from its own angle: a running product would drift over large sizes.
      const double angle = -2.0 * pi * double(k) / double(length);
      const std::complex<double> twiddle(std::cos(angle), std::sin(angle));
      for (size_t start = 0; start < count; start += length) {
        const std::complex<double> even = values[start + k];
        const std::complex<double> odd = values[start + k + half] * twiddle;
        values[start + k] = even + odd;
        values[start + k + half] = even - odd;
      }
    }
  }
  return true;
}
