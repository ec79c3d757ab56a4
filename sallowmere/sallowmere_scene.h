// The Sallowmere 604 scene: its create, size and render steps.
#ifndef QV_SALLOWMERE_SCENE_H
#define QV_SALLOWMERE_SCENE_H

#include "frame.h"

void CreateSallowmereScene(const PluginRecord& record, TextureSlot* slots, int32_t slotCount);
void SizeSallowmereScene(const PluginRecord& record);
void RenderSallowmereFrame(const PluginRecord& record, const TextureSlot* slots, int32_t slotCount);

#endif
