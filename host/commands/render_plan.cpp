#include "render_plan.h"

#include "commands.h"
#include "errors.h"
#include "frame_window.h"
#include "hosted_plugin.h"
#include "offscreen_target.h"

#include <cstdio>

bool PlanRender(const HostOptions& options, Sound& sound, RenderPlan& plan) {
  if (!LoadCommandSound(options.sound, sound)) return false;
  plan.frames = FrameCount(sound, options.fps);
  plan.first = options.firstFrame;
  plan.last = options.lastFrame < 0 ? plan.frames - 1 : options.lastFrame;
  if (plan.first < plan.frames && plan.last < plan.frames) return true;
  ReportProblem("frame range " + std::to_string(plan.first) + "-" + std::to_string(plan.last) +
                " lies past the track's " + std::to_string(plan.frames) + " frames (0-" +
                std::to_string(plan.frames - 1) + ")");
  return false;
}

std::string PlanLine(const RenderPlan& plan, const HostOptions& options, const Sound& sound) {
  char line[200];
  snprintf(line, sizeof line, "plan: frames=%d first=%d last=%d fps=%d size=%dx%d seconds=%.6f rate=%d", plan.frames,
           plan.first, plan.last, options.fps, options.width, options.height, sound.seconds(), sound.sampleRate);
  return line;
}

// In the order a render meets them, so that the first problem is the one it would say; the
// DLL is loaded but sent no message, the framebuffer is made but not drawn into, and the
// output is not opened.
int RunRenderCheck(const HostOptions& options) {
  Sound sound;
  RenderPlan plan;
  if (!PlanRender(options, sound, plan)) return EXIT_FAILED;
  // Loaded as a render loads it, but given no clock: what a render would say of that is the
  // render's to say, and a check says one line at most.
  const HostedPlugin plugin(options.dll, nullptr);
  if (!plugin.error().empty()) {
    ReportProblem(plugin.error());
    return EXIT_FAILED;
  }
  std::string error;
  const std::unique_ptr<GlWindow> window =
      OpenFrameWindow({options.width, options.height, false, true, "qvhost - check"}, error);
  if (!window) {
    ReportProblem(error);
    return EXIT_FAILED;
  }
  // The GL's real limit is the framebuffer it can make, which can be well below its largest side.
  const GlExtensions gl = LoadGlExtensions();
  const OffscreenTarget target(gl, options.width, options.height);
  if (!target.error().empty()) {
    ReportProblem(target.error());
    return EXIT_FAILED;
  }
  printf("%s\n", PlanLine(plan, options, sound).c_str());
  return EXIT_OK;
}
