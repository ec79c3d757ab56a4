#include "vortane_scene.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>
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

// Every channel sits one step of 1/256 above the byte's own fraction: 0 gives 1/256, 255 gives 1.
float ChannelFactor(unsigned byteValue) { return static_cast<float>((byteValue + 1.0) / 256.0); }

void MakeTable(std::unique_ptr<float[]>& table) {
  if (!table) table.reset(new (std::nothrow) float[CHANNEL_TABLE_SIZE]());
}

void StoreSlot(TextureSlot& slot, int32_t number, const char* path) {
  slot.slotNumber = number;
  // Both paths are far shorter than the field.
  std::strncpy(slot.path, path, sizeof slot.path - 1);
  slot.path[sizeof slot.path - 1] = '\0';
  slot.squareMode = 0;
}

void SetClearColour(uint32_t backColour) {
  // backColour holds blue in its low byte and alpha in its high byte.
  uint8_t alpha, red, green, blue;
  SplitColour(backColour, alpha, red, green, blue);
  glClearColor(ChannelFactor(red), ChannelFactor(green), ChannelFactor(blue), ChannelFactor(alpha));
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
  SetClearColour(record.backColour);
  SetSceneState();
  if (slots && slotCount >= 2) {
    StoreSlot(slots[0], 1, PLUGIN_FOLDER "Texture\\Vortane.jpg");
    StoreSlot(slots[1], 2, PLUGIN_FOLDER "Texture\\Flare0.jpg");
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
    redTable[i] = ChannelFactor(ColourRed(colour));
    greenTable[i] = ChannelFactor(ColourGreen(colour));
    blueTable[i] = ChannelFactor(ColourBlue(colour));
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
  RECT client = {0, 0, 0, 0};
  GetClientRect(record.window, &client);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  float aspectRatio = 0.0f;
  if (client.bottom != 0) aspectRatio = static_cast<float>(static_cast<double>(client.right) / client.bottom);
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
