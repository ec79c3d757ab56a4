// The render step of Gauge_Vortane: the geometry of a frame from feedback mode, the spin of
// each tube, the picture in pixels, the call order, and what a long run of frames leaves.
#include "byte_difference.h"
#include "gl_trace.h"
#include "process_usage.h"
#include "test_framebuffer.h"
#include "test_host.h"
#include "texture_folder.h"
#include "vortane_probe.h"
#include "vortane_scene.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

const double kPi = 3.14159265358979323846;

// --- What a position should look like --------------------------------------------------------

float Factor(uint8_t channel) { return (channel + 1) / 256.0f; }
float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

struct Rgba {
  float r, g, b, a;
};

// The colour of the tube (and flare) at position number k for magnitude m, before OpenGL
// clamps it: the ramp's factors times m, a lift of 0.1 on blue, alpha 0.7.
Rgba PositionColour(int k, float m) {
  BuildPalette();
  const int32_t c = PaletteColour(k);
  return Rgba{m * Factor(ColourRed(c)), m * Factor(ColourGreen(c)), m * Factor(ColourBlue(c)) + 0.1f, 0.7f};
}

::testing::AssertionResult SameColour(const FeedbackVertex& v, const Rgba& expected) {
  const float want[4] = {Clamp01(expected.r), Clamp01(expected.g), Clamp01(expected.b), Clamp01(expected.a)};
  const float got[4] = {v.r, v.g, v.b, v.a};
  for (int i = 0; i < 4; ++i) {
    if (std::fabs(got[i] - want[i]) > 1e-5f) {
      return ::testing::AssertionFailure() << "colour: expected (" << want[0] << ", " << want[1] << ", " << want[2]
                                           << ", " << want[3] << "), got (" << got[0] << ", " << got[1] << ", "
                                           << got[2] << ", " << got[3] << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// The tube runs from its foot upward by its height or, for a negative height, downward.
void ExpectTube(const SceneShape& tube, float x, double height, const Rgba& colour) {
  ASSERT_EQ(tube.kind, SceneShape::kTube);
  ASSERT_FALSE(tube.eye.empty());
  const double low = kTubeFootY + std::min(0.0, height), high = kTubeFootY + std::max(0.0, height);
  double minY = 1e9, maxY = -1e9, worstRadius = 0;
  for (const EyePoint& e : tube.eye) {
    minY = std::min(minY, e.y);
    maxY = std::max(maxY, e.y);
    const double radius = std::hypot(e.x - x, e.z - kTubeAxisZ);
    worstRadius = std::max(worstRadius, std::fabs(radius - kTubeRadius));
  }
  EXPECT_NEAR(minY, low, 1e-4) << "bottom";
  EXPECT_NEAR(maxY, high, 1e-4) << "top";
  EXPECT_LT(worstRadius, 2e-4) << "a vertex off the circle of radius 0.0625 about (" << x << ", y, -53)";
  for (const FeedbackVertex& v : tube.window) {
    ASSERT_TRUE(SameColour(v, colour));
  }
}

// e is half the square's side.
void ExpectFlare(const SceneShape& flare, float x, double e, const Rgba& colour) {
  ASSERT_EQ(flare.kind, SceneShape::kFlare);
  ASSERT_EQ(flare.eye.size(), 6u) << "a square as two triangles";
  bool corner[2][2] = {};
  for (size_t i = 0; i < flare.eye.size(); ++i) {
    SCOPED_TRACE("vertex " + std::to_string(i));
    const FeedbackVertex& v = flare.window[i];
    ASSERT_TRUE((v.s == 0 || v.s == 1) && (v.t == 0 || v.t == 1)) << "texture coordinate (" << v.s << ", " << v.t << ")";
    corner[int(v.s)][int(v.t)] = true;
    // Texture corner (0, 0) at (-e, -e), (1, 1) at (e, e): the whole image once.
    EXPECT_NEAR(flare.eye[i].x, x + e * (2 * v.s - 1), 1e-4);
    EXPECT_NEAR(flare.eye[i].y, kFlareY + e * (2 * v.t - 1), 1e-4);
    EXPECT_NEAR(flare.eye[i].z, kFlareZ, 1e-3);
    EXPECT_TRUE(SameColour(v, colour));
  }
  EXPECT_TRUE(corner[0][0] && corner[0][1] && corner[1][0] && corner[1][1]) << "all four corners of the image";
}

// --- Capturing a frame -----------------------------------------------------------------------

struct CapturedFrame {
  std::vector<SceneShape> shapes;
  std::string unexpected;
  DWORD tickBefore = 0, tickAfter = 0;  // the tick counts on either side of the render
  int32_t result = 1;
};

CapturedFrame CaptureFrame(TestHost& host, const OrthoView& view) {
  CapturedFrame frame;
  view.Load();
  bool overflowed = false;
  const std::vector<FeedbackPrimitive> primitives = CaptureFeedback(
      [&] {
        frame.tickBefore = GetTickCount();
        frame.result = host.Send(PLUGIN_RENDER);
        frame.tickAfter = GetTickCount();
      },
      size_t(1) << 22, &overflowed);
  EXPECT_FALSE(overflowed);
  frame.shapes = SplitIntoShapes(primitives, view, &frame.unexpected);
  return frame;
}

// A host with the scene created (no texture files: feedback carries no texels).
class VortaneFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Ready());
    ASSERT_EQ(host.Send(PLUGIN_CREATE), 0);
  }
  TestHost host{kVortaneDll};
};

