#include "render_plan.h"

#include "commands.h"
#include "errors.h"
#include "files.h"
#include "stage.h"

#include <windows.h>

#include <cstdio>

std::unique_ptr<FrameOutput> OpenRenderOutput(const HostOptions& options, std::string& error) {
  switch (options.renderTo) {
    case RenderTo::kPngFolder: return OpenPngOutput(options.pngFolder, error);
    case RenderTo::kRawFile: return OpenRawOutput(options.rawPath, FramePixels::kRgba, error);
    case RenderTo::kYuvFile: return OpenRawOutput(options.yuvPath, FramePixels::kYuv420p, error);
    case RenderTo::kNothing: return nullptr;
  }
  return nullptr;
}

namespace {

// The output opened as the render opens it and dropped unwritten, which removes its trial file;
// a --png folder that the opening made is removed again, so the check leaves the disk as it was.
bool ProveOutputWritable(const HostOptions& options) {
  if (options.renderTo == RenderTo::kNothing) return true;
  const bool madeFolder = options.renderTo == RenderTo::kPngFolder &&
                          PathAttributes(options.pngFolder) == INVALID_FILE_ATTRIBUTES;
  std::string error;
  const bool opened = OpenRenderOutput(options, error) != nullptr;
  if (madeFolder) RemoveDirectoryW(Utf16(options.pngFolder).c_str());
  if (!opened) ReportProblem(error);
  return opened;
}

}  // namespace

bool PlanRender(const HostOptions& options, std::unique_ptr<Track>& track, RenderPlan& plan) {
  track = OpenCommandTrack(options.sound);
  if (!track) return false;
  plan.frames = FrameCount(track->seconds(), options.fps);
  // A range still to be read is judged when it comes; until then the plan is the whole track.
  return options.rangeFromInput ? PlanRange(0, -1, plan) : PlanRange(options.firstFrame, options.lastFrame, plan);
}

bool PlanRange(int first, int last, RenderPlan& plan) {
  plan.first = first;
  plan.last = last < 0 ? plan.frames - 1 : last;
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

// In the order a render meets them, on the surface a render opens, so that the first problem is
// the one it would say. The plan is printed as soon as it is known: whoever cuts the render into
// pieces can start them while the GL context and the DLL are judged, and the exit status is the
// verdict.
int RunRenderCheck(const HostOptions& options) {
  std::unique_ptr<Track> track;
  RenderPlan plan;
  if (!PlanRender(options, track, plan) || !ProveOutputWritable(options)) return EXIT_FAILED;
  printf("%s\n", PlanLine(plan, options, *track).c_str());
  fflush(stdout);
  Stage stage;
  if (!stage.Open(CheckStage(options, StageSurface::kFramebuffer))) return ReportStageFailure(stage);
  return EXIT_OK;
}
