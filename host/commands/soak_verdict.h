// The soak's judgement of its samples: whether memory, objects or textures grew after the
// warm-up. A pure function of the samples, so that it can be tried on any series.
#ifndef QV_HOST_COMMANDS_SOAK_VERDICT_H
#define QV_HOST_COMMANDS_SOAK_VERDICT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SoakSample {
  int frame = 0;
  double wallSeconds = 0;
  size_t commitBytes = 0;   // PagefileUsage: the commit charge, filled by Windows and Wine alike
  size_t privateBytes = 0;  // PrivateUsage: the same figure on Windows, 0 under Wine
  unsigned long gdiObjects = 0;
  unsigned long userObjects = 0;
  unsigned liveTextures = 0;
};

struct SoakVerdict {
  bool grew = false;
  double commitGrowthKb = 0;  // the last quarter's lowest sample against the baseline
  double lastGrowthKb = 0;    // the last sample against the baseline
  std::string gdi, user;      // "GDI objects 12 -> 12", or that the system counts none
};

// samples: from before create to the last frame, in order; baseline: the one at the end of the
// warm-up (or the first, without one); frames: the run's length.
SoakVerdict JudgeSoak(const std::vector<SoakSample>& samples, const SoakSample& baseline, int warmUp, int frames,
                      int toleranceKb);

#endif