// --- Geometry --------------------------------------------------------------------------------

TEST_F(VortaneFrame, DrawsTheMirroredRowOfTubesWithTheirFlaresFromMagnitudesOneTo33) {
  // A different magnitude at every position; the values that take no part are large, so that
  // using one of them would show.
  float m[kHalfTubes + 1];
  for (int k = 0; k <= kHalfTubes; ++k) m[k] = 0.2f + 0.025f * k;
  std::fill(host.spectrum.begin(), host.spectrum.end(), 1e4f);
  for (int k = 1; k <= kHalfTubes; ++k) host.spectrum[k] = SpectrumFor(m[k]);

  const OrthoView view;
  const CapturedFrame frame = CaptureFrame(host, view);
  EXPECT_EQ(frame.result, 0);
  EXPECT_EQ(frame.unexpected, "");
  ASSERT_EQ(frame.shapes.size(), size_t(2 * kPositions)) << "66 tubes and 66 flares";
  int tubesAtCentre = 0, flaresAtCentre = 0;
  for (int order = 0; order < kPositions; ++order) {
    const int p = PositionOf(order), side = SideOf(order), k = p + 1;
    SCOPED_TRACE("side " + std::to_string(side) + ", position " + std::to_string(p));
    const float x = RowX(p, side);
    const Rgba colour = PositionColour(k, m[k]);
    // Length l = 3.5 m + 2: the tube is l - 0.95 high, the flare's half-side l / 20.
    ExpectTube(frame.shapes[2 * order], x, TubeLength(m[k]) - 0.95, colour);
    ExpectFlare(frame.shapes[2 * order + 1], x, TubeLength(m[k]) / 20.0, colour);
    for (int i = 0; i < 2; ++i) {
      const SceneShape& shape = frame.shapes[2 * order + i];
      double meanX = 0;
      for (const EyePoint& e : shape.eye) meanX += e.x / shape.eye.size();
      if (std::fabs(meanX) < 1e-4) ++(shape.kind == SceneShape::kTube ? tubesAtCentre : flaresAtCentre);
    }
  }
  EXPECT_EQ(tubesAtCentre, 2) << "the centre tube, once in each half";
  EXPECT_EQ(flaresAtCentre, 2) << "the centre flare, once in each half";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(VortaneFrame, FlareSizesAndTubeHeightsFollowTheMagnitude) {
  const struct {
    float spectrum;
    float m;          // the frame's magnitude
    float halfSide;   // of every flare
    float tubeHeight;
  } cases[] = {
      {0.0f, 0.0f, 0.1f, 1.05f},
      {4.0f, 2.0f, 0.45f, 8.05f},        // colours above 1 are clamped
      {-0.5f, -1.0f, -0.075f, -2.45f},   // the flare's corners trade places
  };
  const OrthoView view;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ", spectrum " + std::to_string(c.spectrum));
    std::fill(host.spectrum.begin(), host.spectrum.end(), c.spectrum);
    const CapturedFrame frame = CaptureFrame(host, view);
    EXPECT_EQ(frame.unexpected, "");
    // Wine's GLU draws nothing for a cylinder of negative height; another GLU draws it downward.
    const bool tubes = frame.shapes.size() == size_t(2 * kPositions);
    if (!tubes) {
      ASSERT_LT(c.tubeHeight, 0) << "tubes missing";
      ASSERT_EQ(frame.shapes.size(), size_t(kPositions)) << "expected the 66 flares alone";
    }
    const size_t stride = tubes ? 2 : 1;
    for (int order = 0; order < kPositions; ++order) {
      const int p = PositionOf(order), side = SideOf(order);
      SCOPED_TRACE("side " + std::to_string(side) + ", position " + std::to_string(p));
      const Rgba colour = PositionColour(p + 1, c.m);
      if (tubes) ExpectTube(frame.shapes[stride * order], RowX(p, side), c.tubeHeight, colour);
      ExpectFlare(frame.shapes[stride * order + stride - 1], RowX(p, side), c.halfSide, colour);
    }
  }
}

