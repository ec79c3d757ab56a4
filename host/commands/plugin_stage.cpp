#include "plugin_stage.h"

#include "commands.h"
#include "errors.h"
#include "files.h"
#include "offscreen_target.h"

#include <cstdio>

PluginStage::~PluginStage() {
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
  if (!plugin_->Info()) return EXIT_PLUGIN_CRASHED;
  const std::string title = "qvhost - " + plugin_->name();
  window_.reset(new GlWindow(options.width, options.height, options.visible, title.c_str()));
  if (!window_->ready()) {
    ReportProblem("no OpenGL context (on Linux: is DISPLAY set to a running X server?)");
    return EXIT_FAILED;
  }
  const int largest = options.framebuffer ? LargestFramebufferSide() : 0;
  if (options.framebuffer && (options.width > largest || options.height > largest)) {
    ReportProblem("size " + std::to_string(options.width) + "x" + std::to_string(options.height) +
                  " is past this OpenGL's largest framebuffer side of " + std::to_string(largest));
    return EXIT_FAILED;
  }
  if (!options.visible) {
    // The plug-in's size step reads the window's client rectangle for its projection.
    RECT client = {};
    GetClientRect(window_->window(), &client);
    if (client.right != options.width || client.bottom != options.height) {
      ReportProblem("the window could not be given the size " + std::to_string(options.width) + "x" +
                    std::to_string(options.height) + " (got " + std::to_string(client.right) + "x" +
                    std::to_string(client.bottom) + ")");
      return EXIT_FAILED;
    }
  }
  plugin_->Attach(window_->window(), window_->dc(), window_->context(), options.backColour);
  plugin_->ReportTextures(ExecutableFolder());
  return EXIT_OK;
}

void PluginStage::Adopt(std::unique_ptr<HostedPlugin> plugin, uint32_t backColour) {
  plugin_ = std::move(plugin);
  plugin_->Attach(window_->window(), window_->dc(), window_->context(), backColour);
  plugin_->ReportTextures(ExecutableFolder());
}
