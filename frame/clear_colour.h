// The clear colour that both scenes take from the record's backColour at create.
#ifndef QV_FRAME_CLEAR_COLOUR_H
#define QV_FRAME_CLEAR_COLOUR_H

#include <cstdint>

// (b + 1) / 256, not b / 255: a zero byte gives 1/256 rather than none, and 255 gives 1.0.
float ChannelFromByte(uint8_t byte);

// glClearColor from a colour that holds alpha, red, green, blue from the top byte down.
void SetClearColourFromBackColour(uint32_t backColour);

#endif
