/*
 * Draws three labelled panels over a finished frame with immediate-mode GL: levels, spectrum and
 * waveform. DrawInspectOverlay saves the GL state, sets a projection of one unit per pixel, has
 * LayOutInspector place everything for this frame size, runs the three panel functions and
 * restores the state. They share that layout, and its unit scales text, borders and gaps together.
 * Each helper draws in the current colour, so a colour is set before the shape or text it is for.
 */
#include "inspect_overlay.h"

#include <windows.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// --- A 5x7 font of our own: rows top to bottom, bit 4 the leftmost column ------------------

struct Glyph {
  char character;
  unsigned char rows[7];
};

// Holds only what the labels need: there is no lower case, and no J, Q, X or Y. A new label using
// a character not listed here shows a gap in its place.
const Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
};

// The advance is the glyph's five columns and one blank column between characters.
const int kGlyphWidth = 5, kGlyphHeight = 7, kAdvance = 6;

const Glyph* FindGlyph(char c) {
  for (const Glyph& glyph : kGlyphs) {
    if (glyph.character == c) return &glyph;
  }
  return nullptr;  // a space, or a character the labels do not use
}

// The blank column after the last character is not counted: "20K" at unit 2 is (6 * 3 - 1) * 2 =
// 34 wide. Empty text is 0, where the formula would give a negative width.
float TextWidth(const char* text, int unit) {
  const size_t n = std::strlen(text);
  return n == 0 ? 0.0f : float((kAdvance * int(n) - 1) * unit);
}

// Each lit pixel of the font as a unit x unit quad; (x, y) is the text's bottom-left corner.
void DrawText(const char* text, float x, float y, int unit) {
  glBegin(GL_QUADS);
  // The step to the next cell is in the loop header, so a character without a glyph still takes up
  // its width.
  for (const char* c = text; *c; ++c, x += float(kAdvance * unit)) {
    const Glyph* glyph = FindGlyph(*c);
    if (!glyph) continue;
    for (int row = 0; row < kGlyphHeight; ++row) {
      for (int column = 0; column < kGlyphWidth; ++column) {
        // Column 0 tests bit 4, the leftmost. Rows count downwards while y counts up, so row 0 is
        // put highest: at unit 2 its quads start (7 - 1 - 0) * 2 = 12 above y.
        if (!(glyph->rows[row] & (0x10 >> column))) continue;
        const float px = x + float(column * unit), py = y + float((kGlyphHeight - 1 - row) * unit);
        glVertex2f(px, py);
        glVertex2f(px + unit, py);
        glVertex2f(px + unit, py + unit);
        glVertex2f(px, py + unit);
      }
    }
  }
  glEnd();
}

// --- Colours -------------------------------------------------------------------------------

struct Colour {
  float r, g, b, a;
};
const Colour kPanel = {0.05f, 0.07f, 0.10f, 0.72f};
const Colour kBorder = {0.45f, 0.52f, 0.62f, 0.9f};
const Colour kText = {0.93f, 0.95f, 1.0f, 1.0f};
const Colour kGrid = {0.45f, 0.52f, 0.62f, 0.45f};
const Colour kTrack = {0.2f, 0.24f, 0.3f, 0.9f};
const Colour kChannel[2] = {{0.35f, 0.95f, 0.45f, 1.0f}, {1.0f, 0.6f, 0.25f, 1.0f}};
const Colour kSpectrumBars = {0.3f, 0.8f, 1.0f, 1.0f};

void SetColour(const Colour& c) { glColor4f(c.r, c.g, c.b, c.a); }

void FillRect(const OverlayRect& r) {
  glBegin(GL_QUADS);
  glVertex2f(r.x0, r.y0);
  glVertex2f(r.x1, r.y0);
  glVertex2f(r.x1, r.y1);
  glVertex2f(r.x0, r.y1);
  glEnd();
}

// Lines one unit thick, as quads: GL lines are one pixel whatever the frame's size.
void HorizontalLine(float x0, float x1, float y, int unit) { FillRect({x0, y, x1, y + float(unit)}); }
void VerticalLine(float x, float y0, float y1, int unit) { FillRect({x, y0, x + float(unit), y1}); }

// The border is drawn inside the rectangle, and the title hangs 3 units below the top edge. The
// text colour is left set on return.
void DrawPanel(const OverlayRect& r, const char* title, int unit) {
  SetColour(kPanel);
  FillRect(r);
  SetColour(kBorder);
  HorizontalLine(r.x0, r.x1, r.y0, unit);
  HorizontalLine(r.x0, r.x1, r.y1 - unit, unit);
  VerticalLine(r.x0, r.y0, r.y1, unit);
  VerticalLine(r.x1 - unit, r.y0, r.y1, unit);
  SetColour(kText);
  DrawText(title, r.x0 + 3 * unit, r.y1 - 3 * unit - kGlyphHeight * unit, unit);
}

