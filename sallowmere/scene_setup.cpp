#include "sallowmere_scene.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstring>

namespace {

// Width over height of the client area at the latest size message; 0 before the first one and
// whenever the area had no height.
float aspect = 0.0f;

const char kBeamTexture[] = PLUGIN_FOLDER "Texture\\beam.jpg";

// (b + 1) / 256, not b / 255: a zero byte gives 1/256 rather than none, and 255 gives 1.0.
float ByteToChannel(uint8_t byte) { return static_cast<float>(byte + 1) / 256.0f; }

// backColour holds alpha, red, green, blue from the top byte down.
void SetClearColour(uint32_t backColour) {
  uint8_t alpha = 0, red = 0, green = 0, blue = 0;
  SplitColour(backColour, alpha, red, green, blue);
  glClearColor(ByteToChannel(red), ByteToChannel(green), ByteToChannel(blue), ByteToChannel(alpha));
}

// Every frame relies on this state. Blending is switched on and off by the frame itself, and the
// light, the material, the depth and alpha functions are OpenGL's defaults on purpose.
void SetSceneState() {
  glEnable(GL_DEPTH_TEST);
  glShadeModel(GL_SMOOTH);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glEnable(GL_NORMALIZE);
  glBlendFunc(GL_ONE, GL_ONE);
  glEnable(GL_ALPHA_TEST);
  glEnable(GL_TEXTURE_2D);
}

void FillBeamSlot(TextureSlot& slot) {
  slot.slotNumber = 1;
  std::memset(slot.path, 0, sizeof slot.path);
  std::memcpy(slot.path, kBeamTexture, sizeof kBeamTexture);
  slot.squareMode = 0;
}

}  // namespace

void CreateSallowmereScene(const PluginRecord& record, TextureSlot* slots, int32_t slotCount) {
  SetClearColour(record.backColour);
  SetSceneState();
  // Without a slot list (its memory could not be had) there is nothing to fill or load.
  if (slots && slotCount > 0) {
    FillBeamSlot(slots[0]);
    CreateTextures(slots, slotCount);
  }
  BuildPalette();
}

void SizeSallowmereScene(const PluginRecord& record) {
  RECT client = {0, 0, 0, 0};
  GetClientRect(record.window, &client);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  aspect = 0.0f;
  if (client.bottom != 0) aspect = static_cast<float>(static_cast<double>(client.right) / client.bottom);
  // zNear is the float nearest 0.1, widened, as the projection has always been built.
  gluPerspective(35.0, aspect, 0.1f, 150.0);
  // The frame loads its view into the modelview matrix without selecting it.
  glMatrixMode(GL_MODELVIEW);
}
