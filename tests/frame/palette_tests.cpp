/*
 * Checks the colour ramp, its lookup by position and the helpers that take a colour apart. Tests
 * that read the table call BuildPalette themselves first, so each can run alone; the channel and
 * byte-splitting tests work on plain integers and need no table. Positions count from 0 while ramp
 * entries count from 1.
 */
#include "frame.h"

#include <gtest/gtest.h>

namespace {

struct RampEntry {
  int index;
  int red, green, blue;
  // Red sits in the low byte, then green, then blue: entry 2 is 0 + 44 * 256 + 233 * 65536 =
  // 15281152.
  int32_t packed;
};

// The ramp, entry by entry: red, green, blue and the packed COLORREF value.
const RampEntry kRamp[] = {
    {1, 32, 32, 32, 2105376},   {2, 0, 44, 233, 15281152},  {3, 0, 67, 210, 13779712},
    {4, 0, 89, 187, 12278016},  {5, 0, 112, 164, 10776576}, {6, 0, 135, 142, 9340672},
    {7, 0, 159, 117, 7708416},  {8, 0, 183, 88, 5814016},   {9, 0, 207, 58, 3854080},
    {10, 0, 231, 29, 1959680},  {11, 26, 234, 26, 1763866}, {12, 52, 237, 23, 1568052},
    {13, 79, 240, 20, 1372239}, {14, 105, 243, 17, 1176425}, {15, 126, 245, 14, 980350},
    {16, 147, 248, 11, 784531}, {17, 168, 250, 8, 588456},  {18, 189, 253, 5, 392637},
    {19, 210, 255, 2, 196562},  {20, 233, 255, 0, 65513},   {21, 255, 255, 0, 65535},
    {22, 255, 251, 0, 64511},   {23, 255, 235, 0, 60415},   {24, 255, 215, 0, 55295},
    {25, 255, 196, 0, 50431},   {26, 255, 176, 0, 45311},   {27, 255, 156, 0, 40191},
    {28, 253, 137, 0, 35325},   {29, 255, 117, 0, 30207},   {30, 255, 97, 0, 25087},
    {31, 255, 78, 0, 20223},    {32, 255, 58, 0, 15103},    {33, 255, 0, 0, 255},
};

TEST(Palette, EveryEntryHoldsItsColourAndSplitsIntoItsChannels) {
  BuildPalette();
  const int32_t* palette = PaletteEntries();
  ASSERT_NE(palette, nullptr);
  for (const RampEntry& e : kRamp) {
    SCOPED_TRACE("entry " + std::to_string(e.index));
    EXPECT_EQ(palette[e.index], e.packed);
    // Position 0 must give entry 1, hence the minus one.
    EXPECT_EQ(PaletteColour(e.index - 1), e.packed);
    EXPECT_EQ(ColourRed(e.packed), e.red);
    EXPECT_EQ(ColourGreen(e.packed), e.green);
    EXPECT_EQ(ColourBlue(e.packed), e.blue);
  }
}

TEST(Palette, LookupClampsAtTheTopAndGivesBlackBelowZero) {
  BuildPalette();
  // Position 32 is the last of the ramp, entry 33. INT32_MAX has to be clamped before one is
  // added, or the sum overflows.
  const struct {
    int32_t position;
    int32_t colour;
  } cases[] = {
      {INT32_MIN, 0}, {-1000, 0}, {-1, 0},     {0, 2105376},     {19, 65513},
      {31, 15103},    {32, 255},  {1000, 255}, {INT32_MAX, 255},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PaletteColour(c.position), c.colour) << "position " << c.position;
  }
}

TEST(Palette, RebuildingRefillsTheSameTable) {
  BuildPalette();
  const int32_t* first = PaletteEntries();
  BuildPalette();
  EXPECT_EQ(PaletteEntries(), first);
  // Read through the pointer taken before the second build, so callers may keep it across a
  // rebuild.
  EXPECT_EQ(first[28], 35325);  // red 253, not 255 like its neighbours
}

TEST(Palette, ChannelsIgnoreTheHighByte) {
  // The set top bit makes the value negative, so a shift without a mask would carry sign bits into
  // blue.
  const int32_t colour = static_cast<int32_t>(0xFF0A0B0Cu);
  EXPECT_EQ(ColourRed(colour), 0x0C);
  EXPECT_EQ(ColourGreen(colour), 0x0B);
  EXPECT_EQ(ColourBlue(colour), 0x0A);
}

TEST(SplitColour, GivesTheBytesHighestFirst) {
  const struct {
    uint32_t colour;
    uint8_t bytes[4];
  } cases[] = {
      {0x12345678u, {0x12, 0x34, 0x56, 0x78}},
      {0x00FF8000u, {0, 255, 128, 0}},  // a backColour: alpha 0, red 255, green 128, blue 0
      {0xFFFFFFFFu, {255, 255, 255, 255}},
      {0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // None of these starting bytes equals the expected one in its place, so an output left
    // unwritten fails.
    uint8_t out[4] = {0xde, 0xad, 0xbe, 0xef};
    SplitColour(c.colour, out[0], out[1], out[2], out[3]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.bytes[i]) << std::hex << c.colour << " byte " << i;
  }
}

}  // namespace
