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

struct Output {
  const char* label;
  RenderTo renderTo;
  std::string path;  // the raw or yuv file, or the PNG folder
};

// Seconds for one render of frames [0, frames), or a negative value if it failed.
double TimeRender(const std::string& dll, int frames, const Output& output) {
  HostOptions options;
  options.command = "render";
  options.dll = BesideThisProgram(dll);
  options.lastFrame = frames - 1;
  options.progress = false;
  options.renderTo = output.renderTo;
  options.pngFolder = output.renderTo == RenderTo::kPngFolder ? output.path : "";
  options.rawPath = output.renderTo == RenderTo::kRawFile ? output.path : "";
  options.yuvPath = output.renderTo == RenderTo::kYuvFile ? output.path : "";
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
  const char* const plugins[] = {"clear_plugin.dll", "Gauge_Vortane.dll", "QVP_Sallowmere.dll"};
  const Output outputs[] = {{"drawing only (no readback, no output)", RenderTo::kNothing, ""},
                            {"raw stream to NUL", RenderTo::kRawFile, "NUL"},
                            {"yuv420p stream to NUL", RenderTo::kYuvFile, "NUL"},
                            {"PNG files", RenderTo::kPngFolder, BesideThisProgram("bench-frames")}};
  printf("qvhost render, 1280x720, %d frames of the demo track, one run\n", frames);
  double drawOnlyFps[3] = {0, 0, 0};
  for (size_t o = 0; o < sizeof outputs / sizeof outputs[0]; ++o) {
    printf("\n%s\n", outputs[o].label);
    double clearFps = 0;
    for (size_t p = 0; p < 3; ++p) {
      const double seconds = TimeRender(plugins[p], frames, outputs[o]);
      if (seconds <= 0) {
        fprintf(stderr, "render_bench: the render of %s failed\n", plugins[p]);
        return 1;
      }
      const double fps = frames / seconds;
      if (o == 0) drawOnlyFps[p] = fps;
      printf("  %-20s %7.1f fps %7.2f ms a frame", plugins[p], fps, 1000.0 / fps);
      if (p == 0) clearFps = fps;
      else printf("   ratio to clear-only %.3f", fps / clearFps);
      if (o > 0) printf("   to its drawing only %.3f", fps / drawOnlyFps[p]);
      printf("\n");
      fflush(stdout);
    }
  }
  return 0;
}
