// What a render will draw, judged before anything is drawn: by the render itself and by
// render --check, which must refuse the same input with the same line.
#ifndef QV_HOST_COMMANDS_RENDER_PLAN_H
#define QV_HOST_COMMANDS_RENDER_PLAN_H

#include "command_line.h"
#include "frame_output.h"
#include "track.h"

#include <memory>
#include <string>

struct RenderPlan {
  int frames = 0;  // the track's, at the frame rate
  int first = 0;   // the range drawn, both ends included
  int last = 0;
};

// The command's sound, and the range of --frames (to the end of the track when open) within
// its frames; false once the problem is said.
bool PlanRender(const HostOptions& options, std::unique_ptr<Track>& track, RenderPlan& plan);

// The range first-last (last -1: to the end) of plan.frames into plan; false once the problem
// is said.
bool PlanRange(int first, int last, RenderPlan& plan);

// Render's output, opened as the render opens it: nullptr with the reason in error, and nullptr
// with no error for --draw-only. Until Finish, dropping it removes what it wrote.
std::unique_ptr<FrameOutput> OpenRenderOutput(const HostOptions& options, std::string& error);

// plan: frames=2160 first=0 last=2159 fps=60 size=1280x720 seconds=36.000000 rate=44100
std::string PlanLine(const RenderPlan& plan, const HostOptions& options, const Track& track);

#endif
