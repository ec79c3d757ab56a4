// qvhost render --check: the plan of a good render, printed without sending the plug-in a
// message or writing a file, and for each bad input the very line a real render gives.
#include "files.h"
#include "qvhost_run.h"
#include "scratch_folder.h"
#include "test_host.h"
#include "wav_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

const char kProbeDll[] = "probe_plugin.dll";

// A mono 16-bit WAV of this many samples (of a quiet square wave), as its bytes.
Bytes MonoWav(uint32_t rate, uint32_t samples) {
  Bytes data;
  for (uint32_t i = 0; i < samples; ++i) AppendLittle(data, (i / 50) % 2 ? 3000u : uint32_t(-3000) & 0xffff, 2);
  return Riff({{"fmt ", FormatBody(1, 1, rate, 16)}, {"data", data}});
}

// What the plan line says, from its definition: every frame that starts inside the track.
std::string ExpectedPlan(int fps, int first, int last, const std::string& size, uint32_t samples, uint32_t rate) {
  const int frames = int(std::ceil(double(samples) * fps / rate));
  char line[200];
  snprintf(line, sizeof line, "plan: frames=%d first=%d last=%d fps=%d size=%s seconds=%.6f rate=%u\n", frames, first,
           last < 0 ? frames - 1 : last, fps, size.c_str(), double(samples) / rate, rate);
  return line;
}

