#include "commands.h"

#include <cstdio>

int RunInfo(const HostOptions& options) {
  // GDI+ once, for the plug-in and for reading every texture it names.
  StageOptions staged = CommandStage(options, StageSurface::kNone, StageClock::kPluginsOwn);
  staged.listTextures = false;
  Stage stage;
  if (!stage.Open(staged)) return ReportStageFailure(stage);
  printf("name: %s\nauthor: %s\n", stage.plugin().name().c_str(), stage.plugin().author().c_str());
  fflush(stdout);
  stage.ListTextures();
  return EXIT_OK;
}
