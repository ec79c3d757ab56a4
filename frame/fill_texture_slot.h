// A scene's texture slot, filled at create before CreateTextures loads it.
#ifndef QV_FRAME_FILL_TEXTURE_SLOT_H
#define QV_FRAME_FILL_TEXTURE_SLOT_H

#include "frame.h"

// Sets the slot's number and path (the rest of the path field zeroed) and squareMode 0; its
// textureName stays for CreateTextures, which replaces a texture the slot still names.
void FillTextureSlot(TextureSlot& slot, int32_t slotNumber, const char* path);

#endif