// --- Spin ------------------------------------------------------------------------------------

double Wrap360(double degrees) {
  const double r = std::fmod(degrees, 360.0);
  return r < 0 ? r + 360.0 : r;
}

// The tube's turn about its axis, in degrees, from where its texture coordinates lie. GLU puts
// slice i at (r sin t, r cos t) with s = 1 - t / 360 (t = 360 i / slices), so in the turned
// frame every vertex sits at the angle a + 90 + 360 s from the x axis. spread is the largest
// disagreement between vertices.
double TubeTurn(const SceneShape& tube, float x, double& spread) {
  double sumSin = 0, sumCos = 0;
  std::vector<double> phases;
  for (size_t i = 0; i < tube.eye.size(); ++i) {
    // The turned frame's y axis is the eye's -z.
    const double angle = std::atan2(-(tube.eye[i].z - kTubeAxisZ), tube.eye[i].x - x) * 180.0 / kPi;
    const double phase = Wrap360(angle - 360.0 * tube.window[i].s - 90.0);
    phases.push_back(phase);
    sumSin += std::sin(phase * kPi / 180.0);
    sumCos += std::cos(phase * kPi / 180.0);
  }
  const double mean = Wrap360(std::atan2(sumSin, sumCos) * 180.0 / kPi);
  spread = 0;
  for (double phase : phases) spread = std::max(spread, std::fabs(Wrap360(phase - mean + 180.0) - 180.0));
  return mean;
}

