/*
 * Sends finished frames to a stream, one raw file or a folder of PNG files behind the FrameOutput
 * interface. The two open functions do the checks that can fail early, and return null with the
 * reason in error. The stream and the raw file take frames back to back with no header of their
 * own, so those must arrive in order; the PNG output opens and commits a file within each Write,
 * which leaves Finish nothing to do.
 */
#include "frame_output.h"

#include "errors.h"
#include "files.h"
#include "png_encoder.h"
#include "yuv420p.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace {

// Compared without regard to case and as a whole name: "nul" counts, a path ending in it does not.
bool IsDevice(const std::string& path) {
  return path == "-" || _stricmp(path.c_str(), "NUL") == 0 || _stricmp(path.c_str(), "CON") == 0;
}

// Frames to standard output or a device, which are written in place.
class StreamOutput : public FrameOutput {
 public:
  StreamOutput(HANDLE stream, bool owned, std::string name, FramePixels pixels)
      : stream_(stream), owned_(owned), name_(std::move(name)), pixels_(pixels) {}
  // Standard output is borrowed and stays open; only a device handle opened for this output is
  // closed.
  ~StreamOutput() override {
    if (owned_) CloseHandle(stream_);
  }
  bool Write(int, const uint8_t* frame, int width, int height, std::string& error) override {
    if (WriteAll(stream_, frame, FrameBytes(pixels_, width, height), error)) return true;
    error = "cannot write frames to " + name_ + ": " + error;
    return false;
  }
  bool Finish(std::string&) override { return true; }
  FramePixels pixels() const override { return pixels_; }

 private:
  HANDLE stream_;
  bool owned_;
  std::string name_;
  FramePixels pixels_;
};

// Frames to a file, which is named only once the last frame is in.
class RawFileOutput : public FrameOutput {
 public:
  RawFileOutput(const std::string& path, FramePixels pixels) : file_(path), pixels_(pixels) {}
  bool Open(std::string& error) { return file_.Open(error); }
  bool Write(int, const uint8_t* frame, int width, int height, std::string& error) override {
    return file_.Write(frame, FrameBytes(pixels_, width, height), error);
  }
  bool Finish(std::string& error) override { return file_.Commit(error); }
  FramePixels pixels() const override { return pixels_; }

 private:
  PartialFile file_;
  FramePixels pixels_;
};

class PngOutput : public FrameOutput {
 public:
  explicit PngOutput(std::string folder) : folder_(std::move(folder)) {}
  bool Write(int frameIndex, const uint8_t* rgba, int width, int height, std::string& error) override {
    char name[32];
    // Index 123 gives frame_000123.png, and past 999999 the number grows a digit. The file and its
    // name are local to the call and folder_ stays unchanged, so concurrent calls share no
    // changing state while their indexes differ.
    snprintf(name, sizeof name, "frame_%06d.png", frameIndex);
    PartialFile file(folder_ + name);
    const std::string png = EncodePng(rgba, width, height);
    return file.Open(error) && file.Write(png.data(), png.size(), error) && file.Commit(error);
  }
  bool Finish(std::string&) override { return true; }
  // One file a frame: the compression of one frame need not wait for the one before.
  bool unordered() const override { return true; }

 private:
  std::string folder_;
};

}  // namespace

size_t FrameBytes(FramePixels pixels, int width, int height) {
  // The cast comes first so that the product is taken in size_t, not int: RGBA at 320 x 240 is
  // 307200 bytes.
  return pixels == FramePixels::kYuv420p ? Yuv420pFrameBytes(width, height) : size_t(width) * height * 4;
}

std::unique_ptr<FrameOutput> OpenRawOutput(const std::string& path, FramePixels pixels, std::string& error) {
  if (path == "-") {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // GetStdHandle gives null when the process has no such handle and INVALID_HANDLE_VALUE when
    // the call fails.
    if (out == INVALID_HANDLE_VALUE || out == nullptr) {
      error = "no standard output to write frames to";
      return nullptr;
    }
    return std::unique_ptr<FrameOutput>(new StreamOutput(out, false, "standard output", pixels));
  }
  if (IsDevice(path)) {
    HANDLE device = CreateFileW(Utf16(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
      error = "cannot write " + path + ": " + SystemErrorText(GetLastError());
      return nullptr;
    }
    return std::unique_ptr<FrameOutput>(new StreamOutput(device, true, path, pixels));
  }
  std::unique_ptr<RawFileOutput> file(new RawFileOutput(path, pixels));
  if (!file->Open(error)) return nullptr;
  return file;
}

std::unique_ptr<FrameOutput> OpenPngOutput(const std::string& folderPath, std::string& error) {
  std::string folder = folderPath;
  if (folder.empty()) folder = ".";
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  // The result is ignored because the call also fails for a folder that exists; the probe decides.
  // Only the last folder of the path is made, so a missing parent surfaces as the probe's error.
  CreateDirectoryW(Utf16(folder).c_str(), nullptr);
  // The folder is proven writable by writing into it, not by its attributes.
  const std::string probe = folder + "qvhost-write-test-" + std::to_string(GetCurrentProcessId()) + ".partial";
  HANDLE file = CreateFileW(Utf16(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot write to output folder " + folderPath + ": " + SystemErrorText(GetLastError());
    return nullptr;
  }
  CloseHandle(file);
  return std::unique_ptr<FrameOutput>(new PngOutput(folder));
}
