// qvhost: drives a QVProc plug-in as the player does, headless to files or in a window.
#include "command_line.h"
#include "commands.h"
#include "end_process.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace {

int RunCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0] == "-h" || arguments[0] == "--help" || arguments[0] == "help") {
    fputs(kUsage, arguments.empty() ? stderr : stdout);
    return arguments.empty() ? EXIT_USAGE : EXIT_OK;
  }
  HostOptions options;
  std::string error;
  if (!ParseCommandLine(arguments, options, error)) {
    fprintf(stderr, "qvhost: %s (qvhost --help for usage)\n", error.c_str());
    return EXIT_USAGE;
  }
  if (options.command == "info") return RunInfo(options);
  if (options.command == "render") return options.check ? RunRenderCheck(options) : RunRender(options);
  if (options.command == "play") return RunPlay(options);
  if (options.command == "check") return RunCheck(options);
  if (options.command == "soak") return RunSoak(options);
  if (options.command == "devices") return RunDevices();
  return RunSoundExport(options);
}

}  // namespace

int main(int argc, char** argv) {
  // A crash inside a plug-in is ours to report; no system dialog may hold a headless run.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  _setmode(_fileno(stdout), _O_BINARY);
  // The command has closed its files and freed its handles by the time it returns.
  EndProcess(RunCommandLine(std::vector<std::string>(argv + 1, argv + argc)));
}