// Rounding to whole hundredths comes first, so that carries come out right: 59.996 becomes 6000
// hundredths and prints as 1:00.00, not 0:60.00. A time such as -0.004 rounds to 0 and gets no
// minus sign.
std::string TimeText(double seconds) {
  const long hundredths = std::lround(std::fabs(seconds) * 100.0);
  char text[32];
  std::snprintf(text, sizeof text, "%s%ld:%02ld.%02ld", seconds < 0 && hundredths > 0 ? "-" : "", hundredths / 6000,
                hundredths / 100 % 60, hundredths % 100);
  return text;
}

// %g drops needless zeros: 50 gives "50", 20000 gives "20K" and 1500 would give "1.5K".
std::string FrequencyText(double hz) {
  char text[16];
  if (hz >= 1000.0) std::snprintf(text, sizeof text, "%gK", hz / 1000.0);
  else std::snprintf(text, sizeof text, "%g", hz);
  return text;
}

// --- The panels ----------------------------------------------------------------------------

void DrawLevels(const FrameSound& sound, double seconds, const InspectLayout& layout) {
  const int u = layout.unit;
  DrawPanel(layout.levels, "LEVELS", u);
  const uint16_t values[2] = {sound.leftLevel, sound.rightLevel};
  const char* names[2] = {"L", "R"};
  for (int i = 0; i < 2; ++i) {
    const OverlayRect& bar = layout.levelBars[i];
    SetColour(kTrack);
    FillRect(bar);
    SetColour(kChannel[i]);
    // 65535 fills the whole track and 0 gives an empty rectangle, so the bar never leaves the
    // track.
    FillRect({bar.x0, bar.y0, bar.x0 + bar.width() * float(values[i]) / 65535.0f, bar.y1});
    SetColour(kText);
    const float textY = std::floor((bar.y0 + bar.y1) / 2 - kGlyphHeight * u / 2.0f);
    // The name starts two character cells before the bar, the room LayOutInspector leaves when it
    // sets the bar's left end.
    DrawText(names[i], bar.x0 - 2 * kAdvance * u, textY, u);
    DrawText(std::to_string(values[i]).c_str(), bar.x1 + 2 * u, textY, u);
  }
  const std::string time = "T " + TimeText(seconds);
  DrawText(time.c_str(), layout.levels.x0 + 3 * u, layout.levels.y0 + 3 * u, u);
}

// The bins divide 0 to half the sample rate evenly. At 44100 Hz with 512 bins, bin 1 centres on
// 44100 / 1024, about 43 Hz; a fractional bin gives the edge between two.
double BinHz(int sampleRate, int bins, double bin) { return bin * sampleRate / (2.0 * bins); }

