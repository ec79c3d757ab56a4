// qvhost's commands. Each returns the process's exit code and reports problems in one line on
// standard error.
#ifndef QV_HOST_COMMANDS_COMMANDS_H
#define QV_HOST_COMMANDS_COMMANDS_H

#include "command_line.h"
#include "track.h"
#include "stage.h"

#include <memory>
#include <string>

enum : int {
  EXIT_OK = 0,
  EXIT_FAILED = 1,      // bad input, or output that could not be written
  EXIT_USAGE = 2,
  EXIT_PLUGIN_CRASHED = 3,
  EXIT_SOAK_GREW = 4,   // soak: memory, objects or textures grew after the warm-up
};

int RunInfo(const HostOptions& options);
int RunRender(const HostOptions& options);
// render --check: judges what a render would, prints its plan, draws and writes nothing.
int RunRenderCheck(const HostOptions& options);
int RunPlay(const HostOptions& options);
int RunSoundExport(const HostOptions& options);
// sound --check: what the file's header says, in one line; nothing more is read.
int RunSoundCheck(const HostOptions& options);
int RunCheck(const HostOptions& options);
int RunSoak(const HostOptions& options);
// What can be captured, one a line, the default marked.
int RunDevices();

// The command's sound (the demo track without a path); null once its problem is said.
std::unique_ptr<Track> OpenCommandTrack(const std::string& path);

// The stage a command draws on, set up as every command sets it up: the problem said on
// standard error. Returns the exit code for a stage that did not open.
StageOptions CommandStage(const HostOptions& options, StageSurface surface, StageClock clock);
int ReportStageFailure(const Stage& stage);

#endif
