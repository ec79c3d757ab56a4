// qvhost.exe as a user runs it: renders of each plug-in and of a probe plug-in whose frames
// show the levels it was given, the bad inputs, and the guard around a faulty plug-in.
#include "gdiplus_session.h"
#include "inspect_overlay.h"
#include "files.h"
#include "qvhost_run.h"
#include "scratch_folder.h"
#include "test_host.h"
#include "wav_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

const char kProbeDll[] = "probe_plugin.dll";
const char kNoEntryDll[] = "no_entry_plugin.dll";

// An 8-bit channel: about 3 / 2^8 of full scale.
const int kChannelTolerance = 3;

Sound MakeSound(double seconds, const std::function<float(double t, int channel)>& signal) {
  Sound sound;
  sound.sampleRate = 44100;
  const size_t n = size_t(seconds * sound.sampleRate);
  sound.left.resize(n);
  sound.right.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / sound.sampleRate;
    sound.left[i] = signal(t, 0);
    sound.right[i] = signal(t, 1);
  }
  return sound;
}

std::string WriteSound(const ScratchFolder& folder, const std::string& name, const Sound& sound) {
  std::string error;
  const std::string path = folder / name;
  EXPECT_TRUE(WriteWav16(path, sound, error)) << error;
  return path;
}

// Music-like: a chord of five partials and a click every quarter second.
float Chord(double t, int channel) {
  const double partials[] = {110.0, 220.0, 440.0, 880.0, 1760.0};
  double v = 0.0;
  for (int k = 0; k < 5; ++k) v += 0.15 * std::sin(2.0 * 3.14159265358979 * partials[k] * (1.0 + 0.002 * channel) * t + k);
  if (std::fmod(t, 0.25) < 0.01) v += 0.2;
  return float(v);
}

struct Frames {
  int width = 0, height = 0;
  std::string bytes;
  size_t count() const { return bytes.size() / (size_t(width) * height * 4); }
  const uint8_t* frame(size_t i) const {
    return reinterpret_cast<const uint8_t*>(bytes.data()) + i * size_t(width) * height * 4;
  }
};

Frames ReadFrames(const std::string& path, int width, int height) {
  Frames frames;
  frames.width = width;
  frames.height = height;
  EXPECT_TRUE(ReadWholeFile(path, frames.bytes)) << "cannot read " << path;
  EXPECT_EQ(frames.bytes.size() % (size_t(width) * height * 4), 0u) << "a partial frame in " << path;
  return frames;
}

// Pixels whose colour differs by more than the tolerance in some channel.
size_t DifferentPixels(const uint8_t* a, const uint8_t* b, size_t pixels) {
  size_t different = 0;
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int(a[4 * i + c]) - int(b[4 * i + c])) > kChannelTolerance) {
        ++different;
        break;
      }
    }
  }
  return different;
}

size_t LitPixels(const uint8_t* frame, size_t pixels) {
  const std::vector<uint8_t> black(pixels * 4, 0);
  return DifferentPixels(frame, black.data(), pixels);
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(HostRender, EachPluginShowsTheLoudPassageAndItsDifferenceFromTheQuietOne) {
  ScratchFolder folder;
  // One second of music, then one second at a thousandth of its loudness.
  const std::string wav = WriteSound(folder, "loud-quiet.wav", MakeSound(2.0, [](double t, int channel) {
    return Chord(t, channel) * (t < 1.0 ? 1.0f : 0.001f);
  }));
  const char* const plugins[] = {kVortaneDll, kSallowmereDll};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << plugins[i]);
    const std::string raw = folder / (std::string(plugins[i]) + ".rgba");
    const QvhostRun run = RunQvhost({"render", BuiltFile(plugins[i]), wav, "--raw", raw, "--fps", "10", "--size",
                                     "160x120", "--no-progress"});
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.exitCode, 0u) << "expected exit 0, got " << run.exitCode << "; said: " << run.errors;
    const Frames frames = ReadFrames(raw, 160, 120);
    ASSERT_EQ(frames.count(), 20u) << "expected 20 frames, got " << frames.count();
    const size_t pixels = 160 * 120;
    for (size_t loud : {3, 6}) {
      const size_t quiet = loud + 10;
      EXPECT_GT(LitPixels(frames.frame(loud), pixels), pixels / 200) << "frame " << loud << " is blank";
      const size_t changed = DifferentPixels(frames.frame(loud), frames.frame(quiet), pixels);
      EXPECT_GT(changed, pixels / 100) << "expected loud frame " << loud << " and quiet frame " << quiet
                                       << " to differ in over 1% of pixels, got " << changed;
    }
  }
}

