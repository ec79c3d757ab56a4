// Path resolution under random inputs. The frame finds its files from the executable's name and
// the current directory, both read from the system, so no in-process fuzzer can drive it: this
// test lays out folders with long and odd names, copies path_fuzz_probe.exe under names a player
// or a test host may have (wdtst.exe in any letter case, long paths, a drive's root, a UNC-like
// \\?\ start), and runs each copy with a job of seeded random current directories and paths.
// Each probe checks the rules that must hold for any input; here every probe must finish, with
// no rule broken.
//   path_fuzz_tests [--seed=N] [--iterations=N]   (iterations per probe; the default takes
//   seconds, for every test run; more by hand)
#include "end_process.h"
#include "child_process.h"
#include "files.h"
#include "scratch_folder.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

uint32_t gSeed = 20261222;
long gIterations = 3000;

struct ProbeRun {
  DWORD exitCode = 0xdeadbeef;
  DWORD startError = 0;
  std::string output;
  bool started = false;
};

// Runs the probe copy with the job, in the directory; its output, and how it ended.
ProbeRun RunProbe(const std::string& program, const std::string& job, const std::string& directory) {
  const ChildRun child = RunChildProcess(program, "\"" + program + "\" \"" + job + "\"", directory, 120000);
  ProbeRun run;
  run.started = child.started;
  run.startError = child.startError;
  run.exitCode = child.exitCode;
  run.output = child.output + child.errors;
  return run;
}

// A chain of folders below base with names from the alphabet, made on disk, as long as the
// system lets it grow towards the length; the deepest one made.
std::string LongFolder(std::mt19937& random, const std::string& base, size_t length, const std::string& alphabet) {
  std::string folder = base.substr(0, base.size() - 1);
  while (folder.size() + 2 < length) {
    const size_t segment = std::min<size_t>(1 + random() % 60, length - folder.size() - 1);
    std::string name;
    for (size_t i = 0; i < segment; ++i) name += alphabet[random() % alphabet.size()];
    // Windows drops trailing dots and spaces from names; a name of them alone is no name.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.back() = 'd';
    if (!CreateDirectoryA((folder + "\\" + name).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) break;
    folder += "\\" + name;
  }
  return folder;
}

void PutFile(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Texture files, so that paths that name them get an extension.
void PutTextures(const std::string& folder) {
  CreateDirectoryA((folder + "\\QVplugin").c_str(), nullptr);
  CreateDirectoryA((folder + "\\QVplugin\\Texture").c_str(), nullptr);
  CreateDirectoryA((folder + "\\my.textures").c_str(), nullptr);
  PutFile(folder + "\\QVplugin\\Texture\\Vortane.jpg");
  PutFile(folder + "\\my.textures\\readme");
}

struct Executable {
  std::string path;         // as it is started
  bool testHost;            // named wdtst.exe in some letter case
  std::string folder;       // the folder a player must find, when known
};

class PathFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    base_ = std::string(temp) + "qv-pathfuzz-" + std::to_string(GetCurrentProcessId()) + "\\";
    ASSERT_TRUE(CreateDirectoryA(base_.c_str(), nullptr)) << base_;
    root_ = "C:\\qv-pathfuzz-" + std::to_string(GetCurrentProcessId()) + ".exe";
  }
  void TearDown() override {
    DeleteFileA(root_.c_str());
    RemoveFolderTree(base_);
  }
  std::string base_, root_;
};

