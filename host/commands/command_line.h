// qvhost's command line.
#ifndef QV_HOST_COMMAND_LINE_H
#define QV_HOST_COMMAND_LINE_H

#include "host_clock.h"
#include "soak_verdict.h"

#include <cstdint>
#include <string>
#include <vector>

// Where render sends its frames.
enum class RenderTo {
  kPngFolder,
  kRawFile,   // RGBA
  kYuvFile,   // yuv420p
  kNothing,   // drawn and finished, not read back: for timing
};

struct HostOptions {
  std::string command;  // info, render, play, sound, soak, check, devices
  std::string dll;
  std::string sound;    // empty: the built-in demo track
  std::string wavOut;   // sound: where the track is written
  int fps = 60;
  int width = 1280;
  int height = 720;
  int firstFrame = 0;
  int lastFrame = -1;   // -1: to the end of the track
  bool rangeFromInput = false;  // render --frames -: the range is read from standard input
  RenderTo renderTo = RenderTo::kRawFile;
  std::string pngFolder;
  std::string rawPath;  // "-" for standard output
  std::string yuvPath;  // "-" for standard output
  bool drawOnly = false;  // render: the frames drawn and finished, not read back
  bool check = false;     // render: everything judged, the plan printed, nothing drawn or written
  bool preRoll = false; // render: the frames before the range are sent first, not read back
  bool inspect = false;
  bool progress = true;
  bool times = false;   // render: what the pre-roll and the frames took so far, on standard error
  uint32_t backColour = 0xff000000;  // alpha, red, green, blue from the top byte down
  double latencyMs = 0;              // play: how far the audio output runs behind its position
  double seconds = -1;               // play: stop after this long; -1 plays to the end;
                                     // soak: the simulated time, -1 for the default hour
  int checkFrames = 3000;            // check: renders over which memory must stay flat
  uint64_t clockStartMs = HostClock::kDefaultStartMs;  // render, soak: the plug-in's tick count at frame 0
  int sampleEvery = 0;               // soak: frames between samples; 0 for about twelve a run
  int warmUpFrames = -1;             // soak: frames before the baseline; -1 for a tenth, at most a minute
  int toleranceKb = kSoakToleranceKb;  // soak: commit charge growth after the warm-up that still passes
  bool capture = false;              // play: live sound from a capture device, not a file
  std::string captureDevice;         // play: its number or name; empty for the default
  bool fullScreen = false;           // play: start full screen
  std::string nextDll;               // play: the plug-in that Tab switches to
};

// "FIRST-LAST", or "FIRST-" for the rest (last -1); false with one line in error.
bool ParseFrameRange(const std::string& text, int& first, int& last, std::string& error);

// Parses argv[1..]; on failure returns false with one line in error.
bool ParseCommandLine(const std::vector<std::string>& arguments, HostOptions& options, std::string& error);

extern const char kUsage[];

#endif
