// qvhost render on the host's clock: the same sound, size and options give the same frames,
// byte for byte, however long each frame took to draw.
#include "byte_difference.h"
#include "files.h"
#include "qvhost_run.h"
#include "scratch_folder.h"
#include "test_host.h"
#include "wav_export.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

std::string ReadFileBytes(const std::string& path) {
  std::string bytes;
  ReadWholeFile(path, bytes);
  return bytes;
}

std::string FrameName(int n) {
  char name[32];
  snprintf(name, sizeof name, "frame_%06d.png", n);
  return name;
}

// A quarter of a second that moves both scenes: a tone under a rising sweep.
std::string WriteShortSound(const ScratchFolder& folder) {
  Sound sound;
  sound.sampleRate = 44100;
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < sound.sampleRate / 4; ++i) {
    const double t = double(i) / sound.sampleRate;
    sound.left.push_back(float(0.5 * std::sin(2 * pi * 330 * t) + 0.4 * std::sin(2 * pi * (200 * t + 2000 * t * t))));
    sound.right.push_back(float(0.7 * std::sin(2 * pi * 550 * t)));
  }
  const std::string path = folder.path() + "short.wav";
  std::string error;
  EXPECT_TRUE(WriteWav16(path, sound, error)) << error;
  return path;
}

const int kFrames = 8;  // a quarter of a second at 30 fps

// Renders into a new subfolder and returns the bytes of every frame; empty when it failed.
std::vector<std::string> Render(const ScratchFolder& scratch, const std::string& dll, const std::string& sound,
                                const std::string& name, const std::vector<std::string>& extra, int first = 0) {
  const std::string out = scratch.Sub(name);
  // Without its last backslash: before a quote it would escape the quote.
  const std::string folder = out.substr(0, out.size() - 1);
  std::vector<std::string> arguments = {"render", BuiltFile(dll), sound, "--png", folder, "--fps", "30",
                                        "--size", "160x120", "--no-progress"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  const QvhostRun run = RunQvhost(arguments);
  std::vector<std::string> frames;
  EXPECT_EQ(run.exitCode, 0u) << "expected qvhost to end with 0, got " << run.exitCode << " (" << name << "): "
                              << run.errors;
  if (run.exitCode != 0) return frames;
  for (int n = first; n < kFrames; ++n) {
    frames.push_back(ReadFileBytes(out + FrameName(n)));
    EXPECT_FALSE(frames.back().empty()) << "no " << FrameName(n) << " in " << out;
  }
  return frames;
}

// The first frame whose bytes differ, with a hex dump around the first difference; empty when
// all are the same.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b, int first = 0) {
  if (a.size() != b.size()) return "expected " + std::to_string(a.size()) + " frames, got " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    // Compressed frames differ everywhere after the first change: a few lines of it are enough.
    return FrameName(first + int(i)) + " differs: " + DumpFirstDifference(a[i], b[i], 48);
  }
  return "";
}

struct PluginCase {
  const char* dll;
  bool readsTheClock;  // Sallowmere turns by the sound alone
};

class RendersOnTheHostClock : public ::testing::TestWithParam<PluginCase> {};

TEST_P(RendersOnTheHostClock, AreTheSameEveryTimeAndFollowTheClockStart) {
  const PluginCase& plugin = GetParam();
  ScratchFolder scratch;
  const std::string sound = WriteShortSound(scratch);
  const std::vector<std::string> first = Render(scratch, plugin.dll, sound, "first", {});
  // Some real time between the two, as a slower or faster machine would take.
  Sleep(150);
  const std::vector<std::string> second = Render(scratch, plugin.dll, sound, "second", {});
  EXPECT_EQ(FirstDifference(first, second), "");

  // The default start, given explicitly, is the same clock; another start moves the tubes.
  const std::vector<std::string> sameStart = Render(scratch, plugin.dll, sound, "same", {"--clock-start", "600000"});
  EXPECT_EQ(FirstDifference(first, sameStart), "");
  const std::vector<std::string> later = Render(scratch, plugin.dll, sound, "later", {"--clock-start", "601234"});
  if (plugin.readsTheClock) {
    EXPECT_NE(FirstDifference(first, later), "") << "expected the frames to change with the clock start";
  } else {
    EXPECT_EQ(FirstDifference(first, later), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, RendersOnTheHostClock,
                         ::testing::Values(PluginCase{kVortaneDll, true}, PluginCase{kSallowmereDll, false}),
                         [](const ::testing::TestParamInfo<PluginCase>& info) {
                           const std::string dll = info.param.dll;
                           return dll.substr(0, dll.find('.'));
                         });

// Frame n is drawn at the start plus n / fps wherever the render begins. Vortane keeps no state
// between frames, so the frames of a part are those of the whole; Sallowmere's row turns from
// frame to frame, so its part matches only when the frames before it are sent first (--pre-roll).
TEST(RendersOnTheHostClock, APartOfATrackGivesTheFramesOfTheWhole) {
  ScratchFolder scratch;
  const std::string sound = WriteShortSound(scratch);
  const int from = 5;
  const struct {
    const char* dll;
    std::vector<std::string> options;
    bool matches;
  } cases[] = {
      {kVortaneDll, {}, true},
      {kSallowmereDll, {"--pre-roll"}, true},
      {kSallowmereDll, {}, false},  // the row starts unturned: the part must differ, or the case above shows nothing
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.dll) + (c.options.empty() ? "" : " " + c.options[0]));
    const std::vector<std::string> whole = Render(scratch, c.dll, sound, "whole" + std::to_string(i), {});
    std::vector<std::string> options = {"--frames", std::to_string(from) + "-"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const std::vector<std::string> part = Render(scratch, c.dll, sound, "part" + std::to_string(i), options, from);
    ASSERT_EQ(whole.size(), size_t(kFrames));
    const std::vector<std::string> wholeFromThere(whole.begin() + from, whole.end());
    if (c.matches) {
      EXPECT_EQ(FirstDifference(wholeFromThere, part, from), "");
    } else {
      EXPECT_NE(FirstDifference(wholeFromThere, part, from), "") << "expected the part to differ without a pre-roll";
    }
  }
}

}  // namespace
