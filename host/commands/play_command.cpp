#include "commands.h"

#include "errors.h"
#include "files.h"
#include "frame_presenter.h"
#include "frame_source.h"
#include "host_clock.h"
#include "inspect_overlay.h"
#include "play_keys.h"
#include "process_usage.h"
#include "steady_clock.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// How far ahead of the display a file's frames are drawn: enough to cover a run of frames dearer
// than their slots (at 1920x1080 Sallowmere 604's dearest cost 25 ms, and for a fifth of a
// second they average 21 ms), in at least two frames and at most eight frames' memory.
const double kSecondsAhead = 0.1;

int FramesAhead(double fps) { return std::max(2, std::min(8, int(std::lround(kSecondsAhead * fps)))); }

// Our two plug-ins are each other's other: Tab goes from one to the one beside it.
std::string OtherPlugin(const HostOptions& options) {
  if (!options.nextDll.empty()) return options.nextDll;
  const size_t slash = options.dll.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "" : options.dll.substr(0, slash + 1);
  std::string name = options.dll.substr(folder.size());
  for (char& c : name) c = char(tolower(static_cast<unsigned char>(c)));
  const char* other = name == "gauge_vortane.dll" ? "QVP_Sallowmere.dll"
                      : name == "qvp_sallowmere.dll" ? "Gauge_Vortane.dll" : nullptr;
  if (!other || PathAttributes(folder + other) == INVALID_FILE_ATTRIBUTES) return "";
  return folder + other;
}

std::string SourceName(const HostOptions& options, const CaptureDevice& device) {
  if (options.capture) return "live: " + device.name;
  if (options.sound.empty()) return "demo track";
  const size_t slash = options.sound.find_last_of("\\/");
  return slash == std::string::npos ? options.sound : options.sound.substr(slash + 1);
}

// Where a frame's time goes: getting its sound, and the plug-in's drawing with its read back.
struct FrameTimings {
  int frames = 0;
  double sound = 0, drawing = 0, first = 0, last = 0;
  void Add(double start, double drawn, double end) {
    if (frames++ == 0) first = start;
    sound += drawn - start;
    drawing += end - drawn;
    last = end;
  }
  std::string Summary(const char* soundPart) const {
    const double wall = last - first;
    if (frames == 0 || wall <= 0) return "no frames drawn";
    char line[200];
    snprintf(line, sizeof line, "%d frames in %.1f s: %s %.2f ms a frame (%.1f%% of the time), drawing %.2f ms (%.1f%%)",
             frames, wall, soundPart, 1000 * sound / frames, 100 * sound / wall, 1000 * drawing / frames,
             100 * drawing / wall);
    return line;
  }
};

// Everything the window does between frames. A false return ends the loop.
struct WindowEvents {
  bool quit = false;
  bool switchPlugin = false;
  bool moved = false;  // paused, sought: a held picture is drawn once more
};

// Space, Left and Right: a file only.
void ActOn(PlayedTrack* track, PlayAction action) {
  if (!track) return;
  if (action == PlayAction::PAUSE) track->TogglePause();
  if (action == PlayAction::SEEK_BACK) track->SeekBy(-SEEK_SECONDS);
  if (action == PlayAction::SEEK_FORWARD) track->SeekBy(SEEK_SECONDS);
}

