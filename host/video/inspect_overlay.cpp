#include "inspect_overlay.h"

#include <windows.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace {

// The spectrum has no fixed scale; a logarithmic axis shows both the quiet and the loud bins.
float SpectrumHeight(float magnitude) {
  if (!(magnitude > 0.0f)) return 0.0f;
  return std::min(1.0f, std::log10(1.0f + 9.0f * std::min(magnitude, 100.0f)) / 3.0f);
}

void Rectangle(float x0, float y0, float x1, float y1) {
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
}

void DrawPanel(float x0, float y0, float x1, float y1) {
  glColor4f(0.0f, 0.0f, 0.0f, 0.55f);
  glBegin(GL_QUADS);
  Rectangle(x0, y0, x1, y1);
  glEnd();
}

void DrawLevels(const FrameSound& sound, float x, float y, float width, float height) {
  DrawPanel(x, y, x + width, y + height);
  const float barWidth = width * 0.35f;
  const float levels[2] = {sound.leftLevel / 65535.0f, sound.rightLevel / 65535.0f};
  glBegin(GL_QUADS);
  for (int i = 0; i < 2; ++i) {
    const float left = x + width * (0.1f + 0.45f * i);
    glColor4f(0.2f + 0.8f * levels[i], 1.0f - 0.6f * levels[i], 0.2f, 0.9f);
    Rectangle(left, y + 2.0f, left + barWidth, y + 2.0f + (height - 4.0f) * levels[i]);
  }
  glEnd();
}

void DrawSpectrum(const FrameSound& sound, float x, float y, float width, float height) {
  DrawPanel(x, y, x + width, y + height);
  const size_t n = sound.spectrum.size();
  if (n == 0) return;
  const float step = width / float(n);
  glColor4f(0.3f, 0.8f, 1.0f, 0.9f);
  glBegin(GL_QUADS);
  for (size_t i = 0; i < n; ++i) {
    const float h = SpectrumHeight(sound.spectrum[i]) * height;
    if (h > 0.0f) Rectangle(x + step * i, y, x + step * (i + 1), y + h);
  }
  glEnd();
}

void DrawWaveform(const FrameSound& sound, float x, float y, float width, float height) {
  DrawPanel(x, y, x + width, y + height);
  const size_t pairs = sound.samples.size() / 2;
  if (pairs < 2) return;
  for (int channel = 0; channel < 2; ++channel) {
    const float middle = y + height * (channel ? 0.25f : 0.75f);
    glColor4f(channel ? 1.0f : 0.4f, channel ? 0.5f : 1.0f, 0.4f, 0.9f);
    glBegin(GL_LINE_STRIP);
    for (size_t i = 0; i < pairs; ++i) {
      const float value = sound.samples[2 * i + channel] / 32768.0f;
      glVertex2f(x + width * float(i) / float(pairs - 1), middle + value * height * 0.25f);
    }
    glEnd();
  }
}

}  // namespace

void DrawInspectOverlay(const FrameSound& sound, int width, int height) {
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0.0, width, 0.0, height, -1.0, 1.0);  // window pixels, y up
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glViewport(0, 0, width, height);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_FOG);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_COLOR_MATERIAL);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glShadeModel(GL_FLAT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glLineWidth(1.0f);

  const float margin = std::max(4.0f, height * 0.01f);
  const float band = std::max(24.0f, height * 0.16f);
  const float levelsWidth = std::max(24.0f, width * 0.05f);
  DrawLevels(sound, margin, height - margin - band, levelsWidth, band);
  DrawSpectrum(sound, 2 * margin + levelsWidth, height - margin - band, width - 3 * margin - levelsWidth, band);
  DrawWaveform(sound, margin, margin, width - 2 * margin, band);

  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopAttrib();
}
