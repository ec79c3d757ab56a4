// The record a host hands to QVProc, laid inside canary bytes: with them filled with a known
// value, any write past a field (or before the record, or past its 150 bytes) is seen at once.
#ifndef QV_HOST_PLUGIN_RECORD_BUFFER_H
#define QV_HOST_PLUGIN_RECORD_BUFFER_H

#include "plugin_record.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A byte range of the record, [begin, end) in record offsets.
using RecordRange = std::pair<size_t, size_t>;

class RecordBuffer {
 public:
  static const uint8_t kCanary = 0xA5;
  static const size_t kCanaryBytes = 256;  // before the record, and after its 150 bytes

  // With canaries the record's own bytes start as canaries too, so that a field the host did
  // not fill shows as such. Without, everything starts zeroed; the margins are there either
  // way, so that an overread stays in our own memory.
  explicit RecordBuffer(bool withCanaries);

  PluginRecord& record() { return *reinterpret_cast<PluginRecord*>(bytes_.data() + kCanaryBytes); }
  // The whole buffer, canaries included.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Offset of a record field within the whole buffer.
  static size_t BufferOffset(size_t recordOffset) { return kCanaryBytes + recordOffset; }
  // Fills the bytes of record offsets [begin, end) with one value.
  void Fill(size_t begin, size_t end, uint8_t value);

 private:
  std::vector<uint8_t> bytes_;
};

// The record offsets (negative before the record, 150 and on past it) of the bytes that differ
// between two copies of a buffer outside the allowed ranges; empty when there are none.
std::vector<long> OffsetsChangedOutside(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                        const std::vector<RecordRange>& allowed);

#endif
