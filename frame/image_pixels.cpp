#include "frame.h"

// Placeholder until the GDI+ loader lands: every load fails, so every slot stays untextured.
int32_t LoadImagePixels(const char*, int32_t& width, int32_t& height, std::vector<uint8_t>&, int32_t) {
  width = 0;
  height = 0;
  return FRAME_FALSE;
}
