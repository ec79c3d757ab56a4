// The frame's file locations on real drives: D: and E: are folders of the build mapped by the
// drive_letters fixture (map_drives.sh), and copies of locations_probe.exe stand as the player
// (C:\Apps\Host\host.exe) and as test hosts (wdtst.exe in several letter cases on E:).
#include "child_process.h"
#include "frame.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs a probe with the given current directory and the paths as arguments; returns its lines
// in order ("host=...", then "resolved=..." and "extension=..." for each path).
std::vector<std::string> RunProbe(const std::string& program, const std::string& directory,
                                  const std::vector<std::string>& paths) {
  std::vector<std::string> lines;
  std::string command = "\"" + program + "\"";
  for (const std::string& path : paths) command += " \"" + path + "\"";
  const ChildRun run = RunChildProcess(program, command, directory, 30000);
  if (!run.started) {
    ADD_FAILURE() << "cannot start " << program << " in " << directory << " (error " << run.startError << ")";
    return lines;
  }
  if (!run.errors.empty()) std::fputs(run.errors.c_str(), stderr);
  size_t start = 0;
  for (size_t end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string text = run.output.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    lines.push_back(text);
  }
  return lines;
}

struct ResolveCase {
  const char* program;
  const char* directory;
  const char* path;
  const char* hostFolder;
  const char* resolved;
  const char* extension;
};

const ResolveCase kResolveCases[] = {
    // The player's own folder goes in front of a relative path, "/" and "\" alike; the
    // extension only when the file is there.
    {"C:\\Apps\\Host\\host.exe", "C:\\", "QVplugin\\Texture\\Vortane.jpg", "C:\\Apps\\Host\\",
     "C:\\Apps\\Host\\QVplugin\\Texture\\Vortane.jpg", ".jpg"},
    {"C:\\Apps\\Host\\host.exe", "C:\\", "QVplugin/Texture/Vortane.jpg", "C:\\Apps\\Host\\",
     "C:\\Apps\\Host\\QVplugin\\Texture\\Vortane.jpg", ".jpg"},
    {"C:\\Apps\\Host\\host.exe", "C:\\", "QVplugin\\Texture\\Flare0.jpg", "C:\\Apps\\Host\\",
     "C:\\Apps\\Host\\QVplugin\\Texture\\Flare0.jpg", ""},
    // The current directory plays no part for the player.
    {"C:\\Apps\\Host\\host.exe", "D:\\Work", "QVplugin\\Texture\\Vortane.jpg", "C:\\Apps\\Host\\",
     "C:\\Apps\\Host\\QVplugin\\Texture\\Vortane.jpg", ".jpg"},
    // A path that holds the host folder stays as it is; one elsewhere gets the prefix even
    // though the file it names exists; the test is case-sensitive.
    {"C:\\Apps\\Host\\host.exe", "C:\\", "C:\\Apps\\Host\\Other\\a.png", "C:\\Apps\\Host\\",
     "C:\\Apps\\Host\\Other\\a.png", ".png"},
    {"C:\\Apps\\Host\\host.exe", "C:\\", "D:\\pics\\a.jpg", "C:\\Apps\\Host\\", "C:\\Apps\\Host\\D:\\pics\\a.jpg", ""},
    {"C:\\Apps\\Host\\host.exe", "C:\\", "c:\\apps\\host\\Other\\a.png", "C:\\Apps\\Host\\",
     "C:\\Apps\\Host\\c:\\apps\\host\\Other\\a.png", ""},
    // The last "." of the whole path, even in a folder's name.
    {"C:\\Apps\\Host\\host.exe", "C:\\", "C:\\Apps\\Host\\my.textures\\readme", "C:\\Apps\\Host\\",
     "C:\\Apps\\Host\\my.textures\\readme", ".textures\\readme"},
    {"C:\\Apps\\Host\\host.exe", "C:\\", "", "C:\\Apps\\Host\\", "C:\\Apps\\Host\\", ""},
    // A test host, in any letter case, takes the current directory as its folder.
    {"E:\\Tools\\WDTST.EXE", "D:\\Work", "QVplugin\\Texture\\Vortane.jpg", "D:\\Work\\",
     "D:\\Work\\QVplugin\\Texture\\Vortane.jpg", ".jpg"},
    {"E:\\lower\\wdtst.exe", "D:\\Work", "QVplugin\\Texture\\Vortane.jpg", "D:\\Work\\",
     "D:\\Work\\QVplugin\\Texture\\Vortane.jpg", ".jpg"},
    {"E:\\Mixed\\WdTsT.eXe", "D:\\Work", "QVplugin\\Texture\\Vortane.jpg", "D:\\Work\\",
     "D:\\Work\\QVplugin\\Texture\\Vortane.jpg", ".jpg"},
    // At a drive's root the folder comes out with two backslashes, which the file system takes.
    {"E:\\Tools\\WDTST.EXE", "D:\\", "QVplugin\\Texture\\Vortane.jpg", "D:\\\\",
     "D:\\\\QVplugin\\Texture\\Vortane.jpg", ".jpg"},
    // Only the whole name counts.
    {"E:\\Tools\\notwdtst.exe", "D:\\Work", "QVplugin\\Texture\\Vortane.jpg", "E:\\Tools\\",
     "E:\\Tools\\QVplugin\\Texture\\Vortane.jpg", ""},
};

