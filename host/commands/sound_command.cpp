/*
 * Opens the sound a command names, exports it through WriteWav16, or prints its layout.
 * OpenCommandTrack reports its own failure, so a caller that gets nullptr only has to return its
 * exit code.
 */
#include "commands.h"

#include "errors.h"
#include "progress_bar.h"
#include "sound_file.h"
#include "wav_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::unique_ptr<Track> OpenCommandTrack(const std::string& path) {
  std::string error;
  std::unique_ptr<Track> track = OpenTrack(path, error);
  if (!track) ReportProblem(error);
  return track;
}

int RunSoundExport(const HostOptions& options) {
  const std::unique_ptr<Track> track = OpenCommandTrack(options.sound);
  if (!track) return EXIT_FAILED;
  // Seconds of sound, for an hour's export takes long enough to want telling.
  const double rate = std::max(1, track->sampleRate());
  // Rounded up like each update, so the bar ends on its total: 100000 frames at 44100 Hz are 2.27
  // s, shown as 3.
  ProgressBar progress(int(std::ceil(double(track->frames()) / rate)), true, "second", "x real time");
  std::string error;
  const bool written = WriteWav16(options.wavOut, *track, error,
                                  [&](uint64_t frames) { progress.Update(int(std::ceil(double(frames) / rate))); });
  // Ended before any problem is reported, so the message does not land in a running bar.
  progress.End();
  if (written) return EXIT_OK;
  ReportProblem(error);
  return EXIT_FAILED;
}

// Reads the layout alone, without opening a Track.
int RunSoundCheck(const HostOptions& options) {
  WavLayout layout;
  std::string error;
  if (!ReadSoundLayout(options.sound, layout, error)) {
    ReportProblem(error);
    return EXIT_FAILED;
  }
  printf("sound: seconds=%.6f rate=%u channels=%u format=%s frames=%llu\n", layout.seconds(), layout.sampleRate,
         unsigned(layout.channels), SampleFormatName(layout).c_str(), (unsigned long long)layout.frames);
  return EXIT_OK;
}
