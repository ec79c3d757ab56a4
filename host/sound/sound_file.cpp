#include "sound_file.h"

#include <windows.h>

bool LoadSound(const std::string& path, Sound& sound, std::string& error) {
  if (path.empty()) {
    sound = DemoTrack();
    return true;
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = "sound file " + path + " does not exist";
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = "sound file " + path + " is a folder";
    return false;
  }
  if (!ReadWav(path, sound, error)) return false;
  if (sound.sampleRate <= 0 || sound.left.empty()) {
    error = "sound file " + path + " holds no samples";
    return false;
  }
  return true;
}
