#include "vortane_scene.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <memory>
#include <new>

namespace {

// Every shape of the scene lies at this depth, the flares exactly and the tubes' feet 2 nearer.
const float kSceneDepth = -55.0f;
const float kBaseHeight = 0.95f - 3.45f;
const float kFlareHeight = 3.25f;
const float kTubeRadius = 0.0625f;
const float kTubeAlpha = 0.7f;
const float kBlueLift = 0.1f;  // no tube is ever quite black
const GLint kTubeSlices = 32;

// The texture that a slot names, or 0 (GL's default texture) when the slot list is missing.
GLuint SlotTexture(const TextureSlot* slots, int32_t slotCount, int32_t index) {
  return slots && index < slotCount ? slots[index].textureName : 0;
}

// magnitudes[i] for the host's spectrum[i], i = 0 to 255: the host must give that many values,
// whatever spectrumCount says.
void FillMagnitudes(const float* spectrum, float* magnitudes) {
  for (int i = 0; i < VORTANE_SPECTRUM_VALUES; ++i) magnitudes[i] = FrameMagnitude(spectrum[i]);
}

void DrawPosition(int32_t p, int32_t side, float magnitude, const ChannelTables& tables,
                  GLuint tubeTexture, GLuint flareTexture) {
  const int32_t k = p + 1;
  const float x = static_cast<float>(p / 255.0 * 18.0 * side);
  const float length = 3.5f * magnitude + 2.0f;

  glLoadIdentity();
  glBindTexture(GL_TEXTURE_2D, tubeTexture);
  glTranslatef(0.0f, kBaseHeight, kSceneDepth);
  glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);  // the tube's axis, local z, points up
  // The flare drawn below keeps this colour too: nothing sets another in between.
  glColor4f(magnitude * tables.red[k], magnitude * tables.green[k], magnitude * tables.blue[k] + kBlueLift,
            kTubeAlpha);
  glTranslatef(x, -2.0f, 0.5f);
  glRotatef(SpinAngle(GetTickCount(), k), 0.0f, 0.0f, 1.0f);
  DrawTube(kTubeRadius, length - 0.95f);

  glLoadIdentity();
  glBindTexture(GL_TEXTURE_2D, flareTexture);
  glTranslatef(x, kFlareHeight, kSceneDepth);
  DrawFlare(length / 5.0f / 2.0f);
}

}  // namespace

float FrameMagnitude(float value) {
  // Negative values pass through as they are, and so does a NaN, which fails the test.
  const double once = value >= 0.0f ? std::sqrt(static_cast<double>(value)) : value;
  const double twice = 2.0 * once;
  return static_cast<float>(twice >= 0.0 ? std::sqrt(twice) : twice);
}

float SpinAngle(uint32_t tickCount, int32_t k) {
  // Reduced in double: as a float, t / k + k keeps no fraction of a degree after a few hours of
  // uptime and no whole degrees after days, and the tubes would stutter.
  return static_cast<float>(std::fmod(static_cast<double>(tickCount) / k + k, 360.0));
}

void DrawTube(float radius, float height) { DrawTexturedCylinder(radius, radius, height, kTubeSlices); }

void DrawFlare(float size) {
  const float e = size / 2.0f;
  DrawTexturedQuad(e, e);
}

void RenderVortaneFrame(const PluginRecord& record, const TextureSlot* slots, int32_t slotCount) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Shapes need the tables of a create and the host's spectrum; a frame without them is
  // cleared and ended all the same.
  const ChannelTables tables = VortaneChannelTables();
  std::unique_ptr<float[]> magnitudes;
  if (tables.red && record.spectrum) magnitudes.reset(new (std::nothrow) float[VORTANE_SPECTRUM_VALUES]);
  if (magnitudes) {
    FillMagnitudes(record.spectrum, magnitudes.get());
    const GLuint tubeTexture = SlotTexture(slots, slotCount, 0);
    const GLuint flareTexture = SlotTexture(slots, slotCount, 1);
    for (int32_t side = -1; side <= 1; side += 2) {
      for (int32_t p = 0; p < VORTANE_HALF_TUBES; ++p) {
        DrawPosition(p, side, magnitudes[p + 1], tables, tubeTexture, flareTexture);
      }
    }
  }
  wglMakeCurrent(record.dc, record.glContext);
  glFlush();
}
