/*
 * Converts between UTF-8 and UTF-16 and builds the host's file access on the wide Win32 calls.
 * PartialFile expects Open, then Write as often as needed, then Commit; its handle doubles as its
 * state, valid only while there is an unfinished file to remove. Failures come back as false or an
 * invalid handle, in most functions with the system's reason in error.
 */
#include "files.h"

#include "errors.h"

#include <utility>
#include <vector>

std::wstring Utf16(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  // The first call only measures and the second fills. With the length passed explicitly, no
  // terminator is counted: the two bytes of "é" give n = 1.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], n);
  return wide;
}

std::string Utf8(const std::wstring& utf16) {
  if (utf16.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), &narrow[0], n, nullptr, nullptr);
  return narrow;
}

FileHandle::~FileHandle() {
  if (valid()) CloseHandle(handle_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed before the new one replaces it; the self-move test keeps
    // that from closing the very handle being moved.
    if (valid()) CloseHandle(handle_);
    handle_ = other.handle_;
    other.handle_ = INVALID_HANDLE_VALUE;
  }
  return *this;
}

FileHandle OpenToRead(const std::string& path, std::string& error) {
  // Sharing deletion as well lets another process rename or delete the file while it is being
  // read.
  FileHandle file(CreateFileW(Utf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) error = SystemErrorText(GetLastError());
  return file;
}

DWORD PathAttributes(const std::string& path) { return GetFileAttributesW(Utf16(path).c_str()); }

// The partial name is built from the member, as the parameter has been moved from by then; this
// relies on finalPath_ being declared first.
PartialFile::PartialFile(std::string finalPath)
    : finalPath_(std::move(finalPath)), partialPath_(finalPath_ + ".partial") {}

PartialFile::~PartialFile() {
  // Nothing is deleted after a failed Open or after Commit, as the handle is invalid in both
  // cases.
  if (file_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(file_);
  DeleteFileW(Utf16(partialPath_).c_str());
}

bool PartialFile::Open(std::string& error) {
  file_ = CreateFileW(Utf16(partialPath_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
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
  // From here the destructor does nothing, so a failed rename has to delete the partial file
  // itself, after its error has been read.
  file_ = INVALID_HANDLE_VALUE;
  if (MoveFileExW(Utf16(partialPath_).c_str(), Utf16(finalPath_).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  error = "cannot rename " + partialPath_ + " to " + finalPath_ + ": " + SystemErrorText(GetLastError());
  DeleteFileW(Utf16(partialPath_).c_str());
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
  std::string error;
  const FileHandle file = OpenToRead(path, error);
  if (!file.valid()) return false;
  // Emptied only once the file is open; if a later read fails, bytes holds the part read so far. A
  // successful read of 0 bytes is the end of the file.
  bytes.clear();
  char chunk[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) != FALSE) && got > 0) bytes.append(chunk, got);
  return ok;
}

std::string ExecutableFolder() {
  std::vector<wchar_t> path(32768);
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
  const std::string full = Utf8(std::wstring(path.data(), n));
  // Keeps the backslash: "C:\qv\qvhost.exe" gives "C:\qv\".
  return full.substr(0, full.find_last_of('\\') + 1);
}

std::string AnsiUnreachableFolder() {
  const std::wstring folder = Utf16(ExecutableFolder());
  BOOL lost = FALSE;
  // Converts into no buffer, only to learn whether a character would be lost. Without
  // WC_NO_BEST_FIT_CHARS a lookalike letter could stand in unnoticed and name another folder.
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, folder.data(), int(folder.size()), nullptr, 0,
                                    nullptr, &lost);
  if (n > 0 && !lost) return "";
  return "the host's folder " + ExecutableFolder() +
         " cannot be written in the system's ANSI code page, so a plug-in cannot reach its textures there";
}