// The probe clears to red = left level, green = right level: frame n must show the sound at n / fps.
TEST(HostRender, FrameNGetsTheSoundAtNOverFpsAlsoInARange) {
  ScratchFolder folder;
  // Silence, then from 0.5 s a full left channel and a silent right one.
  const std::string wav = WriteSound(folder, "step.wav", MakeSound(1.0, [](double t, int channel) {
    return t < 0.5 || channel == 1 ? 0.0f : (std::fmod(t * 200.0, 1.0) < 0.5 ? 0.9f : -0.9f);
  }));
  const std::string whole = folder / "whole.rgba", part = folder / "part.rgba";
  const QvhostRun all = RunQvhost({"render", BuiltFile(kProbeDll), wav, "--raw", whole, "--fps", "10", "--size", "8x8"});
  ASSERT_EQ(all.exitCode, 0u) << all.errors;
  const QvhostRun range = RunQvhost({"render", BuiltFile(kProbeDll), wav, "--raw", part, "--fps", "10", "--size", "8x8",
                                     "--frames", "7-9"});
  ASSERT_EQ(range.exitCode, 0u) << range.errors;
  const Frames frames = ReadFrames(whole, 8, 8), ranged = ReadFrames(part, 8, 8);
  ASSERT_EQ(frames.count(), 10u);
  ASSERT_EQ(ranged.count(), 3u);
  const struct {
    int frame;
    bool loud;
  } cases[] = {{0, false}, {2, false}, {4, false}, {6, true}, {7, true}, {9, true}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": frame " << cases[i].frame);
    const uint8_t* pixel = frames.frame(cases[i].frame) + 4 * (4 * 8 + 4);
    if (cases[i].loud) EXPECT_GE(pixel[0], 200) << "expected a loud left channel, got red " << int(pixel[0]);
    else EXPECT_LE(pixel[0], kChannelTolerance) << "expected silence, got red " << int(pixel[0]);
    EXPECT_LE(pixel[1], kChannelTolerance) << "expected a silent right channel, got green " << int(pixel[1]);
    EXPECT_GE(pixel[2], 255 - kChannelTolerance) << "expected the probe's blue, got " << int(pixel[2]);
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << "ranged frame " << i);
    EXPECT_EQ(memcmp(ranged.frame(i), frames.frame(7 + i), 8 * 8 * 4), 0) << "differs from frame " << 7 + i;
  }
}

extern "C" {
int WINAPI GdipCreateBitmapFromFile(const WCHAR* file, void** bitmap);
int WINAPI GdipBitmapGetPixel(void* bitmap, INT x, INT y, DWORD* colour);
int WINAPI GdipGetImageWidth(void* image, UINT* width);
int WINAPI GdipGetImageHeight(void* image, UINT* height);
int WINAPI GdipDisposeImage(void* image);
}

// Our own PNG encoder, checked by the platform's decoder against the raw frames.
TEST(HostRender, PngFramesDecodeToTheRawFrames) {
  GdiplusSession gdiplus;
  ASSERT_TRUE(gdiplus.started());
  ScratchFolder folder;
  const std::string wav = WriteSound(folder, "ramp.wav", MakeSound(0.4, [](double t, int channel) {
    return float((channel ? 0.3 : 0.9) * t / 0.4 * std::sin(2000.0 * t));
  }));
  const std::string pngs = folder / "frames";
  const QvhostRun run = RunQvhost({"render", BuiltFile(kProbeDll), wav, "--png", pngs, "--fps", "10", "--size", "24x10"});
  ASSERT_EQ(run.exitCode, 0u) << run.errors;
  const QvhostRun rawRun = RunQvhost({"render", BuiltFile(kProbeDll), wav, "--raw", folder / "f.rgba", "--fps", "10",
                                      "--size", "24x10"});
  ASSERT_EQ(rawRun.exitCode, 0u) << rawRun.errors;
  const Frames raw = ReadFrames(folder / "f.rgba", 24, 10);
  ASSERT_EQ(raw.count(), 4u);
  for (int f = 0; f < 4; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    char name[40];
    snprintf(name, sizeof name, "\\frame_%06d.png", f);
    const std::string path = pngs + name;
    WCHAR wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    void* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromFile(wide, &bitmap), 0) << "GDI+ cannot open " << path;
    UINT width = 0xdeadbeef, height = 0xdeadbeef;
    GdipGetImageWidth(bitmap, &width);
    GdipGetImageHeight(bitmap, &height);
    EXPECT_EQ(width, 24u);
    EXPECT_EQ(height, 10u);
    int mismatches = 0;
    for (int y = 0; y < 10 && width == 24 && height == 10; ++y) {
      for (int x = 0; x < 24; ++x) {
        DWORD argb = 0xdeadbeef;
        GdipBitmapGetPixel(bitmap, x, y, &argb);
        const uint8_t* p = raw.frame(f) + 4 * (y * 24 + x);
        const DWORD expected = 0xff000000u | (DWORD(p[0]) << 16) | (DWORD(p[1]) << 8) | p[2];
        if (argb != expected && mismatches++ < 3) {
          ADD_FAILURE() << "pixel " << x << "," << y << ": expected 0x" << std::hex << expected << ", got 0x" << argb;
        }
      }
    }
    GdipDisposeImage(bitmap);
  }
}