// Whether an angle lies on the turn from `from` through `span` degrees, within a tolerance.
::testing::AssertionResult OnTurn(double angle, double from, double span) {
  const double tolerance = 0.05;
  const double along = Wrap360(angle - from + tolerance);
  if (along <= span + 2 * tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected an angle from " << Wrap360(from) << " through " << span
                                       << " degrees on, got " << angle;
}

// The fastest tube turns a degree a millisecond: a frame that took most of a turn (a busy
// machine held the process) says nothing of the angle, so it is drawn again, a few times at most.
CapturedFrame CaptureFrameWithinATurn(TestHost& host, const OrthoView& view) {
  CapturedFrame frame = CaptureFrame(host, view);
  for (int attempt = 1; attempt < 10 && frame.tickAfter - frame.tickBefore >= 300u; ++attempt) {
    frame = CaptureFrame(host, view);
  }
  return frame;
}

TEST_F(VortaneFrame, EachTubeTurnsAt1000OverKDegreesASecondWhateverTheLevels) {
  // Level index 0 (both levels up to 350) gives the same turn as every other level: the
  // spin does not stop or jump when the sound starts.
  const struct {
    uint16_t left, right;
  } levels[] = {{0, 0}, {350, 350}, {351, 0}, {0, 3 * 350}, {65535, 65535}};
  std::fill(host.spectrum.begin(), host.spectrum.end(), SpectrumFor(0.5f));
  const OrthoView view;
  for (const auto& level : levels) {
    SCOPED_TRACE("levels " + std::to_string(level.left) + ", " + std::to_string(level.right));
    host.record().leftLevel = level.left;
    host.record().rightLevel = level.right;
    const CapturedFrame first = CaptureFrameWithinATurn(host, view);
    Sleep(150);
    const CapturedFrame second = CaptureFrameWithinATurn(host, view);
    ASSERT_EQ(first.shapes.size(), size_t(2 * kPositions));
    ASSERT_EQ(second.shapes.size(), size_t(2 * kPositions));
    ASSERT_LT(first.tickAfter - first.tickBefore, 300u);
    ASSERT_LT(second.tickAfter - second.tickBefore, 300u);
    for (int order = 0; order < kPositions; ++order) {
      const int p = PositionOf(order), side = SideOf(order), k = p + 1;
      SCOPED_TRACE("side " + std::to_string(side) + ", position " + std::to_string(p));
      double spread1 = 0, spread2 = 0;
      const double a1 = TubeTurn(first.shapes[2 * order], RowX(p, side), spread1);
      const double a2 = TubeTurn(second.shapes[2 * order], RowX(p, side), spread2);
      ASSERT_LT(spread1, 0.05) << "the vertices disagree about the turn";
      ASSERT_LT(spread2, 0.05) << "the vertices disagree about the turn";
      // The angle is t / k + k degrees for a tick count t read during the frame.
      EXPECT_TRUE(OnTurn(a1, first.tickBefore / double(k) + k, (first.tickAfter - first.tickBefore) / double(k)));
      EXPECT_TRUE(OnTurn(a2, second.tickBefore / double(k) + k, (second.tickAfter - second.tickBefore) / double(k)));
      // Across the two frames: 1000 / k degrees a second of the time between them.
      const double shortest = (second.tickBefore - first.tickAfter) / double(k);
      const double longest = (second.tickAfter - first.tickBefore) / double(k);
      EXPECT_TRUE(OnTurn(a2 - a1, shortest, longest - shortest)) << "turn between the frames";
    }
  }
}

TEST(VortaneSpin, AngleIsReducedToOneTurnInDoubleBeforeItBecomesAFloat) {
  // Expected values worked out by hand: t / k + k, less whole turns.
  const struct {
    uint32_t tick;
    int32_t k;
    double angle;
  } cases[] = {
      {0, 1, 1.0},
      {0, 33, 33.0},
      {359, 1, 0.0},                // 360 is a whole turn
      {1000, 3, 336.3333333333},     // 333.333... + 3
      {3600003, 7, 213.1428571429},  // 514286.142857 + 7, less 1428 turns
      {4294967295u, 1, 256.0},      // 4294967296 = 11930464 turns and 256 degrees
      {4294967295u, 7, 43.4285714286},  // 613566756.428571 + 7, less 1704352 turns
      {4294967295u, 33, 117.0909090909}, // 130150524.090909 + 33, less 361529 turns
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("tick " + std::to_string(c.tick) + ", k " + std::to_string(c.k));
    const float got = SpinAngle(c.tick, c.k);
    // A float of an angle below 360 is good to about 3e-5 degrees.
    EXPECT_NEAR(got, c.angle, 1e-4) << "expected " << c.angle << ", got " << got;
    EXPECT_GE(got, 0.0f);
    EXPECT_LE(got, 360.0f);
  }
}

// --- Pixels ----------------------------------------------------------------------------------

// One shape as the picture should show it: a rectangle in window pixels, the colour that it
// adds (the vertex colour, clamped, times its texture's colour) and how many times. Nothing
// culls faces, so a tube's far side adds its colour once more behind the near side.
struct PictureRect {
  double left, right, bottom, top;
  Rgba add;
  int layers;
};

// Eye space to window x or y under the size step's frustum for this client area.
double WindowX(double x, double z, int width, int height) {
  const double top = static_cast<float>(std::tan(kPi / 360.0 * 7.5));
  const double aspect = static_cast<float>(double(width) / height);
  return (x / (-z) / (aspect * top) + 1.0) / 2.0 * width;
}
double WindowY(double y, double z, int height) {
  const double top = static_cast<float>(std::tan(kPi / 360.0 * 7.5));
  return (y / (-z) / top + 1.0) / 2.0 * height;
}

TEST(VortanePicture, TubesAndFlaresAppearWhereTheGeometrySaysWithTheirTextures) {
  const int width = 640, height = 480;
  TestHost host(kVortaneDll, width, height);
  ASSERT_TRUE(host.Ready());
  TextureFolder folder;
  // The tube texture white, the flare texture orange: a flare shows no blue of its own, and a
  // tube keeps all of its colour, unless the two textures are swapped.
  const float flareTexture[3] = {1.0f, 128 / 255.0f, 0.0f};
  ASSERT_TRUE(WriteSceneTextures(folder, 0xFFFFFFFFu, 0xFFFF8000u));
  TestFramebuffer target(width, height);
  ASSERT_TRUE(target.ready()) << target.error();
  host.record().backColour = 0x00203040u;
  ASSERT_TRUE(host.Start());

  // Magnitudes 0.4 to 1.2 along the half: every tube and flare stays inside the view.
  float m[kHalfTubes + 1] = {};
  for (int k = 1; k <= kHalfTubes; ++k) {
    m[k] = 0.4f + 0.8f * (k - 1) / 32.0f;
    host.spectrum[k] = SpectrumFor(m[k]);
  }
  ASSERT_EQ(host.Send(PLUGIN_RENDER), 0);
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  const std::vector<uint8_t> pixels = target.ReadAll();

  std::vector<PictureRect> shapes;
  for (int order = 0; order < kPositions; ++order) {
    const int p = PositionOf(order), side = SideOf(order), k = p + 1;
    const double x = RowX(p, side), e = TubeLength(m[k]) / 20.0, top = kTubeFootY + TubeLength(m[k]) - 0.95;
    const Rgba c = PositionColour(k, m[k]);
    const Rgba tube = {Clamp01(c.r), Clamp01(c.g), Clamp01(c.b), 0};
    const Rgba flare = {tube.r * flareTexture[0], tube.g * flareTexture[1], tube.b * flareTexture[2], 0};
    shapes.push_back(PictureRect{WindowX(x - kTubeRadius, kTubeAxisZ, width, height),
                                 WindowX(x + kTubeRadius, kTubeAxisZ, width, height),
                                 WindowY(kTubeFootY, kTubeAxisZ, height), WindowY(top, kTubeAxisZ, height), tube, 2});
    shapes.push_back(PictureRect{WindowX(x - e, kFlareZ, width, height), WindowX(x + e, kFlareZ, width, height),
                                 WindowY(kFlareY - e, kFlareZ, height), WindowY(kFlareY + e, kFlareZ, height), flare, 1});
  }
  const Rgba clear = {0x21 / 256.0f, 0x31 / 256.0f, 0x41 / 256.0f, 0};
  const double step = 3.0 / (1 << RedBits());

  // Every pixel whose centre lies more than a pixel from every edge: rasterisation decides
  // nothing there, and the expected colour is the clear colour plus what covers it.
  int background = 0, tubeOnly = 0, flareOnly = 0, failures = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      bool nearEdge = false;
      int layers = 0, tubes = 0;
      Rgba want = clear;
      for (size_t i = 0; i < shapes.size() && !nearEdge; ++i) {
        const PictureRect& s = shapes[i];
        const bool inX = cx > s.left - 1 && cx < s.right + 1, inY = cy > s.bottom - 1 && cy < s.top + 1;
        nearEdge = (inY && (std::fabs(cx - s.left) < 1 || std::fabs(cx - s.right) < 1)) ||
                   (inX && (std::fabs(cy - s.bottom) < 1 || std::fabs(cy - s.top) < 1));
        if (cx > s.left && cx < s.right && cy > s.bottom && cy < s.top) {
          layers += s.layers;
          tubes += i % 2 == 0 ? s.layers : 0;
          want.r += s.layers * s.add.r, want.g += s.layers * s.add.g, want.b += s.layers * s.add.b;
        }
      }
      if (nearEdge) continue;
      background += layers == 0;
      tubeOnly += layers > 0 && tubes == layers;
      flareOnly += layers > 0 && tubes == 0;
      const uint8_t* got = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      const float w[3] = {Clamp01(want.r), Clamp01(want.g), Clamp01(want.b)};
      const double tolerance = step * (layers + 1);
      bool same = true;
      for (int ch = 0; ch < 3; ++ch) same = same && std::fabs(got[ch] / 255.0 - w[ch]) <= tolerance;
      if (!same && ++failures <= 10) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << "), " << layers << " shapes over it: expected ("
                      << w[0] * 255 << ", " << w[1] * 255 << ", " << w[2] * 255 << "), got (" << int(got[0]) << ", "
                      << int(got[1]) << ", " << int(got[2]) << ")";
      }
    }
  }
  EXPECT_EQ(failures, 0);
  // The probes reached all three kinds of place.
  EXPECT_GT(background, 0);
  EXPECT_GT(tubeOnly, 0);
  EXPECT_GT(flareOnly, 0);
}

