// Files as the host writes and reads them. Anything the host writes gets its final name only
// once it is complete, so an interrupted run leaves nothing that looks finished. Paths are UTF-8
// inside the host and go to the system through its wide (UTF-16) calls, so that any name a user
// gives can be opened whatever the ANSI code page.
#ifndef QV_HOST_PLATFORM_FILES_H
#define QV_HOST_PLATFORM_FILES_H

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

// UTF-8 to the system's UTF-16 and back; bytes that are not UTF-8 become U+FFFD.
std::wstring Utf16(const std::string& utf8);
std::string Utf8(const std::wstring& utf16);

// A handle that closes itself.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Opens an existing file to read (others may go on writing it); invalid with the system's
// reason in error.
FileHandle OpenToRead(const std::string& path, std::string& error);
// The file's attributes, INVALID_FILE_ATTRIBUTES when there is none.
DWORD PathAttributes(const std::string& path);

// A file written as NAME.partial and renamed to NAME by Commit. Until then the destructor
// removes what was written.
class PartialFile {
 public:
  explicit PartialFile(std::string finalPath);
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Creates NAME.partial; false with the reason in error.
  bool Open(std::string& error);
  bool Write(const void* data, size_t size, std::string& error);
  // Closes the file and gives it its final name.
  bool Commit(std::string& error);
  const std::string& partialPath() const { return partialPath_; }

 private:
  std::string finalPath_;
  std::string partialPath_;
  HANDLE file_ = INVALID_HANDLE_VALUE;  // open from Open until Commit
};

// Writes all of data to an open handle, in chunks the system takes; false with the reason.
bool WriteAll(HANDLE file, const void* data, size_t size, std::string& error);

// Reads a whole file; false if it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

// The folder of the running executable in UTF-8, ending in "\": the plug-ins' host folder.
std::string ExecutableFolder();
// Where a plug-in, which takes its paths in the ANSI code page, cannot reach the executable's
// folder: the line that says so; empty when it can.
std::string AnsiUnreachableFolder();

#endif
