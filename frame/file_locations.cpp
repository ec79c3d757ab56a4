// Where the plug-ins' files are: paths relative to the player's folder become absolute ones.
// Nothing is cached: the current directory and the executable's name are read on every call,
// since the player may change its current directory at any time.
#include "frame.h"

#include <windows.h>

#include <cstring>

namespace {

// The current directory, or false when it cannot be read. When the buffer is too small,
// GetCurrentDirectoryA writes nothing and answers with the size it would need, which is no
// length of anything in the buffer.
bool ReadCurrentDirectory(char* buffer, DWORD size, std::string& directory) {
  const DWORD length = GetCurrentDirectoryA(size, buffer);
  if (length == 0 || length >= size) return false;
  directory.assign(buffer, length);
  return true;
}

// The name of the program that started the process, or empty. The length is bounded by the
// buffer and by its terminator both: a truncated name may or may not be terminated.
std::string ExecutableFileName() {
  char buffer[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (length > MAX_PATH) length = MAX_PATH;
  const void* end = std::memchr(buffer, '\0', length);
  if (end) length = static_cast<DWORD>(static_cast<const char*>(end) - buffer);
  return std::string(buffer, length);
}

// A test host, wdtst.exe in any letter case and in any folder, takes the current directory
// as its own folder, so that a test can lay out the plug-in folder wherever it likes.
bool IsTestHost(const std::string& executable) {
  static const char kTestHostName[] = "\\wdtst.exe";
  const size_t nameLength = sizeof kTestHostName - 1;
  if (executable.size() < nameLength) return false;
  std::string tail = executable.substr(executable.size() - nameLength);
  CharLowerBuffA(&tail[0], static_cast<DWORD>(tail.size()));
  return tail == kTestHostName;
}

// The test host's file name as if it lay in the current directory, cut to what a path may
// hold; empty when the current directory cannot be read. The cut goes into the file name only:
// cut into the directory, a directory of 259 characters would make its parent the host folder.
std::string TestHostFileName() {
  char buffer[290] = {};
  std::string directory;
  if (!ReadCurrentDirectory(buffer, sizeof buffer, directory)) return std::string();
  std::string fileName = directory + "\\wdtst.exe";
  const size_t kept = directory.size() + 1 > MAX_PATH - 1 ? directory.size() + 1 : MAX_PATH - 1;
  if (fileName.size() > kept) fileName.resize(kept);
  return fileName;
}

}  // namespace

void CurrentFolder(std::string& drive, std::string& folder) {
  char buffer[MAX_PATH] = {};
  std::string directory;
  if (!ReadCurrentDirectory(buffer, MAX_PATH, directory)) return;
  drive = directory.substr(0, 2);
  std::string rest = directory.size() > 2 ? directory.substr(2) : std::string();
  while (!rest.empty() && rest[rest.size() - 1] == '\\') rest.erase(rest.size() - 1);
  folder = rest + "\\";
}

void SplitPath(std::string path, std::string& folder, std::string& fileName) {
  folder.clear();
  fileName.clear();
  if (path.empty()) return;
  std::string drive, current;
  CurrentFolder(drive, current);
  fileName = path;
  // Where the file name starts, 0-based; 0 also when the path names no folder and no drive.
  size_t nameStart = 0;
  const size_t lastSeparator = path.rfind('\\');
  if (lastSeparator != std::string::npos) {
    nameStart = lastSeparator + 1;
    folder = path.substr(0, nameStart);
  } else {
    const size_t colon = path.find(':');
    if (colon != std::string::npos) nameStart = colon + 1;
  }
  // A bare name, or a name after a drive alone ("D:pic.jpg"), lies in the current directory.
  if (folder.empty() || folder == drive) folder = drive + current;
  if (nameStart != 0) fileName = path.substr(nameStart);
}

std::string HostFolder() {
  std::string executable = ExecutableFileName();
  if (IsTestHost(executable)) executable = TestHostFileName();
  std::string folder, fileName;
  SplitPath(executable, folder, fileName);
  return folder;
}

int32_t FileExists(const char* name) {
  if (!name || !*name) return FRAME_FALSE;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(name, &found);
  if (search == INVALID_HANDLE_VALUE) return FRAME_FALSE;
  FindClose(search);
  return FRAME_TRUE;
}

void ResolveImagePath(std::string path, std::string& resolved, std::string& extension) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/') path[i] = '\\';
  }
  const std::string hostFolder = HostFolder();
  // Byte-exact: a path that holds the host folder anywhere is taken as already absolute.
  const bool holdsHostFolder = !path.empty() && path.find(hostFolder) != std::string::npos;
  if (!holdsHostFolder) path = hostFolder + path;
  extension.clear();
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && FileExists(path.c_str()) == FRAME_TRUE) extension = path.substr(dot);
  resolved = path;
}
