// One process of the path-resolution fuzzer: started under some executable name, in some current
// directory, it moves between the current directories of its job and feeds seeded random paths
// to the frame's file-location operations, checking what must hold whatever the input. The
// operations read the executable's name and the current directory from the system, so they can
// only be driven from outside the process, under Wine (see path_fuzz_tests.cpp).
//   path_fuzz_probe JOBFILE
// The job file holds, one a line: seed, iterations, 1 for a test host (0 for a player), the
// folder the player's executable lies in (empty when not known), then the current directories.
// Prints one "violation: ..." line for each broken rule, and "done N" at the end.
#include "end_process.h"
#include "frame.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Job {
  uint32_t seed = 0;
  long iterations = 0;
  bool testHost = false;
  std::string playerFolder;
  std::vector<std::string> directories;
};

bool ReadJob(const char* file, Job& job) {
  FILE* in = std::fopen(file, "rb");
  if (!in) return false;
  std::vector<std::string> lines;
  std::string line;
  for (int c; (c = std::fgetc(in)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  std::fclose(in);
  if (lines.size() < 4) return false;
  job.seed = static_cast<uint32_t>(std::strtoul(lines[0].c_str(), nullptr, 10));
  job.iterations = std::strtol(lines[1].c_str(), nullptr, 10);
  job.testHost = lines[2] == "1";
  job.playerFolder = lines[3];
  job.directories.assign(lines.begin() + 4, lines.end());
  return true;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Slashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The current directory whatever its length, as the system holds it.
std::string CurrentDirectory() {
  std::vector<char> buffer(32768, '\0');
  const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  return n > 0 && n < buffer.size() ? std::string(buffer.data(), n) : std::string();
}

class Checker {
 public:
  int violations = 0;

  void Expect(bool holds, const std::string& rule, const std::string& input) {
    if (holds) return;
    ++violations;
    if (violations <= 20) {
      std::printf("violation: %s; current directory \"%s\", input \"%s\" (%u characters)\n", rule.c_str(),
                  CurrentDirectory().c_str(), input.c_str(), static_cast<unsigned>(input.size()));
    }
  }
};

// The host folder a test host must find: the current directory as its own folder, however long,
// as long as the frame's buffer of 290 characters can read it.
void CheckHostFolder(Checker& check, const Job& job, const std::string& hostFolder) {
  check.Expect(hostFolder.empty() || EndsWith(hostFolder, "\\"), "the host folder ends in \"\\\"", hostFolder);
  check.Expect(hostFolder.size() <= 290, "the host folder fits the buffers it came from", hostFolder);
  if (job.testHost) {
    const std::string directory = CurrentDirectory();
    if (directory.empty()) return;
    if (directory.size() < 290) {
      check.Expect(hostFolder == directory + "\\", "a test host's folder is its current directory", hostFolder);
    } else {
      check.Expect(hostFolder.empty(), "a test host in a directory too long to read has no folder", hostFolder);
    }
  } else if (!job.playerFolder.empty()) {
    check.Expect(hostFolder == job.playerFolder, "a player's folder is its executable's (" + job.playerFolder + ")",
                 hostFolder);
  }
}

void CheckCurrentFolder(Checker& check) {
  std::string drive = "\xEF\xBE\xAD\xDE", folder = "\xEF\xBE\xAD\xDE";
  CurrentFolder(drive, folder);
  const std::string directory = CurrentDirectory();
  if (directory.empty()) return;
  if (directory.size() >= MAX_PATH) {
    check.Expect(drive == "\xEF\xBE\xAD\xDE" && folder == "\xEF\xBE\xAD\xDE",
                 "a directory too long to read leaves both parts as they were", drive + folder);
    return;
  }
  check.Expect(drive == directory.substr(0, 2), "the drive part is the directory's first two characters", drive);
  check.Expect(EndsWith(folder, "\\") && !EndsWith(folder, "\\\\"), "the folder part ends in one \"\\\"", folder);
  std::string bare = directory;
  while (bare.size() > 2 && bare.back() == '\\') bare.pop_back();
  check.Expect(drive + folder == bare + "\\", "drive and folder part make the directory", drive + folder);
}

void CheckSplitPath(Checker& check, const std::string& path) {
  std::string folder = "\xEF\xBE\xAD\xDE", fileName = "\xEF\xBE\xAD\xDE";
  SplitPath(path, folder, fileName);
  if (path.empty()) {
    check.Expect(folder.empty() && fileName.empty(), "an empty path splits into nothing", path);
    return;
  }
  check.Expect(fileName.find('\\') == std::string::npos, "a file name holds no \"\\\"", path);
  check.Expect(EndsWith(path, fileName), "the file name ends the path", path);
  check.Expect(folder.empty() || EndsWith(folder, "\\"), "a folder ends in \"\\\"", path);
  const size_t separator = path.rfind('\\');
  if (separator != std::string::npos && folder == path.substr(0, separator + 1)) {
    check.Expect(folder + fileName == path, "folder and file name make the path", path);
  }
}

// Whether the path got an extension.
bool CheckResolve(Checker& check, const std::string& path, const std::string& hostFolder) {
  std::string resolved = "\xEF\xBE\xAD\xDE", extension = "\xEF\xBE\xAD\xDE";
  ResolveImagePath(path, resolved, extension);
  const std::string input = Slashed(path);
  check.Expect(EndsWith(resolved, input), "the resolved path ends with the input", path);
  check.Expect(resolved == input || resolved == hostFolder + input, "the resolved path is the input, or the host folder and the input",
               path);
  check.Expect(resolved.size() <= hostFolder.size() + input.size(), "the resolved path stays within its bounds", path);
  if (!extension.empty()) {
    check.Expect(extension[0] == '.', "an extension starts with \".\"", path);
    check.Expect(EndsWith(resolved, extension), "the extension ends the resolved path", path);
    check.Expect(extension.find('.', 1) == std::string::npos, "the extension starts at the last \".\"", path);
    check.Expect(FileExists(resolved.c_str()) == FRAME_TRUE, "an extension only for a path that is there", path);
  }
  return !extension.empty();
}

// Pieces of paths, plain and hostile: separators of both kinds, dots, drives, UNC starts,
// wildcards, characters outside ASCII, and runs long enough to pass MAX_PATH.
std::string RandomPath(std::mt19937& random, const std::string& hostFolder, const std::string& directory) {
  static const char* const kPieces[] = {
      "QVplugin", "Texture", "Vortane.jpg", "Flare0.jpg", "beam.jpg", "my.textures", "readme", ".", "..", "",
      "a.b", "x", "C:", "Z:", "C:\\", "\\\\server\\share", "\\\\?\\", "*", "?", "*.jpg", "M\xFC" "sik", " ",
      "trailing.", ".jpg", "jpg.", "a..b", "\xFF\xFE", "#%&()'!~;,=[]{}^@$+`", ":", "QVplugin\\Texture\\Vortane.jpg"};
  const size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];
  std::string path;
  const int count = static_cast<int>(random() % 12);
  if (random() % 4 == 0) path = random() % 2 ? hostFolder : directory + "\\";
  for (int i = 0; i < count; ++i) {
    if (i > 0 || !path.empty()) path += random() % 3 ? "\\" : "/";
    if (random() % 8 == 0) {
      path += std::string(random() % 300, static_cast<char>('a' + random() % 26));
    } else {
      path += kPieces[random() % kPieceCount];
    }
  }
  if (random() % 16 == 0) {
    // A byte of any value but the terminator, anywhere.
    const size_t at = path.empty() ? 0 : random() % path.size();
    path.insert(at, 1, static_cast<char>(1 + random() % 255));
  }
  return path;
}

// Inputs that once went wrong, or sit right on a boundary, tried before the random ones.
const char* const kFixedPaths[] = {
    "",
    "\\",
    "/",
    ".",
    "\\\\",
    "C:",
    "QVplugin\\Texture\\Vortane.jpg",
    "QVplugin/Texture/Vortane.jpg",
};

}  // namespace

static int RunJob(int argc, char** argv) {
  Job job;
  if (argc != 2 || !ReadJob(argv[1], job)) {
    std::fprintf(stderr, "usage: path_fuzz_probe JOBFILE\n");
    return 2;
  }
  std::mt19937 random(job.seed);
  Checker check;
  std::vector<std::string> fixed(kFixedPaths, kFixedPaths + sizeof kFixedPaths / sizeof kFixedPaths[0]);
  for (size_t length : {MAX_PATH - 2, MAX_PATH - 1, MAX_PATH, MAX_PATH + 1, 2 * MAX_PATH}) {
    fixed.push_back(std::string(length - 4, 'p') + ".jpg");
  }
  long done = 0, moves = 0, refusedMoves = 0, extensions = 0, longest = 0;
  std::string longestDirectory;
  for (long i = 0; i < job.iterations + static_cast<long>(fixed.size()); ++i) {
    if (!job.directories.empty() && random() % 4 == 0) {
      if (SetCurrentDirectoryA(job.directories[random() % job.directories.size()].c_str())) {
        ++moves;
      } else {
        ++refusedMoves;
      }
    }
    const std::string directory = CurrentDirectory();
    if (static_cast<long>(directory.size()) > longest) longest = static_cast<long>(directory.size());
    const std::string hostFolder = HostFolder();
    CheckHostFolder(check, job, hostFolder);
    CheckCurrentFolder(check);
    const std::string path = i < static_cast<long>(fixed.size())
                                 ? fixed[i]
                                 : RandomPath(random, hostFolder, directory);
    CheckSplitPath(check, path);
    extensions += CheckResolve(check, path, hostFolder) ? 1 : 0;
    ++done;
  }
  std::printf("done %ld: in \"%s\" host folder \"%s\", %ld moves to another directory (%ld refused), longest directory %ld "
              "characters, %ld paths with an extension\n",
              done, CurrentDirectory().c_str(), HostFolder().c_str(), moves, refusedMoves, longest, extensions);
  std::fflush(stdout);
  return check.violations == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  // Ended as qvhost ends: a probe that printed its answer is never killed at exit.
  EndProcess(RunJob(argc, argv));
}
