// The one judgement of whether memory, objects or textures grew after a warm-up: the soak's,
// the conformance check's and the tests'. A pure function of the samples, so that it can be
// tried on any series; the samples themselves are taken by TakeSoakSample.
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
  std::string grewBy;         // what grew, for a report: "commit charge +2048 KB past 1024 KB"; empty when flat
};

// Commit charge growth that still passes: what the allocator and the driver take by themselves
// over a run (soak's --tolerance, for a run that needs another).
const int kSoakToleranceKb = 1024;

// The process's figures after `frame` frames, with the live textures of the current context.
SoakSample TakeSoakSample(int frame, double wallSeconds);

// samples: from before create to the last frame, in order; baseline: the one at the end of the
// warm-up (or the first, without one); frames: the run's length.
SoakVerdict JudgeSoak(const std::vector<SoakSample>& samples, const SoakSample& baseline, int warmUp, int frames,
                      int toleranceKb);

#endif
