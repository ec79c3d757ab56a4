#include "commands.h"

#include "audio_capture.h"
#include "audio_output.h"
#include "errors.h"
#include "host_clock.h"
#include "inspect_overlay.h"
#include "play_keys.h"
#include "plugin_stage.h"
#include "process_usage.h"
#include "steady_clock.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Our two plug-ins are each other's other: Tab goes from one to the one beside it.
std::string OtherPlugin(const HostOptions& options) {
  if (!options.nextDll.empty()) return options.nextDll;
  const size_t slash = options.dll.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "" : options.dll.substr(0, slash + 1);
  std::string name = options.dll.substr(folder.size());
  for (char& c : name) c = char(tolower(static_cast<unsigned char>(c)));
  const char* other = name == "gauge_vortane.dll" ? "QVP_Sallowmere.dll"
                      : name == "qvp_sallowmere.dll" ? "Gauge_Vortane.dll" : nullptr;
  if (!other || GetFileAttributesA((folder + other).c_str()) == INVALID_FILE_ATTRIBUTES) return "";
  return folder + other;
}

std::string SourceName(const HostOptions& options, const CaptureDevice& device) {
  if (options.capture) return "live: " + device.name;
  if (options.sound.empty()) return "demo track";
  const size_t slash = options.sound.find_last_of("\\/");
  return slash == std::string::npos ? options.sound : options.sound.substr(slash + 1);
}

// Where each frame's sound comes from: a file through the audio output, or a capture device.
class PlaySource {
 public:
  PlaySource(const Sound& sound, const HostOptions& options) : sound_(&sound), latency_(options.latencyMs / 1000.0) {
    output_ = std::make_unique<AudioOutput>(sound);
    end_ = options.seconds >= 0 ? std::min(options.seconds, sound.seconds()) : sound.seconds();
    if (!output_->playing()) ReportProblem(output_->whyNot() + ": playing without sound, on the real clock");
  }
  PlaySource(const CaptureDevice& device, const HostOptions& options)
      : capture_(std::make_unique<LiveCapture>(device)), end_(options.seconds), start_(SteadySeconds()) {}

  bool live() const { return capture_ != nullptr; }
  bool paused() const { return output_ && output_->paused(); }
  bool finished() const {
    if (live()) return end_ >= 0 && SteadySeconds() - start_ >= end_;
    return output_->Seconds() >= end_;
  }

  // The sound of the frame about to be drawn.
  FrameSound Next() {
    if (live()) {
      switch (capture_->Poll(SteadySeconds())) {
        case LiveCapture::Change::STOPPED:
          ReportProblem("capture device '" + capture_->device().name + "' stopped: showing silence until it comes back");
          break;
        case LiveCapture::Change::RESUMED:
          ReportProblem("capture device '" + capture_->device().name + "' is back");
          break;
        case LiveCapture::Change::NONE:
          break;
      }
      frameSeconds_ = SteadySeconds() - start_;
      return capture_->Latest();
    }
    // What the listener hears now left the output `latency` seconds ago.
    frameSeconds_ = output_->Seconds() - latency_;
    return AnalyseFrame(*sound_, frameSeconds_);
  }
  // The time of the frame Next() gave: into the track, or since listening began.
  double frameSeconds() const { return frameSeconds_; }
  int sampleRate() const { return live() ? capture_->sampleRate() : sound_->sampleRate; }

  // Space, Left and Right: a file only.
  void Act(PlayAction action) {
    if (live()) return;
    if (action == PlayAction::PAUSE) output_->SetPaused(!output_->paused());
    if (action == PlayAction::SEEK_BACK) output_->Seek(output_->Seconds() - SEEK_SECONDS);
    if (action == PlayAction::SEEK_FORWARD) output_->Seek(std::min(output_->Seconds() + SEEK_SECONDS, end_));
  }

 private:
  const Sound* sound_ = nullptr;
  std::unique_ptr<AudioOutput> output_;
  std::unique_ptr<LiveCapture> capture_;
  double latency_ = 0;
  double end_ = -1;
  double start_ = 0;
  double frameSeconds_ = 0;
};

// Where a frame's time goes: getting its sound, and the plug-in's drawing with the swap.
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

WindowEvents PumpMessages(GlWindow& window, PlaySource& source) {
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
        source.Act(action);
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
  SetWindowTextA(window.window(), title.c_str());
}

