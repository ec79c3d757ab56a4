// The Sallowmere 604 scene: its create, size and render steps.
#ifndef QV_SALLOWMERE_SCENE_H
#define QV_SALLOWMERE_SCENE_H

#include "frame.h"

// The sample pairs a render message reads, 0 to 128, on every frame.
enum : int { SALLOWMERE_SAMPLE_PAIRS = 129 };

void CreateSallowmereScene(const PluginRecord& record, TextureSlot* slots, int32_t slotCount);
void SizeSallowmereScene(const PluginRecord& record);
void RenderSallowmereFrame(const PluginRecord& record, const TextureSlot* slots, int32_t slotCount);

// An open cylinder along +z of the current modelview matrix, with smooth normals and texture
// coordinates: radius * baseScale at z = 0, radius * topScale at z = length.
void DrawTaperedTube(float radius, float length, float baseScale, float topScale);

#endif