TEST(ResolveImagePath, InAPlayerAndInATestHost) {
  for (size_t i = 0; i < sizeof kResolveCases / sizeof kResolveCases[0]; ++i) {
    const ResolveCase& c = kResolveCases[i];
    SCOPED_TRACE(std::string("case ") + std::to_string(i) + ": " + c.program + " in " + c.directory + " on \"" +
                 c.path + "\"");
    const std::vector<std::string> lines = RunProbe(c.program, c.directory, {c.path});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string("host=") + c.hostFolder);
    EXPECT_EQ(lines[1], std::string("resolved=") + c.resolved);
    EXPECT_EQ(lines[2], std::string("extension=") + c.extension);
  }
}

// The longest current directory the system allows, in a test host: the executable's name made
// from it is cut to 259 characters, which cuts into the file name but never the folder.
TEST(HostFolder, ATestHostInTheLongestCurrentDirectory) {
  // 254 characters, the most Wine takes; with "\\wdtst.exe" that is 264, five past the cut.
  const size_t kLength = 254;
  std::string directory = "D:\\Work";
  while (directory.size() < kLength) {
    const size_t segment = std::min<size_t>(40, kLength - directory.size());
    directory += "\\" + std::string(segment - 1, 'd');
    CreateDirectoryA(directory.c_str(), nullptr);
  }
  ASSERT_EQ(directory.size(), kLength);
  ASSERT_TRUE(SetCurrentDirectoryA(directory.c_str())) << directory.size() << " characters";
  SetCurrentDirectoryA("C:\\");
  const std::vector<std::string> lines = RunProbe("E:\\Tools\\WDTST.EXE", directory, {});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "host=" + directory + "\\");
}

struct CurrentFolderCase {
  const char* directory;
  const char* drive;
  const char* folder;
};

TEST(CurrentFolder, DrivePartAndFolderPart) {
  const CurrentFolderCase kCases[] = {
      {"C:\\", "C:", "\\"},
      {"D:\\Work", "D:", "\\Work\\"},
      {"C:\\Apps\\Host\\", "C:", "\\Apps\\Host\\"},
  };
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    SCOPED_TRACE(std::string("case ") + std::to_string(i) + ": " + kCases[i].directory);
    ASSERT_TRUE(SetCurrentDirectoryA(kCases[i].directory));
    std::string drive = "sentinel", folder = "sentinel";
    CurrentFolder(drive, folder);
    EXPECT_EQ(drive, kCases[i].drive);
    EXPECT_EQ(folder, kCases[i].folder);
  }
}

struct SplitCase {
  const char* path;
  const char* folder;
  const char* fileName;
};

TEST(SplitPath, FolderAndFileName) {
  // The current directory stands in for a missing folder, whatever drive the path names.
  const SplitCase kCases[] = {
      {"", "", ""},
      {"host.exe", "D:\\Work\\", "host.exe"},
      {"D:pic.jpg", "D:\\Work\\", "pic.jpg"},
      {"C:pic.jpg", "D:\\Work\\", "pic.jpg"},
      {"C:\\Apps\\Host\\host.exe", "C:\\Apps\\Host\\", "host.exe"},
      {"C:\\Apps\\", "C:\\Apps\\", ""},
      {"D:\\x.png", "D:\\", "x.png"},
  };
  ASSERT_TRUE(SetCurrentDirectoryA("D:\\Work"));
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    SCOPED_TRACE(std::string("case ") + std::to_string(i) + ": \"" + kCases[i].path + "\"");
    std::string folder = "sentinel", fileName = "sentinel";
    SplitPath(kCases[i].path, folder, fileName);
    EXPECT_EQ(folder, kCases[i].folder);
    EXPECT_EQ(fileName, kCases[i].fileName);
  }
}

TEST(FileExists, AnythingTheSearchFinds) {
  const struct {
    const char* name;
    int32_t result;
  } kCases[] = {
      {"C:\\Apps\\Host\\Other\\a.png", -1},
      {"C:\\Apps\\Host\\Other", -1},
      {"C:\\Apps\\Host\\*.exe", -1},
      {"C:\\Apps\\Host\\Other\\b.png", 0},
      {"E:\\Nowhere\\a.png", 0},
  };
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    SCOPED_TRACE(std::string("case ") + std::to_string(i) + ": " + kCases[i].name);
    EXPECT_EQ(FileExists(kCases[i].name), kCases[i].result);
  }
}

TEST(FileExists, AnEmptyNameIsNoFileAndNoSearch) {
  // A search would set the thread's last error; an empty name must not reach the file system.
  SetLastError(0xdeadbeef);
  EXPECT_EQ(FileExists(""), 0);
  EXPECT_EQ(GetLastError(), 0xdeadbeefu);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(FileExists("C:\\Apps\\Host\\Other\\b.png"), 0);
  EXPECT_NE(GetLastError(), 0xdeadbeefu) << "the check above cannot tell a search from none";
}

}  // namespace
