/*
 * Runs the plug-in for a simulated stretch of time and judges whether the process grew. RunSoak
 * sizes the run, opens a stage on a hidden window and takes one sample before the plug-in starts.
 * Each pass of its loop then pumps messages, draws one frame and presents it, with a sample at
 * chosen frames. The samples collect in one vector, which JudgeSoak compares with the baseline;
 * its verdict decides the exit code. A sound or plug-in failure ends the run early, without a
 * verdict.
 */
#include "commands.h"

#include "errors.h"
#include "frame_source.h"
#include "process_usage.h"
#include "soak_verdict.h"
#include "steady_clock.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

SoakSample TakeSample(int frame, double wallSeconds) {
  const ProcessMemory memory = ReadMemoryCounters();
  SoakSample sample;
  sample.frame = frame;
  sample.wallSeconds = wallSeconds;
  sample.commitBytes = memory.pagefileBytes;
  sample.privateBytes = memory.privateBytes;
  sample.gdiObjects = GdiObjects();
  sample.userObjects = UserObjects();
  sample.liveTextures = LiveTextureObjects();
  return sample;
}

// "sim s" is the frame over the frame rate, so frame 5400 at 60 fps shows 90.0. The flush lets a
// long run be followed row by row even when the output is redirected.
void PrintRow(const SoakSample& sample, int fps, const char* note) {
  printf("%9d %9.1f %9.1f %11.0f %11.0f %6lu %6lu %9u  %s\n", sample.frame, double(sample.frame) / fps,
         sample.wallSeconds, sample.commitBytes / 1024.0, sample.privateBytes / 1024.0, sample.gdiObjects,
         sample.userObjects, sample.liveTextures, note);
  fflush(stdout);
}

// Pumps what the window was sent, as the player's message loop would between frames.
void PumpMessages() {
  // The null window takes messages for any window of this thread, and PeekMessageA returns at once
  // when none is left, so an idle queue does not hold up the frame.
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace

int RunSoak(const HostOptions& options) {
  const std::unique_ptr<Track> track = OpenCommandTrack(options.sound);
  if (!track) return EXIT_FAILED;
  const double seconds = options.seconds < 0 ? 3600.0 : options.seconds;
  // A part of a frame counts as a whole one: 0.51 s at 60 fps is 30.6, so 31 frames. The 1e-9
  // keeps a rounding error just above a whole number from adding a frame.
  const double frameCount = std::ceil(seconds * options.fps - 1e-9);
  // Written as a negated range so that NaN is refused too; the upper bound keeps the conversion to
  // int and the sums below in range.
  if (!(frameCount >= 1 && frameCount <= double(1 << 30))) {
    ReportProblem("a soak of " + std::to_string(seconds) + " s at " + std::to_string(options.fps) +
                  " fps is not between 1 and 2^30 frames");
    return EXIT_FAILED;
  }
  const int frames = int(frameCount);
  // By default about twelve samples: 216000 frames give one every 18000. The max guards the modulo
  // below against zero.
  const int every = options.sampleEvery > 0 ? options.sampleEvery : std::max(1, (frames + 11) / 12);
  // Tables, textures and the driver's caches settle in the first frames; growth is counted after.
  const int warmUp = std::min(frames, options.warmUpFrames >= 0 ? options.warmUpFrames
                                                                : std::min(frames / 10, 60 * options.fps));

  // Frame times, as in render: the hour is simulated, not waited for.
  Stage stage;
  if (!stage.Open(CommandStage(options, StageSurface::kHiddenWindow, StageClock::kFrameTime)))
    return ReportStageFailure(stage);
  HostedPlugin& plugin = stage.plugin();
  // Frame n shows the sound at n / fps, the track starting again whenever it ends.
  LoopedTrack source(*track, options.fps);

  printf("soak: %s, %d frames (%.1f s at %d fps) at %dx%d over %s (%.1f s, looped), a sample every %d frames, "
         "warm-up %d frames\n",
         plugin.name().c_str(), frames, double(frames) / options.fps, options.fps, options.width, options.height,
         options.sound.empty() ? "the demo track" : options.sound.c_str(), track->seconds(), every, warmUp);
  printf("%9s %9s %9s %11s %11s %6s %6s %9s\n", "frame", "sim s", "wall s", "commit KB", "private KB", "GDI", "USER",
         "textures");
  // Read before Start, so the wall time and the final fps include creating the plug-in.
  const double start = SteadySeconds();
  std::vector<SoakSample> samples;
  samples.push_back(TakeSample(0, 0.0));
  PrintRow(samples.back(), options.fps, "before create");
  if (!stage.Start()) return EXIT_PLUGIN_CRASHED;

  // A copy, since push_back may move the vector's elements. It stays the "before create" sample
  // when the warm-up is 0 frames, as it is by default for runs shorter than ten.
  SoakSample baseline = samples.front();
  for (int n = 0; n < frames; ++n) {
    PumpMessages();
    const FrameSound frameSound = source.Next(uint64_t(n));
    if (!source.failure().empty()) {
      ReportProblem(source.failure());
      return EXIT_FAILED;
    }
    if (!stage.Render(frameSound, uint64_t(n))) return EXIT_PLUGIN_CRASHED;
    // Presented as the player presents it: frames that are never swapped pile up in the driver.
    stage.Present();
    const int done = n + 1;
    // One sample even when several conditions hold. The last frame is sampled whatever the
    // interval, so samples.back() after the loop stands for the whole run.
    if (done == warmUp || done % every == 0 || done == frames) {
      samples.push_back(TakeSample(done, SteadySeconds() - start));
      if (done == warmUp) baseline = samples.back();
      PrintRow(samples.back(), options.fps, done == warmUp ? "end of warm-up" : "");
    }
  }
  const SoakSample last = samples.back();
  plugin.Destroy();
  // Kept out of samples: what remains after Destroy is printed but has no part in the verdict.
  const SoakSample after = TakeSample(frames, SteadySeconds() - start);
  PrintRow(after, options.fps, "after destroy");

  const SoakVerdict verdict = JudgeSoak(samples, baseline, warmUp, frames, options.toleranceKb);
  printf("soak: %s: from frame %d to %d commit charge %+.0f KB in the last quarter's lowest sample (tolerance %d KB; "
         "%+.0f KB at the last), textures %u -> %u, %s, %s; %u textures after destroy; %.1f s wall, %.1f fps\n",
         verdict.grew ? "GREW" : "flat", baseline.frame, last.frame, verdict.commitGrowthKb, options.toleranceKb,
         verdict.lastGrowthKb, baseline.liveTextures, last.liveTextures, verdict.gdi.c_str(), verdict.user.c_str(),
         after.liveTextures, last.wallSeconds, last.wallSeconds > 0 ? frames / last.wallSeconds : 0.0);
  fflush(stdout);
  return verdict.grew ? EXIT_SOAK_GREW : EXIT_OK;
}
