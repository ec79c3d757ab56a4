#include "frame.h"

#include <memory>
#include <new>

namespace {

// Entries 1 to 33 at [1..33]; [0] is unused, so the indices read as the ramp's own.
std::unique_ptr<int32_t[]> palette;

// Red, green, blue of each entry. They follow no single formula: entry 28 has red 253, and
// green drops from 58 straight to 0 at the last entry.
const uint8_t kRamp[PALETTE_SIZE][3] = {
    {32, 32, 32},   {0, 44, 233},   {0, 67, 210},   {0, 89, 187},   {0, 112, 164},
    {0, 135, 142},  {0, 159, 117},  {0, 183, 88},   {0, 207, 58},   {0, 231, 29},
    {26, 234, 26},  {52, 237, 23},  {79, 240, 20},  {105, 243, 17}, {126, 245, 14},
    {147, 248, 11}, {168, 250, 8},  {189, 253, 5},  {210, 255, 2},  {233, 255, 0},
    {255, 255, 0},  {255, 251, 0},  {255, 235, 0},  {255, 215, 0},  {255, 196, 0},
    {255, 176, 0},  {255, 156, 0},  {253, 137, 0},  {255, 117, 0},  {255, 97, 0},
    {255, 78, 0},   {255, 58, 0},   {255, 0, 0},
};

}  // namespace

void BuildPalette() {
  if (!palette) {
    palette.reset(new (std::nothrow) int32_t[PALETTE_SIZE + 1]());
    if (!palette) return;
  }
  for (int i = 1; i <= PALETTE_SIZE; ++i) {
    const uint8_t* rgb = kRamp[i - 1];
    palette[i] = rgb[0] | (rgb[1] << 8) | (rgb[2] << 16);
  }
}

int32_t PaletteColour(int32_t position) {
  // Widened so that the largest position cannot overflow on the way to the clamp.
  int64_t j = static_cast<int64_t>(position) + 1;
  if (j > PALETTE_SIZE) j = PALETTE_SIZE;
  if (j < 1 || !palette) return 0;
  return palette[j];
}

const int32_t* PaletteEntries() { return palette.get(); }

void SplitColour(uint32_t colour, uint8_t& first, uint8_t& second, uint8_t& third, uint8_t& fourth) {
  first = static_cast<uint8_t>(colour >> 24);
  second = static_cast<uint8_t>(colour >> 16);
  third = static_cast<uint8_t>(colour >> 8);
  fourth = static_cast<uint8_t>(colour);
}

uint8_t ColourRed(int32_t colour) { return static_cast<uint8_t>(colour); }
uint8_t ColourGreen(int32_t colour) { return static_cast<uint8_t>(colour >> 8); }
uint8_t ColourBlue(int32_t colour) { return static_cast<uint8_t>(colour >> 16); }
