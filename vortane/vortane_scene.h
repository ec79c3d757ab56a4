// The Vortane scene: its create, size and render steps.
#ifndef QV_VORTANE_SCENE_H
#define QV_VORTANE_SCENE_H

#include "frame.h"

void CreateVortaneScene(const PluginRecord& record, TextureSlot* slots, int32_t slotCount);
void SizeVortaneScene(const PluginRecord& record);
void RenderVortaneFrame(const PluginRecord& record, const TextureSlot* slots, int32_t slotCount);

#endif
