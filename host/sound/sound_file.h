// The sound a command is given: a WAV file by its path, or the built-in demo track.
#ifndef QV_HOST_SOUND_SOUND_FILE_H
#define QV_HOST_SOUND_SOUND_FILE_H

#include "sound.h"

#include <string>

// The named WAV file, or the demo track for an empty name. False with one line in error.
bool LoadSound(const std::string& path, Sound& sound, std::string& error);

#endif