void DrawSpectrum(const FrameSound& sound, int sampleRate, const InspectLayout& layout) {
  const int u = layout.unit;
  // The rate places the bins on the axis.
  DrawPanel(layout.spectrum, ("SPECTRUM  DB  " + std::to_string(sampleRate) + " HZ").c_str(), u);
  const OverlayRect& plot = layout.spectrumPlot;
  // Maps decibels to a height and clamps to the plot: on the -60 to 20 axis, -20 lands halfway up
  // and 35 stops at the top edge.
  const auto dbY = [&](double db) {
    const double f = (db - layout.lowDb) / (layout.highDb - layout.lowDb);
    return plot.y0 + float(std::min(1.0, std::max(0.0, f))) * plot.height();
  };
  // Every grid line, but on a small frame a label only for every other one.
  const bool crowded = plot.height() * 20.0f / float(layout.highDb - layout.lowDb) < float((kGlyphHeight + 2) * u);
  for (double db = layout.lowDb; db <= layout.highDb; db += 20.0) {
    const float y = std::floor(dbY(db));
    SetColour(kGrid);
    HorizontalLine(plot.x0, plot.x1, y, 1);
    // Counting from the bottom of the axis keeps its lowest label: on a crowded plot -60, -20 and
    // +20 are written, -40 and 0 are not.
    if (crowded && std::fmod(db - layout.lowDb, 40.0) != 0.0) continue;
    SetColour(kText);
    char label[8];
    std::snprintf(label, sizeof label, db > 0 ? "+%g" : "%g", db);
    DrawText(label, plot.x0 - 2 * u - TextWidth(label, u), y - std::floor(kGlyphHeight * u / 2.0f), u);
  }
  // A label that would run into the one before it is left out; its grid line stays.
  const double ticks[] = {50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
  // Far left of any frame, so the first label is never taken for an overlap.
  float labelledTo = -1e9f;
  for (double hz : ticks) {
    // The top of the axis follows the sample rate: at 8000 Hz it is 4000, so the ticks from 5000
    // up are dropped.
    if (hz < layout.lowHz || hz > layout.highHz) continue;
    const float x = std::floor(SpectrumAxisX(layout, hz));
    SetColour(kGrid);
    VerticalLine(x, plot.y0, plot.y1, 1);
    const std::string label = FrequencyText(hz);
    const float labelX = x - std::floor(TextWidth(label.c_str(), u) / 2);
    // At least one character cell must stay free after the last label written; a skipped label
    // does not move labelledTo.
    if (labelX < labelledTo + float(kAdvance * u)) continue;
    labelledTo = labelX + TextWidth(label.c_str(), u);
    SetColour(kText);
    DrawText(label.c_str(), labelX, plot.y0 - 2 * u - kGlyphHeight * u, u);
  }
  // Each value over the width of its bin: wide at the bottom of the axis, narrow at the top.
  const int bins = int(sound.spectrum.size());
  // Without a rate the bins have no place on the axis. The panel and its grid are already drawn by
  // now, so they show even with no spectrum.
  if (bins < 2 || sampleRate <= 0) return;
  SetColour(kSpectrumBars);
  glBegin(GL_QUADS);
  // Bin 0 is left out: it centres on 0 Hz, which a logarithmic axis cannot show.
  for (int k = 1; k < bins; ++k) {
    // A bin reaches half a bin to each side of its centre, cut to the ends of the axis. One wholly
    // outside ends up with from >= to and is skipped below.
    const double from = std::max(layout.lowHz, BinHz(sampleRate, bins, k - 0.5));
    const double to = std::min(layout.highHz, BinHz(sampleRate, bins, k + 0.5));
    const float magnitude = sound.spectrum[size_t(k)];
    // Written as a negation so that a NaN is skipped too; log10 then sees only positive values. A
    // magnitude of 1 is 0 dB, and 0.1 is -20 dB.
    if (from >= to || !(magnitude > 0.0f)) continue;
    const float top = dbY(20.0 * std::log10(double(magnitude)));
    if (top <= plot.y0) continue;
    // High bins can be narrower than a pixel; widening them to one keeps them from vanishing
    // between pixel centres.
    const float x0 = SpectrumAxisX(layout, from), x1 = std::max(x0 + 1.0f, SpectrumAxisX(layout, to));
    glVertex2f(x0, plot.y0);
    glVertex2f(x1, plot.y0);
    glVertex2f(x1, top);
    glVertex2f(x0, top);
  }
  glEnd();
}

void DrawWaveform(const FrameSound& sound, const InspectLayout& layout) {
  const int u = layout.unit;
  DrawPanel(layout.waveform, "WAVEFORM", u);
  // The samples are interleaved, left then right, so pair i has its channels at 2 * i and 2 * i +
  // 1. An odd sample at the end is ignored.
  const size_t pairs = sound.samples.size() / 2;
  const char* names[2] = {"L", "R"};
  for (int channel = 0; channel < 2; ++channel) {
    const OverlayRect& plot = layout.waveformPlots[channel];
    const float middle = std::floor((plot.y0 + plot.y1) / 2);
    SetColour(kGrid);
    HorizontalLine(plot.x0, plot.x1, middle, 1);
    SetColour(kText);
    DrawText(names[channel], plot.x0 - 2 * kAdvance * u, middle - std::floor(kGlyphHeight * u / 2.0f), u);
    // One point makes no line, and pairs - 1 is the divisor below. The zero line and the label are
    // still drawn.
    if (pairs < 2) continue;
    SetColour(kChannel[channel]);
    glLineWidth(float(u));
    glBegin(GL_LINE_STRIP);
    for (size_t i = 0; i < pairs; ++i) {
      const float value = sound.samples[2 * i + channel] / 32768.0f;
      // The first pair lies on the plot's left edge and the last on its right. A sample of -32768
      // gives -1, half the plot's height below the middle; the added 0.5 centres silence on the
      // pixel row of the zero line.
      glVertex2f(plot.x0 + plot.width() * float(i) / float(pairs - 1), middle + 0.5f + value * plot.height() / 2);
    }
    glEnd();
  }
}

}  // namespace

