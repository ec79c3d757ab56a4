#include "commands.h"

#include "errors.h"
#include "sound_file.h"
#include "wav_export.h"

bool LoadCommandSound(const std::string& path, Sound& sound) {
  std::string error;
  if (LoadSound(path, sound, error)) return true;
  ReportProblem(error);
  return false;
}

int RunSoundExport(const HostOptions& options) {
  Sound sound;
  std::string error;
  if (!LoadSound(options.sound, sound, error) || !WriteWav16(options.wavOut, sound, error)) {
    ReportProblem(error);
    return EXIT_FAILED;
  }
  return EXIT_OK;
}
