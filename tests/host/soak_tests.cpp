// qvhost soak as a user runs it: a short soak of each plug-in must come out flat, with the
// plug-in's textures counted while it runs and gone after destroy; a plug-in that keeps memory
// on every frame must be caught.
#include "qvhost_run.h"
#include "soak_verdict.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const unsigned long kSoakTimeoutMs = 500000;  // llvmpipe shares the machine with the other tests

struct SoakRow {
  int frame = -1;
  double commitKb = -1;
  long gdi = -1, user = -1, textures = -1;
  std::string note;
};

// The table's rows: lines that start with a frame number.
std::vector<SoakRow> TableRows(const std::string& output) {
  std::vector<SoakRow> rows;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    SoakRow row;
    double simulated = 0, wall = 0, privateKb = 0;
    int consumed = 0;
    if (sscanf(line.c_str(), "%d %lf %lf %lf %lf %ld %ld %ld %n", &row.frame, &simulated, &wall, &row.commitKb,
               &privateKb, &row.gdi, &row.user, &row.textures, &consumed) < 8)
      continue;
    row.note = line.substr(size_t(consumed));
    if (!row.note.empty() && row.note.back() == '\r') row.note.pop_back();
    rows.push_back(row);
  }
  return rows;
}

std::string VerdictLine(const std::string& output) {
  const size_t at = output.rfind("soak: ");
  if (at == std::string::npos) return "";
  return output.substr(at, output.find('\n', at) - at);
}

struct PluginSoak {
  const char* dll;
  long textures;  // what the plug-in loads from our texture files
};

void PrintTo(const PluginSoak& soak, std::ostream* out) { *out << soak.dll; }

std::string SoakName(const ::testing::TestParamInfo<PluginSoak>& info) {
  const std::string dll = info.param.dll;
  return dll.substr(0, dll.find('.'));
}

class ShortSoak : public ::testing::TestWithParam<PluginSoak> {};

TEST_P(ShortSoak, ComesOutFlatWithTheTexturesCountedAndReleased) {
  const PluginSoak& soak = GetParam();
  SCOPED_TRACE(soak.dll);
  // 3000 frames at 60 fps; the scenes' cost is in their geometry, so a small window loses nothing.
  const QvhostRun run = RunQvhost({"soak", BuiltFile(soak.dll), "--seconds", "50", "--size", "160x120", "--every",
                                   "500", "--warm-up", "300"},
                                  kSoakTimeoutMs);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0u) << "expected exit 0, got " << run.exitCode << "\n" << run.output << run.errors;
  const std::string verdict = VerdictLine(run.output);
  EXPECT_EQ(verdict.find("soak: flat: from frame 300 to 3000 "), 0u) << "expected a flat verdict, got " << verdict;

  const std::vector<SoakRow> rows = TableRows(run.output);
  // Before create, the warm-up, every 500 frames to 3000, after destroy.
  const int expectedFrames[] = {0, 300, 500, 1000, 1500, 2000, 2500, 3000, 3000};
  ASSERT_EQ(rows.size(), sizeof expectedFrames / sizeof expectedFrames[0]) << run.output;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].frame, expectedFrames[i]) << "expected frame " << expectedFrames[i] << ", got " << rows[i].frame;
    EXPECT_GT(rows[i].commitKb, 0.0) << "expected a commit charge, got " << rows[i].commitKb;
    const long expectedTextures = i == 0 || i + 1 == rows.size() ? 0 : soak.textures;
    EXPECT_EQ(rows[i].textures, expectedTextures) << "expected " << expectedTextures << " live textures, got "
                                                  << rows[i].textures;
  }
  EXPECT_EQ(rows[1].note, "end of warm-up");
  EXPECT_EQ(rows.back().note, "after destroy");
}

const PluginSoak kPluginSoaks[] = {
    {"Gauge_Vortane.dll", 2},
    {"QVP_Sallowmere.dll", 1},
};
INSTANTIATE_TEST_SUITE_P(EachPlugin, ShortSoak, ::testing::ValuesIn(kPluginSoaks), SoakName);

TEST(SoakVerdict, APluginThatKeepsMemoryEveryFrameGrows) {
  // faulty_leaks keeps 64 KiB (one page of it touched) on every render.
  const QvhostRun run = RunQvhost({"soak", BuiltFile("faulty_leaks.dll"), "--seconds", "50", "--size", "64x48"},
                                  kSoakTimeoutMs);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 4u) << "expected exit 4, got " << run.exitCode << "\n" << run.output << run.errors;
  const std::string verdict = VerdictLine(run.output);
  EXPECT_EQ(verdict.find("soak: GREW: "), 0u) << "expected a verdict of growth, got " << verdict;
}

