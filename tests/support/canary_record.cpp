/*
 * Turns a byte comparison into a test message. The check on allowed ranges gets the stray offsets
 * from OffsetsChangedOutside, lists them, and passes a window around the first to the hex dump.
 */
#include "canary_record.h"

#include <cstdio>
#include <cstring>
#include <string>

std::string HexDumpDifference(const uint8_t* expected, const uint8_t* actual, size_t size,
                              size_t firstOffset) {
  std::string out;
  char line[128];
  for (size_t row = 0; row < size; row += 8) {
    // A row before the record has an offset that wrapped round in size_t; the cast to int brings
    // back its sign, so it prints as -8.
    std::snprintf(line, sizeof line, "  %+5d  expected", static_cast<int>(firstOffset + row));
    out += line;
    for (size_t i = row; i < row + 8 && i < size; ++i) {
      std::snprintf(line, sizeof line, " %02x", expected[i]);
      out += line;
    }
    out += "   got";
    for (size_t i = row; i < row + 8 && i < size; ++i) {
      std::snprintf(line, sizeof line, "%c%02x", expected[i] == actual[i] ? ' ' : '*', actual[i]);
      out += line;
    }
    out += "\n";
  }
  return out;
}

::testing::AssertionResult OnlyRecordBytesChanged(const std::vector<uint8_t>& before,
                                                  const std::vector<uint8_t>& after,
                                                  const std::vector<RecordRange>& allowed) {
  // The dump below reads both buffers at the same indexes, so they must be equally long.
  if (before.size() != after.size()) return ::testing::AssertionFailure() << "buffer sizes differ";
  const std::vector<long> offsets = OffsetsChangedOutside(before, after, allowed);
  if (offsets.empty()) return ::testing::AssertionSuccess();
  std::string wrong;
  for (long offset : offsets) wrong += " " + std::to_string(offset);
  const size_t firstWrong = CanaryRecord::BufferOffset(0) + offsets.front();
  // Begins at least 16 bytes early, on a multiple of 8: index 45 gives 29, then 24.
  const size_t start = firstWrong >= 16 ? (firstWrong - 16) & ~size_t(7) : 0;
  const size_t size = std::min<size_t>(64, before.size() - start);
  return ::testing::AssertionFailure()
         << "bytes written outside the allowed fields, at record offsets" << wrong << "\n"
         << HexDumpDifference(before.data() + start, after.data() + start, size,
                              start - CanaryRecord::kCanaryBytes);
}