WindowEvents PumpMessages(GlWindow& window, PlayedTrack* track) {
  WindowEvents events;
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    const PlayAction action = PlayActionOf(message);
    switch (action) {
      case PlayAction::QUIT:
        events.quit = true;
        return events;
      // A change of the window or the plug-in is drawn before the next message is taken, so
      // that each size and each plug-in gets its frames.
      case PlayAction::ESCAPE:
        if (window.fullScreen()) window.SetFullScreen(false);
        else events.quit = true;
        return events;
      case PlayAction::TOGGLE_FULL_SCREEN:
        window.SetFullScreen(!window.fullScreen());
        return events;
      case PlayAction::SWITCH_PLUGIN:
        events.switchPlugin = true;
        return events;
      case PlayAction::PAUSE:
      case PlayAction::SEEK_BACK:
      case PlayAction::SEEK_FORWARD:
        ActOn(track, action);
        events.moved = true;
        continue;
      case PlayAction::NONE:
        break;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return events;
}

void ShowTitle(const GlWindow& window, const HostedPlugin& plugin, const std::string& source) {
  const std::string title = "qvhost - " + plugin.name() + " - " + source;
  SetWindowTextW(window.window(), Utf16(title).c_str());
}

// Tab: the old plug-in is destroyed while its context is current, then the new one (already
// loaded) gets info, create and (in the loop) size, as the player does when its user picks another.
int SwitchPlugin(Stage& stage, std::unique_ptr<HostedPlugin> next) {
  const std::string old = stage.plugin().name();
  const GLuint before = LiveTextureObjects();
  stage.plugin().Destroy();
  const GLuint left = LiveTextureObjects();
  if (!next->Info()) return EXIT_PLUGIN_CRASHED;
  ReportProblem("Tab: " + old + " destroyed (" + std::to_string(before) + " textures before, " +
                std::to_string(left) + " left); now " + next->name());
  stage.Adopt(std::move(next));
  return stage.plugin().Create() ? EXIT_OK : EXIT_PLUGIN_CRASHED;
}

// Play's sound: the capture device chosen, or the track read; false once the problem is said.
bool ChoosePlaySound(const HostOptions& options, CaptureDevice& device, std::unique_ptr<Track>& track) {
  if (!options.capture) return (track = OpenCommandTrack(options.sound)) != nullptr;
  std::string error;
  if (ChooseCaptureDevice(CaptureDevices(), options.captureDevice, device, error)) return true;
  ReportProblem(error);
  return false;
}

// play: seconds=36.000000 rate=44100 fps=60 size=1280x720 sound=demo track
// play: seconds=open fps=60 size=1280x720 sound=live: Monitor of Null Output
// seconds is how long play would run: the track, cut short by --seconds; open for live sound
// without --seconds, which runs until the window closes.
std::string PlayCheckLine(const HostOptions& options, const CaptureDevice& device, const Track* track) {
  char seconds[40] = "open";
  if (!options.capture) {
    const double length = options.seconds >= 0 ? std::min(options.seconds, track->seconds()) : track->seconds();
    snprintf(seconds, sizeof seconds, "%.6f rate=%d", length, track->sampleRate());
  } else if (options.seconds >= 0) {
    snprintf(seconds, sizeof seconds, "%.6f", options.seconds);
  }
  char line[200];
  snprintf(line, sizeof line, "play: seconds=%s fps=%d size=%dx%d sound=", seconds, options.fps, options.width,
           options.height);
  return line + SourceName(options, device);
}

}  // namespace

// In the order play meets them; the window is made hidden and never drawn into, nothing is
// sent to the plug-in and no sound goes out.
int RunPlayCheck(const HostOptions& options) {
  std::unique_ptr<Track> track;
  CaptureDevice device;
  if (!ChoosePlaySound(options, device, track)) return EXIT_FAILED;
  Stage stage;
  if (!stage.Open(CheckStage(options, StageSurface::kHiddenWindow))) return ReportStageFailure(stage);
  printf("%s\n", PlayCheckLine(options, device, track.get()).c_str());
  return EXIT_OK;
}