// --- Frames without shapes -------------------------------------------------------------------

TEST(VortaneFrameWithoutShapes, BeforeCreateOrWithoutASpectrumClearsAndEndsTheFrame) {
  const struct {
    const char* what;
    bool create;
    bool spectrum;
  } cases[] = {{"render before any create", false, true}, {"render with a null spectrum", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host(kVortaneDll, 64, 64);
    ASSERT_TRUE(host.Ready());
    TestFramebuffer target(64, 64);
    ASSERT_TRUE(target.ready()) << target.error();
    if (c.create) {
      ASSERT_EQ(host.Send(PLUGIN_CREATE), 0);
    }
    if (!c.spectrum) host.record().spectrum = nullptr;
    const OrthoView view;

    const CapturedFrame frame = CaptureFrame(host, view);
    EXPECT_EQ(frame.result, 0);
    EXPECT_EQ(frame.shapes.size(), 0u) << "no shapes";
    EXPECT_EQ(frame.unexpected, "");

    // The frame clears both buffers: something else is in them before it.
    glViewport(0, 0, 64, 64);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(0.25);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClearDepth(1.0);
    ASSERT_EQ(host.Send(PLUGIN_RENDER), 0);
    const std::vector<uint8_t> pixels = target.ReadAll();
    const uint8_t cleared[4] = {64, 128, 191, 255};
    std::vector<uint8_t> want(pixels.size());
    for (size_t i = 0; i < want.size(); ++i) want[i] = cleared[i % 4];
    bool close = true;
    for (size_t i = 0; i < want.size(); ++i) close = close && std::abs(int(pixels[i]) - int(want[i])) <= 1;
    EXPECT_TRUE(close) << DumpFirstDifference(want, pixels);
    float depth = -1;
    glReadPixels(10, 10, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_EQ(depth, 1.0f);
    EXPECT_EQ(wglGetCurrentContext(), host.window().context());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// --- Call order ------------------------------------------------------------------------------

TEST(VortaneFrameCalls, AFrameClearsFirstAndEndsWithMakeCurrentThenFlush) {
  const struct {
    const char* what;
    std::vector<std::string> steps;
    int tubes;  // cylinders (quad strips) and flares (quads) drawn
  } cases[] = {
      {"a frame", {"create", "size:320x240", "spectrum:0.25", "render"}, kPositions},
      {"before any create", {"render"}, 0},
      {"a null spectrum", {"create", "spectrum:none", "render"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const std::vector<TracedStep> trace = TraceSteps(kVortaneDll, c.steps, &error);
    ASSERT_EQ(trace.size(), c.steps.size()) << error;
    const std::vector<GlCall>& calls = trace.back().calls;
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().name, "glClear");
    EXPECT_EQ(calls.front().args, "mask 16640") << "colour and depth";
    EXPECT_EQ(calls[calls.size() - 2].name, "wglMakeCurrent");
    EXPECT_EQ(calls[calls.size() - 2].args.find("newContext 00000000"), std::string::npos) << calls[calls.size() - 2].args;
    EXPECT_EQ(calls.back().name, "glFlush");
    int strips = 0, quads = 0;
    for (const GlCall& call : calls) {
      strips += call.name == "glBegin" && call.args == "mode 8";  // GL_QUAD_STRIP
      quads += call.name == "glBegin" && call.args == "mode 7";   // GL_QUADS
    }
    EXPECT_EQ(strips, c.tubes);
    EXPECT_EQ(quads, c.tubes);
    if (c.tubes == 0) {
      EXPECT_EQ(calls.size(), 3u) << "nothing between the clear and the end of the frame";
    }
  }
}

// --- A long run ------------------------------------------------------------------------------

TEST(VortaneLongRun, ThousandsOfFramesLeaveNoErrorAndDoNotGrowTheProcess) {
  TestHost host(kVortaneDll);
  ASSERT_TRUE(host.Ready());
  TextureFolder folder;
  ASSERT_TRUE(WriteSceneTextures(folder, 0xFFFFFFFFu, 0xFFFFFFFFu));
  ASSERT_TRUE(host.Start());
  for (int k = 0; k < VORTANE_SPECTRUM_VALUES; ++k) host.spectrum[k] = SpectrumFor(0.5f + k % 5 * 0.1f);
  host.record().leftLevel = 2000;
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Each frame is presented, as the player does: under Wine, frames that are only flushed and
  // never swapped make the driver's memory grow by itself, by hundreds of megabytes.
  const HDC dc = host.window().dc();
  int failed = 0;
  auto frame = [&] {
    failed += host.Send(PLUGIN_RENDER) != 0;
    SwapBuffers(dc);
  };
  // The driver and the allocator settle during the first frames.
  for (int i = 0; i < 200; ++i) frame();
  const size_t before = CommitCharge();
  ASSERT_NE(before, 0u);
  const int frames = 2000;
  for (int i = 0; i < frames; ++i) frame();
  const size_t after = CommitCharge();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // A frame's magnitudes table is 1 KiB, a quadric some hundred bytes: keeping either would
  // add megabytes over these frames. The tolerance is what the driver itself may take.
  const long long growth = static_cast<long long>(after) - static_cast<long long>(before);
  std::printf("private bytes: %zu before, %zu after %d frames (%+lld)\n", before, after, frames, growth);
  EXPECT_LT(growth, 512 * 1024) << "private bytes grew from " << before << " to " << after;
}

}  // namespace
