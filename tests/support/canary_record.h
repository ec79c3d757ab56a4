// A PluginRecord laid inside a larger buffer of canary bytes, so that a test can say exactly
// which bytes a message wrote: the record's own, the ones past its 150 bytes, or neither.
#ifndef QV_TESTS_CANARY_RECORD_H
#define QV_TESTS_CANARY_RECORD_H

#include "record_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

// The tests' name for the host's record inside canary bytes.
using CanaryRecord = RecordBuffer;

// Passes when every byte that differs between the two buffers lies in one of the allowed record
// ranges; otherwise names each offending record offset and dumps both buffers around it.
::testing::AssertionResult OnlyRecordBytesChanged(const std::vector<uint8_t>& before,
                                                  const std::vector<uint8_t>& after,
                                                  const std::vector<RecordRange>& allowed);

// A hex dump of two byte strings side by side, marking the bytes that differ.
std::string HexDumpDifference(const uint8_t* expected, const uint8_t* actual, size_t size,
                              size_t firstOffset);

#endif