int RunPlay(const HostOptions& options) {
  std::unique_ptr<Track> track;
  CaptureDevice device;
  if (!ChoosePlaySound(options, device, track)) return EXIT_FAILED;
  // A window shows what the player would show: the plug-in reads the real tick count.
  Stage stage;
  if (!stage.Open(CommandStage(options, StageSurface::kVisibleWindow, StageClock::kRealTime)))
    return ReportStageFailure(stage);
  GlWindow& window = stage.window();
  const std::string sourceName = SourceName(options, device);
  ShowTitle(window, stage.plugin(), sourceName);
  if (!stage.plugin().Create()) return EXIT_PLUGIN_CRASHED;

  if (options.capture) ReportProblem("listening to '" + device.name + "' (device " + std::to_string(device.id) + ")");
  PlayedTrack* played = nullptr;  // a file, which Space, Left and Right act on
  std::unique_ptr<FrameSource> source;
  if (options.capture) source.reset(new LiveSound(device, options.seconds));
  else source.reset(played = new PlayedTrack(*track, options.latencyMs / 1000.0, options.seconds));
  // A file's frames are drawn ahead of the display, each with the sound and the tick count of
  // the moment it is shown, so that a frame dearer than a slot is covered by the ones before
  // it. Live sound cannot be drawn ahead of its moment: each frame in its own slot, shown once
  // drawn.
  FramePresenter presenter(window.window(), options.fps, options.capture ? 0 : FramesAhead(options.fps));
  uint64_t drawnFrames = 0;
  std::string otherDll = OtherPlugin(options), currentDll = options.dll;
  int result = EXIT_OK;
  RECT shown = {};      // the client size the plug-in last heard of; none yet
  bool drawn = false;   // since the last size or switch: a paused file draws once, then holds
  bool toldNoOther = false;
  FrameTimings timings;
  // --fullscreen after the first messages: the window's own first placement comes with them.
  bool startFullScreen = options.fullScreen;
  for (;;) {
    const WindowEvents events = PumpMessages(window, played);
    if (events.quit) break;
    if (startFullScreen) window.SetFullScreen(true);
    startFullScreen = false;
    if (events.switchPlugin) {
      // Loaded before the old one goes: a DLL that will not load leaves the picture as it was.
      std::string problem;
      std::unique_ptr<HostedPlugin> next = otherDll.empty() ? nullptr : stage.Load(otherDll, problem);
      if (!problem.empty()) ReportProblem(problem);
      if (!next) {
        if (!toldNoOther && otherDll.empty())
          ReportProblem("Tab: there is no other plug-in to switch to (--next DLL names one)");
        toldNoOther = true;
        otherDll.clear();
      } else {
        presenter.Drop();
        result = SwitchPlugin(stage, std::move(next));
        if (result != EXIT_OK) break;
        std::swap(currentDll, otherDll);
        ShowTitle(window, stage.plugin(), sourceName);
        shown = RECT{};
        drawn = false;
      }
    }
    if (events.moved) {
      // Frames drawn for the sound before a pause or a seek are not shown after it.
      presenter.Drop();
      drawn = false;
    }
    HostedPlugin& plugin = stage.plugin();
    if (source->finished()) break;
    RECT client = {};
    GetClientRect(window.window(), &client);
    if (client.right <= 0 || client.bottom <= 0) {
      // Minimised: nothing to draw into, and no projection to make of an empty rectangle.
      Sleep(20);
      presenter.Break();
      continue;
    }
    if (client.right != shown.right || client.bottom != shown.bottom) {
      // Size before the frames, and again after every change.
      if (!plugin.Size()) {
        result = EXIT_PLUGIN_CRASHED;
        break;
      }
      shown = client;
      drawn = false;
    }
    if (played && played->paused() && drawn) {
      // The picture holds: the last frame stays on screen.
      Sleep(10);
      presenter.Break();
      continue;
    }
    const double showAt = presenter.NextShowTime();
    const double beforeSound = SteadySeconds();
    PluginClock().ShowAt(showAt);
    if (played) played->ShowAt(showAt);
    const FrameSound frameSound = source->Next(drawnFrames);
    if (!source->failure().empty()) {
      ReportProblem(source->failure());
      result = EXIT_FAILED;
      break;
    }
    const double beforeDrawing = SteadySeconds();
    if (!stage.Render(frameSound, drawnFrames++, client.right, client.bottom)) {
      result = stage.failure() == StageFailure::kBadInput ? ReportStageFailure(stage) : EXIT_PLUGIN_CRASHED;
      break;
    }
    if (options.inspect)
      DrawInspectOverlay(frameSound, source->frameSeconds(), source->sampleRate(), client.right, client.bottom);
    PluginClock().ShowAt(0);  // size, create and destroy read the tick count of their own moment
    presenter.Queue(client.right, client.bottom);
    drawn = true;
    timings.Add(beforeSound, beforeDrawing, SteadySeconds());
  }
  PluginClock().ShowAt(0);
  // A track played to its end shows every frame drawn for it.
  if (result == EXIT_OK && source->finished()) presenter.Drain();
  stage.plugin().Destroy();
  if (options.capture) ReportProblem(timings.Summary("capture and analysis"));
  ReportProblem(presenter.Summary());
  return result;
}
