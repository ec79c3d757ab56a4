#include "render_plan.h"

#include "commands.h"
#include "errors.h"
#include "stage.h"

#include <cstdio>

bool PlanRender(const HostOptions& options, std::unique_ptr<Track>& track, RenderPlan& plan) {
  track = OpenCommandTrack(options.sound);
  if (!track) return false;
  plan.frames = FrameCount(track->seconds(), options.fps);
  plan.first = options.firstFrame;
  plan.last = options.lastFrame < 0 ? plan.frames - 1 : options.lastFrame;
  if (plan.first < plan.frames && plan.last < plan.frames) return true;
  ReportProblem("frame range " + std::to_string(plan.first) + "-" + std::to_string(plan.last) +
                " lies past the track's " + std::to_string(plan.frames) + " frames (0-" +
                std::to_string(plan.frames - 1) + ")");
  return false;
}

std::string PlanLine(const RenderPlan& plan, const HostOptions& options, const Track& track) {
  char line[200];
  snprintf(line, sizeof line, "plan: frames=%d first=%d last=%d fps=%d size=%dx%d seconds=%.6f rate=%d", plan.frames,
           plan.first, plan.last, options.fps, options.width, options.height, track.seconds(), track.sampleRate());
  return line;
}

// In the order a render meets them, on the stage a render opens, so that the first problem is
// the one it would say: the DLL is loaded but sent no message and given no clock (what a render
// would say of that is the render's to say, and a check says one line at most), the window and
// the framebuffer are made but not drawn into, and the output is not opened.
int RunRenderCheck(const HostOptions& options) {
  std::unique_ptr<Track> track;
  RenderPlan plan;
  if (!PlanRender(options, track, plan)) return EXIT_FAILED;
  StageOptions staged = CommandStage(options, StageSurface::kFramebuffer, StageClock::kPluginsOwn);
  staged.report = nullptr;
  staged.sendInfo = false;
  staged.listTextures = false;
  Stage stage;
  if (!stage.Open(staged)) return ReportStageFailure(stage);
  printf("%s\n", PlanLine(plan, options, *track).c_str());
  return EXIT_OK;
}
