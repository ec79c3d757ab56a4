// Frames per second of qvhost's render at 1280x720 for each plug-in, against a plug-in that
// only clears (the host's own cost), measured in one run. Readback and output run beside the
// drawing, so a plug-in's rate should stay close to what its drawing alone allows.
#include "command_line.h"
#include "commands.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string BesideThisProgram(const std::string& name) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path);
  return folder.substr(0, folder.find_last_of('\\') + 1) + name;
}

// Seconds for one render of frames [0, frames), or a negative value if it failed.
double TimeRender(const std::string& dll, int frames, const std::string& pngFolder) {
  HostOptions options;
  options.command = "render";
  options.dll = BesideThisProgram(dll);
  options.lastFrame = frames - 1;
  options.progress = false;
  if (pngFolder.empty()) options.rawPath = "NUL";
  else options.pngFolder = pngFolder;
  LARGE_INTEGER start, end, frequency;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const int result = RunRender(options);
  QueryPerformanceCounter(&end);
  if (result != EXIT_OK) return -1.0;
  return double(end.QuadPart - start.QuadPart) / frequency.QuadPart;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? atoi(argv[1]) : 600;
  const char* const plugins[] = {"Gauge_Vortane.dll", "QVP_Sallowmere.dll"};
  printf("qvhost render, 1280x720, %d frames of the demo track, one run\n\n", frames);
  struct Output {
    const char* label;
    std::string png;
  } outputs[] = {{"raw stream to NUL", ""}, {"PNG files", BesideThisProgram("bench-frames")}};
  for (const Output& output : outputs) {
    const double clear = TimeRender("clear_plugin.dll", frames, output.png);
    if (clear <= 0) {
      fprintf(stderr, "render_bench: the clear-only render failed\n");
      return 1;
    }
    const double clearFps = frames / clear;
    printf("%s\n  %-22s %7.1f fps  %6.2f ms a frame (the host's own cost)\n", output.label, "clear-only plug-in",
           clearFps, 1000.0 / clearFps);
    for (const char* plugin : plugins) {
      const double seconds = TimeRender(plugin, frames, output.png);
      if (seconds <= 0) {
        fprintf(stderr, "render_bench: the render of %s failed\n", plugin);
        return 1;
      }
      const double fps = frames / seconds;
      printf("  %-22s %7.1f fps  %6.2f ms a frame  ratio to clear-only %.3f  host's share of a frame %.0f%%\n",
             plugin, fps, 1000.0 / fps, fps / clearFps, 100.0 * (1000.0 / clearFps) / (1000.0 / fps));
    }
    printf("\n");
    fflush(stdout);
  }
  return 0;
}