TEST(HostBadInput, OneLineNamingTheProblemAndANonZeroExit) {
  ScratchFolder folder;
  const std::string wav = WriteSound(folder, "ok.wav", MakeSound(0.2, [](double, int) { return 0.0f; }));
  const std::string garbage = folder / "garbage.wav";
  {
    HANDLE file = CreateFileA(garbage.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, "this is not a sound file at all", 31, &written, nullptr);
    CloseHandle(file);
  }
  const std::string out = folder / "out.rgba";
  const std::string notAFolder = garbage + "\\frames";  // a folder below a file
  const struct {
    std::vector<std::string> arguments;
    unsigned long exitCode;
    const char* says;
  } cases[] = {
      {{"render", BuiltFile(kVortaneDll), folder / "missing.wav", "--raw", out}, 1, "missing.wav does not exist"},
      {{"render", BuiltFile(kVortaneDll), garbage, "--raw", out}, 1, "not a RIFF WAVE file"},
      {{"render", BuiltFile(kNoEntryDll), wav, "--raw", out}, 1, "does not export QVProc"},
      {{"info", BuiltFile(kNoEntryDll)}, 1, "does not export QVProc"},
      {{"render", folder / "absent.dll", wav, "--raw", out}, 1, "there is no such file"},
      {{"info", garbage}, 1, "is not a Windows DLL"},
      {{"info", BuiltFile("host_program_tests.exe")}, 1, "is a program, not a DLL"},
      {{"render", BuiltFile(kVortaneDll), wav, "--png", notAFolder}, 1, "cannot write to output folder"},
      {{"render", BuiltFile(kVortaneDll), wav, "--raw", notAFolder + "\\x.rgba"}, 1, "cannot write"},
      {{"render", BuiltFile(kVortaneDll), wav, "--raw", out, "--size", "0x120"}, 2, "must be at least 1"},
      {{"render", BuiltFile(kVortaneDll), wav, "--raw", out, "--size", "100000x64"}, 1, "largest framebuffer side"},
      {{"render", BuiltFile(kVortaneDll), wav, "--raw", out, "--frames", "50-60"}, 1, "lies past the track"},
      // Whether or not the machine has capture devices, it has none of this name.
      {{"play", BuiltFile(kVortaneDll), "--capture", "qv no such device"}, 1, "capture device"},
      {{"render", BuiltFile(kVortaneDll), "--capture", "--raw", out}, 2, "--capture is an option of play, not of render"},
      {{"render", BuiltFile(kVortaneDll), wav, "--raw", out, "--yuv", out + ".yuv"}, 2, "render writes one of"},
      {{"render", BuiltFile(kVortaneDll), wav, "--draw-only", "--png", folder / "frames"}, 2, "render writes one of"},
      {{"render", BuiltFile(kVortaneDll), wav}, 2, "render writes one of"},
      {{"soak", BuiltFile(kVortaneDll), wav, "--check"}, 2, "--check is an option of render, play and sound, not of soak"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].says);
    const QvhostRun run = RunQvhost(cases[i].arguments);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, cases[i].exitCode) << "expected exit " << cases[i].exitCode << ", got " << run.exitCode;
    const std::vector<std::string> lines = OutputLines(run.errors);
    EXPECT_EQ(lines.size(), 1u) << "expected one line, got:\n" << run.errors;
    EXPECT_NE(run.errors.find(cases[i].says), std::string::npos) << "expected '" << cases[i].says << "', got "
                                                                 << run.errors;
    EXPECT_EQ(run.errors.compare(0, 8, "qvhost: "), 0) << run.errors;
    EXPECT_EQ(GetFileAttributesA(out.c_str()), INVALID_FILE_ATTRIBUTES) << "an output file was left";
    EXPECT_EQ(GetFileAttributesA((out + ".partial").c_str()), INVALID_FILE_ATTRIBUTES) << "a partial file was left";
  }
}

TEST(HostGuard, ACrashInsideQVProcIsReportedWithItsMessageAndLeavesNoOutput) {
  ScratchFolder folder;
  const std::string wav = WriteSound(folder, "short.wav", MakeSound(0.5, Chord));
  const std::string out = folder / "out.rgba";
  const struct {
    const char* background;
    const char* says;
  } cases[] = {
      {"ff000001", "crashed on message 1 (render): access violation writing 0x00000000"},
      {"ff000002", "crashed on message 3 (create): access violation writing 0x00000000"},
  };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].says);
    const QvhostRun run = RunQvhost({"render", BuiltFile(kProbeDll), wav, "--raw", out, "--fps", "10", "--size", "16x16",
                                     "--background", cases[i].background});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 3u) << "expected exit 3, got " << run.exitCode;
    EXPECT_EQ(Occurrences(run.errors, cases[i].says), 1u) << "expected '" << cases[i].says << "' once, got:\n"
                                                          << run.errors;
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"short.wav"}) << "the interrupted render left a file";
  }
}

