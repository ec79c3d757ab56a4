/*
 * Unpacks a packed colour into channel bytes and hands them, scaled, to OpenGL's current context.
 */
#include "clear_colour.h"

#include "frame.h"

#include <GL/gl.h>

// Byte 127 gives 128 / 256 = 0.5 exactly.
float ChannelFromByte(uint8_t byte) { return static_cast<float>((byte + 1.0) / 256.0); }

void SetClearColourFromBackColour(uint32_t backColour) {
  uint8_t alpha = 0, red = 0, green = 0, blue = 0;
  SplitColour(backColour, alpha, red, green, blue);
  glClearColor(ChannelFromByte(red), ChannelFromByte(green), ChannelFromByte(blue), ChannelFromByte(alpha));
}
