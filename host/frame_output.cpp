/*
 * Writes rendered RGBA frames either as one raw stream or as a folder of PNG files. OpenRawOutput
 * and OpenPngOutput do the checks that can fail early and hand back a FrameOutput; the caller then
 * calls Write for each frame and Finish once at the end. Files are written under a ".partial" name
 * and renamed when complete: the raw stream in Finish, each PNG within its own Write. Dropping a
 * raw output before Finish therefore removes its file, while PNG frames already renamed stay.
 */
#include "frame_output.h"

#include "png_encoder.h"

#include <cstdio>
#include <vector>

std::string SystemErrorText(DWORD code) {
  // The inserts are ignored because no arguments are passed for them. Trimming from the end turns
  // "Access is denied." and its line break into "Access is denied".
  char text[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
  if (n == 0) return "error " + std::to_string(code);
  return std::string(text, n);
}

namespace {

bool WriteAll(HANDLE file, const void* data, size_t size, std::string& error) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile counts in a DWORD, so a size_t is split into pieces of at most 16 MiB: 40 MiB goes
    // out as 16, 16 and 8. Fewer bytes written than asked only moves the position; none at all
    // counts as failure, or the loop would not end.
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

bool IsDevice(const std::string& path) {
  return path == "-" || _stricmp(path.c_str(), "NUL") == 0 || _stricmp(path.c_str(), "CON") == 0;
}

// Frames follow one another in the order of the calls, four bytes a pixel with no header; the
// frame index is ignored.
class RawOutput : public FrameOutput {
 public:
  RawOutput(HANDLE file, bool owned, std::string finalPath, std::string partialPath)
      : file_(file), owned_(owned), finalPath_(std::move(finalPath)), partialPath_(std::move(partialPath)) {}
  ~RawOutput() override {
    // Closed before the delete, because the handle was opened without sharing deletion. Standard
    // output is not owned and stays open.
    if (owned_ && file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (!partialPath_.empty()) DeleteFileA(partialPath_.c_str());
  }
  bool Write(int, const uint8_t* rgba, int width, int height, std::string& error) override {
    if (!WriteAll(file_, rgba, size_t(width) * height * 4, error)) {
      error = "cannot write frames to " + finalPath_ + ": " + error;
      return false;
    }
    return true;
  }
  bool Finish(std::string& error) override {
    if (owned_) {
      // The rename needs the handle closed too; marking it invalid keeps the destructor from
      // closing it again.
      CloseHandle(file_);
      file_ = INVALID_HANDLE_VALUE;
    }
    if (partialPath_.empty()) return true;
    // On failure partialPath_ stays set, so the destructor still removes the partial file.
    if (!MoveFileExA(partialPath_.c_str(), finalPath_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      error = "cannot rename " + partialPath_ + " to " + finalPath_ + ": " + SystemErrorText(GetLastError());
      return false;
    }
    partialPath_.clear();
    return true;
  }

 private:
  HANDLE file_;
  bool owned_;
  std::string finalPath_;
  std::string partialPath_;  // empty once renamed, and for devices
};

class PngOutput : public FrameOutput {
 public:
  explicit PngOutput(std::string folder) : folder_(std::move(folder)) {}
  bool Write(int frameIndex, const uint8_t* rgba, int width, int height, std::string& error) override {
    char name[32];
    // Six digits at least, so that names sort in frame order: frame 7 becomes frame_000007.png.
    snprintf(name, sizeof name, "frame_%06d.png", frameIndex);
    const std::string path = folder_ + name, partial = path + ".partial";
    const std::string png = EncodePng(rgba, width, height);
    HANDLE file = CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = "cannot write " + partial + ": " + SystemErrorText(GetLastError());
      return false;
    }
    const bool written = WriteAll(file, png.data(), png.size(), error);
    CloseHandle(file);
    if (!written) {
      DeleteFileA(partial.c_str());
      error = "cannot write " + partial + ": " + error;
      return false;
    }
    // The file was opened with no sharing, so this works only after the CloseHandle above. The
    // error text is built before DeleteFileA can change the last error.
    if (!MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      error = "cannot rename " + partial + ": " + SystemErrorText(GetLastError());
      DeleteFileA(partial.c_str());
      return false;
    }
    return true;
  }
  bool Finish(std::string&) override { return true; }

 private:
  std::string folder_;
};

}  // namespace

std::unique_ptr<FrameOutput> OpenRawOutput(const std::string& path, std::string& error) {
  if (path == "-") {
    // The handle may also be null, when the process has no standard output.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr) {
      error = "no standard output to write frames to";
      return nullptr;
    }
    return std::unique_ptr<FrameOutput>(new RawOutput(out, false, "standard output", ""));
  }
  const bool device = IsDevice(path);
  const std::string partial = device ? path : path + ".partial";
  // A device already exists and is opened as it is; for a file, CREATE_ALWAYS empties a partial
  // left by an earlier run. Others may read it as it grows.
  HANDLE file = CreateFileA(partial.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, device ? OPEN_EXISTING : CREATE_ALWAYS,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot write " + partial + ": " + SystemErrorText(GetLastError());
    return nullptr;
  }
  return std::unique_ptr<FrameOutput>(new RawOutput(file, true, path, device ? "" : partial));
}

std::unique_ptr<FrameOutput> OpenPngOutput(const std::string& folderPath, std::string& error) {
  std::string folder = folderPath;
  if (folder.empty()) folder = ".";
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  // The result is ignored since an existing folder fails here too; the probe below decides. Only
  // the last level is created, so "a\b" needs "a" to exist.
  CreateDirectoryA(folder.c_str(), nullptr);
  // The folder is proven writable by writing into it, not by its attributes.
  const std::string probe = folder + "qvhost-write-test.partial";
  // Deleted by the system on close, so the probe leaves nothing behind.
  HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot write to output folder " + folderPath + ": " + SystemErrorText(GetLastError());
    return nullptr;
  }
  CloseHandle(file);
  return std::unique_ptr<FrameOutput>(new PngOutput(folder));
}