TEST(RenderCheck, PrintsThePlanAndSendsThePluginNoMessage) {
  ScratchFolder folder;
  const uint32_t rate = 22050, samples = 11025;  // half a second
  const std::string wav = WriteBytes(folder / "half.wav", MonoWav(rate, samples));
  const std::vector<std::string> before = folder.Files();
  const struct {
    std::vector<std::string> options;
    int fps, first, last;
    const char* size;
  } cases[] = {
      // The probe logs every message from create on (3), or crashes at create (2).
      {{"--background", "ff000003"}, 60, 0, -1, "1280x720"},
      {{"--background", "ff000002", "--fps", "7", "--size", "33x19"}, 7, 0, -1, "33x19"},
      {{"--fps", "10", "--frames", "2-", "--raw", folder / "never.rgba"}, 10, 2, -1, "1280x720"},
      {{"--fps", "10", "--frames", "1-3", "--png", folder / "never", "--size", "48x24"}, 10, 1, 3, "48x24"},
      {{"--fps", "30", "--frames", "14-14", "--yuv", "-"}, 30, 14, 14, "1280x720"},
      // One hex digit is a colour too, and case does not matter.
      {{"--background", "3", "--draw-only"}, 60, 0, -1, "1280x720"},
      {{"--background", "FF00000A", "--png", folder / "not-made"}, 60, 0, -1, "1280x720"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const QvhostRun run = RunQvhost(Joined({"render", BuiltFile(kProbeDll), wav, "--check"}, cases[i].options));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    EXPECT_EQ(run.output, ExpectedPlan(cases[i].fps, cases[i].first, cases[i].last, cases[i].size, samples, rate));
    EXPECT_EQ(folder.Files(), before) << "the check wrote a file";
  }
}

TEST(RenderCheck, RefusesEachBadInputWithTheLineARenderGives) {
  ScratchFolder folder;
  const uint32_t rate = 22050;
  const std::string wav = WriteBytes(folder / "ok.wav", MonoWav(rate, 11025));
  Bytes whole = MonoWav(rate, 44100);
  whole.resize(whole.size() / 3);
  const std::string truncated = WriteBytes(folder / "truncated.wav", whole);
  Bytes tiny;
  AppendLittle(tiny, 0, 4);
  const std::string lying =
      WriteBytes(folder / "lying.wav", Riff({{"fmt ", FormatBody(1, 1, rate, 16)}, {"data", tiny, int64_t(0xFFFFFFF0u)}}));
  const std::string text = WriteBytes(folder / "notes.dll", Bytes{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
  const std::string vortane = BuiltFile(kVortaneDll);
  const std::vector<std::string> before = folder.Files();
  const struct {
    std::vector<std::string> arguments;  // after "render"
    unsigned long exitCode;
    const char* says;
    bool planned;  // refused only after the plan line, which is printed as soon as it is known
  } cases[] = {
      {{vortane, truncated}, 1, "claims 88200 bytes but only", false},
      {{vortane, lying}, 1, "claims 4294967280 bytes but only 4 follow", false},
      {{vortane, wav, "--size", "100000x64"}, 1, "past this OpenGL's largest framebuffer side", true},
      // The probe imports no clock: a render says so before it fails, a check says nothing of it.
      {{BuiltFile(kProbeDll), wav, "--size", "64x100000"}, 1, "past this OpenGL's largest framebuffer side", true},
      // Within the largest side, but more than this GL can make a framebuffer of: 16384 x 16384
      // pixels of 4 bytes of colour and 4 of depth and stencil.
      {{vortane, wav, "--size", "16384x16384"}, 1,
       "size 16384x16384 is more than this OpenGL could make a framebuffer of (2048 MiB", true},
      {{vortane, wav, "--fps", "10", "--frames", "4-5"}, 1, "frame range 4-5 lies past the track's 5 frames (0-4)",
       false},
      {{vortane, wav, "--fps", "0"}, 2, "frame rate '0' is not a whole number", false},
      {{vortane, wav, "--background", "ff00zz00"}, 2, "background 'ff00zz00' is not a hexadecimal AARRGGBB colour",
       false},
      {{folder / "absent.dll", wav}, 1, "there is no such file", true},
      {{text, wav}, 1, "is not a Windows DLL", true},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].says);
    const QvhostRun check = RunQvhost(Joined(Joined({"render"}, cases[i].arguments), {"--check"}));
    ASSERT_TRUE(check.started);
    EXPECT_EQ(check.exitCode, cases[i].exitCode) << check.errors;
    if (cases[i].planned) {
      EXPECT_EQ(OutputLines(check.output).size(), 1u) << check.output;
      EXPECT_EQ(check.output.compare(0, 6, "plan: "), 0) << check.output;
    } else {
      EXPECT_EQ(check.output, "");
    }
    const std::vector<std::string> lines = OutputLines(check.errors);
    ASSERT_EQ(lines.size(), 1u) << check.errors;
    EXPECT_EQ(lines[0].compare(0, 8, "qvhost: "), 0) << lines[0];
    EXPECT_NE(lines[0].find(cases[i].says), std::string::npos) << lines[0];
    EXPECT_EQ(folder.Files(), before) << "the check wrote a file";

    // A render may say more before it fails (the textures it found), but it fails the same way.
    const QvhostRun render =
        RunQvhost(Joined(Joined({"render"}, cases[i].arguments), {"--raw", folder / "out.rgba", "--no-progress"}));
    EXPECT_EQ(render.exitCode, check.exitCode) << render.errors;
    const std::vector<std::string> said = OutputLines(render.errors);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), lines[0]);
    EXPECT_EQ(folder.Files(), before) << "the failed render left a file";
  }
}

// A background of fewer than eight digits is the colour of its value, in either case: the
// frames of equal colours are equal, and a different colour gives a different frame.
TEST(RenderCheck, ABackgroundIsTheColourOfItsHexDigits) {
  ScratchFolder folder;
  const std::string wav = WriteBytes(folder / "ok.wav", MonoWav(22050, 11025));
  const char* const backgrounds[] = {"00000fff", "fff", "FfF", "ff000000"};
  std::vector<std::string> frames;
  for (const char* background : backgrounds) {
    SCOPED_TRACE(background);
    const std::string raw = folder / (std::string("bg-") + background + ".rgba");
    const QvhostRun run = RunQvhost({"render", BuiltFile(kSallowmereDll), wav, "--raw", raw, "--size", "32x24",
                                     "--frames", "0-0", "--background", background, "--no-progress"});
    ASSERT_EQ(run.exitCode, 0u) << run.errors;
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(raw, bytes));
    ASSERT_EQ(bytes.size(), 32u * 24 * 4);
    frames.push_back(bytes);
  }
  EXPECT_EQ(frames[1], frames[0]);
  EXPECT_EQ(frames[2], frames[0]);
  EXPECT_NE(frames[3], frames[0]) << "another background drew the same frame: the test shows nothing";
}

}  // namespace
