/*
 * Turns OpenGL feedback output back into shapes in eye space, and supplies a window and texture
 * files for the tests. OrthoView::ToEye inverts exactly the view that Load sets up, so the
 * vertices must be recorded with the same view values loaded. SplitIntoShapes passes polygon
 * vertices through ToEye and groups the polygons, in drawing order, into flares and tubes by their
 * depth. The window class and the texture writer stand apart from that path.
 */
#include "vortane_probe.h"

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
  // Eye space looks down negative z: window depth 0 gives -nearDistance and depth 1 gives
  // -farDistance.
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
      // A flare is two triangles, so in an unbroken run triangles 0 and 2 open new shapes while 1
      // and 3 join them. A tube polygon resets the count.
      if (flareTriangles++ % 2 == 0) shapes.push_back(SceneShape{SceneShape::kFlare, {}, {}});
    } else {
      flareTriangles = 0;
      if (!tubeOpen) shapes.push_back(SceneShape{SceneShape::kTube, {}, {}});
      tubeOpen = true;
    }
    // shapes can't be empty here: the first polygon opens a shape whichever branch it takes.
    SceneShape& shape = shapes.back();
    shape.window.insert(shape.window.end(), primitive.vertices.begin(), primitive.vertices.end());
    shape.eye.insert(shape.eye.end(), eye.begin(), eye.end());
  }
  return shapes;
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
  // If the first write fails, the second file is not written.
  return WriteBmp(folder.TexturePath("Vortane.jpg"), tubeSide, tubeSide, [=](int, int) { return tubeColour; }) &&
         WriteBmp(folder.TexturePath("Flare0.jpg"), flareSide, flareSide, [=](int, int) { return flareColour; });
}
