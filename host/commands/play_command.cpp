#include "commands.h"

#include "audio_output.h"
#include "errors.h"
#include "host_clock.h"
#include "inspect_overlay.h"
#include "plugin_stage.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>

namespace {

// Pumps the window's messages. False once the window was closed or Escape pressed.
bool PumpMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) return false;
    if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) return false;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return true;
}

}  // namespace

int RunPlay(const HostOptions& options) {
  Sound sound;
  if (!LoadCommandSound(options.sound, sound)) return EXIT_FAILED;
  // A window shows what the player would show: the plug-in reads the real tick count.
  PluginClock().UseRealTime();
  PluginStage stage;
  const int opened = stage.Open({options.dll, options.width, options.height, true, options.backColour});
  if (opened != EXIT_OK) return opened;
  HostedPlugin& plugin = stage.plugin();
  GlWindow& window = stage.window();
  if (!plugin.Create()) return EXIT_PLUGIN_CRASHED;

  int result = EXIT_OK;
  RECT shown = {};  // the client size the plug-in last heard of; none yet
  AudioOutput audio(sound);
  if (!audio.playing()) ReportProblem(audio.whyNot() + ": playing without sound, on the real clock");
  const double end = options.seconds >= 0 ? std::min(options.seconds, sound.seconds()) : sound.seconds();
  const double latency = options.latencyMs / 1000.0;
  for (;;) {
    if (!PumpMessages()) break;
    RECT client = {};
    GetClientRect(window.window(), &client);
    if (client.right <= 0 || client.bottom <= 0) {
      // Minimised: nothing to draw into, and no projection to make of an empty rectangle.
      Sleep(20);
      if (audio.Seconds() >= end) break;
      continue;
    }
    if (client.right != shown.right || client.bottom != shown.bottom) {
      // Size before the frames, and again after every change.
      if (!plugin.Size()) {
        result = EXIT_PLUGIN_CRASHED;
        break;
      }
      shown = client;
    }
    const double heard = audio.Seconds();
    if (heard >= end) break;
    // What the listener hears now left the output `latency` seconds ago.
    const double seconds = heard - latency;
    const FrameSound frameSound = AnalyseFrame(sound, seconds);
    glViewport(0, 0, client.right, client.bottom);
    if (!plugin.Render(frameSound)) {
      result = EXIT_PLUGIN_CRASHED;
      break;
    }
    if (options.inspect) DrawInspectOverlay(frameSound, seconds, sound.sampleRate, client.right, client.bottom);
    SwapBuffers(window.dc());
    // Without a vertical sync (Xvfb, some drivers) the loop would spin: hold it near 100 fps.
    Sleep(10);
  }
  plugin.Destroy();
  return result;
}
