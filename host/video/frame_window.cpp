#include "frame_window.h"

#include "offscreen_target.h"

std::unique_ptr<GlWindow> OpenFrameWindow(const FrameWindowOptions& options, std::string& error) {
  const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
  std::unique_ptr<GlWindow> window = options.visible
                                         ? GlWindow::ShownByCopies(options.width, options.height, options.title.c_str())
                                         : std::unique_ptr<GlWindow>(new GlWindow(options.width, options.height, false,
                                                                                  options.title.c_str()));
  if (!window->ready()) {
    error = "no OpenGL context (on Linux: is DISPLAY set to a running X server?)";
    return nullptr;
  }
  // Play draws into a framebuffer object of its window's size: play and its check refuse what a
  // render refuses.
  const int largest = LargestFramebufferSide();
  if (options.width > largest || options.height > largest) {
    error = "size " + size + " is past this OpenGL's largest framebuffer side of " + std::to_string(largest);
    return nullptr;
  }
  if (!options.visible) {
    // The plug-in's size step reads the window's client rectangle for its projection.
    RECT client = {};
    GetClientRect(window->window(), &client);
    if (client.right != options.width || client.bottom != options.height) {
      error = "the window could not be given the size " + size + " (got " + std::to_string(client.right) + "x" +
              std::to_string(client.bottom) + ")";
      return nullptr;
    }
  }
  return window;
}
