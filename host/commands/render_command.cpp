#include "commands.h"

#include "errors.h"
#include "frame_output.h"
#include "frame_readback.h"
#include "frame_source.h"
#include "inspect_overlay.h"
#include "progress_bar.h"
#include "render_plan.h"
#include "stage.h"

#include <GL/gl.h>

#include <memory>

namespace {

std::unique_ptr<FrameOutput> OpenOutput(const HostOptions& options, std::string& error) {
  switch (options.renderTo) {
    case RenderTo::kPngFolder: return OpenPngOutput(options.pngFolder, error);
    case RenderTo::kRawFile: return OpenRawOutput(options.rawPath, FramePixels::kRgba, error);
    case RenderTo::kYuvFile: return OpenRawOutput(options.yuvPath, FramePixels::kYuv420p, error);
    case RenderTo::kNothing: return nullptr;
  }
  return nullptr;
}

// The frames before the first one asked for, for a plug-in that carries state from frame to
// frame: each is sent with the sound of its time, drawn into one pixel and not read back, so
// that the first frame written is the one a whole render would give. A clear ignores the
// viewport: the scissor keeps the plug-in's clears to that pixel too, and is the window's again
// afterwards, as it was.
bool PreRoll(Stage& stage, FrameSource& source, const HostOptions& options, int first) {
  glScissor(0, 0, 1, 1);
  glEnable(GL_SCISSOR_TEST);
  bool rendered = true;
  for (int n = 0; n < first && rendered; ++n) rendered = stage.Render(source.Next(uint64_t(n)), uint64_t(n), 1, 1);
  glDisable(GL_SCISSOR_TEST);
  glScissor(0, 0, options.width, options.height);
  return rendered;
}

}  // namespace

int RunRender(const HostOptions& options) {
  std::unique_ptr<Track> track;
  RenderPlan plan;
  if (!PlanRender(options, track, plan)) return EXIT_FAILED;
  const int first = plan.first, last = plan.last;
  std::string error;
  std::unique_ptr<FrameOutput> output = OpenOutput(options, error);
  if (!output && options.renderTo != RenderTo::kNothing) {
    ReportProblem(error);
    return EXIT_FAILED;
  }
  // Frame n happens at the start value plus n / fps, whatever the time it takes to draw.
  Stage stage;
  if (!stage.Open(CommandStage(options, StageSurface::kFramebuffer, StageClock::kFrameTime)))
    return ReportStageFailure(stage);
  HostedPlugin& plugin = stage.plugin();
  TrackAtFrameTime source(*track, options.fps);
  if (!stage.Start()) return EXIT_PLUGIN_CRASHED;
  if (options.preRoll && !PreRoll(stage, source, options, first)) return EXIT_PLUGIN_CRASHED;
  if (!source.failure().empty()) {
    ReportProblem(source.failure());
    return EXIT_FAILED;
  }

  int result = EXIT_OK;
  {
    std::unique_ptr<FrameReadback> readback;
    if (output) readback.reset(new FrameReadback(stage.gl(), options.width, options.height, *output));
    ProgressBar progress(last - first + 1, options.progress);
    for (int n = first; n <= last; ++n) {
      // Frame n shows the sound at exactly n / fps, however long the frame took to draw.
      const FrameSound frameSound = source.Next(uint64_t(n));
      if (!source.failure().empty()) {
        ReportProblem(source.failure());
        result = EXIT_FAILED;
        break;
      }
      if (!stage.Render(frameSound, uint64_t(n))) {
        result = EXIT_PLUGIN_CRASHED;
        break;
      }
      if (options.inspect) DrawInspectOverlay(frameSound, source.frameSeconds(), track->sampleRate(), options.width, options.height);
      if (!readback) {
        glFinish();  // the drawing itself, which a deferring renderer would otherwise not do
      } else if (!readback->Capture(n)) {
        break;
      }
      progress.Update(n - first + 1);
    }
    progress.End();
    // Destroy comes last and while the context is current; textures live in it.
    plugin.Destroy();
    // After a failure of its own the render has said one line already.
    if (readback && !readback->Finish(error) && result == EXIT_OK) {
      ReportProblem(error);
      result = EXIT_FAILED;
    }
  }
  if (result == EXIT_OK && output && !output->Finish(error)) {
    ReportProblem(error);
    result = EXIT_FAILED;
  }
  return result;
}
