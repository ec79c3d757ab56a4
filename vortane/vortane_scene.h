// The Vortane scene: its create, size and render steps, and the pieces they are made of.
#ifndef QV_VORTANE_SCENE_H
#define QV_VORTANE_SCENE_H

#include "frame.h"

// The steps that the entry hands messages 3, 4 and 1 to. slots[0] is slot 1.
void CreateVortaneScene(const PluginRecord& record, TextureSlot* slots, int32_t slotCount);
void SizeVortaneScene(const PluginRecord& record);
void RenderVortaneFrame(const PluginRecord& record, const TextureSlot* slots, int32_t slotCount);

// --- Set-up and projection -----------------------------------------------------------------
enum : int { CHANNEL_TABLE_SIZE = 256 };

// A perspective projection of the given vertical field of view (degrees) and aspect ratio
// (width over height), multiplied onto the current matrix.
void SetFrustum(float fieldOfView, float aspectRatio, float nearDistance, float farDistance);
// Fills redTable, greenTable and blueTable from the colour ramp; BuildPalette must have run.
void BuildChannelTables();

// The channel tables, indices 0 to 255; all three null until the first create could make them.
struct ChannelTables {
  const float* red;
  const float* green;
  const float* blue;
};
ChannelTables VortaneChannelTables();

// --- Frame ---------------------------------------------------------------------------------
enum : int {
  VORTANE_HALF_TUBES = 33,  // positions 0 to 32 in each of the two halves
  VORTANE_SPECTRUM_VALUES = 256,  // spectrum[0..255] on every frame, whatever spectrumCount says
};

// The per-frame magnitude for one of the host's spectrum values: sqrt(2 sqrt(v)) for v >= 0.
float FrameMagnitude(float value);
// The spin of the tube at position number k (1 to 33) at the given tick count, in degrees
// within [0, 360).
float SpinAngle(uint32_t tickCount, int32_t k);
// An open tube of constant radius along the current z axis, from z = 0 to z = height.
void DrawTube(float radius, float height);
// A textured square in the plane z = 0 centred on the origin, half its side being size / 2.
void DrawFlare(float size);

#endif
