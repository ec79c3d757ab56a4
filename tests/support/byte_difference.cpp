/*
 * Finds where two byte strings part and dumps from there only the length both have, so a tail that
 * one alone holds shows just in the sizes.
 */
#include "byte_difference.h"

#include "canary_record.h"

#include <algorithm>

std::string DumpFirstDifference(const uint8_t* expected, size_t expectedSize, const uint8_t* actual,
                                size_t actualSize, size_t bytes) {
  const size_t size = std::min(expectedSize, actualSize);
  size_t first = 0;
  while (first < size && expected[first] == actual[first]) ++first;
  if (first == size && expectedSize == actualSize) return "";
  // Offset 37 gives 32.
  const size_t start = first / 16 * 16;
  return "sizes " + std::to_string(expectedSize) + " and " + std::to_string(actualSize) + "\n" +
         HexDumpDifference(expected + start, actual + start, std::min(bytes, size - start), start);
}
