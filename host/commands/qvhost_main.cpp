// qvhost: drives a QVProc plug-in as the player does, headless to files or in a window.
#include "command_line.h"
#include "commands.h"
#include "files.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace {

// The command line as the system holds it, in UTF-16, so that any file name survives whatever
// the ANSI code page; UTF-8 from here on.
std::vector<std::string> WideArguments() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; wide && i < count; ++i) arguments.push_back(Utf8(wide[i]));
  if (wide) LocalFree(wide);
  return arguments;
}

}  // namespace

int main() {
  // A crash inside a plug-in is ours to report; no system dialog may hold a headless run.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  _setmode(_fileno(stdout), _O_BINARY);
  const std::vector<std::string> arguments = WideArguments();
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
  return options.check ? RunSoundCheck(options) : RunSoundExport(options);
}
