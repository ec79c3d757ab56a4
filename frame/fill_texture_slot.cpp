#include "fill_texture_slot.h"

#include <cstring>

void FillTextureSlot(TextureSlot& slot, int32_t slotNumber, const char* path) {
  slot.slotNumber = slotNumber;
  // The scenes' paths are far shorter than the field.
  std::memset(slot.path, 0, sizeof slot.path);
  std::strncpy(slot.path, path, sizeof slot.path - 1);
  slot.squareMode = 0;
}