TEST(HostGuard, GlErrorsLeftBehindAndMissingTexturesAreReportedOnce) {
  ScratchFolder folder;
  const std::string wav = WriteSound(folder, "short.wav", MakeSound(0.5, Chord));
  const QvhostRun run = RunQvhost({"render", BuiltFile(kProbeDll), wav, "--raw", folder / "out.rgba", "--fps", "10",
                                   "--size", "16x16"});
  ASSERT_EQ(run.exitCode, 0u) << run.errors;
  const char* const expected[] = {
      // The probe reads no tick count, so the host cannot give it its clock and says so.
      "imports no clock function the host can redirect",
      "qvhost: Probe looks for QVplugin\\Texture\\beam.jpg: found",
      "qvhost: Probe looks for QVplugin\\Texture\\qv-test-missing.jpg: MISSING",
      "qvhost: message 4 (size) left GL_INVALID_ENUM (0x0500) behind",
      // Five frames leave it; it is said once.
      "qvhost: message 1 (render) left GL_INVALID_VALUE (0x0501) behind",
  };
  const size_t count = sizeof expected / sizeof expected[0];
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    EXPECT_EQ(Occurrences(run.errors, expected[i]), 1u) << "expected '" << expected[i] << "' once, got:\n" << run.errors;
  }
  EXPECT_EQ(OutputLines(run.errors).size(), count) << run.errors;
}

TEST(HostInfo, PrintsNameAndAuthorOfEachPlugin) {
  const struct {
    const char* dll;
    const char* output;
  } cases[] = {{kVortaneDll, "name: Vortane\nauthor: Ilse Vardamon\n"},
               {kSallowmereDll, "name: Sallowmere 604\nauthor: Ilse Vardamon\n"}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].dll);
    const QvhostRun run = RunQvhost({"info", BuiltFile(cases[i].dll)});
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    EXPECT_EQ(run.output, cases[i].output);
    EXPECT_EQ(run.errors.find("MISSING"), std::string::npos) << "the build lacks a texture: " << run.errors;
  }
}

}  // namespace

namespace {

// The probe's log lines, "create", "size WxH", "render", "destroy", folded: runs of "render"
// become "render xN".
std::vector<std::string> FoldedLog(const std::string& output) {
  std::vector<std::string> folded;
  int renders = 0;
  for (const std::string& line : OutputLines(output)) {
    if (line == "render") {
      ++renders;
      continue;
    }
    if (renders) folded.push_back("render x" + std::to_string(renders));
    renders = 0;
    folded.push_back(line);
  }
  if (renders) folded.push_back("render x" + std::to_string(renders));
  return folded;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + " | ";
  return text;
}

TEST(HostLifecycle, RenderSendsCreateThenSizeThenEveryFrameAndDestroyLast) {
  ScratchFolder folder;
  const std::string wav = WriteSound(folder, "short.wav", MakeSound(0.5, Chord));
  const QvhostRun run = RunQvhost({"render", BuiltFile(kProbeDll), wav, "--raw", folder / "out.rgba", "--fps", "10",
                                   "--size", "48x24", "--background", "ff000003"});
  ASSERT_EQ(run.exitCode, 0u) << run.errors;
  const std::vector<std::string> expected = {"create", "size 48x24", "render x5", "destroy"};
  EXPECT_EQ(FoldedLog(run.output), expected) << "got " << Joined(FoldedLog(run.output));
}

// The probe shrinks its window at the fifth frame: the next frame must come after a new size.
TEST(HostLifecycle, PlaySendsSizeAgainAfterTheWindowChangesSize) {
  ScratchFolder folder;
  const std::string wav = WriteSound(folder, "long.wav", MakeSound(4.0, Chord));
  const QvhostRun run = RunQvhost({"play", BuiltFile(kProbeDll), wav, "--seconds", "1.5", "--size", "320x240",
                                   "--background", "ff000004"});
  ASSERT_EQ(run.exitCode, 0u) << run.errors;
  const std::vector<std::string> log = FoldedLog(run.output);
  ASSERT_EQ(log.size(), 6u) << "got " << Joined(log);
  EXPECT_EQ(log[0], "create");
  EXPECT_EQ(log[1], "size 320x240");
  EXPECT_EQ(log[2], "render x5");
  EXPECT_EQ(log[3], "size 200x100");
  EXPECT_EQ(log[4].compare(0, 7, "render "), 0) << "expected frames after the resize, got " << log[4];
  EXPECT_EQ(log[5], "destroy");
  EXPECT_LE(Occurrences(run.errors, "playing without sound"), 1u) << run.errors;
}

}  // namespace

