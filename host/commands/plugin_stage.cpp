/*
 * Takes a plug-in from its DLL to attached in a window, ready for create, and can later put
 * another in its place. Open stops at the first step that fails.
 */
#include "plugin_stage.h"

#include "commands.h"
#include "errors.h"
#include "files.h"
#include "frame_window.h"

#include <cstdio>

PluginStage::~PluginStage() {
  // Members are destroyed after this body in reverse order, window first and plug-in last, so the
  // context is still there only now. A stage whose Open stopped early has no window and skips
  // this.
  if (plugin_ && window_ && window_->ready()) plugin_->Destroy();
}

std::unique_ptr<HostedPlugin> LoadStagePlugin(const std::string& dll, int& exitCode) {
  std::unique_ptr<HostedPlugin> plugin(new HostedPlugin(dll, stderr));
  if (!plugin->error().empty()) {
    ReportProblem(plugin->error());
    exitCode = EXIT_FAILED;
    return nullptr;
  }
  plugin->UseHostClock();
  return plugin;
}

int PluginStage::Open(const StageOptions& options) {
  int failed = EXIT_OK;
  plugin_ = LoadStagePlugin(options.dll, failed);
  if (!plugin_) return failed;
  gdiplus_.reset(new GdiplusSession);
  if (!gdiplus_->started()) {
    ReportProblem("GDI+ did not start");
    return EXIT_FAILED;
  }
  // Info comes before the window, whose title takes the plug-in's name.
  if (!plugin_->Info()) return EXIT_PLUGIN_CRASHED;
  const std::string title = "qvhost - " + plugin_->name();
  std::string error;
  window_ = OpenFrameWindow({options.width, options.height, options.visible, options.framebuffer, title}, error);
  if (!window_) {
    ReportProblem(error);
    return EXIT_FAILED;
  }
  plugin_->Attach(window_->window(), window_->dc(), window_->context(), options.backColour);
  plugin_->ReportTextures(ExecutableFolder());
  return EXIT_OK;
}

void PluginStage::Adopt(std::unique_ptr<HostedPlugin> plugin, uint32_t backColour) {
  // The old HostedPlugin is deleted here: a reference kept from plugin() dangles afterwards.
  plugin_ = std::move(plugin);
  plugin_->Attach(window_->window(), window_->dc(), window_->context(), backColour);
  plugin_->ReportTextures(ExecutableFolder());
}
