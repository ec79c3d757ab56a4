// What every command that draws sets up before its own loop, in the player's order: the DLL
// loaded with the host's clock, GDI+, info, a window with a current GL context, the record
// attached to it, and the list of texture files the plug-in will look for.
#ifndef QV_HOST_COMMANDS_PLUGIN_STAGE_H
#define QV_HOST_COMMANDS_PLUGIN_STAGE_H

#include "gdiplus_session.h"
#include "gl_window.h"
#include "hosted_plugin.h"

#include <cstdint>
#include <memory>
#include <string>

struct StageOptions {
  std::string dll;
  int width = 0;
  int height = 0;
  bool visible = false;  // a window a person sees and resizes; otherwise of exactly this size
  uint32_t backColour = 0xff000000;
  bool framebuffer = false;  // drawn into a framebuffer object of this size, not the window
};

// The DLL loaded and given the host's clock, ready for info; nullptr once the problem is
// said, with the exit code for it.
std::unique_ptr<HostedPlugin> LoadStagePlugin(const std::string& dll, int& exitCode);

class PluginStage {
 public:
  PluginStage() = default;
  // Destroy, if the commands loop did not send it, while the context is still current.
  ~PluginStage();
  PluginStage(const PluginStage&) = delete;
  PluginStage& operator=(const PluginStage&) = delete;

  // Sets everything up; on a problem says it in one line and returns the exit code for it.
  int Open(const StageOptions& options);

  HostedPlugin& plugin() { return *plugin_; }
  // Another plug-in in the same window and context, once the one before it was destroyed:
  // attached, with its texture list said. It still needs create.
  void Adopt(std::unique_ptr<HostedPlugin> plugin, uint32_t backColour);
  GlWindow& window() { return *window_; }

 private:
  std::unique_ptr<HostedPlugin> plugin_;
  std::unique_ptr<GdiplusSession> gdiplus_;
  std::unique_ptr<GlWindow> window_;
};

#endif
