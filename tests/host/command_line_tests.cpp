// qvhost's command line as a user types it: every command refuses an option that is not its own
// and a value outside its stated form, in one line and with exit 2, before it reads a file;
// play --check judges play as render --check judges render; render --check proves its output.
#include "qvhost_run.h"
#include "scratch_folder.h"
#include "test_host.h"
#include "wav_bytes.h"

#include <gtest/gtest.h>


#include <cstdio>

namespace {

const char kProbeDll[] = "probe_plugin.dll";

// A mono 16-bit WAV of silence, this many samples long, written into the folder.
std::string WriteSilence(const ScratchFolder& folder, const std::string& name, uint32_t rate, uint32_t samples) {
  Bytes data(size_t(samples) * 2, 0);
  return WriteBytes(folder / name, Riff({{"fmt ", FormatBody(1, 1, rate, 16)}, {"data", data}}));
}

struct Refusal {
  std::vector<std::string> arguments;
  std::string says;
};

// Each case runs on its own, and every one that fails is named.
void ExpectRefusals(const std::vector<Refusal>& cases, unsigned long exitCode) {
  for (const Refusal& refusal : cases) {
    std::string shown;
    for (const std::string& a : refusal.arguments) shown += " '" + a + "'";
    SCOPED_TRACE("qvhost" + shown);
    const QvhostRun run = RunQvhost(refusal.arguments);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, exitCode) << run.errors;
    EXPECT_EQ(run.output, "");
    const std::vector<std::string> lines = OutputLines(run.errors);
    ASSERT_EQ(lines.size(), 1u) << run.errors;
    EXPECT_EQ(lines[0].compare(0, 8, "qvhost: "), 0) << lines[0];
    EXPECT_NE(lines[0].find(refusal.says), std::string::npos) << "expected '" << refusal.says << "' in " << lines[0];
  }
}

// The forms, from the usage: colours are one to eight hex digits; whole numbers are digits;
// --latency and --seconds are digits with at most one point. Nothing else: no sign, no
// spaces, no 0x, no exponent, no inf or nan, no unit.
TEST(CommandLine, EveryCommandRefusesABadOptionInOneLine) {
  ScratchFolder folder;
  const std::string wav = WriteSilence(folder, "ok.wav", 22050, 22050);
  const std::string dll = BuiltFile(kVortaneDll);
  std::vector<Refusal> cases = {
      // Each option belongs to its commands.
      {{"info", dll, "--fps", "9"}, "--fps is an option of render, play and soak, not of info"},
      {{"devices", "--size", "3x3"}, "--size is an option of render, play and soak, not of devices"},
      {{"sound", wav, folder / "out.wav", "--seconds", "3"}, "--seconds is an option of play and soak, not of sound"},
      {{"check", dll, "--background", "0"}, "--background is an option of render, play and soak, not of check"},
      {{"soak", dll, "--latency", "3"}, "--latency is an option of play, not of soak"},
      {{"soak", dll, "--check"}, "--check is an option of render, play and sound, not of soak"},
      {{"play", dll, "--frames", "1-2"}, "--frames is an option of render, not of play"},
      {{"play", dll, "--clock-start", "0"}, "--clock-start is an option of render and soak, not of play"},
      {{"render", dll, "--check-frames", "10"}, "--check-frames is an option of check, not of render"},
      {{"render", dll, "--capture"}, "--capture is an option of play, not of render"},
      {{"render", dll, "--tolerance", "5"}, "--tolerance is an option of soak, not of render"},
      // Once each, and with its value.
      {{"render", dll, "--fps", "9", "--fps", "9"}, "--fps is given twice"},
      {{"play", dll, "--inspect", "--inspect"}, "--inspect is given twice"},
      {{"render", dll, "--png", "--fps", "3"}, "--png needs a value"},
      {{"soak", dll, "--seconds"}, "--seconds needs a value"},
      {{"play", dll, "--background", ""}, "--background needs a value"},
      {{"render", dll, "--draw-only", "--fsp", "3"}, "unknown option --fsp"},
      {{"paint", dll}, "unknown command 'paint'"},
  };
  const char* const badColours[] = {"-1", "0x1f", " ff", "ff ", "+ff", "123456789", "fg"};
  for (const char* command : {"render", "play", "soak"}) {
    for (const char* colour : badColours) {
      cases.push_back({{command, dll, "--background", colour},
                       std::string("background '") + colour + "' is not a hexadecimal AARRGGBB colour"});
    }
  }
  const char* const badDecimals[] = {"1e3", "inf", "nan", "0x10", "0x1p3", "-5", "+5", " 5", "5ms", "1.2.3", "."};
  for (const char* value : badDecimals) {
    cases.push_back({{"play", dll, "--latency", value},
                     std::string("latency '") + value + "' is not a number of milliseconds from 0 to 10000"});
    for (const char* command : {"play", "soak"}) {
      cases.push_back({{command, dll, "--seconds", value},
                       std::string("duration '") + value + "' is not a number of seconds from 0 to 604800"});
    }
  }
  cases.push_back({{"play", dll, "--latency", "10000.5"}, "latency '10000.5' is not a number of milliseconds from 0 to 10000"});
  cases.push_back({{"soak", dll, "--seconds", "604801"}, "duration '604801' is not a number of seconds from 0 to 604800"});
  for (const char* command : {"render", "play", "soak"}) {
    for (const char* fps : {"0", "1001", "+5", " 5", "5.0", "1e1", "-1"}) {
      cases.push_back({{command, dll, "--fps", fps},
                       std::string("frame rate '") + fps + "' is not a whole number from 1 to 1000"});
    }
    for (const char* size : {"12X12", "12x", "x12", "3x3x3", "3 x3", "+3x3", "0x0x10"}) {
      cases.push_back({{command, dll, "--size", size},
                       std::string("size '") + size + "' is not WIDTHxHEIGHT"});
    }
  }
  for (const char* command : {"render", "soak"}) {
    cases.push_back({{command, dll, "--clock-start", "-1"},
                     "clock start '-1' is not a whole number of milliseconds from 0 to 2^53"});
  }
  for (const char* range : {"5-3", "-3", "1-2-3", "a", "3 -5", "0x3"}) {
    cases.push_back({{"render", dll, "--frames", range},
                     std::string("frame range '") + range + "' is not FIRST-LAST (or FIRST- for the rest)"});
  }
  cases.push_back({{"soak", dll, "--every", "0"}, "--every '0' is not a whole number from 1 to 1073741824"});
  cases.push_back({{"soak", dll, "--warm-up", "-1"}, "--warm-up '-1' is not a whole number from 0 to 1073741824"});
  cases.push_back({{"soak", dll, "--tolerance", "1k"}, "--tolerance '1k' is not a whole number from 0 to 1073741824"});
  cases.push_back({{"check", dll, "--check-frames", "9"}, "frame count '9' is not a whole number from 10 to 1000000"});
  ExpectRefusals(cases, 2);
  EXPECT_EQ(folder.Files(), std::vector<std::string>{"ok.wav"}) << "a refused command wrote a file";
}

