// Run as a player would be: copied to some folder under some name, started with some current
// directory. Prints the host folder it finds, then for each argument the path that the frame
// resolves it to and the extension, one "name=value" line each, so that a test can say what a
// plug-in inside this process would open.
#include "end_process.h"
#include "frame.h"

#include <cstdio>

static int PrintLocations(int argc, char** argv) {
  std::printf("host=%s\n", HostFolder().c_str());
  for (int i = 1; i < argc; ++i) {
    std::string resolved, extension;
    ResolveImagePath(argv[i], resolved, extension);
    std::printf("resolved=%s\nextension=%s\n", resolved.c_str(), extension.c_str());
  }
  return 0;
}

int main(int argc, char** argv) {
  // Ended as qvhost ends: a probe that printed its answer is never killed at exit.
  EndProcess(PrintLocations(argc, argv));
}
