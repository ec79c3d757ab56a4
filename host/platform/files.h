// Files as the host writes and reads them. Anything the host writes gets its final name only
// once it is complete, so an interrupted run leaves nothing that looks finished.
#ifndef QV_HOST_PLATFORM_FILES_H
#define QV_HOST_PLATFORM_FILES_H

#include <windows.h>

#include <cstddef>
#include <string>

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

// The folder of the running executable, ending in "\": the plug-ins' host folder.
std::string ExecutableFolder();

#endif
