#include "record_buffer.h"

#include <cstring>

RecordBuffer::RecordBuffer(bool withCanaries)
    : bytes_(kCanaryBytes + PLUGIN_RECORD_SIZE + kCanaryBytes, withCanaries ? kCanary : 0) {}

void RecordBuffer::Fill(size_t begin, size_t end, uint8_t value) {
  std::memset(bytes_.data() + kCanaryBytes + begin, value, end - begin);
}

std::vector<long> OffsetsChangedOutside(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                        const std::vector<RecordRange>& allowed) {
  std::vector<long> changed;
  for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if (before[i] == after[i]) continue;
    const long offset = static_cast<long>(i) - static_cast<long>(RecordBuffer::kCanaryBytes);
    bool ok = false;
    for (const RecordRange& range : allowed) ok = ok || (offset >= long(range.first) && offset < long(range.second));
    if (!ok) changed.push_back(offset);
  }
  return changed;
}
