/*
 * Checks two things about the record shared with the player: how text is cut to a field, and that
 * a pointer is read from its packed place. Both work on raw bytes.
 */
#include "plugin_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(StoreRecordText, CutsAtTheFieldWidthAndLeavesTheRestOfTheField) {
  const struct {
    const char* text;
    size_t width;
    size_t stored;  // characters kept before the 0
  } cases[] = {
      {"Vortane", 32, 7},
      {"", 32, 0},
      {"0123456789012345678901234567890", 32, 31},              // 31: fits exactly
      {"0123456789012345678901234567890123456789", 32, 31},     // 40: cut
      {"Ilse Vardamon", 64, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\" into " + std::to_string(c.width));
    // Larger than the widest field, 64, so that a write past the width lands in bytes that are
    // checked.
    char field[80];
    std::memset(field, 255, sizeof field);
    StoreRecordText(field, c.width, c.text);
    EXPECT_EQ(std::memcmp(field, c.text, c.stored), 0);
    // With width 32, the 40-character text keeps 31 characters and has its 0 at index 31.
    EXPECT_EQ(field[c.stored], 0);
    for (size_t i = c.stored + 1; i < sizeof field; ++i) {
      ASSERT_EQ(static_cast<uint8_t>(field[i]), 255) << "byte " << i << " was touched";
    }
  }
}

TEST(PluginRecordLayout, ReadsTheSamplesAddressAtItsUnalignedOffset) {
  alignas(4) uint8_t bytes[PLUGIN_RECORD_SIZE + 2] = {};
  int16_t pairs[2] = {-32767, 16384};
  int16_t* address = pairs;
  // 146 is not a multiple of 4, so the address is copied bytewise rather than stored through a
  // misaligned pointer.
  std::memcpy(bytes + 146, &address, sizeof address);
  const PluginRecord* record = reinterpret_cast<const PluginRecord*>(bytes);
  ASSERT_EQ(record->samples, pairs);
  EXPECT_EQ(record->samples[0], -32767);
  EXPECT_EQ(record->samples[1], 16384);
}

}  // namespace
