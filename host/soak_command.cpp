#include "commands.h"

#include "gdiplus_session.h"
#include "gl_window.h"
#include "host_clock.h"
#include "import_patch.h"
#include "plugin_host.h"
#include "process_usage.h"
#include "texture_paths.h"

#include <GL/gl.h>
#include <psapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct SoakSample {
  int frame;
  double wallSeconds;
  size_t commitBytes;   // PagefileUsage: the commit charge, filled by Windows and Wine alike
  size_t privateBytes;  // PrivateUsage: the same figure on Windows, 0 under Wine
  DWORD gdiObjects;
  DWORD userObjects;
  GLuint liveTextures;
};

SoakSample TakeSample(int frame, double wallSeconds) {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  SoakSample sample;
  sample.frame = frame;
  sample.wallSeconds = wallSeconds;
  sample.commitBytes = counters.PagefileUsage;
  sample.privateBytes = counters.PrivateUsage;
  sample.gdiObjects = GdiObjects();
  sample.userObjects = UserObjects();
  sample.liveTextures = LiveTextureObjects();
  return sample;
}

double WallSeconds(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, rate;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&rate);
  return double(now.QuadPart - start.QuadPart) / double(rate.QuadPart);
}

void PrintRow(const SoakSample& sample, int fps, const char* note) {
  printf("%9d %9.1f %9.1f %11.0f %11.0f %6lu %6lu %9u  %s\n", sample.frame, double(sample.frame) / fps,
         sample.wallSeconds, sample.commitBytes / 1024.0, sample.privateBytes / 1024.0,
         static_cast<unsigned long>(sample.gdiObjects), static_cast<unsigned long>(sample.userObjects),
         unsigned(sample.liveTextures), note);
  fflush(stdout);
}

// Growth of a count the system may not keep: Wine answers 0 for GDI and USER objects.
std::string ObjectGrowth(const char* kind, DWORD before, DWORD after, int allowed, bool& grew) {
  if (before == 0 && after == 0) return std::string(kind) + " objects not counted by this system";
  const long change = long(after) - long(before);
  if (change > allowed) grew = true;
  return std::string(kind) + " objects " + std::to_string(before) + " -> " + std::to_string(after);
}

// Pumps what the window was sent, as the player's message loop would between frames.
void PumpMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace

