// A PluginRecord laid inside a larger buffer of canary bytes, so that a test can say exactly
// which bytes a message wrote: the record's own, the ones past its 150 bytes, or neither.
#ifndef QV_TESTS_CANARY_RECORD_H
#define QV_TESTS_CANARY_RECORD_H

#include "plugin_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

class CanaryRecord {
 public:
  static const uint8_t kCanary = 0xA5;
  static const size_t kGuard = 256;  // canary bytes before the record and after its 150 bytes

  CanaryRecord();
  PluginRecord& record() { return *reinterpret_cast<PluginRecord*>(buffer_.data() + kGuard); }
  // The whole buffer, guards included.
  const std::vector<uint8_t>& bytes() const { return buffer_; }
  // Offset of a record field within the whole buffer.
  static size_t BufferOffset(size_t recordOffset) { return kGuard + recordOffset; }
  // Fills the bytes of record offsets [begin, end) with one value.
  void Fill(size_t begin, size_t end, uint8_t value);

 private:
  std::vector<uint8_t> buffer_;
};

// A byte range of the record, [begin, end) in record offsets.
using RecordRange = std::pair<size_t, size_t>;

// Passes when every byte that differs between the two buffers lies in one of the allowed record
// ranges; otherwise names each offending record offset and dumps both buffers around it.
::testing::AssertionResult OnlyRecordBytesChanged(const std::vector<uint8_t>& before,
                                                  const std::vector<uint8_t>& after,
                                                  const std::vector<RecordRange>& allowed);

// A hex dump of two byte strings side by side, marking the bytes that differ.
std::string HexDumpDifference(const uint8_t* expected, const uint8_t* actual, size_t size,
                              size_t firstOffset);

#endif
