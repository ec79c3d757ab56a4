/*
 * Runs the host program as a child process and gives callers a temporary folder to work in. The
 * arguments are joined into one command line, and the child's outcome is copied into a QvhostRun.
 * ScratchFolder creates its folder on construction and removes it with its contents on
 * destruction. Folder paths end in a backslash, since names and wildcards are appended directly.
 */
#include "qvhost_run.h"

#include "child_process.h"
#include "files.h"
#include "test_host.h"

#include <windows.h>

#include <algorithm>

namespace {

// An empty argument becomes "" so that it keeps its place on the command line.
std::string Quote(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  return "\"" + argument + "\"";
}

std::string TemporaryFileName(const char* prefix) {
  char folder[MAX_PATH] = {}, path[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  GetTempFileNameA(folder, prefix, 0, path);
  return path;
}

void RemoveFolder(const std::string& folder) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((folder + "*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveFolder(folder + name + "\\");
      else DeleteFileA((folder + name).c_str());
    } while (FindNextFileA(search, &entry));
    // An open search handle can keep the folder from being removed below.
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}

}  // namespace

QvhostRun RunQvhost(const std::vector<std::string>& arguments, unsigned long timeoutMs, const std::string& copy) {
  const std::string program = copy.empty() ? BuiltFile("qvhost.exe") : copy;
  std::string line = Quote(program);
  for (const std::string& a : arguments) line += " " + Quote(a);
  const ChildRun child = RunChildProcess(program, line, "", timeoutMs);
  QvhostRun run;
  run.started = child.started;
  run.exitCode = child.exitCode;
  run.output = child.output;
  run.errors = child.errors;
  return run;
}

ScratchFolder::ScratchFolder() {
  path_ = TemporaryFileName("qvs");
  // GetTempFileNameA, given 0, has created an empty file of this name, and CreateDirectoryA would
  // fail while it exists.
  DeleteFileA(path_.c_str());
  CreateDirectoryA(path_.c_str(), nullptr);
  path_ += "\\";
}

ScratchFolder::~ScratchFolder() { RemoveFolder(path_); }

std::vector<std::string> ScratchFolder::Files() const {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((path_ + "*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = entry.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  // The search returns names in an order that depends on the file system.
  std::sort(names.begin(), names.end());
  return names;
}
