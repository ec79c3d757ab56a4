/*
 * Runs one hosted plug-in through its life: Open sets the clock, loads the plug-in and builds the
 * surface it draws on, then Start, Render and Present drive it. Load and Adopt together swap in
 * another plug-in while the window and context stay. The options stored by Open steer all later
 * calls, and a failure that the stage itself finds is kept by Fail.
 */
#include "stage.h"

#include "files.h"
#include "frame_window.h"

#include <GL/gl.h>

Stage::~Stage() {
  // Destroy comes last and while the context is current: the plug-in's textures live in it.
  if (plugin_ && window_ && window_->MakeCurrent()) plugin_->Destroy();
}

// Always returns false, so that a caller can record the reason and leave in one statement.
bool Stage::Fail(StageFailure failure, const std::string& problem) {
  failure_ = failure;
  problem_ = problem;
  return false;
}

// Leaves plugin_ alone, so a replacement that fails to load costs nothing: the running plug-in
// stays until Adopt is called.
std::unique_ptr<HostedPlugin> Stage::Load(const std::string& dll, std::string& problem) const {
  std::unique_ptr<HostedPlugin> plugin(new HostedPlugin(dll, options_.report, options_.canaries));
  if (!plugin->error().empty()) {
    problem = plugin->error();
    return nullptr;
  }
  if (options_.clock != StageClock::kPluginsOwn) plugin->UseHostClock();
  plugin->SizeSoundBlocks(options_.blocks.spectrumValues, options_.blocks.samplePairs, options_.blocks.spectrumCount);
  return plugin;
}

bool Stage::Open(const StageOptions& options) {
  // Stored before anything else, since Load and OpenSurface read options_ and not the argument.
  options_ = options;
  if (options.clock == StageClock::kFrameTime) PluginClock().UseFrameTime(options.clockStartMs, options.fps);
  if (options.clock == StageClock::kRealTime) PluginClock().UseRealTime();
  std::string problem;
  plugin_ = Load(options.dll, problem);
  if (!plugin_) return Fail(StageFailure::kBadInput, problem);
  gdiplus_.reset(new GdiplusSession);
  if (!gdiplus_->started()) return Fail(StageFailure::kBadInput, "GDI+ did not start");
  // The problem text stays empty here; the failure kind alone tells of the crash.
  if (options.sendInfo && !plugin_->Info()) return Fail(StageFailure::kPluginCrashed, "");
  // OpenSurface has already recorded its own failure, so a second Fail here would overwrite the
  // reason.
  if (options.surface != StageSurface::kNone && !OpenSurface()) return false;
  if (options.listTextures) ListTextures();
  if (options.surface == StageSurface::kFramebuffer || options.surface == StageSurface::kVisibleWindow)
    gl_ = LoadGlExtensions();
  // A visible window gets no framebuffer yet: its first Render creates one at the viewport's size.
  if (options.surface == StageSurface::kFramebuffer) {
    framebuffer_.reset(new OffscreenTarget(gl_, options.width, options.height));
    if (!framebuffer_->error().empty()) return Fail(StageFailure::kBadInput, framebuffer_->error());
    framebuffer_->Bind();
    glViewport(0, 0, options.width, options.height);
  }
  return true;
}

bool Stage::OpenSurface() {
  const std::string title = plugin_->name().empty() ? "qvhost" : "qvhost - " + plugin_->name();
  std::string problem;
  window_ = OpenFrameWindow({options_.width, options_.height, options_.surface == StageSurface::kVisibleWindow,
                             options_.surface == StageSurface::kFramebuffer, title},
                            problem);
  if (!window_) return Fail(StageFailure::kBadInput, problem);
  RestoreRecord();
  return true;
}

// Hands the plug-in the window, device context and GL context. Both a fresh surface and an adopted
// plug-in need this; without a window it does nothing.
void Stage::RestoreRecord() {
  if (window_) plugin_->Attach(window_->window(), window_->dc(), window_->context(), options_.backColour);
}

void Stage::ListTextures() {
  if (options_.report) plugin_->ReportTextures(ExecutableFolder());
}

// A visible window can be resized, so its present client area counts; the other surfaces keep the
// size from the options. A client rectangle starts at 0, 0, which makes right and bottom its width
// and height.
void Stage::DrawingSize(int& width, int& height) const {
  width = options_.width;
  height = options_.height;
  if (options_.surface != StageSurface::kVisibleWindow || !window_) return;
  RECT client = {};
  GetClientRect(window_->window(), &client);
  width = client.right;
  height = client.bottom;
}

void Stage::BindTarget() {
  if (framebuffer_) framebuffer_->Bind();
  int width = 0, height = 0;
  DrawingSize(width, height);
  glViewport(0, 0, width, height);
}

// A false result comes straight from the plug-in; failure_ and problem_ are not set here.
bool Stage::Start() {
  BindTarget();
  return plugin_->Start();
}

bool Stage::Render(const FrameSound& sound, uint64_t frame) {
  int width = 0, height = 0;
  DrawingSize(width, height);
  return Render(sound, frame, width, height);
}

// Does nothing while the size is unchanged. After a failure framebuffer_ is null, so the next call
// tries again even at the same size.
bool Stage::SizeFramebuffer(int width, int height) {
  if (framebuffer_ && framebuffer_->width() == width && framebuffer_->height() == height) return true;
  framebuffer_.reset();  // the old one first: two of a full screen's size need not fit
  // A new size comes after the plug-in has set its clear colour, which the new one's clear uses.
  GLfloat clearColour[4] = {};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
  framebuffer_.reset(new OffscreenTarget(gl_, width, height));
  // The clear colour belongs to the context, not to the framebuffer, so a change made while
  // building the target would otherwise last into the plug-in's own clears.
  glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
  if (framebuffer_->error().empty()) return true;
  const std::string error = framebuffer_->error();
  framebuffer_.reset();
  return Fail(StageFailure::kBadInput, error);
}

bool Stage::Render(const FrameSound& sound, uint64_t frame, int viewportWidth, int viewportHeight) {
  // Set before the plug-in draws, so that the time it reads is this frame's.
  if (options_.clock == StageClock::kFrameTime) PluginClock().SetFrame(frame);
  // Only the visible window's framebuffer follows the viewport; an offscreen one keeps the size
  // Open gave it.
  if (options_.surface == StageSurface::kVisibleWindow && !SizeFramebuffer(viewportWidth, viewportHeight)) return false;
  if (framebuffer_) framebuffer_->Bind();
  glViewport(0, 0, viewportWidth, viewportHeight);
  return plugin_->Render(sound);
}

void Stage::Present() {
  if (window_) SwapBuffers(window_->dc());
}

// The assignment deletes the previous plug-in, so the new one must be attached to the window
// before it draws. next must not be null, and Start is left to the caller.
void Stage::Adopt(std::unique_ptr<HostedPlugin> next) {
  plugin_ = std::move(next);
  RestoreRecord();
  ListTextures();
}
