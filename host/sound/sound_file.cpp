/*
 * Turns a path into a readable track, or into one line saying why not. Opening goes in two steps,
 * the bytes first and then the header, and each step writes its own error, so callers just stop at
 * the first that fails. A streamed track keeps the open file and a way to open it again, which
 * gives a second reader its own handle.
 */
#include "sound_file.h"

#include "files.h"

#include <windows.h>

namespace {

// A file read where it is asked; its size is asked of the system each time, so that a file cut
// while it is read says so.
class FileBytes : public ByteSource {
 public:
  explicit FileBytes(FileHandle file) : file_(std::move(file)) {}
  uint64_t size() const override {
    LARGE_INTEGER size = {};
    return GetFileSizeEx(file_.get(), &size) ? uint64_t(size.QuadPart) : 0;
  }
  bool Read(uint64_t offset, void* destination, size_t count) override {
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(offset);
    // The read position belongs to the handle and is moved by each call, so two readers must not
    // share one FileBytes.
    if (!SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN)) return false;
    char* to = static_cast<char*>(destination);
    while (count > 0) {
      DWORD got = 0;
      // ReadFile may give fewer bytes than asked, hence the loop; success with 0 bytes means the
      // end of the file. The result is all `count` bytes or false, and after false the destination
      // may be partly written.
      if (!ReadFile(file_.get(), to, DWORD(count), &got, nullptr) || got == 0) return false;
      to += got;
      count -= got;
    }
    return true;
  }

 private:
  FileHandle file_;
};

// The file's bytes, or the reason there are none: missing, a folder, not to be opened.
std::unique_ptr<ByteSource> OpenSoundBytes(const std::string& path, std::string& error) {
  const DWORD attributes = PathAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = "sound file " + path + " does not exist";
    return nullptr;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = "sound file " + path + " is a folder";
    return nullptr;
  }
  std::string why;
  FileHandle file = OpenToRead(path, why);
  if (!file.valid()) {
    error = path + ": cannot open the file: " + why;
    return nullptr;
  }
  return std::unique_ptr<ByteSource>(new FileBytes(std::move(file)));
}

bool JudgeHeader(ByteSource& bytes, const std::string& path, WavLayout& layout, std::string& error) {
  std::string why;
  if (!ReadWavLayout(bytes, layout, why)) {
    error = path + ": " + why;
    return false;
  }
  // A well-formed header with no frames is refused here, so a track opened from a file has at
  // least one.
  if (layout.frames == 0) {
    error = "sound file " + path + " holds no samples (0 seconds)";
    return false;
  }
  return true;
}

}  // namespace

bool ReadSoundLayout(const std::string& path, WavLayout& layout, std::string& error) {
  const std::unique_ptr<ByteSource> bytes = OpenSoundBytes(path, error);
  return bytes && JudgeHeader(*bytes, path, layout, error);
}

std::unique_ptr<Track> OpenTrack(const std::string& path, std::string& error) {
  // The demo is made whole in memory, and further readers from Another() share that one Sound.
  if (path.empty()) return std::unique_ptr<Track>(new SoundTrack(std::make_shared<const Sound>(DemoTrack())));
  std::unique_ptr<ByteSource> bytes = OpenSoundBytes(path, error);
  WavLayout layout;
  if (!bytes || !JudgeHeader(*bytes, path, layout, error)) return nullptr;
  // The path is captured by value because the track keeps this function, and hands it on in
  // Another(), long after OpenTrack has returned.
  OpenBytes reopen = [path](std::string& why) { return OpenSoundBytes(path, why); };
  return std::unique_ptr<Track>(new StreamedWav(std::move(bytes), layout, reopen, path));
}

bool ReadWav(const std::string& path, Sound& sound, std::string& error) {
  std::string why;
  FileHandle file = OpenToRead(path, why);
  if (!file.valid()) {
    error = path + ": cannot open the file";
    return false;
  }
  FileBytes bytes(std::move(file));
  if (ReadWholeWav(bytes, sound, why)) return true;
  error = path + ": " + why;
  return false;
}
