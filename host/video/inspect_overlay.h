// --inspect: what the plug-in was given for a frame, drawn over the frame, so that a person can
// see why a scene moves as it does. Top left the two levels as bars with their values and the
// frame's time; top right the spectrum on a log-frequency axis in dB; along the bottom the two
// channels of the sample pairs about their zero lines. Each in a labelled translucent panel.
#ifndef QV_HOST_INSPECT_OVERLAY_H
#define QV_HOST_INSPECT_OVERLAY_H

#include "sound.h"

// Window pixels, y up, as GL counts them: x0 <= x < x1, y0 <= y < y1.
struct OverlayRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
};

struct InspectLayout {
  int unit = 1;  // the side of one pixel of the 5x7 font
  OverlayRect levels, spectrum, waveform;  // the panels
  OverlayRect levelBars[2];   // left, right: the whole length a full-scale level fills
  OverlayRect spectrumPlot;   // lowHz..highHz across, lowDb..highDb up
  OverlayRect waveformPlots[2];  // left, right channel, zero in the middle of each
  double lowHz = 0, highHz = 0;
  double lowDb = 0, highDb = 0;
};

// Where everything goes in a width x height frame; sampleRate sets the top of the frequency axis.
InspectLayout LayOutInspector(int width, int height, int sampleRate);

// The x of a frequency on the spectrum's axis.
float SpectrumAxisX(const InspectLayout& layout, double hz);

// Draws into the bound framebuffer with GL 1.1, leaving the plug-in's GL state as it was.
// seconds is the frame's time in the track, sampleRate the track's (it places the bins).
void DrawInspectOverlay(const FrameSound& sound, double seconds, int sampleRate, int width, int height);

#endif