namespace {

// The probe fills the frame with one colour; the overlay must draw in its bands (levels and
// spectrum at the top, waveform at the bottom) and leave the middle of the frame untouched.
TEST(HostInspect, OverlayDrawsInItsBandsAndLeavesTheMiddleAlone) {
  ScratchFolder folder;
  const std::string wav = WriteSound(folder, "chord.wav", MakeSound(0.5, Chord));
  const int w = 200, h = 100;
  const QvhostRun plain = RunQvhost({"render", BuiltFile(kProbeDll), wav, "--raw", folder / "plain.rgba", "--fps", "10",
                                     "--size", "200x100", "--frames", "3-3"});
  const QvhostRun inspected = RunQvhost({"render", BuiltFile(kProbeDll), wav, "--raw", folder / "inspect.rgba", "--fps",
                                         "10", "--size", "200x100", "--frames", "3-3", "--inspect"});
  ASSERT_EQ(plain.exitCode, 0u) << plain.errors;
  ASSERT_EQ(inspected.exitCode, 0u) << inspected.errors;
  const Frames a = ReadFrames(folder / "plain.rgba", w, h), b = ReadFrames(folder / "inspect.rgba", w, h);
  ASSERT_EQ(a.count(), 1u);
  ASSERT_EQ(b.count(), 1u);
  // Rows counted from the top of the picture, from where the overlay lays out its panels (GL's
  // rows, counted from the bottom): the top panels, the frame between them and the waveform
  // panel, and the waveform panel. A pixel row inside each band on either side.
  const InspectLayout layout = LayOutInspector(w, h, 44100);
  const auto fromTop = [&](float glRow) { return h - 1 - int(std::floor(glRow)); };
  const float topPanelsBottom = std::max(layout.levels.y0, layout.spectrum.y0);
  const float topPanelsTop = std::min(layout.levels.y1, layout.spectrum.y1);
  const float betweenBottom = layout.waveform.y1, betweenTop = std::min(layout.levels.y0, layout.spectrum.y0);
  const struct {
    int firstRow, lastRow;
    bool changed;
  } bands[] = {{fromTop(topPanelsTop - 1), fromTop(topPanelsBottom + 1), true},
               {fromTop(betweenTop - 1), fromTop(betweenBottom + 1), false},
               {fromTop(layout.waveform.y1 - 1), fromTop(layout.waveform.y0 + 1), true}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": rows " << bands[i].firstRow << "-" << bands[i].lastRow);
    ASSERT_LE(0, bands[i].firstRow);
    ASSERT_LE(bands[i].firstRow, bands[i].lastRow);
    ASSERT_LT(bands[i].lastRow, h);
    const size_t offset = size_t(bands[i].firstRow) * w * 4;
    const size_t pixels = size_t(bands[i].lastRow - bands[i].firstRow + 1) * w;
    const size_t changed = DifferentPixels(a.frame(0) + offset, b.frame(0) + offset, pixels);
    if (bands[i].changed) EXPECT_GT(changed, pixels / 4) << "expected the overlay here, got " << changed << " pixels";
    else EXPECT_EQ(changed, 0u) << "expected nothing drawn here, got " << changed << " pixels";
  }
}

}  // namespace

namespace {

// A user at qvhost play's window, on a thread of its own while the run goes on: each step waits
// until what it needs holds (the window is another process's, so it is polled), or until the
// run has ended without it, when the step is named in failed() and the rest is not done.
class WindowUser {
 public:
  explicit WindowUser(const std::function<void(WindowUser&)>& steps) : thread_([this, steps] { steps(*this); }) {}
  ~WindowUser() { RunEnded(); }