InspectLayout LayOutInspector(int width, int height, int sampleRate) {
  InspectLayout layout;
  // Integer division keeps font pixels whole: a height of 1080 gives 3, and anything below 720
  // gives 1.
  const int u = std::max(1, height / 360);
  layout.unit = u;
  const float w = float(width), h = float(height), margin = float(4 * u), pad = float(3 * u);
  const float line = float((kGlyphHeight + 3) * u);
  // Three text lines is the least that holds the title, the bars and the time. At height 1080 a
  // line is 30, so the minimum is 90 and the 30 percent share, 324, wins.
  const float band = std::max(3 * line, std::round(h * 0.3f));
  layout.levels = {margin, h - margin - band, std::round(w * 0.3f), h - margin};
  layout.spectrum = {layout.levels.x1 + margin, layout.levels.y0, w - margin, h - margin};
  layout.waveform = {margin, margin, w - margin, margin + std::max(2 * line, std::round(h * 0.26f))};

  // Levels: a label before each bar, its value after it; the title above, the time below.
  const OverlayRect& levels = layout.levels;
  // Seven cells, 42 units, are kept at the right for the value: a gap of 2 and five digits of 29
  // units in all need 31.
  const float barX0 = levels.x0 + pad + float(2 * kAdvance * u), barX1 = levels.x1 - pad - float(7 * kAdvance * u);
  const float rowsTop = levels.y1 - pad - line, rowsBottom = levels.y0 + pad + line;
  const float barHeight = std::max(float(kGlyphHeight * u), std::round((rowsTop - rowsBottom) * 0.22f));
  for (int i = 0; i < 2; ++i) {
    // The centres lie one third and two thirds of the way down between title and time, so the left
    // channel is the upper bar.
    const float centre = std::round(rowsTop - (rowsTop - rowsBottom) * (i + 1) / 3.0f);
    layout.levelBars[i] = {barX0, centre - std::round(barHeight / 2), barX1, centre - std::round(barHeight / 2) + barHeight};
  }

  // Spectrum: dB labels at the left, frequency labels below, the title above.
  const OverlayRect& spectrum = layout.spectrum;
  // The 20 units at the left hold a label like "-60", 17 wide, and its gap of 2. The 12 at the
  // right leave room for the half of a frequency label that sticks out past the last tick.
  layout.spectrumPlot = {spectrum.x0 + pad + float((3 * kAdvance + 2) * u), spectrum.y0 + pad + line,
                         spectrum.x1 - pad - float(2 * kAdvance * u), spectrum.y1 - pad - line - float(4 * u)};
  layout.lowHz = 40.0;
  // The axis ends at half the sample rate, but within 1000 to 20000: 44100 gives 20000 and 8000
  // gives 4000. The lower bound keeps highHz above lowHz, which SpectrumAxisX needs; a rate of 0
  // or less is treated as 44100.
  layout.highHz = std::max(1000.0, std::min(20000.0, (sampleRate > 0 ? sampleRate : 44100) / 2.0));
  layout.lowDb = -60.0;
  layout.highDb = 20.0;

  // Waveform: the two channels one above the other, each with its label before it.
  const OverlayRect& wave = layout.waveform;
  const float plotX0 = wave.x0 + pad + float(2 * kAdvance * u), plotX1 = wave.x1 - pad;
  // Each channel gets half of what the title leaves; the lower plot is one unit shorter, which
  // keeps the two apart.
  const float top = wave.y1 - pad - line, bottom = wave.y0 + pad, half = std::floor((top - bottom) / 2);
  layout.waveformPlots[0] = {plotX0, top - half, plotX1, top};
  layout.waveformPlots[1] = {plotX0, bottom, plotX1, bottom + half - float(u)};
  return layout;
}

// Equal ratios take equal widths: from 40 to 20000 Hz, the middle of the plot is about 894 Hz, the
// square root of their product. hz must be above 0, and nothing is clamped, so callers keep it
// within the axis.
float SpectrumAxisX(const InspectLayout& layout, double hz) {
  const double f = std::log(hz / layout.lowHz) / std::log(layout.highHz / layout.lowHz);
  return layout.spectrumPlot.x0 + float(f) * layout.spectrumPlot.width();
}

void DrawInspectOverlay(const FrameSound& sound, double seconds, int sampleRate, int width, int height) {
  // This must come before the first glMatrixMode, since it also records the matrix mode in use. It
  // does not save the matrices themselves, so each of the three stacks is pushed on its own.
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
  // Whatever the plug-in left enabled could hide, tint or cut the panels, so each such state is
  // set explicitly from here on.
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_FOG);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_COLOR_MATERIAL);
  glDisable(GL_LINE_SMOOTH);
  glDisable(GL_POLYGON_SMOOTH);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glShadeModel(GL_FLAT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glLineWidth(1.0f);

  // Worked out anew on each call, so a resized window needs no further handling.
  const InspectLayout layout = LayOutInspector(width, height, sampleRate);
  DrawLevels(sound, seconds, layout);
  DrawSpectrum(sound, sampleRate, layout);
  DrawWaveform(sound, layout);

  // Each pop has to name its stack first, because it acts on the current matrix mode. glPopAttrib
  // comes last and brings back the plug-in's own mode.
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopAttrib();
}
