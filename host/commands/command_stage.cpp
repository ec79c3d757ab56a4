/*
 * Turns parsed options into the settings a stage opens with, and a stage's failure into an exit
 * code.
 */
#include "commands.h"

#include "errors.h"

StageOptions CommandStage(const HostOptions& options, StageSurface surface, StageClock clock) {
  StageOptions staged;
  staged.dll = options.dll;
  staged.surface = surface;
  staged.width = options.width;
  staged.height = options.height;
  staged.clock = clock;
  staged.clockStartMs = options.clockStartMs;
  staged.fps = options.fps;
  staged.backColour = options.backColour;
  staged.report = stderr;
  return staged;
}

StageOptions CheckStage(const HostOptions& options, StageSurface surface) {
  StageOptions staged = CommandStage(options, surface, StageClock::kPluginsOwn);
  // CommandStage sets this to stderr, so the override has to follow that call.
  staged.report = nullptr;
  staged.sendInfo = false;
  staged.listTextures = false;
  return staged;
}

int ReportStageFailure(const Stage& stage) {
  // Only a crash skips ReportProblem and returns 3; any other state, even no failure, returns 1.
  if (stage.failure() == StageFailure::kPluginCrashed) return EXIT_PLUGIN_CRASHED;
  ReportProblem(stage.problem());
  return EXIT_FAILED;
}