// Tab: the old plug-in is destroyed while its context is current, then the new one (already
// loaded) gets info, create and (in the loop) size, as the player does when its user picks another.
int SwitchPlugin(PluginStage& stage, std::unique_ptr<HostedPlugin> next, uint32_t backColour) {
  const std::string old = stage.plugin().name();
  const GLuint before = LiveTextureObjects();
  stage.plugin().Destroy();
  const GLuint left = LiveTextureObjects();
  if (!next->Info()) return EXIT_PLUGIN_CRASHED;
  ReportProblem("Tab: " + old + " destroyed (" + std::to_string(before) + " textures before, " +
                std::to_string(left) + " left); now " + next->name());
  stage.Adopt(std::move(next), backColour);
  return stage.plugin().Create() ? EXIT_OK : EXIT_PLUGIN_CRASHED;
}

}  // namespace

int RunPlay(const HostOptions& options) {
  Sound sound;
  CaptureDevice device;
  if (options.capture) {
    std::string error;
    if (!ChooseCaptureDevice(CaptureDevices(), options.captureDevice, device, error)) {
      ReportProblem(error);
      return EXIT_FAILED;
    }
  } else if (!LoadCommandSound(options.sound, sound)) {
    return EXIT_FAILED;
  }
  // A window shows what the player would show: the plug-in reads the real tick count.
  PluginClock().UseRealTime();
  PluginStage stage;
  const int opened = stage.Open({options.dll, options.width, options.height, true, options.backColour});
  if (opened != EXIT_OK) return opened;
  GlWindow& window = stage.window();
  const std::string sourceName = SourceName(options, device);
  ShowTitle(window, stage.plugin(), sourceName);
  if (!stage.plugin().Create()) return EXIT_PLUGIN_CRASHED;

  if (options.capture) ReportProblem("listening to '" + device.name + "' (device " + std::to_string(device.id) + ")");
  PlaySource source = options.capture ? PlaySource(device, options) : PlaySource(sound, options);
  std::string otherDll = OtherPlugin(options), currentDll = options.dll;
  int result = EXIT_OK;
  RECT shown = {};      // the client size the plug-in last heard of; none yet
  bool drawn = false;   // since the last size or switch: a paused file draws once, then holds
  bool toldNoOther = false;
  FrameTimings timings;
  // --fullscreen after the first messages: the window's own first placement comes with them.
  bool startFullScreen = options.fullScreen;
  for (;;) {
    const WindowEvents events = PumpMessages(window, source);
    if (events.quit) break;
    if (startFullScreen) window.SetFullScreen(true);
    startFullScreen = false;
    if (events.switchPlugin) {
      int failed = EXIT_OK;
      // Loaded before the old one goes: a DLL that will not load leaves the picture as it was.
      std::unique_ptr<HostedPlugin> next = otherDll.empty() ? nullptr : LoadStagePlugin(otherDll, failed);
      if (!next) {
        if (!toldNoOther && otherDll.empty())
          ReportProblem("Tab: there is no other plug-in to switch to (--next DLL names one)");
        toldNoOther = true;
        otherDll.clear();
      } else {
        result = SwitchPlugin(stage, std::move(next), options.backColour);
        if (result != EXIT_OK) break;
        std::swap(currentDll, otherDll);
        ShowTitle(window, stage.plugin(), sourceName);
        shown = RECT{};
        drawn = false;
      }
    }
    if (events.moved) drawn = false;
    HostedPlugin& plugin = stage.plugin();
    if (source.finished()) break;
    RECT client = {};
    GetClientRect(window.window(), &client);
    if (client.right <= 0 || client.bottom <= 0) {
      // Minimised: nothing to draw into, and no projection to make of an empty rectangle.
      Sleep(20);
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
    if (source.paused() && drawn) {
      // The picture holds: the last frame stays on screen.
      Sleep(10);
      continue;
    }
    const double beforeSound = SteadySeconds();
    const FrameSound frameSound = source.Next();
    const double beforeDrawing = SteadySeconds();
    glViewport(0, 0, client.right, client.bottom);
    if (!plugin.Render(frameSound)) {
      result = EXIT_PLUGIN_CRASHED;
      break;
    }
    if (options.inspect)
      DrawInspectOverlay(frameSound, source.frameSeconds(), source.sampleRate(), client.right, client.bottom);
    SwapBuffers(window.dc());
    drawn = true;
    timings.Add(beforeSound, beforeDrawing, SteadySeconds());
    // Without a vertical sync (Xvfb, some drivers) the loop would spin: hold it near 100 fps.
    Sleep(10);
  }
  stage.plugin().Destroy();
  if (source.live()) ReportProblem(timings.Summary("capture and analysis"));
  return result;
}
