// Acts as the player for one run of messages, so that Wine's GL log of this process holds
// exactly what the plug-in did. See gl_trace.h for the steps.
#include "end_process.h"
#include "test_host.h"
#include "gl_trace.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A text shorter than the prefix simply does not match.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Carries out one step and returns false when it is unknown or malformed, which ends the run
// without the end marker. The levels, spectrum and samples steps send no message: they change what
// later renders read.
bool RunStep(TestHost& host, const std::string& step) {
  PluginRecord& r = host.record();
  const char* arg = std::strchr(step.c_str(), ':');
  arg = arg ? arg + 1 : "";
  // The comma discards whatever Send returns: a step counts as done once its message is sent.
  if (step == "info") return host.Send(PLUGIN_INFO), true;
  if (step == "render") return host.Send(PLUGIN_RENDER), true;
  if (StartsWith(step, "render:")) {
    const long count = std::strtol(arg, nullptr, 10);
    // Text that is not a number reads as 0 and is refused here too.
    if (count <= 0) return false;
    for (long i = 0; i < count; ++i) host.Send(PLUGIN_RENDER);
    return true;
  }
  if (step == "destroy") return host.Send(PLUGIN_DESTROY), true;
  if (StartsWith(step, "create")) {
    // Base 0 takes decimal as well as hexadecimal with 0x. A plain "create" leaves the colour as
    // it was.
    if (*arg) r.backColour = static_cast<uint32_t>(std::strtoul(arg, nullptr, 0));
    return host.Send(PLUGIN_CREATE), true;
  }
  if (StartsWith(step, "size")) {
    int width = 0, height = 0;
    // Without a readable size the message still goes out, with the window unchanged.
    if (*arg && std::sscanf(arg, "%dx%d", &width, &height) == 2) host.window().SetClientSize(width, height);
    return host.Send(PLUGIN_SIZE), true;
  }
  if (StartsWith(step, "code:")) return host.Send(static_cast<uint32_t>(std::strtoul(arg, nullptr, 0))), true;
  if (StartsWith(step, "levels:")) {
    unsigned left = 0, right = 0;
    if (std::sscanf(arg, "%u:%u", &left, &right) != 2) return false;
    r.leftLevel = static_cast<uint16_t>(left);
    r.rightLevel = static_cast<uint16_t>(right);
    return true;
  }
  // Must come before the prefix test below, where "none" would be read as the number 0.
  if (step == "spectrum:none") return r.spectrum = nullptr, true;
  if (StartsWith(step, "spectrum:")) {
    const float value = std::strtof(arg, nullptr);
    for (float& v : host.spectrum) v = value;
    return true;
  }
  if (step == "samples:none") {
    r.samples = nullptr;
    return true;
  }
  if (StartsWith(step, "samples:")) {
    // Puts back the address that an earlier "samples:none" cleared.
    r.samples = host.samples.data();
    int first = 0, second = 0;
    if (std::sscanf(arg, "%d:%d", &first, &second) != 2) return false;
    // Even entries get the first value and odd ones the second; an unpaired last entry is left
    // alone.
    for (size_t i = 0; i + 1 < host.samples.size(); i += 2) {
      host.samples[i] = static_cast<int16_t>(first);
      host.samples[i + 1] = static_cast<int16_t>(second);
    }
    return true;
  }
  return false;
}

}  // namespace

// Returns 2 for wrong arguments or a bad step and 3 when the host is not ready.
static int RunSteps(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gl_trace_runner DLL STEP...\n");
    return 2;
  }
  TestHost host(argv[1]);
  if (!host.Ready()) {
    std::fprintf(stderr, "%s\n", host.Ready().message());
    return 3;
  }
  for (int i = 2; i < argc; ++i) {
    // Step 0 is argv[2]. The query changes no GL state, so marking a step does not affect what it
    // draws.
    glIsList(kTraceMarkerBase + static_cast<unsigned>(i - 2));
    if (!RunStep(host, argv[i])) {
      std::fprintf(stderr, "unknown step %s\n", argv[i]);
      return 2;
    }
  }
  // Reached only when every step was done; the tracer rejects a log without it.
  glIsList(kTraceMarkerBase + 0xFFFFu);
  return 0;
}

int main(int argc, char** argv) {
  // The plug-in is unloaded before the process ends.
  EndProcess(RunSteps(argc, argv));
}