TEST_F(PathFuzz, EveryProbeFinishesWithNoRuleBroken) {
  std::printf("seed %u, %ld iterations a probe (--seed=N, --iterations=N)\n", gSeed, gIterations);
  std::mt19937 random(gSeed);
  const std::string probe = ExecutableFolder() + "path_fuzz_probe.exe";
  ASSERT_NE(GetFileAttributesA(probe.c_str()), INVALID_FILE_ATTRIBUTES) << probe;
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string odd = plain + " .#%&()'!~;,=[]{}^@$+`-_\xE4\xF6\xFC\xDF\xE9\xFF";

  // Current directories: plain, odd, dotted, long up to what the system takes, drive roots, and
  // forms that are not plain drive paths (the system may refuse some; the probes try them all).
  std::vector<std::string> directories = {base_.substr(0, base_.size() - 1), "C:\\", "Z:\\", "C:\\windows\\",
                                          "\\\\?\\" + base_, "\\\\.\\C:\\", "\\\\localhost\\C$\\", "C:", "\\"};
  std::vector<std::string> startable = {directories[0]};
  for (const char* name : {"a b", "host.v2", "M\xFCsik", "#%&()'!~;,=[]{}^@$+`", "x.y.z"}) {
    directories.push_back(base_ + name);
    CreateDirectoryA(directories.back().c_str(), nullptr);
    startable.push_back(directories.back());
  }
  for (size_t length : {120, 200, 240, 247, 250, 254, 258, 259, 260, 270}) {
    directories.push_back(LongFolder(random, base_, length, random() % 2 ? plain : odd));
  }
  for (const std::string& d : directories) PutTextures(d);
  // Trailing separators, as a player may pass them.
  directories.push_back(base_ + "a b\\\\");
  directories.push_back(base_ + "host.v2\\.\\");

  // Executables: the probe copied under the names of test hosts and players, in those folders.
  std::vector<Executable> executables;
  const auto add = [&](const std::string& folder, const std::string& name, bool testHost) {
    const std::string path = folder + "\\" + name;
    if (CopyFileA(probe.c_str(), path.c_str(), FALSE)) executables.push_back({path, testHost, folder + "\\"});
  };
  add(base_ + "a b", "wdtst.exe", true);
  add(base_ + "a b", "WDTST.EXE", true);
  add(base_ + "#%&()'!~;,=[]{}^@$+`", "WdTsT.eXe", true);
  add(base_ + "M\xFCsik", "player.exe", false);
  add(base_ + "host.v2", "x.wdtst.exe", false);
  add(base_ + "host.v2", "wdtst.exe.exe", false);
  add(base_ + "x.y.z", "host", false);
  for (size_t length : {200, 240, 250, 259, 270}) {
    const std::string folder = LongFolder(random, base_, length - 10, random() % 2 ? plain : odd);
    add(folder, "wdtst.exe", true);
    add(folder, "WDTST.exe", true);
    add(folder, std::string(std::max<size_t>(1, length - folder.size() - 5), 'p') + ".exe", false);
  }
  if (CopyFileA(probe.c_str(), root_.c_str(), FALSE)) executables.push_back({root_, false, "C:\\"});
  // Started by a \\?\ name the executable's file name may come back in that form; its folder is
  // then whatever the system reports.
  executables.push_back({"\\\\?\\" + executables.front().path, true, ""});
  executables.push_back({"\\\\?\\" + root_, false, ""});

  int started = 0, notStarted = 0;
  for (size_t i = 0; i < executables.size(); ++i) {
    const Executable& e = executables[i];
    const uint32_t seed = static_cast<uint32_t>(random());
    SCOPED_TRACE("probe " + std::to_string(i) + " as " + e.path + " (" + std::to_string(e.path.size()) +
                 " characters), seed " + std::to_string(seed));
    const std::string job = base_ + "job" + std::to_string(i) + ".txt";
    {
      std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(job.c_str(), "wb"), std::fclose);
      ASSERT_TRUE(out);
      std::fprintf(out.get(), "%u\n%ld\n%d\n%s\n", seed, gIterations, e.testHost ? 1 : 0,
                   e.path.size() < MAX_PATH ? e.folder.c_str() : "");
      for (const std::string& d : directories) std::fprintf(out.get(), "%s\n", d.c_str());
    }
    const std::string start = startable[random() % startable.size()];
    const ProbeRun run = RunProbe(e.path, job, start);
    if (!run.started) {
      // Only a path longer than the system takes may fail to start.
      EXPECT_GE(e.path.size(), static_cast<size_t>(MAX_PATH)) << "cannot start it (error " << run.startError << ")";
      ++notStarted;
      continue;
    }
    ++started;
    EXPECT_EQ(run.exitCode, 0u) << "exit code 0x" << std::hex << run.exitCode << "\n" << run.output;
    const size_t done = run.output.find("done ");
    EXPECT_NE(done, std::string::npos) << "it did not finish:\n" << run.output;
    if (done != std::string::npos) std::printf("probe %zu, %zu characters: %s", i, e.path.size(), run.output.c_str() + done);
  }
  std::printf("%d probes ran, %d names too long to start, %zu current directories\n", started, notStarted,
              directories.size());
}

// A folder below base whose path has exactly the length, made on disk; empty when it cannot be.
std::string FolderOfLength(const std::string& base, size_t length) {
  std::string folder = base.substr(0, base.size() - 1);
  while (folder.size() < length) {
    const size_t remaining = length - folder.size();
    const size_t segment = remaining <= 41 ? remaining : std::min<size_t>(41, remaining - 2);
    folder += "\\" + std::string(segment - 1, 'd');
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
  }
  return folder;
}

// Found by the fuzzer: a test host whose current directory had 259 characters took the parent
// folder for its own, since the name made from the directory was cut inside the directory.
TEST_F(PathFuzz, ATestHostKeepsItsLongestCurrentDirectoriesAsItsFolder) {
  const std::string probe = ExecutableFolder() + "path_fuzz_probe.exe";
  const std::string host = base_ + "wdtst.exe";
  ASSERT_TRUE(CopyFileA(probe.c_str(), host.c_str(), FALSE));
  for (size_t length : {248, 249, 254, 258, 259}) {
    SCOPED_TRACE("a current directory of " + std::to_string(length) + " characters");
    const std::string directory = FolderOfLength(base_, length);
    ASSERT_EQ(directory.size(), length);
    const std::string job = base_ + "long" + std::to_string(length) + ".txt";
    {
      std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(job.c_str(), "wb"), std::fclose);
      ASSERT_TRUE(out);
      // Moves into the one directory are random: 200 iterations make one certain for this seed.
      std::fprintf(out.get(), "1\n200\n1\n\n%s\n", directory.c_str());
    }
    // Wine cannot start a process in a directory of 259 characters; the probe moves there.
    const ProbeRun run = RunProbe(host, job, base_);
    ASSERT_TRUE(run.started) << "error " << run.startError;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("host folder \"" + directory + "\\\""), std::string::npos)
        << "expected the host folder " << directory << "\\, got:\n" << run.output;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seed=", 7) == 0) gSeed = static_cast<uint32_t>(std::strtoul(argv[i] + 7, nullptr, 10));
    if (std::strncmp(argv[i], "--iterations=", 13) == 0) gIterations = std::strtol(argv[i] + 13, nullptr, 10);
  }
  ::testing::InitGoogleTest(&argc, argv);
  EndProcess(RUN_ALL_TESTS());
}
