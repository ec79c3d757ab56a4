#include "commands.h"

#include "errors.h"
#include "frame_output.h"
#include "frame_readback.h"
#include "frame_source.h"
#include "inspect_overlay.h"
#include "progress_bar.h"
#include "render_plan.h"
#include "stage.h"
#include "steady_clock.h"

#include <GL/gl.h>

#include <cstdio>
#include <memory>

namespace {

// The frames before the first one asked for, for a plug-in that carries state from frame to
// frame: each is sent with the sound of its time, drawn into one pixel and not read back, so
// that the first frame written is the one a whole render would give. A clear ignores the
// viewport: the scissor keeps the plug-in's clears to that pixel too, and is the window's again
// afterwards, as it was. from: the first frame the plug-in has not yet been sent.
bool PreRoll(Stage& stage, FrameSource& source, const HostOptions& options, int from, int first) {
  glScissor(0, 0, 1, 1);
  glEnable(GL_SCISSOR_TEST);
  bool rendered = true;
  for (int n = from; n < first && rendered; ++n) rendered = stage.Render(source.Next(uint64_t(n)), uint64_t(n), 1, 1);
  glDisable(GL_SCISSOR_TEST);
  glScissor(0, 0, options.width, options.height);
  return rendered;
}

// What the pre-roll and the frames drawn so far took, for whoever cuts a render into pieces
// and would rather measure than guess: a line on standard error a few times a second, each
// with the whole count and time since the frames began.
class TimesReport {
 public:
  explicit TimesReport(bool wanted) : wanted_(wanted), start_(SteadySeconds()) {}
  // A range given on standard input, which the command line does not show; its times count
  // from here.
  void Given(int first, int last) {
    if (!wanted_) return;
    fprintf(stderr, "qvhost: times: frames %d-%d\n", first, last);
    fflush(stderr);
    start_ = SteadySeconds();
    lastSaid_ = kNever;
  }
  void PreRolled(int frames) {
    if (!wanted_) return;
    Say("pre-roll", frames, SteadySeconds() - start_);
    start_ = SteadySeconds();
    lastSaid_ = kNever;
  }
  void Drawn(int frames, bool last) {
    if (!wanted_) return;
    const double now = SteadySeconds();
    if (!last && now - lastSaid_ < kEverySeconds) return;
    lastSaid_ = now;
    Say("drawn", frames, now - start_);
  }

 private:
  // The first frame is said at once: how long a process takes to start shows there.
  static constexpr double kEverySeconds = 0.2, kNever = -1e9;
  static void Say(const char* what, int frames, double seconds) {
    fprintf(stderr, "qvhost: times: %s %d frames %.0f ms\n", what, frames, seconds * 1000);
    fflush(stderr);
  }
  const bool wanted_;
  double start_, lastSaid_ = kNever;
};

// render --frames -: a range, as --frames takes it, on one line of standard input. False with
// no problem said at the end of the input: the process has no more to draw.
bool ReadRange(RenderPlan& plan, bool& given) {
  char line[64];
  given = fgets(line, sizeof line, stdin) != nullptr;
  if (!given) return false;
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  int first = 0, last = -1;
  std::string error;
  if (!ParseFrameRange(text, first, last, error)) {
    ReportProblem(error);
    return false;
  }
  return PlanRange(first, last, plan);
}

// Frames first to last, each with the sound of its time, into the readback (none: drawn only).
// EXIT_OK, or the status the render ends with, its problem said; a frame the readback could not
// take is said by its Flush or Finish.
int DrawFrames(Stage& stage, FrameSource& source, const HostOptions& options, const Track& track,
               FrameReadback* readback, int first, int last, TimesReport& times) {
  ProgressBar progress(last - first + 1, options.progress);
  for (int n = first; n <= last; ++n) {
    // Frame n shows the sound at exactly n / fps, however long the frame took to draw.
    const FrameSound frameSound = source.Next(uint64_t(n));
    if (!source.failure().empty()) {
      ReportProblem(source.failure());
      return EXIT_FAILED;
    }
    if (!stage.Render(frameSound, uint64_t(n))) return EXIT_PLUGIN_CRASHED;
    if (options.inspect) DrawInspectOverlay(frameSound, source.frameSeconds(), track.sampleRate(), options.width, options.height);
    if (!readback) {
      glFinish();  // the drawing itself, which a deferring renderer would otherwise not do
    } else if (!readback->Capture(n)) {
      break;
    }
    progress.Update(n - first + 1);
    times.Drawn(n - first + 1, n == last);
  }
  progress.End();
  return EXIT_OK;
}

}  // namespace

int RunRender(const HostOptions& options) {
  std::unique_ptr<Track> track;
  RenderPlan plan;
  if (!PlanRender(options, track, plan)) return EXIT_FAILED;
  std::string error;
  std::unique_ptr<FrameOutput> output = OpenRenderOutput(options, error);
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

  int result = EXIT_OK;
  {
    std::unique_ptr<FrameReadback> readback;
    if (output) readback.reset(new FrameReadback(stage.gl(), options.width, options.height, *output));
    TimesReport times(options.times);
    // Ranges read from standard input follow one another until it ends: one process draws piece
    // after piece, each range's frames all written before the next is read.
    int unsent = 0;  // the first frame the plug-in has not been sent
    for (bool more = true; more;) {
      if (options.rangeFromInput) {
        bool given = false;
        if (!ReadRange(plan, given)) {
          if (given) result = EXIT_FAILED;
          break;
        }
        times.Given(plan.first, plan.last);
      } else {
        more = false;
      }
      if (options.preRoll) {
        if (plan.first < unsent) {
          ReportProblem("frame range " + std::to_string(plan.first) + "-" + std::to_string(plan.last) +
                        " starts before frame " + std::to_string(unsent) +
                        ", the next of a pre-rolled plug-in, whose frames go forward only");
          result = EXIT_FAILED;
          break;
        }
        if (!PreRoll(stage, source, options, unsent, plan.first)) return EXIT_PLUGIN_CRASHED;
        times.PreRolled(plan.first - unsent);
        if (!source.failure().empty()) {
          ReportProblem(source.failure());
          result = EXIT_FAILED;
          break;
        }
      }
      result = DrawFrames(stage, source, options, *track, readback.get(), plan.first, plan.last, times);
      unsent = plan.last + 1;
      if (result != EXIT_OK || (readback && more && !readback->Flush(error))) break;
    }
    // Destroy comes last and while the context is current; textures live in it.
    plugin.Destroy();
    if (readback && !readback->Finish(error)) {
      ReportProblem(error);
      if (result == EXIT_OK) result = EXIT_FAILED;
    }
  }
  if (result == EXIT_OK && output && !output->Finish(error)) {
    ReportProblem(error);
    result = EXIT_FAILED;
  }
  return result;
}
