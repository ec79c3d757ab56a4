#include "sallowmere_scene.h"

#include "clear_colour.h"
#include "client_aspect.h"
#include "fill_texture_slot.h"

#include <GL/gl.h>
#include <GL/glu.h>

namespace {

// Width over height of the client area at the latest size message; 0 before the first one and
// whenever the area had no height.
float aspect = 0.0f;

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

}  // namespace

void CreateSallowmereScene(const PluginRecord& record, TextureSlot* slots, int32_t slotCount) {
  SetClearColourFromBackColour(record.backColour);
  SetSceneState();
  // Without a slot list (its memory could not be had) there is nothing to fill or load.
  if (slots && slotCount > 0) {
    FillTextureSlot(slots[0], 1, PLUGIN_FOLDER "Texture\\beam.jpg");
    CreateTextures(slots, slotCount);
  }
  BuildPalette();
}

void SizeSallowmereScene(const PluginRecord& record) {
  aspect = ClientAspectRatio(record.window);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // zNear reaches GLU as the float nearest 0.1, widened: 0.10000000149011612.
  gluPerspective(35.0, aspect, 0.1f, 150.0);
  // The frame loads its view into the modelview matrix without selecting it.
  glMatrixMode(GL_MODELVIEW);
}