  // False once a step has failed or the run ended before ready() held.
  bool Await(const std::string& what, const std::function<bool()>& ready) {
    if (!failed_.empty()) return false;
    for (;;) {
      if (ready()) return true;
      if (ended_) break;
      Sleep(10);
    }
    failed_ = what;
    return false;
  }
  // Called once the qvhost run has returned.
  void RunEnded() {
    ended_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::string& failed() const { return failed_; }

 private:
  std::atomic<bool> ended_{false};
  std::string failed_;
  std::thread thread_;
};

std::string WindowTitle(HWND window) {
  char title[256] = {};
  GetWindowTextA(window, title, sizeof title);
  return title;
}

bool ClientSizeIs(HWND window, int width, int height) {
  RECT client = {};
  return GetClientRect(window, &client) && client.right == width && client.bottom == height;
}

// A tone whose loudness tells the time: level / 65535 = 0.02 + t / 40.
float LoudnessTellsTheTime(double t, int) {
  return float((0.02 + t / 40.0) * std::sin(2 * 3.14159265358979 * 1000.0 * t));
}
double TimeOfLevel(unsigned level) { return 40.0 * (level / 65535.0 - 0.02); }

// Right, Right and Left posted together move the track on by 5 s, in one step; the run still
// ends at 10 s of it.
TEST(PlayWindow, LeftAndRightSeekAFileByFiveSeconds) {
  ScratchFolder folder;
  const std::string wav = WriteSound(folder, "seek.wav", MakeSound(30.0, LoudnessTellsTheTime));
  WindowUser user([&](WindowUser& self) {
    HWND window = nullptr;
    if (!self.Await("no window with the probe's title",
                    [&] { return (window = FindWindowA(nullptr, "qvhost - Probe - seek.wav")) != nullptr; }))
      return;
    for (WPARAM key : {VK_RIGHT, VK_RIGHT, VK_LEFT}) PostMessageA(window, WM_KEYDOWN, key, 0);
  });
  const QvhostRun run = RunQvhost({"play", BuiltFile(kProbeDll), wav, "--seconds", "10", "--size", "160x120",
                                   "--background", "00000005"});
  user.RunEnded();
  ASSERT_TRUE(user.failed().empty()) << user.failed() << "; said: " << run.errors;
  ASSERT_EQ(run.exitCode, 0u) << run.errors;
  std::vector<double> times;
  for (const std::string& line : OutputLines(run.output)) {
    unsigned left = 0, right = 0;
    int peak = 0;
    if (sscanf(line.c_str(), "render %u %u %d", &left, &right, &peak) == 3) times.push_back(TimeOfLevel(left));
  }
  ASSERT_GT(times.size(), 10u) << run.output;
  // The keys may come before the first frame: the track then starts 5 s in.
  double jumped = times.front() > 1.0 ? times.front() : 0.0;
  int jumps = jumped > 0 ? 1 : 0;
  for (size_t i = 1; i < times.size(); ++i) {
    const double step = times[i] - times[i - 1];
    EXPECT_GT(step, -0.05) << "the track went back at frame " << i;
    if (step > 1.0) {
      jumped += step;
      ++jumps;
    }
  }
  EXPECT_EQ(jumps, 1) << "track times from " << times.front() << " to " << times.back();
  EXPECT_NEAR(jumped, 5.0, 0.3);
  EXPECT_GE(times.back(), 9.5) << "the run ends at 10 s of the track, seeking included";
}

// A file's frames are drawn a few slots ahead of the window's showing them, each with the sound
// and the tick count of the moment it is shown. The drawing bunches (at the start it draws as
// many frames as may wait, at once), the showing does not: successive frames read tick counts
// about a slot apart or more, and the sound they are given moves on as the tick count does.
// "About": under Wine the tick count lags the steady clock by a few milliseconds on a busy
// machine; frames drawn together and given the time of their drawing would be within a few
// milliseconds of each other, not a slot.
TEST(PlayWindow, EachFrameHasTheSoundAndTheTickCountOfItsShowing) {
  const int kFps = 20;
  ScratchFolder folder;
  const std::string wav = WriteSound(folder, "ticks.wav", MakeSound(30.0, LoudnessTellsTheTime));
  const QvhostRun run = RunQvhost({"play", BuiltFile("ticking_plugin.dll"), wav, "--seconds", "2", "--fps",
                                   std::to_string(kFps), "--size", "160x120"});
  ASSERT_EQ(run.exitCode, 0u) << run.errors;
  std::vector<double> heard, ticks;
  for (const std::string& line : OutputLines(run.output)) {
    unsigned left = 0;
    unsigned long tickCount = 0;
    if (sscanf(line.c_str(), "render %u %lu", &left, &tickCount) != 2) continue;
    heard.push_back(TimeOfLevel(left));
    ticks.push_back(tickCount / 1000.0);
  }
  ASSERT_GT(ticks.size(), 20u) << run.output;
  for (size_t i = 1; i < ticks.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    const double tick = ticks[i] - ticks[i - 1];
    EXPECT_GE(tick, 0.75 / kFps);
    EXPECT_NEAR(heard[i] - heard[i - 1], tick, 0.25 / kFps);
  }
}

// Keys posted to qvhost play's window as a user presses them, each once the one before has
// taken effect: F11, Tab to Vortane and Tab back, then Escape out of full screen and Escape.
TEST(PlayWindow, FullScreenAndTabKeepThePlayerOrder) {
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  // A sound of its own gives the window a title that no other test's window has.
  ScratchFolder folder;
  const std::string wav = WriteSound(folder, "tab-and-full-screen.wav", MakeSound(40.0, Chord));
  const std::string probeTitle = "qvhost - Probe - tab-and-full-screen.wav";
  WindowUser user([&](WindowUser& self) {
    HWND window = nullptr;
    auto step = [&](const char* what, const std::function<bool()>& done) { return self.Await(what, done); };
    if (!step("no window with the probe's title",
              [&] { return (window = FindWindowA(nullptr, probeTitle.c_str())) != nullptr; }))
      return;
    PostMessageA(window, WM_KEYDOWN, VK_F11, 0);
    if (!step("F11 did not make the window full screen",
              [&] { return ClientSizeIs(window, screenWidth, screenHeight); }))
      return;
    PostMessageA(window, WM_KEYDOWN, VK_TAB, 0);
    if (!step("Tab did not switch the title to the other plug-in",
              [&] { return WindowTitle(window).find("Vortane") != std::string::npos; }))
      return;
    PostMessageA(window, WM_KEYDOWN, VK_TAB, 0);
    if (!step("Tab did not switch back", [&] { return WindowTitle(window) == probeTitle; })) return;
    PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
    if (!step("Escape did not leave full screen", [&] { return ClientSizeIs(window, 320, 240); })) return;
    PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  const QvhostRun run = RunQvhost({"play", BuiltFile(kProbeDll), wav, "--next", BuiltFile(kVortaneDll), "--seconds", "30",
                                   "--size", "320x240", "--background", "00000003"});
  user.RunEnded();
  ASSERT_TRUE(user.failed().empty()) << user.failed() << "; said: " << run.errors;
  EXPECT_EQ(run.exitCode, 0u) << run.errors;
  const std::string screen = "size " + std::to_string(screenWidth) + "x" + std::to_string(screenHeight);
  // The probe twice: full screen, destroyed at Tab; again after Vortane, full screen from its
  // first size on, and back to the window's size at Escape.
  std::vector<std::string> log;
  for (const std::string& line : FoldedLog(run.output))
    log.push_back(line.compare(0, 7, "render ") == 0 ? "render" : line);
  // F11 may come before the first frame: the window then goes full screen before its first size.
  if (log.size() > 3 && log[1] == "size 320x240" && log[2] == "render") log.erase(log.begin() + 1, log.begin() + 3);
  const std::vector<std::string> expected = {"create", screen, "render", "destroy",
                                             "create", screen, "render", "size 320x240", "render", "destroy"};
  EXPECT_EQ(log, expected) << "got " << Joined(FoldedLog(run.output)) << "\nsaid: " << run.errors;
  // Vortane made its textures and took every one with it, in the context they were made in.
  const size_t at = run.errors.find("Tab: Vortane destroyed (");
  ASSERT_NE(at, std::string::npos) << run.errors;
  unsigned before = 0, left = 99;
  ASSERT_EQ(sscanf(run.errors.c_str() + at, "Tab: Vortane destroyed (%u textures before, %u left)", &before, &left), 2)
      << run.errors.substr(at);
  EXPECT_GT(before, 0u);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(Occurrences(run.errors, "Tab: Probe destroyed (0 textures before, 0 left); now Vortane"), 1u) << run.errors;
}

}  // namespace

namespace {

TEST(PlayWindow, FullscreenStartsWithTheScreensSize) {
  const QvhostRun run = RunQvhost({"play", BuiltFile(kProbeDll), "--fullscreen", "--seconds", "0.5", "--size", "320x240",
                                   "--background", "00000003"});
  ASSERT_EQ(run.exitCode, 0u) << run.errors;
  const std::vector<std::string> log = FoldedLog(run.output);
  ASSERT_GE(log.size(), 2u) << run.output;
  EXPECT_EQ(log[1], "size " + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
                        std::to_string(GetSystemMetrics(SM_CYSCREEN)))
      << "got " << Joined(log);
}

}  // namespace

namespace {

// The screen's pixel at a point of a window's client area.
COLORREF ShownAt(HWND window, int x, int y) {
  POINT at = {x, y};
  ClientToScreen(window, &at);
  HDC screen = GetDC(nullptr);
  const COLORREF colour = GetPixel(screen, at.x, at.y);
  ReleaseDC(nullptr, screen);
  return colour;
}

bool NearColour(COLORREF shown, int red, int green, int blue) {
  return std::abs(int(GetRValue(shown)) - red) <= kChannelTolerance &&
         std::abs(int(GetGValue(shown)) - green) <= kChannelTolerance &&
         std::abs(int(GetBValue(shown)) - blue) <= kChannelTolerance;
}

// What the window shows is the plug-in's frame, across the whole client area and again after
// the window grows: the probe clears to red = left level, green = right level and full blue,
// and a sound held at 0.5 on the left and 0.25 on the right has those levels in every frame.
TEST(PlayWindow, TheWindowShowsThePluginsFramesAlsoAfterItGrows) {
  ScratchFolder folder;
  const std::string wav =
      WriteSound(folder, "shown.wav", MakeSound(30.0, [](double, int channel) { return channel == 0 ? 0.5f : 0.25f; }));
  const int red = 128, green = 64, blue = 255;  // 0.5 and 0.25 of 255, rounded
  COLORREF last = 0;
  WindowUser user([&](WindowUser& self) {
    HWND window = nullptr;
    auto shows = [&](int x, int y) {
      last = ShownAt(window, x, y);
      return NearColour(last, red, green, blue);
    };
    if (self.Await("no window with the probe's title",
                   [&] { return (window = FindWindowA(nullptr, "qvhost - Probe - shown.wav")) != nullptr; }) &&
        self.Await("the frame is not shown in the middle of the window", [&] { return shows(160, 120); }) &&
        self.Await("the frame is not shown in the window's far corner", [&] { return shows(318, 238); })) {
      RECT frame = {0, 0, 400, 300};
      AdjustWindowRect(&frame, DWORD(GetWindowLongA(window, GWL_STYLE)), FALSE);
      SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      self.Await("the window did not grow", [&] { return ClientSizeIs(window, 400, 300); }) &&
          self.Await("the frame is not shown in the grown window's far corner", [&] { return shows(398, 298); });
    }
    if (window) PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  const QvhostRun run = RunQvhost({"play", BuiltFile(kProbeDll), wav, "--seconds", "30", "--size", "320x240"});
  user.RunEnded();
  EXPECT_TRUE(user.failed().empty()) << user.failed() << " (last pixel read 0x" << std::hex << last
                                     << "); said: " << run.errors;
  EXPECT_EQ(run.exitCode, 0u) << run.errors;
}

// Play holds its frames to --fps. By its rule a frame that is not late is shown one slot of
// 1 / R after the one before it and a late one more than a slot after, so over the T seconds it
// reports the frames are at most T x R, and, when none was late, every slot had its frame. Its
// last line says how many it showed and how many were late.
TEST(PlayWindow, HoldsTheFrameRateAndEndsWithTheFramesAndTheLateOnes) {
  const double kSeconds = 2.0;
  const int kFps = 25;
  ScratchFolder folder;
  const std::string wav = WriteSound(folder, "paced.wav", MakeSound(kSeconds, Chord));
  const QvhostRun run = RunQvhost({"play", BuiltFile(kProbeDll), wav, "--fps", std::to_string(kFps), "--size",
                                   "160x120", "--background", "00000003"});
  ASSERT_EQ(run.exitCode, 0u) << run.errors;
  const std::vector<std::string> lines = OutputLines(run.errors);
  ASSERT_FALSE(lines.empty());
  int frames = -1, late = -1;
  double seconds = -1, fps = -1;
  ASSERT_EQ(sscanf(lines.back().c_str(), "qvhost: %d frames in %lf s: %lf fps, %d late", &frames, &seconds, &fps,
                   &late),
            4)
      << "last line: " << lines.back();
  // The plug-in's own count of the renders it was sent.
  size_t rendered = 0;
  for (const std::string& line : OutputLines(run.output)) rendered += line == "render" ? 1 : 0;
  EXPECT_EQ(size_t(frames), rendered);
  // The seconds are printed to a tenth: the slots they hold, give or take half a tenth.
  const double mostSlots = (seconds + 0.05) * kFps, fewestSlots = (seconds - 0.05) * kFps;
  // A loop that does not wait out its slots draws several times as many.
  EXPECT_LE(frames, mostSlots + 1) << lines.back();
  // A loop that sleeps past its slots makes the next frame late, or, if it is not counted so,
  // leaves slots empty.
  if (late == 0) EXPECT_GE(frames, fewestSlots - 1) << lines.back();
  EXPECT_GE(late, 0);
  EXPECT_LE(late, frames);
  EXPECT_NEAR(fps, frames / seconds, 0.1 + 0.05 * fps) << lines.back();
}

// Tab to a DLL that will not load: said once, and the plug-in on screen goes on.
TEST(PlayWindow, TabToADllThatWillNotLoadKeepsThePluginThatIsShown) {
  ScratchFolder folder;
  const std::string wav = WriteSound(folder, "tab-to-nothing.wav", MakeSound(3.0, Chord));
  WindowUser user([&](WindowUser& self) {
    HWND window = nullptr;
    if (!self.Await("no window with the probe's title", [&] {
          return (window = FindWindowA(nullptr, "qvhost - Probe - tab-to-nothing.wav")) != nullptr;
        }))
      return;
    PostMessageA(window, WM_KEYDOWN, VK_TAB, 0);
    PostMessageA(window, WM_KEYDOWN, VK_TAB, 0);
  });
  const QvhostRun run = RunQvhost({"play", BuiltFile(kProbeDll), wav, "--next", folder / "absent.dll", "--seconds", "2",
                                   "--size", "160x120", "--background", "00000003"});
  user.RunEnded();
  ASSERT_TRUE(user.failed().empty()) << user.failed() << "; said: " << run.errors;
  EXPECT_EQ(run.exitCode, 0u) << run.errors;
  EXPECT_EQ(Occurrences(run.errors, "absent.dll"), 1u) << run.errors;
  const std::vector<std::string> log = FoldedLog(run.output);
  ASSERT_EQ(log.size(), 4u) << "got " << Joined(log);
  EXPECT_EQ(log[0], "create");
  EXPECT_EQ(log[3], "destroy");
}

}  // namespace
