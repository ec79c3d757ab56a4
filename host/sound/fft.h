// The transform under the spectrum, on its own so that it can be checked against a direct DFT.
#ifndef QV_HOST_SOUND_FFT_H
#define QV_HOST_SOUND_FFT_H

#include <complex>
#include <cstddef>

// In place, X[k] = sum x[n] e^(-2 pi i k n / count). Returns false, leaving the values alone,
// unless count is a power of two (1 included).
bool ForwardFft(std::complex<double>* values, size_t count);

#endif