int RunSoak(const HostOptions& options) {
  std::string error;
  Sound sound;
  if (!LoadSound(options.sound, sound, error)) {
    ReportProblem(error);
    return EXIT_FAILED;
  }
  const double seconds = options.seconds < 0 ? 3600.0 : options.seconds;
  const double frameCount = std::ceil(seconds * options.fps - 1e-9);
  if (!(frameCount >= 1 && frameCount <= double(1 << 30))) {
    ReportProblem("a soak of " + std::to_string(seconds) + " s at " + std::to_string(options.fps) +
                  " fps is not between 1 and 2^30 frames");
    return EXIT_FAILED;
  }
  const int frames = int(frameCount);
  const int every = options.sampleEvery > 0 ? options.sampleEvery : std::max(1, (frames + 11) / 12);
  // Tables, textures and the driver's caches settle in the first frames; growth is counted after.
  const int warmUp = std::min(frames, options.warmUpFrames >= 0 ? options.warmUpFrames
                                                                : std::min(frames / 10, 60 * options.fps));

  PluginHost plugin(options.dll, stderr);
  if (!PluginLoaded(plugin)) return EXIT_FAILED;
  // Frame times, as in render: the hour is simulated, not waited for.
  PluginClock().UseFrameTime(options.clockStartMs, options.fps);
  GiveHostClock(plugin.module(), options.dll, stderr);
  GdiplusSession gdiplus;
  if (!GdiplusStarted(gdiplus)) return EXIT_FAILED;
  GlWindow window(options.width, options.height, false, "qvhost soak");
  if (!WindowReady(window)) return EXIT_FAILED;
  RECT client = {};
  GetClientRect(window.window(), &client);
  if (client.right != options.width || client.bottom != options.height) {
    ReportProblem("the window could not be given the size " + std::to_string(options.width) + "x" +
                  std::to_string(options.height) + " (got " + std::to_string(client.right) + "x" +
                  std::to_string(client.bottom) + ")");
    return EXIT_FAILED;
  }
  glViewport(0, 0, options.width, options.height);
  plugin.Attach(window.window(), window.dc(), window.context(), options.backColour);
  if (!plugin.Info()) return EXIT_PLUGIN_CRASHED;
  plugin.ReportTextures(ExecutableFolder());

  printf("soak: %s, %d frames (%.1f s at %d fps) at %dx%d over %s (%.1f s, looped), a sample every %d frames, "
         "warm-up %d frames\n",
         plugin.name().c_str(), frames, double(frames) / options.fps, options.fps, options.width, options.height,
         options.sound.empty() ? "the demo track" : options.sound.c_str(), sound.seconds(), every, warmUp);
  printf("%9s %9s %9s %11s %11s %6s %6s %9s\n", "frame", "sim s", "wall s", "commit KB", "private KB", "GDI", "USER",
         "textures");
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  std::vector<SoakSample> samples;
  samples.push_back(TakeSample(0, 0.0));
  PrintRow(samples.back(), options.fps, "before create");
  if (!plugin.Create() || !plugin.Size()) return EXIT_PLUGIN_CRASHED;

  SoakSample baseline = {};
  for (int n = 0; n < frames; ++n) {
    PumpMessages();
    // Frame n shows the sound at n / fps, the track starting again whenever it ends.
    const FrameSound frameSound = AnalyseFrame(sound, std::fmod(double(n) / options.fps, sound.seconds()));
    PluginClock().SetFrame(uint64_t(n));
    glViewport(0, 0, options.width, options.height);
    if (!plugin.Render(frameSound)) return EXIT_PLUGIN_CRASHED;
    // Presented as the player presents it: frames that are never swapped pile up in the driver.
    SwapBuffers(window.dc());
    const int done = n + 1;
    if (done == warmUp || done % every == 0 || done == frames) {
      samples.push_back(TakeSample(done, WallSeconds(start)));
      if (done == warmUp) baseline = samples.back();
      PrintRow(samples.back(), options.fps, done == warmUp ? "end of warm-up" : "");
    }
  }
  if (warmUp == 0) baseline = samples.front();
  const SoakSample& last = samples.back();
  plugin.Destroy();
  const SoakSample after = TakeSample(frames, WallSeconds(start));
  PrintRow(after, options.fps, "after destroy");

  // Some samples catch about a megabyte more than the ones around them (Vortane under Wine and
  // llvmpipe), which a leak would not give back.
  // So growth is the lowest sample of the last quarter of the run against the baseline.
  size_t settledBytes = last.commitBytes;
  for (const SoakSample& sample : samples) {
    if (sample.frame > warmUp && sample.frame >= frames - frames / 4)
      settledBytes = std::min(settledBytes, sample.commitBytes);
  }
  bool grew = false;
  const double commitGrowthKb = (double(settledBytes) - double(baseline.commitBytes)) / 1024.0;
  const double lastGrowthKb = (double(last.commitBytes) - double(baseline.commitBytes)) / 1024.0;
  if (commitGrowthKb > options.toleranceKb) grew = true;
  if (last.liveTextures > baseline.liveTextures) grew = true;
  // A handful of objects comes and goes with the window system's own caches.
  const std::string gdi = ObjectGrowth("GDI", baseline.gdiObjects, last.gdiObjects, 2, grew);
  const std::string user = ObjectGrowth("USER", baseline.userObjects, last.userObjects, 2, grew);
  printf("soak: %s: from frame %d to %d commit charge %+.0f KB in the last quarter's lowest sample (tolerance %d KB; "
         "%+.0f KB at the last), textures %u -> %u, %s, %s; %u textures after destroy; %.1f s wall, %.1f fps\n",
         grew ? "GREW" : "flat", baseline.frame, last.frame, commitGrowthKb, options.toleranceKb, lastGrowthKb,
         unsigned(baseline.liveTextures), unsigned(last.liveTextures), gdi.c_str(), user.c_str(),
         unsigned(after.liveTextures), last.wallSeconds, last.wallSeconds > 0 ? frames / last.wallSeconds : 0.0);
  fflush(stdout);
  return grew ? EXIT_SOAK_GREW : EXIT_OK;
}
