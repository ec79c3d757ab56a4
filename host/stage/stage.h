// The one place a plug-in is set up around, for every caller: the commands, the conformance
// check and the tests. In the player's order: the DLL loaded (with the host's clock when asked),
// GDI+ started, info, a window with a current GL context (and a framebuffer of the frame's size
// when the frames are read back), the record attached with its sound blocks, the texture list.
// It owns all of them, and destroys the plug-in last while the context is still current.
#ifndef QV_HOST_STAGE_STAGE_H
#define QV_HOST_STAGE_STAGE_H

#include "gdiplus_session.h"
#include "gl_extensions.h"
#include "gl_window.h"
#include "hosted_plugin.h"
#include "host_clock.h"
#include "offscreen_target.h"
#include "sound.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

enum class StageSurface {
  kNone,           // no window and no GL: info
  kHiddenWindow,   // a window of exactly the size, never shown: soak, check, tests
  kVisibleWindow,  // a window a person sees and resizes, drawn through a framebuffer object of
                   // its size and shown by copies (FramePresenter): play
  kFramebuffer,    // a hidden window of the size, drawn through a framebuffer object: render
};

enum class StageClock {
  kPluginsOwn,  // the imports are left alone (a test that patches them itself)
  kFrameTime,   // the clock reads the start plus frame * 1000 / fps: render, soak
  kRealTime,    // the real tick count: play
};

// The record's sound blocks: their lengths and the spectrum count the record carries.
struct SoundBlocks {
  size_t spectrumValues = FRAME_SPECTRUM_VALUES;
  size_t samplePairs = FRAME_SAMPLE_PAIRS;
  uint16_t spectrumCount = uint16_t(FRAME_SPECTRUM_VALUES - 1);
};
// More than either scene of ours reads, so that an overread lands in our own memory.
const SoundBlocks kRoomySoundBlocks = {1024, 1024, 255};

struct StageOptions {
  std::string dll;
  StageSurface surface = StageSurface::kHiddenWindow;
  int width = 320;
  int height = 240;
  bool canaries = false;  // the record inside canary bytes (see RecordBuffer)
  SoundBlocks blocks;
  StageClock clock = StageClock::kPluginsOwn;
  uint64_t clockStartMs = HostClock::kDefaultStartMs;
  double fps = 60;
  uint32_t backColour = 0xff000000;
  FILE* report = nullptr;     // where crashes, GL errors and the texture list are said
  bool sendInfo = true;       // info on Open; the check sends its own
  bool listTextures = true;   // the texture list said on Open (with a report)
};

enum class StageFailure { kNone, kBadInput, kPluginCrashed };

class Stage {
 public:
  Stage() = default;
  ~Stage();
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // Sets everything up. False on a problem: failure() says which kind, and problem() says it
  // in one line (empty for a crash, which the report has said).
  bool Open(const StageOptions& options);
  StageFailure failure() const { return failure_; }
  const std::string& problem() const { return problem_; }

  HostedPlugin& plugin() { return *plugin_; }
  GlWindow& window() { return *window_; }
  const GlExtensions& gl() const { return gl_; }

  // The stage's framebuffer bound (where it has one) and the viewport over the drawing size.
  void BindTarget();
  // Create and the first size, drawn into the stage's target.
  bool Start();
  // Frame `frame` with its sound: the frame clock set to it, the target bound, the viewport
  // over the drawing size (or the one given).
  bool Render(const FrameSound& sound, uint64_t frame);
  // A visible window's framebuffer takes the viewport's size first; false with a problem when
  // it cannot.
  bool Render(const FrameSound& sound, uint64_t frame, int viewportWidth, int viewportHeight);
  // Shows the frame, as the player does after every render: frames never presented pile up in
  // the driver's queue under Wine.
  void Present();
  // Puts the window's handles, the back colour and the blocks back into the record.
  void RestoreRecord();
  // Lists the texture files the plug-in will look for beside the host, on the report.
  void ListTextures();

  // Another plug-in in the same window and context, once the one before it was destroyed:
  // attached and its texture list said. It still needs create.
  void Adopt(std::unique_ptr<HostedPlugin> next);
  // A plug-in loaded as the stage loads its own; nullptr once problem says why.
  std::unique_ptr<HostedPlugin> Load(const std::string& dll, std::string& problem) const;

 private:
  bool Fail(StageFailure failure, const std::string& problem);
  // The size drawn into: the window's client area for a visible window, else the stage's size.
  void DrawingSize(int& width, int& height) const;
  bool OpenSurface();
  bool SizeFramebuffer(int width, int height);

  StageOptions options_;
  StageFailure failure_ = StageFailure::kNone;
  std::string problem_;
  // Declared in the order they come up, so that they go down in the reverse one.
  std::unique_ptr<GdiplusSession> gdiplus_;
  std::unique_ptr<GlWindow> window_;
  GlExtensions gl_;
  std::unique_ptr<OffscreenTarget> framebuffer_;
  std::unique_ptr<HostedPlugin> plugin_;
};

#endif
