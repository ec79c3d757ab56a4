#include "commands.h"

#include "errors.h"
#include "files.h"
#include "hosted_plugin.h"

#include <cstdio>

int RunInfo(const HostOptions& options) {
  HostedPlugin plugin(options.dll, stderr);
  if (!plugin.error().empty()) {
    ReportProblem(plugin.error());
    return EXIT_FAILED;
  }
  if (!plugin.Info()) return EXIT_PLUGIN_CRASHED;
  printf("name: %s\nauthor: %s\n", plugin.name().c_str(), plugin.author().c_str());
  fflush(stdout);
  plugin.ReportTextures(ExecutableFolder());
  return EXIT_OK;
}
