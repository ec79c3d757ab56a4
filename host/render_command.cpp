/*
 * Runs the info, sound export and render commands, each returning an exit code after sending its
 * problem to stderr. Rendering first loads the sound and settles the frame range, then opens the
 * output, and only then brings up the plug-in, its clock, GDI+, the window and the offscreen
 * target. Each frame sets the clock, lets the plug-in draw into the target and hands the picture
 * through the readback to the output. The small checks at the top are shared with the soak
 * command, so both word the same failure alike.
 */
#include "commands.h"

#include "frame_output.h"
#include "frame_readback.h"
#include "gdiplus_session.h"
#include "gl_window.h"
#include "host_clock.h"
#include "import_patch.h"
#include "inspect_overlay.h"
#include "offscreen_target.h"
#include "plugin_host.h"
#include "progress_bar.h"
#include "texture_paths.h"
#include "wav_export.h"

#include <cmath>
#include <cstdio>
#include <memory>

void ReportProblem(const std::string& text) {
  fprintf(stderr, "qvhost: %s\n", text.c_str());
  fflush(stderr);
}

bool PluginLoaded(const PluginHost& plugin) {
  if (plugin.error().empty()) return true;
  ReportProblem(plugin.error());
  return false;
}

bool GdiplusStarted(const GdiplusSession& gdiplus) {
  if (gdiplus.started()) return true;
  ReportProblem("GDI+ did not start");
  return false;
}

bool WindowReady(const GlWindow& window) {
  if (window.ready()) return true;
  ReportProblem("no OpenGL context (on Linux: is DISPLAY set to a running X server?)");
  return false;
}

// Fills either sound or error. The file's attributes are looked at before it is read, so that a
// missing file and a folder each get their own message. Sound that was read but has no samples is
// refused too, because callers divide by its rate or wrap time at its length.
bool LoadSound(const std::string& path, Sound& sound, std::string& error) {
  if (path.empty()) {
    sound = DemoTrack();
    return true;
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = "sound file " + path + " does not exist";
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = "sound file " + path + " is a folder";
    return false;
  }
  if (!ReadWav(path, sound, error)) return false;
  if (sound.sampleRate <= 0 || sound.left.empty()) {
    error = "sound file " + path + " holds no samples";
    return false;
  }
  return true;
}

// A part of a frame at the end counts as a whole one: 1.01 s at 30 fps is 30.3, so 31 frames. The
// 1e-9 keeps a product that lands a hair above a whole number, such as 150.0000000001, from adding
// a 151st frame. Even the shortest sound gives one frame.
int FrameCount(const Sound& sound, int fps) {
  const double frames = std::ceil(sound.seconds() * fps - 1e-9);
  return frames < 1 ? 1 : int(frames);
}

int RunInfo(const HostOptions& options) {
  PluginHost plugin(options.dll, stderr);
  if (!PluginLoaded(plugin)) return EXIT_FAILED;
  if (!plugin.Info()) return EXIT_PLUGIN_CRASHED;
  printf("name: %s\nauthor: %s\n", plugin.name().c_str(), plugin.author().c_str());
  fflush(stdout);
  plugin.ReportTextures(ExecutableFolder());
  return EXIT_OK;
}

