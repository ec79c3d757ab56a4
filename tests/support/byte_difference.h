// Where two byte strings first part, for a failure message.
#ifndef QV_TESTS_BYTE_DIFFERENCE_H
#define QV_TESTS_BYTE_DIFFERENCE_H

#include <cstddef>
#include <cstdint>
#include <string>

// Empty when the two are the same; otherwise both sizes and a hex dump of up to `bytes` bytes
// of each from the 16-byte row that holds their first difference.
std::string DumpFirstDifference(const uint8_t* expected, size_t expectedSize, const uint8_t* actual,
                                size_t actualSize, size_t bytes = 64);

template <typename Bytes>
std::string DumpFirstDifference(const Bytes& expected, const Bytes& actual, size_t bytes = 64) {
  return DumpFirstDifference(reinterpret_cast<const uint8_t*>(expected.data()), expected.size(),
                             reinterpret_cast<const uint8_t*>(actual.data()), actual.size(), bytes);
}

#endif
