#include "soak_verdict.h"

#include <algorithm>

namespace {

// Growth of a count the system may not keep: Wine answers 0 for GDI and USER objects.
std::string ObjectGrowth(const char* kind, unsigned long before, unsigned long after, int allowed, bool& grew) {
  if (before == 0 && after == 0) return std::string(kind) + " objects not counted by this system";
  const long change = long(after) - long(before);
  if (change > allowed) grew = true;
  return std::string(kind) + " objects " + std::to_string(before) + " -> " + std::to_string(after);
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
  if (verdict.commitGrowthKb > toleranceKb) verdict.grew = true;
  if (last.liveTextures > baseline.liveTextures) verdict.grew = true;
  // A handful of objects comes and goes with the window system's own caches.
  verdict.gdi = ObjectGrowth("GDI", baseline.gdiObjects, last.gdiObjects, 2, verdict.grew);
  verdict.user = ObjectGrowth("USER", baseline.userObjects, last.userObjects, 2, verdict.grew);
  return verdict;
}
