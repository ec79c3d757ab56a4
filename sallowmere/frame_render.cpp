#include "sallowmere_scene.h"

#include "round_half_to_even.h"

#include <GL/gl.h>
#include <GL/glu.h>

namespace {

// Degrees the row has turned about the vertical axis, kept in 0..360 from frame to frame.
float rowAngle = 0.0f;

enum : int {
  AMPLITUDE_COUNT = SALLOWMERE_SAMPLE_PAIRS,  // sample pairs 0..128
  BAR_STEP = 4,                               // every fourth amplitude is drawn: 33 bars
  TUBE_SLICES = 24,
};

// The turn of this frame in degrees, from the louder level. The divisors differ on purpose:
// 700 for the left level, 768 for the right.
float TurnStep(uint16_t leftLevel, uint16_t rightLevel) {
  const int32_t left = RoundHalfToEven(leftLevel / 700.0);
  const int32_t right = RoundHalfToEven(rightLevel / 768.0);
  const int32_t louder = left > right ? left : right;
  const float sevenths = static_cast<float>(louder / 7.0);
  return sevenths / 4.0f;
}

// One subtraction only: a sum of exactly 360 stays 360.
float AdvancedAngle(float angle, float step) {
  float next = angle + step;
  if (next > 360.0f) next -= 360.0f;
  return next;
}

// The louder value of each sample pair as a signed fraction of full scale: a pair of two
// negative values gives a negative amplitude.
void FillAmplitudes(const int16_t* samples, float* amplitudes) {
  for (int i = 0; i < AMPLITUDE_COUNT; ++i) {
    const double first = samples[2 * i] / 32767.0;
    const double second = samples[2 * i + 1] / 32767.0;
    amplitudes[i] = static_cast<float>(first > second ? first : second);
  }
}

// 30 * a - 2 before the rounding; formed in this order, in double precision, because it is this
// value that is rounded.
int32_t PaletteIndex(float amplitude) {
  return RoundHalfToEven(32.0 - (64.0 - (30.0 * amplitude + 30.0)));
}

// Above 6 the tubes skip twelve colours ahead of their quads, towards the warm end of the ramp.
int32_t TubeColourIndex(int32_t paletteIndex) { return paletteIndex > 6 ? paletteIndex + 12 : paletteIndex; }

void SetRampColour(int32_t position) {
  const int32_t colour = PaletteColour(position);
  glColor4ub(ColourRed(colour), ColourGreen(colour), ColourBlue(colour), 255);
}

void DrawTube(float x, float amplitude, int32_t paletteIndex) {
  glPushMatrix();
  SetRampColour(TubeColourIndex(paletteIndex));
  glTranslatef(x, -1.5f, 0.0f);
  // The cylinder's axis from +z to +y: the tube stands upright from its foot.
  glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
  DrawTaperedTube(0.75f, 8.0f * amplitude, 1.0f, 0.875f);
  glPopMatrix();
}

// Flat under its tube, 6 wide along the row and 16 * amplitude deep across it. It carries no
// normal of its own: the last one the tube sent lights it.
void DrawBeam(float x, float amplitude, int32_t paletteIndex) {
  glPushMatrix();
  SetRampColour(paletteIndex);
  glTranslatef(x, -2.0f, 0.0f);
  glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
  DrawTexturedQuad(3.0f, 8.0f * amplitude);
  glPopMatrix();
}

void DrawBars(const float* amplitudes) {
  for (int i = 0; i < AMPLITUDE_COUNT; i += BAR_STEP) {
    const float a = amplitudes[i];
    const int32_t paletteIndex = PaletteIndex(a);
    const float x = static_cast<float>(-6.0 + (i * 6.0) / 64.0);
    DrawTube(x, a, paletteIndex);
    DrawBeam(x, a, paletteIndex);
  }
}

}  // namespace

void DrawTaperedTube(float radius, float length, float baseScale, float topScale) {
  // The radii are products of the 32-bit values, widened only when GLU takes them.
  DrawTexturedCylinder(radius * baseScale, radius * topScale, length, TUBE_SLICES);
}

void RenderSallowmereFrame(const PluginRecord& record, const TextureSlot* slots, int32_t slotCount) {
  rowAngle = AdvancedAngle(rowAngle, TurnStep(record.leftLevel, record.rightLevel));

  // The record carries no count of sample pairs and may carry no buffer at all: a frame
  // without samples draws no bars rather than reading through a null address.
  const int16_t* samples = record.samples;
  float amplitudes[AMPLITUDE_COUNT] = {};
  if (samples) FillAmplitudes(samples, amplitudes);

  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // The size message left the modelview matrix selected.
  glLoadIdentity();
  gluLookAt(0.0, 0.0, 15.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0);
  // The bars add up as light: blended, and none hides another through the depth buffer.
  glEnable(GL_BLEND);
  glDepthMask(GL_FALSE);
  glRotatef(rowAngle, 0.0f, 1.0f, 0.0f);
  glEnable(GL_LIGHTING);
  if (slots && slotCount > 0) glBindTexture(GL_TEXTURE_2D, slots[0].textureName);
  if (samples) DrawBars(amplitudes);

  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
  glFlush();
  wglMakeCurrent(record.dc, record.glContext);
}
