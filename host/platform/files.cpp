#include "files.h"

#include "errors.h"

#include <utility>

PartialFile::PartialFile(std::string finalPath)
    : finalPath_(std::move(finalPath)), partialPath_(finalPath_ + ".partial") {}

PartialFile::~PartialFile() {
  if (file_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(file_);
  DeleteFileA(partialPath_.c_str());
}

bool PartialFile::Open(std::string& error) {
  file_ = CreateFileA(partialPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file_ != INVALID_HANDLE_VALUE) return true;
  error = "cannot write " + partialPath_ + ": " + SystemErrorText(GetLastError());
  return false;
}

bool PartialFile::Write(const void* data, size_t size, std::string& error) {
  if (WriteAll(file_, data, size, error)) return true;
  error = "cannot write " + partialPath_ + ": " + error;
  return false;
}

bool PartialFile::Commit(std::string& error) {
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  if (MoveFileExA(partialPath_.c_str(), finalPath_.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  error = "cannot rename " + partialPath_ + " to " + finalPath_ + ": " + SystemErrorText(GetLastError());
  DeleteFileA(partialPath_.c_str());
  return false;
}

bool WriteAll(HANDLE file, const void* data, size_t size, std::string& error) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = size > (1u << 24) ? (1u << 24) : DWORD(size), written = 0;
    if (!WriteFile(file, p, chunk, &written, nullptr) || written == 0) {
      error = SystemErrorText(GetLastError());
      return false;
    }
    p += written;
    size -= written;
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes.clear();
  char chunk[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != FALSE) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return ok;
}

std::string ExecutableFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string full(path, n);
  return full.substr(0, full.find_last_of('\\') + 1);
}
