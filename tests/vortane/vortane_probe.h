// What the Vortane tests look at a frame through: the shapes of a feedback capture in eye
// space, a window that only lends its client rectangle, and the scene's two texture files.
#ifndef QV_TESTS_VORTANE_PROBE_H
#define QV_TESTS_VORTANE_PROBE_H

#include "gl_feedback.h"
#include "texture_folder.h"

#include <windows.h>
#include <GL/gl.h>

#include <cstdint>
#include <string>
#include <vector>

// --- Where the scene puts its shapes, in eye space ------------------------------------------
const int kHalfTubes = 33;
const int kPositions = 2 * kHalfTubes;
const float kTubeRadius = 0.0625f;
const float kTubeFootY = -2.0f;
const float kTubeAxisZ = -53.0f;
const float kFlareY = 3.25f;
const float kFlareZ = -55.0f;

// Drawing order: the half for side -1 first, each from position 0 outwards.
inline int SideOf(int order) { return order < kHalfTubes ? -1 : 1; }
inline int PositionOf(int order) { return order % kHalfTubes; }
inline float RowX(int p, int side) { return static_cast<float>(p / 255.0 * 18.0 * side); }
inline float TubeLength(float m) { return 3.5f * m + 2.0f; }
// A spectrum value whose per-frame magnitude is m (m >= 0): m = sqrt(2 sqrt(v)).
inline float SpectrumFor(float m) { return (m * m / 2.0f) * (m * m / 2.0f); }

struct EyePoint {
  double x, y, z;
};

// An orthographic projection and viewport of the test's own, wide enough that nothing of the
// scene is clipped, and simple to invert: feedback gives window coordinates.
struct OrthoView {
  double left = -4, right = 4, bottom = -6, top = 8, nearDistance = 40, farDistance = 60;
  int width = 320, height = 240;
  void Load() const;  // viewport, projection, then the modelview matrix selected
  EyePoint ToEye(const FeedbackVertex& v) const;
};

struct SceneShape {
  enum Kind { kTube, kFlare } kind;
  std::vector<FeedbackVertex> window;  // as captured
  std::vector<EyePoint> eye;           // the same vertices in eye space
};

// Splits a frame's feedback into shapes, in drawing order. Triangles at the flares' depth are
// flares, two to a square; the triangles between two flares are one tube. Tokens other than
// polygons are reported in `unexpected`.
std::vector<SceneShape> SplitIntoShapes(const std::vector<FeedbackPrimitive>& primitives, const OrthoView& view,
                                        std::string* unexpected);

// A borderless window that gives the size step a client rectangle of exactly this size,
// zero included.
class ClientAreaWindow {
 public:
  ClientAreaWindow(int width, int height);
  ~ClientAreaWindow();
  ClientAreaWindow(const ClientAreaWindow&) = delete;
  ClientAreaWindow& operator=(const ClientAreaWindow&) = delete;
  HWND window() const { return window_; }

 private:
  HWND window_;
};

// Vortane.jpg and Flare0.jpg in the folder, each one colour (0xAARRGGBB). GDI+ reads the
// content, not the name, so they are BMPs.
bool WriteSceneTextures(const TextureFolder& folder, uint32_t tubeColour, uint32_t flareColour,
                        int tubeSide = 32, int flareSide = 16);

#endif