int RunSoundExport(const HostOptions& options) {
  Sound sound;
  std::string error;
  // The write is tried only once the load has succeeded, so error holds the message of whichever
  // step failed.
  if (!LoadSound(options.sound, sound, error) || !WriteWav16(options.wavOut, sound, error)) {
    ReportProblem(error);
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

int RunRender(const HostOptions& options) {
  std::string error;
  Sound sound;
  if (!LoadSound(options.sound, sound, error)) {
    ReportProblem(error);
    return EXIT_FAILED;
  }
  const int frames = FrameCount(sound, options.fps);
  const int first = options.firstFrame;
  // A negative lastFrame means the end of the track: 10 s at 60 fps has 600 frames, so last
  // becomes 599.
  const int last = options.lastFrame < 0 ? frames - 1 : options.lastFrame;
  // Checked before the output is opened, so a bad range ends the run before any output exists.
  if (first >= frames || last >= frames) {
    ReportProblem("frame range " + std::to_string(first) + "-" + std::to_string(last) + " lies past the track's " +
                  std::to_string(frames) + " frames (0-" + std::to_string(frames - 1) + ")");
    return EXIT_FAILED;
  }
  // drawOnly wins over both paths. It still needs an output because the readback takes a reference
  // to one, so it gets the NUL device, which discards what it is given.
  std::unique_ptr<FrameOutput> output = options.drawOnly           ? OpenRawOutput("NUL", error)
                                       : options.rawPath.empty() ? OpenPngOutput(options.pngFolder, error)
                                                                 : OpenRawOutput(options.rawPath, error);
  if (!output) {
    ReportProblem(error);
    return EXIT_FAILED;
  }
  PluginHost plugin(options.dll, stderr);
  if (!PluginLoaded(plugin)) return EXIT_FAILED;
  // Frame n happens at the start value plus n / fps, whatever the time it takes to draw.
  PluginClock().UseFrameTime(options.clockStartMs, options.fps);
  GiveHostClock(plugin.module(), options.dll, stderr);
  GdiplusSession gdiplus;
  if (!GdiplusStarted(gdiplus)) return EXIT_FAILED;
  // A small window would do for the context, but the plug-in's size step reads the window's
  // client rectangle for its projection, so the window has the frame's size.
  GlWindow window(options.width, options.height, false, "qvhost render");
  if (!WindowReady(window)) return EXIT_FAILED;
  // The limit belongs to the OpenGL context, so it can only be asked for once the window is ready.
  const int largest = LargestFramebufferSide();
  if (options.width > largest || options.height > largest) {
    ReportProblem("size " + std::to_string(options.width) + "x" + std::to_string(options.height) +
                  " is past this OpenGL's largest framebuffer side of " + std::to_string(largest));
    return EXIT_FAILED;
  }
  RECT client = {};
  GetClientRect(window.window(), &client);
  if (client.right != options.width || client.bottom != options.height) {
    ReportProblem("the window could not be given the size " + std::to_string(options.width) + "x" +
                  std::to_string(options.height) + " (got " + std::to_string(client.right) + "x" +
                  std::to_string(client.bottom) + ")");
    return EXIT_FAILED;
  }
  const GlExtensions gl = LoadGlExtensions();
  // Declared after the window, so it is destroyed first, while the window still exists.
  OffscreenTarget target(gl, options.width, options.height);
  if (!target.error().empty()) {
    ReportProblem(target.error());
    return EXIT_FAILED;
  }
  target.Bind();
  glViewport(0, 0, options.width, options.height);

  plugin.Attach(window.window(), window.dc(), window.context(), options.backColour);
  if (!plugin.Info()) return EXIT_PLUGIN_CRASHED;
  plugin.ReportTextures(ExecutableFolder());
  // Create and Size run with the target bound and the viewport set above. A failure here returns
  // without calling Destroy.
  if (!plugin.Create() || !plugin.Size()) return EXIT_PLUGIN_CRASHED;

  int result = EXIT_OK;
  {
    FrameReadback readback(gl, options.width, options.height, *output);
    ProgressBar progress(last - first + 1, options.progress);
    for (int n = first; n <= last; ++n) {
      // Frame n shows the sound at exactly n / fps, however long the frame took to draw.
      const double seconds = double(n) / options.fps;
      const FrameSound frameSound = AnalyseFrame(sound, seconds);
      // The clock takes the frame's number in the whole track, not in the range, so frame 120 at
      // 60 fps is at 2 s even when the range starts there.
      PluginClock().SetFrame(uint64_t(n));
      // Bound again for each frame, so that a binding or viewport left by the previous one does
      // not matter.
      target.Bind();
      glViewport(0, 0, options.width, options.height);
      if (!plugin.Render(frameSound)) {
        result = EXIT_PLUGIN_CRASHED;
        break;
      }
      // Drawn after the plug-in and before the capture, so the overlay is part of the written
      // picture.
      if (options.inspect) DrawInspectOverlay(frameSound, seconds, sound.sampleRate, options.width, options.height);
      if (options.drawOnly) {
        glFinish();  // the drawing itself, which a deferring renderer would otherwise not do
      } else if (!readback.Capture(n)) {
        // A failed capture only leaves the loop; readback.Finish below decides whether the run
        // failed.
        break;
      }
      progress.Update(n - first + 1);
    }
    progress.End();
    // Destroy comes last and while the context is current; textures live in it.
    plugin.Destroy();
    if (!readback.Finish(error)) {
      ReportProblem(error);
      // A crash keeps its own exit code even when finishing the readback fails as well.
      if (result == EXIT_OK) result = EXIT_FAILED;
    }
  }
  // The output is finished only after a good run, and once the readback that refers to it is gone.
  if (result == EXIT_OK && !output->Finish(error)) {
    ReportProblem(error);
    result = EXIT_FAILED;
  }
  return result;
}
