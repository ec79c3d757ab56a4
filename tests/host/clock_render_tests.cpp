// qvhost render on the host's clock: the same sound, size and options give the same frames,
// byte for byte, however long each frame took to draw.
#include "canary_record.h"
#include "test_host.h"
#include "wav_export.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// A folder of the test's own under the temporary folder, removed with what it holds.
class ScratchFolder {
 public:
  ScratchFolder() {
    char base[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, base);
    path_ = std::string(base) + "qvclock" + std::to_string(GetCurrentProcessId()) + "_" +
            std::to_string(counter_++) + "\\";
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~ScratchFolder() { Remove(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string Sub(const std::string& name) const {
    const std::string sub = path_ + name + "\\";
    CreateDirectoryA(sub.c_str(), nullptr);
    return sub;
  }

 private:
  static void Remove(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          Remove(folder + name + "\\");
        } else {
          DeleteFileA((folder + name).c_str());
        }
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
  }
  static int counter_;
  std::string path_;
};
int ScratchFolder::counter_ = 0;

// Runs qvhost.exe with the arguments and returns its exit code, or -1 when it did not run.
int RunQvhost(const std::string& arguments) {
  std::string line = "\"" + BuiltFile("qvhost.exe") + "\" " + arguments;
  std::vector<char> mutableLine(line.begin(), line.end());
  mutableLine.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return -1;
  DWORD code = 0xdeadbeef;
  if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 0xdead);
    WaitForSingleObject(process.hProcess, 5000);
  }
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

std::string ReadFileBytes(const std::string& path) {
  std::string bytes;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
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
const char kRenderOptions[] = " --fps 30 --size 160x120 --no-progress";

// Renders into a new subfolder and returns the bytes of every frame; empty when it failed.
std::vector<std::string> Render(const ScratchFolder& scratch, const std::string& dll, const std::string& sound,
                                const std::string& name, const std::string& extra, int first = 0) {
  const std::string out = scratch.Sub(name);
  // Without its last backslash: before a quote it would escape the quote.
  const std::string folder = out.substr(0, out.size() - 1);
  const int code = RunQvhost("render \"" + BuiltFile(dll) + "\" \"" + sound + "\" --png \"" + folder + "\"" +
                             kRenderOptions + extra);
  std::vector<std::string> frames;
  EXPECT_EQ(code, 0) << "expected qvhost to end with 0, got " << code << " (" << name << ")";
  if (code != 0) return frames;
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
    size_t at = 0;
    while (at < a[i].size() && at < b[i].size() && a[i][at] == b[i][at]) ++at;
    // Compressed frames differ everywhere after the first change: a few lines of it are enough.
    const size_t size = std::min({a[i].size(), b[i].size(), at + 48});
    return FrameName(first + int(i)) + " differs (" + std::to_string(a[i].size()) + " and " +
           std::to_string(b[i].size()) + " bytes):\n" +
           HexDumpDifference(reinterpret_cast<const uint8_t*>(a[i].data()),
                             reinterpret_cast<const uint8_t*>(b[i].data()), size, at);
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
  const std::vector<std::string> first = Render(scratch, plugin.dll, sound, "first", "");
  // Some real time between the two, as a slower or faster machine would take.
  Sleep(150);
  const std::vector<std::string> second = Render(scratch, plugin.dll, sound, "second", "");
  EXPECT_EQ(FirstDifference(first, second), "");

  // The default start, given explicitly, is the same clock; another start moves the tubes.
  const std::vector<std::string> sameStart = Render(scratch, plugin.dll, sound, "same", " --clock-start 600000");
  EXPECT_EQ(FirstDifference(first, sameStart), "");
  const std::vector<std::string> later = Render(scratch, plugin.dll, sound, "later", " --clock-start 601234");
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
    const char* options;
    bool matches;
  } cases[] = {
      {kVortaneDll, "", true},
      {kSallowmereDll, " --pre-roll", true},
      {kSallowmereDll, "", false},  // the row starts unturned: the part must differ, or the case above shows nothing
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.dll) + c.options);
    const std::vector<std::string> whole = Render(scratch, c.dll, sound, "whole" + std::to_string(i), "");
    const std::vector<std::string> part = Render(scratch, c.dll, sound, "part" + std::to_string(i),
                                                 " --frames " + std::to_string(from) + "-" + c.options, from);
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
