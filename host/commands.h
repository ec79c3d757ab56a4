// qvhost's commands. Each returns the process's exit code and reports problems in one line on
// standard error.
#ifndef QV_HOST_COMMANDS_H
#define QV_HOST_COMMANDS_H

#include "command_line.h"
#include "gdiplus_session.h"
#include "gl_window.h"
#include "plugin_host.h"
#include "sound/sound.h"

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
int RunPlay(const HostOptions& options);
int RunSoundExport(const HostOptions& options);
int RunCheck(const HostOptions& options);
int RunSoak(const HostOptions& options);

// The named WAV file, or the demo track for an empty name.
bool LoadSound(const std::string& path, Sound& sound, std::string& error);
// Frames of a track at fps: every frame whose time lies inside it, and at least one.
int FrameCount(const Sound& sound, int fps);

// One line "qvhost: ..." on standard error.
void ReportProblem(const std::string& text);

// What every command needs before it talks to a plug-in; each says its problem in one line
// when it is not there.
bool PluginLoaded(const PluginHost& plugin);
bool GdiplusStarted(const GdiplusSession& gdiplus);
bool WindowReady(const GlWindow& window);

#endif
