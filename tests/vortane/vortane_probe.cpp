#include "vortane_probe.h"

#include "canary_record.h"

#include <GL/glext.h>
#include <psapi.h>

#include <algorithm>
#include <cmath>

// --- Eye space ------------------------------------------------------------------------------

void OrthoView::Load() const {
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(left, right, bottom, top, nearDistance, farDistance);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

EyePoint OrthoView::ToEye(const FeedbackVertex& v) const {
  // Window to normalised device coordinates (depth range 0 to 1), then glOrtho undone.
  const double nx = 2.0 * v.x / width - 1.0, ny = 2.0 * v.y / height - 1.0, nz = 2.0 * v.z - 1.0;
  EyePoint eye;
  eye.x = left + (nx + 1.0) / 2.0 * (right - left);
  eye.y = bottom + (ny + 1.0) / 2.0 * (top - bottom);
  eye.z = -(nz * (farDistance - nearDistance) + (farDistance + nearDistance)) / 2.0;
  return eye;
}

std::vector<SceneShape> SplitIntoShapes(const std::vector<FeedbackPrimitive>& primitives, const OrthoView& view,
                                        std::string* unexpected) {
  std::vector<SceneShape> shapes;
  bool tubeOpen = false;
  int flareTriangles = 0;
  for (const FeedbackPrimitive& primitive : primitives) {
    if (primitive.token != GL_POLYGON_TOKEN) {
      if (unexpected) *unexpected += "token " + std::to_string(primitive.token) + "; ";
      continue;
    }
    std::vector<EyePoint> eye;
    bool atFlareDepth = true;
    for (const FeedbackVertex& v : primitive.vertices) {
      eye.push_back(view.ToEye(v));
      atFlareDepth = atFlareDepth && std::fabs(eye.back().z - kFlareZ) < 1e-3;
    }
    if (atFlareDepth) {
      tubeOpen = false;
      if (flareTriangles++ % 2 == 0) shapes.push_back(SceneShape{SceneShape::kFlare, {}, {}});
    } else {
      flareTriangles = 0;
      if (!tubeOpen) shapes.push_back(SceneShape{SceneShape::kTube, {}, {}});
      tubeOpen = true;
    }
    SceneShape& shape = shapes.back();
    shape.window.insert(shape.window.end(), primitive.vertices.begin(), primitive.vertices.end());
    shape.eye.insert(shape.eye.end(), eye.begin(), eye.end());
  }
  return shapes;
}

// --- Offscreen framebuffer -------------------------------------------------------------------

namespace {

struct FramebufferFunctions {
  PFNGLGENFRAMEBUFFERSPROC genFramebuffers;
  PFNGLBINDFRAMEBUFFERPROC bindFramebuffer;
  PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers;
  PFNGLGENRENDERBUFFERSPROC genRenderbuffers;
  PFNGLBINDRENDERBUFFERPROC bindRenderbuffer;
  PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers;
  PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage;
  PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus;
  bool ready;
};

template <typename Function>
void Resolve(Function& function, const char* name, bool& ready) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(wglGetProcAddress(name)));
  ready = ready && function != nullptr;
}

// Resolved for the context current now; every test uses one context.
const FramebufferFunctions& Framebuffers() {
  static FramebufferFunctions f = [] {
    FramebufferFunctions r = {};
    r.ready = true;
    Resolve(r.genFramebuffers, "glGenFramebuffers", r.ready);
    Resolve(r.bindFramebuffer, "glBindFramebuffer", r.ready);
    Resolve(r.deleteFramebuffers, "glDeleteFramebuffers", r.ready);
    Resolve(r.genRenderbuffers, "glGenRenderbuffers", r.ready);
    Resolve(r.bindRenderbuffer, "glBindRenderbuffer", r.ready);
    Resolve(r.deleteRenderbuffers, "glDeleteRenderbuffers", r.ready);
    Resolve(r.renderbufferStorage, "glRenderbufferStorage", r.ready);
    Resolve(r.framebufferRenderbuffer, "glFramebufferRenderbuffer", r.ready);
    Resolve(r.checkFramebufferStatus, "glCheckFramebufferStatus", r.ready);
    return r;
  }();
  return f;
}

}  // namespace

Offscreen::Offscreen(int width, int height) : width_(width), height_(height) {
  const FramebufferFunctions& f = Framebuffers();
  if (!f.ready) return;
  f.genFramebuffers(1, &framebuffer_);
  f.bindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  f.genRenderbuffers(1, &colour_);
  f.bindRenderbuffer(GL_RENDERBUFFER, colour_);
  f.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  f.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
  f.genRenderbuffers(1, &depth_);
  f.bindRenderbuffer(GL_RENDERBUFFER, depth_);
  f.renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  f.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
  ready_ = f.checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glViewport(0, 0, width, height);
}

Offscreen::~Offscreen() {
  const FramebufferFunctions& f = Framebuffers();
  if (!f.ready) return;
  f.bindFramebuffer(GL_FRAMEBUFFER, 0);
  f.deleteRenderbuffers(1, &colour_);
  f.deleteRenderbuffers(1, &depth_);
  f.deleteFramebuffers(1, &framebuffer_);
}

std::vector<uint8_t> Offscreen::ReadPixels() const {
  std::vector<uint8_t> pixels(static_cast<size_t>(width_) * height_ * 4, 0xA5);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

// --- A window for its client rectangle -------------------------------------------------------

ClientAreaWindow::ClientAreaWindow(int width, int height)
    // A popup without a sizing frame: no minimum size is imposed on it.
    : window_(CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr)) {}

ClientAreaWindow::~ClientAreaWindow() {
  if (window_) DestroyWindow(window_);
}

// --- Texture files ---------------------------------------------------------------------------

bool WriteSceneTextures(const TextureFolder& folder, uint32_t tubeColour, uint32_t flareColour, int tubeSide,
                        int flareSide) {
  return WriteBmp(folder.TexturePath("Vortane.jpg"), tubeSide, tubeSide, [=](int, int) { return tubeColour; }) &&
         WriteBmp(folder.TexturePath("Flare0.jpg"), flareSide, flareSide, [=](int, int) { return flareColour; });
}

std::string DumpFirstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
  const size_t size = std::min(expected.size(), actual.size());
  size_t first = 0;
  while (first < size && expected[first] == actual[first]) ++first;
  if (first == size && expected.size() == actual.size()) return "";
  const size_t start = first / 16 * 16;
  return "sizes " + std::to_string(expected.size()) + " and " + std::to_string(actual.size()) + "\n" +
         HexDumpDifference(expected.data() + start, actual.data() + start, std::min<size_t>(64, size - start), start);
}

