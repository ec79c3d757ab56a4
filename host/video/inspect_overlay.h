// --inspect: what the plug-in was given for a frame, drawn over the frame, so that a person can
// see why a scene moves as it does. Top left the two levels, along the top the spectrum block,
// along the bottom the two channels of the sample pairs.
#ifndef QV_HOST_INSPECT_OVERLAY_H
#define QV_HOST_INSPECT_OVERLAY_H

#include "sound.h"

// Draws into the bound framebuffer with GL 1.1, leaving the plug-in's GL state as it was.
void DrawInspectOverlay(const FrameSound& sound, int width, int height);

#endif
