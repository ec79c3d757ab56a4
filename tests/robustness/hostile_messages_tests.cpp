// Seeded random runs of messages in orders no sane player sends: renders before create, destroy
// twice, create after destroy, sizes of nothing and of more than the screen, sound blocks that
// are missing or full of extreme values. The player trusts a plug-in with its process, so after
// every message there must be no crash, the answer the code calls for, and no GL error left
// behind; over the whole run memory, GDI objects and texture names must stay flat.
#include "process_usage.h"
#include "soak_verdict.h"
#include "test_host.h"
#include "texture_folder.h"

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

namespace {

struct HostileRun {
  const char* dll;
  bool acceptsCodes5And6;
  bool nullSpectrumAllowed;  // the scene tolerates a render with no spectrum block
  bool nullSamplesAllowed;   // the scene tolerates a render with no sample block
  uint32_t seed;
};

void PrintTo(const HostileRun& run, std::ostream* out) { *out << run.dll << " seed " << run.seed; }

const int kMessages = 100000;
const int kWarmUp = 2000;  // tables, textures and driver caches settle in before the baseline

bool LayOutTextures(const TextureFolder& folder) {
  const auto stripes = [](int x, int y) { return ((x / 8 + y / 8) % 2) ? 0xFFFFFFFFu : 0xFF2040C0u; };
  return WriteBmp(folder.TexturePath("Vortane.jpg"), 64, 64, stripes) &&
         WriteBmp(folder.TexturePath("Flare0.jpg"), 32, 32, stripes) &&
         WriteBmp(folder.TexturePath("beam.jpg"), 64, 32, stripes);
}

class HostileOrders : public ::testing::TestWithParam<HostileRun> {};

// One seed per plug-in in every run; QV_LONG_TESTS=1 adds more (each run takes minutes).
const HostileRun kRuns[] = {
    {kVortaneDll, true, true, false, 20261222},
    {kSallowmereDll, false, false, true, 20261222},
};
const HostileRun kLongRuns[] = {
    {kVortaneDll, true, true, false, 1},     {kVortaneDll, true, true, false, 7},
    {kSallowmereDll, false, false, true, 1}, {kSallowmereDll, false, false, true, 7},
};

std::string RunName(const ::testing::TestParamInfo<HostileRun>& info) {
  std::string dll = info.param.dll;
  return dll.substr(0, dll.size() - 4) + "_seed" + std::to_string(info.param.seed);
}

INSTANTIATE_TEST_SUITE_P(Runs, HostileOrders, ::testing::ValuesIn(kRuns), RunName);
INSTANTIATE_TEST_SUITE_P(LongRuns, HostileOrders,
                         std::getenv("QV_LONG_TESTS") ? ::testing::ValuesIn(kLongRuns)
                                                      : ::testing::ValuesIn(kLongRuns, kLongRuns),
                         RunName);

TEST_P(HostileOrders, EveryMessageGetsTheAnswerOfItsCodeAndLeavesNothingBehind) {
  const HostileRun run = GetParam();
  TextureFolder folder;
  ASSERT_TRUE(LayOutTextures(folder));
  TestHost host(run.dll, 160, 120);
  ASSERT_TRUE(host.Ready());
  std::mt19937 random(run.seed);
  const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  const float extremes[] = {0.0f, -0.0f, 1e-30f, -1.0f, 1e30f, -1e30f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
  PluginRecord& r = host.record();
  // Judged as a soak is: samples every thousand messages after the warm-up, and one after the
  // last destroy, each with the window at the test's size: the driver's buffers follow the
  // window's size, up to 64 MB at 4000x4000, and would swamp what the plug-in keeps.
  std::vector<SoakSample> samples;
  SoakSample baseline;
  const auto sample = [&](int i) {
    host.window().SetClientSize(160, 120);
    return TakeSoakSample(i, 0);
  };
  int counts[9] = {};
  for (int i = 0; i < kMessages; ++i) {
    if (i == kWarmUp) samples.push_back(baseline = sample(i));
    if (i > kWarmUp && i % 1000 == 0) samples.push_back(sample(i));
    // The sound and the window change between messages, as they would under a careless host.
    if (chance(10)) r.leftLevel = static_cast<uint16_t>(random()), r.rightLevel = static_cast<uint16_t>(random());
    if (chance(5)) {
      const float value = chance(50) ? extremes[random() % (sizeof extremes / sizeof extremes[0])]
                                     : static_cast<float>(random() % 100000) / 1000.0f;
      for (float& v : host.spectrum) v = chance(20) ? value : static_cast<float>(random() % 1000) / 1000.0f;
    }
    if (chance(5)) {
      for (int16_t& s : host.samples) s = static_cast<int16_t>(random());
    }
    r.spectrum = run.nullSpectrumAllowed && chance(5) ? nullptr : host.spectrum.data();
    r.samples = run.nullSamplesAllowed && chance(5) ? nullptr : host.samples.data();
    if (chance(2)) {
      const int sizes[] = {0, 1, 7, 160, 640, 4000};
      host.window().SetClientSize(sizes[random() % 6], sizes[random() % 6]);
    }
    if (chance(3)) r.backColour = random();

    uint32_t code;
    const int pick = static_cast<int>(random() % 100);
    // Renders are a quarter: each costs a frame of drawing, and the rest is where the odd
    // orders come from.
    if (pick < 25) code = PLUGIN_RENDER;
    else if (pick < 35) code = PLUGIN_INFO;
    else if (pick < 43) code = PLUGIN_CREATE;
    else if (pick < 55) code = PLUGIN_SIZE;
    else if (pick < 63) code = PLUGIN_DESTROY;
    else if (pick < 71) code = PLUGIN_MESSAGE_5 + random() % 2;
    else if (pick < 85) code = chance(50) ? 0 : 8;
    else code = random();
    ++counts[code <= 7 ? code : 8];

    const bool known = (code >= 1 && code <= 7) && (run.acceptsCodes5And6 || (code != 5 && code != 6));
    const int32_t result = host.Send(code);
    ASSERT_EQ(result, known ? 0 : -1) << "message " << i << ", code " << code;
    // A player presents every frame; unpresented frames pile up in Mesa's queue under Wine.
    if (code == PLUGIN_RENDER) SwapBuffers(host.window().dc());
    const GLenum error = glGetError();
    ASSERT_EQ(error, static_cast<GLenum>(GL_NO_ERROR)) << "message " << i << ", code " << code << " left GL error 0x"
                                                        << std::hex << error;
  }
  host.Send(PLUGIN_DESTROY);
  samples.push_back(sample(kMessages));
  const GLuint liveTextures = samples.back().liveTextures;
  // A leak of even one small block per message, 32 bytes with the heap's header, adds 3 MB over
  // the 98,000 messages, 2.3 MB of it by the last quarter's lowest sample. The soak's tolerance
  // is too close to what the driver itself moves by here (up to 1.2 MB, with the window's sizes
  // changing under it): 2 MiB lies below what such a leak shows and above the driver's own.
  const int kToleranceKb = 2048;
  const SoakVerdict verdict = JudgeSoak(samples, baseline, kWarmUp, kMessages, kToleranceKb);
  std::printf("%s seed %u: %d messages (render %d, info %d, create %d, size %d, 5/6 %d, destroy %d, other %d); "
              "commit charge %+.0f KB after warm-up, %s, %s, texture objects alive after the last destroy %u\n",
              run.dll, run.seed, kMessages, counts[1], counts[2], counts[3], counts[4], counts[5] + counts[6],
              counts[7], counts[0] + counts[8], verdict.commitGrowthKb, verdict.gdi.c_str(), verdict.user.c_str(),
              liveTextures);
  EXPECT_FALSE(verdict.grew) << verdict.grewBy;
  EXPECT_EQ(liveTextures, 0u) << "textures outlived the last destroy";
}

// --- Long runs of ordinary frames ------------------------------------------------------------

struct LongRun {
  const char* dll;
  // The record's sound for every frame: each plug-in fed so that it draws all it can.
  void (*feed)(TestHost& host);
};

void AllTubesOfVortane(TestHost& host) {
  // A magnitude m reads as (m^2 / 2)^2 in the spectrum: from 0.5 to 0.9 along the row.
  for (size_t k = 0; k < host.spectrum.size(); ++k) {
    const float m = 0.5f + float(k % 5) * 0.1f;
    host.spectrum[k] = (m * m / 2) * (m * m / 2);
  }
  host.record().leftLevel = 2000;
}

void AllTubesOfSallowmere(TestHost& host) {
  // Every tube drawn, so that every frame makes and releases its quadrics.
  for (size_t i = 0; i + 1 < host.samples.size(); i += 2) {
    host.samples[i] = static_cast<int16_t>(i / 2 * 97 % 30000 + 2000);
    host.samples[i + 1] = 0;
  }
  host.record().leftLevel = 40000;
}

void PrintTo(const LongRun& run, std::ostream* out) { *out << run.dll; }

const LongRun kFrameRuns[] = {{kVortaneDll, AllTubesOfVortane}, {kSallowmereDll, AllTubesOfSallowmere}};

class ThousandsOfFrames : public ::testing::TestWithParam<LongRun> {};

INSTANTIATE_TEST_SUITE_P(EachPlugin, ThousandsOfFrames, ::testing::ValuesIn(kFrameRuns),
                         [](const ::testing::TestParamInfo<LongRun>& info) {
                           const std::string dll = info.param.dll;
                           return dll.substr(0, dll.size() - 4);
                         });

// What a frame keeps (a quadric, a 129-float table, a 1 KiB magnitudes table) adds up over
// these frames to more than the soak's tolerance even in the last quarter's lowest sample.
TEST_P(ThousandsOfFrames, LeaveNoGlErrorAndDoNotGrowTheProcess) {
  TextureFolder folder;
  ASSERT_TRUE(LayOutTextures(folder));
  TestHost host(GetParam().dll);
  ASSERT_TRUE(host.Ready());
  ASSERT_TRUE(host.Start());
  GetParam().feed(host);
  // Each frame is shown as the player shows it: frames only flushed, never swapped, make
  // llvmpipe's own memory grow under Wine, which would hide the plug-in's.
  const HDC dc = host.window().dc();
  const int warmUp = 200, frames = 3700;
  std::vector<SoakSample> samples;
  SoakSample baseline;
  for (int n = 1; n <= frames; ++n) {
    ASSERT_EQ(host.Send(PLUGIN_RENDER), 0) << "frame " << n;
    SwapBuffers(dc);
    if (n == warmUp) samples.push_back(baseline = TakeSoakSample(n, 0));
    if (n > warmUp && n % 100 == 0) samples.push_back(TakeSoakSample(n, 0));
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  ASSERT_NE(baseline.commitBytes, 0u);
  const SoakVerdict verdict = JudgeSoak(samples, baseline, warmUp, frames, kSoakToleranceKb);
  std::printf("%s: commit charge %+.0f KB over %d frames after the warm-up (%+.0f KB at the last), textures %u -> %u\n",
              GetParam().dll, verdict.commitGrowthKb, frames - warmUp, verdict.lastGrowthKb, baseline.liveTextures,
              samples.back().liveTextures);
  EXPECT_FALSE(verdict.grew) << verdict.grewBy;
}

}  // namespace