TEST(SoakVerdict, ALengthOrSampleRateItCannotRunIsRefused) {
  struct {
    std::vector<std::string> arguments;
    unsigned long exitCode;
    const char* says;
  } cases[] = {
      {{"--every", "0"}, 2, "--every '0' is not a whole number from 1"},
      {{"--seconds", "1e12"}, 2, "duration '1e12' is not a number of seconds from 0 to 604800"},
      {{"--seconds", "nan"}, 2, "duration 'nan' is not a number of seconds from 0 to 604800"},
      {{"--seconds", "0"}, 1, "is not between 1 and 2^30 frames"},
      {{"--tolerance", "-1"}, 2, "--tolerance '-1' is not a whole number from 0"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> arguments = {"soak", BuiltFile("QVP_Sallowmere.dll"), "--size", "16x16"};
    arguments.insert(arguments.end(), cases[i].arguments.begin(), cases[i].arguments.end());
    const QvhostRun run = RunQvhost(arguments);
    EXPECT_EQ(run.exitCode, cases[i].exitCode) << "expected exit " << cases[i].exitCode << ", got " << run.exitCode;
    EXPECT_NE(run.errors.find(cases[i].says), std::string::npos) << "expected '" << cases[i].says << "' in "
                                                                 << run.errors;
    EXPECT_EQ(run.output.find("soak: "), std::string::npos) << "expected no soak, got " << run.output;
  }
}

// The verdict on series of samples made to show each way a run can grow, or seem to.
TEST(SoakJudgement, GrowthIsTheLastQuartersLowestSampleAndAnyTextureOrObjectMore) {
  const size_t kMiB = 1024 * 1024;
  // frame, commit MiB, GDI objects, live textures; 1000 frames, a warm-up of 100.
  struct Point {
    int frame;
    double commitMiB;
    unsigned long gdi;
    unsigned textures;
  };
  // The growth is the lowest sample from frame 750 on (the last quarter) less the one at frame
  // 100 (the warm-up's end); the last growth is the sample at 1000 less that one, in KB.
  const struct {
    const char* what;
    std::vector<Point> series;
    bool grew;
    double growthKb, lastGrowthKb;
  } cases[] = {
      {"flat", {{0, 40, 10, 0}, {100, 41, 12, 2}, {500, 41, 12, 2}, {800, 41, 12, 2}, {1000, 41, 12, 2}}, false, 0, 0},
      {"a megabyte held in one late sample and given back",
       {{0, 40, 10, 0}, {100, 41, 12, 2}, {800, 41, 12, 2}, {900, 42.5, 12, 2}, {1000, 41, 12, 2}}, false, 0, 0},
      {"a spike at the last sample alone",
       {{0, 40, 10, 0}, {100, 41, 12, 2}, {800, 41, 12, 2}, {900, 41, 12, 2}, {1000, 43.5, 12, 2}}, false, 0, 2560},
      {"a leak: every late sample higher",
       {{0, 40, 10, 0}, {100, 41, 12, 2}, {500, 42, 12, 2}, {800, 43, 12, 2}, {1000, 44, 12, 2}}, true, 2048, 3072},
      {"growth before the warm-up's end does not count",
       {{0, 30, 10, 0}, {100, 41, 12, 2}, {800, 41, 12, 2}, {1000, 41, 12, 2}}, false, 0, 0},
      {"one texture more at the end", {{0, 40, 10, 0}, {100, 41, 12, 2}, {800, 41, 12, 2}, {1000, 41, 12, 3}}, true, 0, 0},
      {"GDI objects: two more pass", {{0, 40, 10, 0}, {100, 41, 12, 2}, {1000, 41, 14, 2}}, false, 0, 0},
      {"GDI objects: three more grew", {{0, 40, 10, 0}, {100, 41, 12, 2}, {1000, 41, 15, 2}}, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SoakSample> samples;
    for (const Point& p : c.series) {
      SoakSample sample;
      sample.frame = p.frame;
      sample.commitBytes = size_t(p.commitMiB * kMiB);
      sample.gdiObjects = p.gdi;
      sample.liveTextures = p.textures;
      samples.push_back(sample);
    }
    const SoakVerdict verdict = JudgeSoak(samples, samples[1], 100, 1000, 1024);
    EXPECT_EQ(verdict.grew, c.grew) << "commit growth " << verdict.commitGrowthKb << " KB, " << verdict.gdi;
    EXPECT_NEAR(verdict.commitGrowthKb, c.growthKb, 0.01);
    EXPECT_NEAR(verdict.lastGrowthKb, c.lastGrowthKb, 0.01);
  }
  // A system that counts no objects says so instead of calling them flat.
  std::vector<SoakSample> uncounted(2);
  uncounted[1].frame = 10;
  EXPECT_EQ(JudgeSoak(uncounted, uncounted[0], 0, 10, 1024).user, "USER objects not counted by this system");
}

}  // namespace
