/*
 * Makes a uniquely named temporary folder and deletes it, with the tree below it, when its object
 * goes. Creation and listing use the ANSI functions; removal goes through RemoveFolderTree, which
 * widens the name and hands it to a recursive delete. Folder names handed to the delete end in a
 * backslash, so that an entry's name can simply be appended.
 */
#include "scratch_folder.h"

#include <windows.h>

#include <algorithm>

namespace {

void RemoveWideTree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((folder + L"*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring full = folder + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveWideTree(full + L"\\");
      } else {
        // DeleteFileW refuses a read-only file, so the attribute goes first.
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(full.c_str());
      }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  // Windows removes only an empty folder, so the contents go and the search is closed before this.
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

void RemoveFolderTree(const std::string& folder) {
  // Through the wide functions and a \\?\ name: the ANSI ones stop at MAX_PATH.
  std::wstring wide(folder.size() + 1, L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
  // n counts the closing zero, which is dropped here; a failed conversion gives 0 and so an empty
  // name.
  wide.resize(n > 0 ? n - 1 : 0);
  if (wide.empty()) return;
  RemoveWideTree(L"\\\\?\\" + wide);
}

ScratchFolder::ScratchFolder() {
  char folder[MAX_PATH] = {}, path[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  // A unique name, made as a file; the folder takes its place.
  GetTempFileNameA(folder, "qvs", 0, path);
  path_ = path;
  DeleteFileA(path_.c_str());
  CreateDirectoryA(path_.c_str(), nullptr);
  path_ += "\\";
}

ScratchFolder::~ScratchFolder() { RemoveFolderTree(path_); }

std::string ScratchFolder::Sub(const std::string& name) const {
  const std::string sub = path_ + name + "\\";
  CreateDirectoryA(sub.c_str(), nullptr);
  return sub;
}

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
  // The order in which a search returns names depends on the file system.
  std::sort(names.begin(), names.end());
  return names;
}
