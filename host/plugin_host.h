// The host's side of one plug-in: the record, the sound blocks behind it, and every message
// sent through the guard. Messages go in the order the player keeps: info, create, size
// (again after every resize), renders, and destroy last while the context is still current.
#ifndef QV_HOST_PLUGIN_HOST_H
#define QV_HOST_PLUGIN_HOST_H

#include "plugin_guard.h"
#include "plugin_library.h"
#include "sound/sound.h"

#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

class PluginHost {
 public:
  // report: where faults, GL errors and the texture list are written (normally stderr).
  PluginHost(const std::string& dllPath, FILE* report);

  const std::string& error() const { return library_.error(); }
  HMODULE module() const { return library_.module(); }
  // False once a call crashed: the plug-in is not called again.
  bool healthy() const { return !crashed_; }
  const std::string& name() const { return name_; }
  const std::string& author() const { return author_; }

  // The window and context every later message carries. Call before create.
  void Attach(HWND window, HDC dc, HGLRC context, uint32_t backColour);
  // Sends info and keeps the answers.
  bool Info();
  // Lists the texture files the plug-in will look for, marking the missing ones.
  void ReportTextures(const std::string& hostFolder);
  bool Create() { return Send(PLUGIN_CREATE); }
  bool Size() { return Send(PLUGIN_SIZE); }
  // One frame with the given sound.
  bool Render(const FrameSound& sound);
  // Destroy, unless a crash came before it.
  void Destroy();

  // Sends one message through the guard; false if it crashed. Reports GL errors it left.
  bool Send(uint32_t message);
  PluginRecord& record() { return record_.fields; }
  // The record's full size, past what the plug-ins touch.
  struct RecordMemory {
    PluginRecord fields;
    uint8_t rest[256];
  };

 private:
  void ReportGlErrors(uint32_t message);

  PluginLibrary library_;
  FILE* report_;
  RecordMemory record_;
  std::vector<float> spectrum_;
  std::vector<int16_t> samples_;
  std::string name_, author_;
  bool crashed_ = false;
  std::set<std::pair<uint32_t, unsigned>> reportedGlErrors_;
};

// Reads a whole file; false if it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

#endif