// The edges of each form are taken, and what is taken is what play and render then report.
TEST(CommandLine, TheEdgesOfEachFormAreTaken) {
  ScratchFolder folder;
  const uint32_t rate = 22050, samples = 44100;  // two seconds
  const std::string wav = WriteSilence(folder, "two.wav", rate, samples);
  const std::string dll = BuiltFile(kProbeDll);
  const struct {
    std::vector<std::string> options;
    const char* says;  // the line play --check prints
  } cases[] = {
      {{"--latency", "10000", "--seconds", "604800"}, "play: seconds=2.000000 rate=22050 fps=60 size=1280x720 sound=two.wav"},
      {{"--latency", ".5", "--seconds", "1."}, "play: seconds=1.000000 rate=22050 fps=60 size=1280x720 sound=two.wav"},
      {{"--latency", "0", "--seconds", "0.25", "--fps", "1000"}, "play: seconds=0.250000 rate=22050 fps=1000 size=1280x720 sound=two.wav"},
      {{"--size", "1x1", "--fps", "1", "--background", "0"}, "play: seconds=2.000000 rate=22050 fps=1 size=1x1 sound=two.wav"},
      {{"--background", "FFFFFFFF", "--size", "640x480"}, "play: seconds=2.000000 rate=22050 fps=60 size=640x480 sound=two.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const QvhostRun run = RunQvhost(Joined({"play", dll, wav, "--check"}, c.options));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    EXPECT_EQ(run.output, std::string(c.says) + "\n");
  }
}

// play --check says what play would run and sends the plug-in no message: the probe (with
// this background) logs every message from create on, and nothing but the line comes out.
TEST(PlayCheck, SaysWhatPlayWouldRunAndSendsThePluginNoMessage) {
  ScratchFolder folder;
  const uint32_t rate = 8000, samples = 12000;  // a second and a half
  const std::string wav = WriteSilence(folder, "short.wav", rate, samples);
  const std::string probe = BuiltFile(kProbeDll);
  const struct {
    std::vector<std::string> arguments;  // after "play"
    std::string says;
  } cases[] = {
      {{probe, wav}, "play: seconds=1.500000 rate=8000 fps=60 size=1280x720 sound=short.wav"},
      {{probe, wav, "--seconds", "0.5", "--size", "160x120", "--fps", "25"},
       "play: seconds=0.500000 rate=8000 fps=25 size=160x120 sound=short.wav"},
      // --seconds past the track: play ends with the track.
      {{probe, wav, "--seconds", "9"}, "play: seconds=1.500000 rate=8000 fps=60 size=1280x720 sound=short.wav"},
      // The demo track: 36 s at 44100 Hz.
      {{probe, "--inspect", "--fullscreen", "--next", BuiltFile(kVortaneDll)},
       "play: seconds=36.000000 rate=44100 fps=60 size=1280x720 sound=demo track"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const QvhostRun run = RunQvhost(Joined(Joined({"play"}, c.arguments), {"--background", "00000003", "--check"}));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    EXPECT_EQ(run.output, c.says + "\n");
    EXPECT_EQ(run.errors, "");
  }
  EXPECT_EQ(folder.Files(), std::vector<std::string>{"short.wav"});
}

// Each refusal of play --check is the last line play itself gives, with the same exit code.
TEST(PlayCheck, RefusesWhatPlayRefusesWithItsLine) {
  ScratchFolder folder;
  const std::string wav = WriteSilence(folder, "ok.wav", 8000, 8000);
  const std::string text = WriteBytes(folder / "notes.dll", Bytes{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
  const std::string vortane = BuiltFile(kVortaneDll);
  const struct {
    std::vector<std::string> arguments;  // after "play"
    unsigned long exitCode;
    const char* says;
  } cases[] = {
      {{vortane, folder / "missing.wav"}, 1, "missing.wav does not exist"},
      {{folder / "absent.dll", wav}, 1, "there is no such file"},
      {{text, wav}, 1, "is not a Windows DLL"},
      {{vortane, wav, "--size", "100000x64"}, 1, "past this OpenGL's largest framebuffer side"},
      // Whether or not the machine has capture devices, it has none of this name.
      {{vortane, "--capture", "qv no such device"}, 1, "capture device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const QvhostRun check = RunQvhost(Joined(Joined({"play"}, c.arguments), {"--check"}));
    ASSERT_TRUE(check.started);
    EXPECT_EQ(check.exitCode, c.exitCode) << check.errors;
    EXPECT_EQ(check.output, "");
    const std::vector<std::string> lines = OutputLines(check.errors);
    ASSERT_EQ(lines.size(), 1u) << check.errors;
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];

    const QvhostRun play = RunQvhost(Joined(Joined({"play"}, c.arguments), {"--seconds", "1"}));
    EXPECT_EQ(play.exitCode, check.exitCode) << play.errors;
    const std::vector<std::string> said = OutputLines(play.errors);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), lines[0]);
  }
}

// render --check opens the output a render would write, refuses with the render's own line when
// it cannot, and leaves the disk as it found it when it can.
TEST(RenderCheck, ProvesTheOutputWritableAndLeavesNothing) {
  ScratchFolder folder;
  const std::string wav = WriteSilence(folder, "ok.wav", 8000, 8000);
  const std::string file = WriteBytes(folder / "a-file", Bytes{});
  const std::string vortane = BuiltFile(kVortaneDll);
  const std::vector<std::string> before = folder.Files();
  const struct {
    std::vector<std::string> output;
    const char* says;  // empty: writable
  } cases[] = {
      {{"--png", file + "\\frames"}, "cannot write to output folder"},
      {{"--png", folder / "missing\\deeper"}, "cannot write to output folder"},
      {{"--raw", file + "\\x.rgba"}, "cannot write"},
      {{"--yuv", folder / "missing\\x.yuv"}, "cannot write"},
      {{"--png", folder / "new-frames"}, ""},
      {{"--png", folder.path()}, ""},
      {{"--raw", folder / "x.rgba"}, ""},
      {{"--yuv", folder / "x.yuv"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output[0] + " " + c.output[1]);
    const QvhostRun check = RunQvhost(Joined({"render", vortane, wav, "--check", "--size", "64x48"}, c.output));
    ASSERT_TRUE(check.started);
    EXPECT_EQ(folder.Files(), before) << "the check left something behind";
    if (*c.says == '\0') {
      EXPECT_EQ(check.exitCode, 0u) << check.errors;
      EXPECT_EQ(check.output.compare(0, 6, "plan: "), 0) << check.output;
      continue;
    }
    EXPECT_EQ(check.exitCode, 1u) << check.errors;
    const std::vector<std::string> lines = OutputLines(check.errors);
    ASSERT_EQ(lines.size(), 1u) << check.errors;
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    const QvhostRun render =
        RunQvhost(Joined({"render", vortane, wav, "--size", "64x48", "--frames", "0-0", "--no-progress"}, c.output));
    EXPECT_EQ(render.exitCode, check.exitCode) << render.errors;
    const std::vector<std::string> said = OutputLines(render.errors);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), lines[0]);
  }
}

}  // namespace
