// The sound a command is given: a WAV file by its path, or the built-in demo track. A file is
// opened once and its header judged; its samples are read as the frames need them.
#ifndef QV_HOST_SOUND_SOUND_FILE_H
#define QV_HOST_SOUND_SOUND_FILE_H

#include "sound.h"
#include "track.h"
#include "wav_reader.h"

#include <memory>
#include <string>

// The named WAV file, or the demo track for an empty name. Null with one line in error.
std::unique_ptr<Track> OpenTrack(const std::string& path, std::string& error);

// What the named file's header says, nothing more read; false with one line in error.
bool ReadSoundLayout(const std::string& path, WavLayout& layout, std::string& error);

// The whole file in memory, for a test that compares it with what a stream gives.
bool ReadWav(const std::string& path, Sound& sound, std::string& error);

#endif
