#include "vortane_scene.h"

#include "clear_colour.h"
#include "client_aspect.h"
#include "fill_texture_slot.h"

#include <GL/gl.h>

#include <cmath>
#include <memory>
#include <new>

namespace {

// Created by the first create that can have them, refilled in place by every later one, and
// released only when the library is unloaded.
std::unique_ptr<float[]> redTable;
std::unique_ptr<float[]> greenTable;
std::unique_ptr<float[]> blueTable;

const float kFieldOfView = 7.5f;
const float kNearDistance = 1.0f;
const float kFarDistance = 100.0f;

void MakeTable(std::unique_ptr<float[]>& table) {
  if (!table) table.reset(new (std::nothrow) float[CHANNEL_TABLE_SIZE]());
}

void SetSceneState() {
  glShadeModel(GL_SMOOTH);
  glClearDepth(1.0);
  glBlendFunc(GL_ONE, GL_ONE);  // additive: overlapping shapes add their colours
  glDepthFunc(GL_LESS);
  glDisable(GL_LIGHTING);
  glEnable(GL_BLEND);
  glAlphaFunc(GL_GREATER, 0.01f);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glEnable(GL_TEXTURE_2D);
}

}  // namespace

void CreateVortaneScene(const PluginRecord& record, TextureSlot* slots, int32_t slotCount) {
  BuildPalette();
  SetClearColourFromBackColour(record.backColour);
  SetSceneState();
  if (slots && slotCount >= 2) {
    FillTextureSlot(slots[0], 1, PLUGIN_FOLDER "Texture\\Vortane.jpg");
    FillTextureSlot(slots[1], 2, PLUGIN_FOLDER "Texture\\Flare0.jpg");
    CreateTextures(slots, slotCount);
  }
  BuildChannelTables();
}

void BuildChannelTables() {
  MakeTable(redTable);
  MakeTable(greenTable);
  MakeTable(blueTable);
  if (!redTable || !greenTable || !blueTable) return;
  for (int i = 0; i < CHANNEL_TABLE_SIZE; ++i) {
    const int32_t colour = PaletteColour(i);
    redTable[i] = ChannelFromByte(ColourRed(colour));
    greenTable[i] = ChannelFromByte(ColourGreen(colour));
    blueTable[i] = ChannelFromByte(ColourBlue(colour));
  }
}

ChannelTables VortaneChannelTables() {
  ChannelTables tables = {nullptr, nullptr, nullptr};
  // A table without its partners is never handed out: the frame needs all three.
  if (redTable && greenTable && blueTable) {
    tables.red = redTable.get();
    tables.green = greenTable.get();
    tables.blue = blueTable.get();
  }
  return tables;
}

void SizeVortaneScene(const PluginRecord& record) {
  const float aspectRatio = ClientAspectRatio(record.window);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  SetFrustum(kFieldOfView, aspectRatio, kNearDistance, kFarDistance);
  glMatrixMode(GL_MODELVIEW);
}

void SetFrustum(float fieldOfView, float aspectRatio, float nearDistance, float farDistance) {
  const double halfAngle = 0.00872664626 * fieldOfView;  // pi / 360: half the field, in radians
  const float top = static_cast<float>(std::tan(halfAngle) * nearDistance);
  const float bottom = -top;
  const float left = aspectRatio * bottom;
  const float right = aspectRatio * top;
  // A frustum that GL rejects would change nothing but leave GL_INVALID_VALUE pending, and a
  // pending error makes the next create abandon its textures. An empty client area (a
  // minimised window) gives such a frustum; the identity loaded before stays instead.
  if (left == right || bottom == top || nearDistance <= 0.0f || farDistance <= 0.0f ||
      nearDistance == farDistance) {
    return;
  }
  glFrustum(left, right, bottom, top, nearDistance, farDistance);
}
