#include "soak_verdict.h"

#include "process_usage.h"

#include <algorithm>
#include <cstdio>

namespace {

void Grew(SoakVerdict& verdict, const std::string& what) {
  verdict.grew = true;
  verdict.grewBy += (verdict.grewBy.empty() ? "" : ", ") + what;
}

// Growth of a count the system may not keep: Wine answers 0 for GDI and USER objects.
std::string ObjectGrowth(const char* kind, unsigned long before, unsigned long after, int allowed,
                         SoakVerdict& verdict) {
  if (before == 0 && after == 0) return std::string(kind) + " objects not counted by this system";
  const std::string figures = std::string(kind) + " objects " + std::to_string(before) + " -> " + std::to_string(after);
  if (long(after) - long(before) > allowed) Grew(verdict, figures);
  return figures;
}

}  // namespace

SoakVerdict JudgeSoak(const std::vector<SoakSample>& samples, const SoakSample& baseline, int warmUp, int frames,
                      int toleranceKb) {
  SoakVerdict verdict;
  const SoakSample& last = samples.back();
  // Some samples catch about a megabyte more than the ones around them (Vortane under Wine and
  // llvmpipe), which a leak would not give back. So growth is the lowest sample of the last
  // quarter of the run against the baseline.
  size_t settledBytes = last.commitBytes;
  for (const SoakSample& sample : samples) {
    if (sample.frame > warmUp && sample.frame >= frames - frames / 4)
      settledBytes = std::min(settledBytes, sample.commitBytes);
  }
  verdict.commitGrowthKb = (double(settledBytes) - double(baseline.commitBytes)) / 1024.0;
  verdict.lastGrowthKb = (double(last.commitBytes) - double(baseline.commitBytes)) / 1024.0;
  if (verdict.commitGrowthKb > toleranceKb) {
    char figures[80];
    snprintf(figures, sizeof figures, "commit charge %+.0f KB past %d KB", verdict.commitGrowthKb, toleranceKb);
    Grew(verdict, figures);
  }
  if (last.liveTextures > baseline.liveTextures)
    Grew(verdict, "textures " + std::to_string(baseline.liveTextures) + " -> " + std::to_string(last.liveTextures));
  // A handful of objects comes and goes with the window system's own caches.
  verdict.gdi = ObjectGrowth("GDI", baseline.gdiObjects, last.gdiObjects, 2, verdict);
  verdict.user = ObjectGrowth("USER", baseline.userObjects, last.userObjects, 2, verdict);
  return verdict;
}

SoakSample TakeSoakSample(int frame, double wallSeconds) {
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
