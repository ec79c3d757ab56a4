#include "frame_geometry.h"
#include "scene_host.h"

#include <windows.h>
#include <psapi.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const int kBars = 33;
const double kBarSpacing = 0.375;

double BarX(int bar) { return -6.0 + kBarSpacing * bar; }

// The sample pair that bar k draws is pair 4k.
int BarOfPair(int pair) { return pair % 4 == 0 ? pair / 4 : -1; }

struct Extent {
  double low = 1e30, high = -1e30;
  void Add(double v) { low = std::min(low, v), high = std::max(high, v); }
};

// Foot and top rings of an upright tube, in the row's own coordinates.
struct TubeShape {
  double axisX = 0, axisZ = 0;   // centre of the foot ring
  double footY = 0, topY = 0;
  double footRadius = 0, topRadius = 0;
  size_t footSlices = 0;         // distinct vertices of the foot ring
  Extent footT, topT;            // texture t along the rings
};

TubeShape MeasureTube(const Shape& tube) {
  TubeShape m;
  Extent y;
  for (const ScenePoint& p : tube.points) y.Add(p.y);
  m.footY = y.low, m.topY = y.high;
  std::vector<ScenePoint> foot, top;
  for (const ScenePoint& p : tube.points) {
    if (std::fabs(p.y - m.footY) < kSceneTolerance) foot.push_back(p), m.footT.Add(p.t);
    if (std::fabs(p.y - m.topY) < kSceneTolerance) top.push_back(p), m.topT.Add(p.t);
  }
  const std::vector<ScenePoint> ring = DistinctPoints(foot);
  m.footSlices = ring.size();
  for (const ScenePoint& p : ring) m.axisX += p.x / ring.size(), m.axisZ += p.z / ring.size();
  for (const ScenePoint& p : foot) m.footRadius = std::max(m.footRadius, std::hypot(p.x - m.axisX, p.z - m.axisZ));
  for (const ScenePoint& p : top) m.topRadius = std::max(m.topRadius, std::hypot(p.x - m.axisX, p.z - m.axisZ));
  return m;
}

struct BeamShape {
  Extent x, y, z;
};

BeamShape MeasureBeam(const Shape& beam) {
  BeamShape m;
  for (const ScenePoint& p : beam.points) m.x.Add(p.x), m.y.Add(p.y), m.z.Add(p.z);
  return m;
}

// The bar whose beam is centred at x, or -1.
int BarAt(double x) {
  const double k = (x + 6.0) / kBarSpacing;
  const double nearest = std::floor(k + 0.5);
  return std::fabs(k - nearest) * kBarSpacing < kSceneTolerance && nearest >= 0 && nearest < kBars
             ? static_cast<int>(nearest)
             : -1;
}

// --- Geometry of one frame --------------------------------------------------------------

TEST(SallowmereFrame, FullScaleDrawsThirtyThreeTubesOverThirtyThreeBeamsAlongTheRow) {
  SceneHost scene;
  ASSERT_TRUE(scene.host.Ready());
  scene.Start();
  SetSamplePairs(scene.host, [](int) { return SamplePair(32767, 32767); });

  const FrameGeometry frame = CaptureFrame(scene.host);

  ASSERT_FALSE(frame.overflowed);
  EXPECT_EQ(frame.strayTriangles, 0);
  ASSERT_EQ(frame.tubes.size(), size_t(kBars));
  ASSERT_EQ(frame.beams.size(), size_t(kBars));
  // Silent levels: the row has not turned.
  EXPECT_NEAR(std::fmod(MeasuredRowAngle(frame) + 180.0, 360.0) - 180.0, 0.0, 1e-3);
  for (int k = 0; k < kBars; ++k) {
    SCOPED_TRACE("bar " + std::to_string(k));
    const TubeShape tube = MeasureTube(frame.tubes[k]);
    EXPECT_NEAR(tube.axisX, BarX(k), kSceneTolerance);
    EXPECT_NEAR(tube.axisZ, 0.0, kSceneTolerance);
    EXPECT_NEAR(tube.footY, -1.5, kSceneTolerance);
    EXPECT_NEAR(tube.topY, -1.5 + 8.0, kSceneTolerance);
    EXPECT_NEAR(tube.footRadius, 0.75, kSceneTolerance);
    EXPECT_NEAR(tube.topRadius, 0.65625, kSceneTolerance);
    EXPECT_EQ(tube.footSlices, 24u);
    // Texture coordinates: t runs from 0 at the foot to 1 at the top.
    EXPECT_EQ(tube.footT.low, 0.0f);
    EXPECT_EQ(tube.footT.high, 0.0f);
    EXPECT_EQ(tube.topT.low, 1.0f);
    EXPECT_EQ(tube.topT.high, 1.0f);

    const BeamShape beam = MeasureBeam(frame.beams[k]);
    EXPECT_NEAR(beam.x.low, BarX(k) - 3.0, kSceneTolerance);
    EXPECT_NEAR(beam.x.high, BarX(k) + 3.0, kSceneTolerance);
    EXPECT_NEAR(beam.y.low, -2.0, kSceneTolerance);
    EXPECT_NEAR(beam.y.high, -2.0, kSceneTolerance);
    EXPECT_NEAR(beam.z.low, -8.0, kSceneTolerance);
    EXPECT_NEAR(beam.z.high, 8.0, kSceneTolerance);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(SallowmereFrame, BeamCornersCarryTheirTextureCoordinates) {
  SceneHost scene;
  ASSERT_TRUE(scene.host.Ready());
  scene.Start();
  SetSamplePairs(scene.host, [](int) { return SamplePair(16384, 0); });
  const FrameGeometry frame = CaptureFrame(scene.host);
  ASSERT_EQ(frame.beams.size(), size_t(kBars));
  // (s, t) at each corner, from (-w, -h) round to (-w, h); -h lies at z = -h after the turn
  // that lays the beam flat.
  for (const ScenePoint& p : frame.beams[16].points) {
    SCOPED_TRACE("corner at x " + std::to_string(p.x) + ", z " + std::to_string(p.z));
    EXPECT_EQ(p.s, p.x > 0 ? 1.0f : 0.0f);
    EXPECT_EQ(p.t, p.z > 0 ? 1.0f : 0.0f);
  }
}

// One row of the case table: the pair that one bar draws and what must come of it.
struct PairCase {
  SamplePair pair;
  double amplitude;
  // Colours of the tube and of the beam, from the ramp, as glColor4ub receives them.
  int tubeRgb[3];
  int beamRgb[3];
};

// Palette index = round(30a - 2); the tube's colour index is 12 above it when it is above 6.
const PairCase kPairCases[] = {
    {{32767, 32767}, 1.0, {255, 0, 0}, {255, 117, 0}},                       // 28, tube 40 clamps to 33
    {{0, 0}, 0.0, {0, 0, 0}, {0, 0, 0}},                                     // -2: black
    {{-32767, 16384}, 0.5000152587890625, {255, 176, 0}, {105, 243, 17}},    // 13, tube 25
    {{16384, -32767}, 0.5000152587890625, {255, 176, 0}, {105, 243, 17}},    // the first value louder
    {{-16384, -8192}, -0.25000762939453125, {0, 0, 0}, {0, 0, 0}},           // -10: black
    {{8738, 0}, 0.26667073369026184, {0, 159, 117}, {0, 159, 117}},          // 6 stays 6
    {{0, 9830}, 0.299996942281723, {233, 255, 0}, {0, 183, 88}},           // 7 becomes 19
    {{-32768, -32768}, -1.000030517578125, {0, 0, 0}, {0, 0, 0}},           // -32: black
    {{3277, 3276}, 0.10000915825366974, {0, 44, 233}, {0, 44, 233}},         // 1
};
const int kPairCaseCount = sizeof kPairCases / sizeof kPairCases[0];

// Bar k draws case k; every pair in between holds full scale, which no bar may show.
SamplePair CasePair(int pair) {
  const int bar = BarOfPair(pair);
  if (bar < 0 || bar >= kPairCaseCount) return SamplePair(32767, 32767);
  return kPairCases[bar].pair;
}

TEST(SallowmereFrame, EachBarsHeightAndDepthFollowTheLouderValueOfItsPair) {
  SceneHost scene;
  ASSERT_TRUE(scene.host.Ready());
  scene.Start();
  SetSamplePairs(scene.host, CasePair);

  const FrameGeometry frame = CaptureFrame(scene.host);

  ASSERT_EQ(frame.beams.size(), size_t(kBars));
  for (int k = 0; k < kPairCaseCount; ++k) {
    const PairCase& c = kPairCases[k];
    SCOPED_TRACE("case " + std::to_string(k) + ": pair (" + std::to_string(c.pair.first) + ", " +
                 std::to_string(c.pair.second) + ")");
    const BeamShape beam = MeasureBeam(frame.beams[k]);
    const double depth = std::fabs(8.0 * static_cast<float>(c.amplitude));
    EXPECT_NEAR(beam.z.high, depth, kSceneTolerance) << "expected half depth " << depth;
    EXPECT_NEAR(beam.z.low, -depth, kSceneTolerance);
    EXPECT_NEAR((beam.x.low + beam.x.high) / 2, BarX(k), kSceneTolerance);
  }
  // Each tube stands over its own bar from y = -1.5, 8a high. GLU on this platform draws nothing
  // for a negative height, so those bars may show their beam alone.
  std::vector<int> tubeBars;
  for (const Shape& tube : frame.tubes) {
    const TubeShape m = MeasureTube(tube);
    const int bar = BarAt(m.axisX);
    ASSERT_GE(bar, 0) << "a tube at x " << m.axisX;
    tubeBars.push_back(bar);
    const double height = 8.0 * static_cast<float>(bar < kPairCaseCount ? kPairCases[bar].amplitude : 1.0);
    SCOPED_TRACE("tube of bar " + std::to_string(bar));
    EXPECT_NEAR(m.footY, -1.5 + std::min(0.0, height), kSceneTolerance);
    EXPECT_NEAR(m.topY, -1.5 + std::max(0.0, height), kSceneTolerance);
  }
  for (int k = 0; k < kBars; ++k) {
    const bool positive = k >= kPairCaseCount || kPairCases[k].amplitude >= 0;
    const bool drawn = std::find(tubeBars.begin(), tubeBars.end(), k) != tubeBars.end();
    if (positive) {
      EXPECT_TRUE(drawn) << "expected a tube over bar " << k;
    }
  }
}

TEST(SallowmereFrame, EachBarIsColouredFromTheRampByItsAmplitude) {
  // Lighting is on, so the exact colours are the ones handed to glColor4ub.
  const std::vector<TracedStep> trace = [&] {
    // The runner fills every pair alike, so each case is a frame of its own.
    std::vector<std::string> steps = {"create", "size:800x600"};
    for (const PairCase& c : kPairCases) {
      steps.push_back("samples:" + std::to_string(c.pair.first) + ":" + std::to_string(c.pair.second));
      steps.push_back("render");
    }
    return TraceSallowmere(steps);
  }();
  ASSERT_EQ(trace.size(), 2u + 2u * kPairCaseCount);
  for (int k = 0; k < kPairCaseCount; ++k) {
    const PairCase& c = kPairCases[k];
    SCOPED_TRACE("case " + std::to_string(k) + ": pair (" + std::to_string(c.pair.first) + ", " +
                 std::to_string(c.pair.second) + ")");
    const std::vector<GlCall> colours = CallsNamed(trace[3 + 2 * k].calls, "glColor4ub");
    ASSERT_EQ(colours.size(), 2u * kBars);
    for (int bar = 0; bar < kBars; ++bar) {
      const std::vector<double> tube = ArgumentValues(colours[2 * bar].args);
      const std::vector<double> beam = ArgumentValues(colours[2 * bar + 1].args);
      const std::vector<double> expectedTube = {double(c.tubeRgb[0]), double(c.tubeRgb[1]), double(c.tubeRgb[2]), 255};
      const std::vector<double> expectedBeam = {double(c.beamRgb[0]), double(c.beamRgb[1]), double(c.beamRgb[2]), 255};
      EXPECT_EQ(tube, expectedTube) << "bar " << bar << " tube: got " << colours[2 * bar].args;
      EXPECT_EQ(beam, expectedBeam) << "bar " << bar << " beam: got " << colours[2 * bar + 1].args;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(SallowmereFrame, LitColoursFollowTheRampColourAndTheTubesNormals) {
  SceneHost scene;
  ASSERT_TRUE(scene.host.Ready());
  scene.Start();
  SetSamplePairs(scene.host, [](int) { return SamplePair(32767, 32767); });
  const FrameGeometry frame = CaptureFrame(scene.host);
  ASSERT_EQ(frame.tubes.size(), size_t(kBars));
  ASSERT_EQ(frame.beams.size(), size_t(kBars));
  // The default light shines along -z of the eye with diffuse 1 and the scene ambient is 0.2;
  // colour material makes the ramp colour both ambient and diffuse. A red tube's lit red is
  // then 0.2 + max(0, n.z) with n the outward normal, and its green and blue stay 0.
  const float tolerance = 3.0f / 256.0f;
  for (int k = 0; k < kBars; k += 8) {
    SCOPED_TRACE("tube " + std::to_string(k));
    const TubeShape m = MeasureTube(frame.tubes[k]);
    for (const ScenePoint& p : frame.tubes[k].points) {
      const double radius = std::hypot(p.x - m.axisX, p.z - m.axisZ);
      const double nz = (p.z - m.axisZ) / radius;
      const double red = std::min(1.0, 0.2 + std::max(0.0, nz));
      EXPECT_NEAR(p.r, red, tolerance) << "at z " << p.z;
      EXPECT_EQ(p.g, 0.0f);
      EXPECT_EQ(p.b, 0.0f);
      EXPECT_EQ(p.a, 1.0f);
    }
  }
  // The beams, (255, 117, 0), keep the ramp colour's proportions whatever light reaches them.
  for (const Shape& beam : frame.beams) {
    for (const ScenePoint& p : beam.points) {
      EXPECT_GT(p.r, 0.2f - tolerance);
      if (p.r < 1.0f) {
        EXPECT_NEAR(p.g, p.r * 117.0f / 255.0f, tolerance);
      }
      EXPECT_EQ(p.b, 0.0f);
      EXPECT_EQ(p.a, 1.0f);
    }
  }
}

TEST(SallowmereFrame, SilenceDrawsBlackFlatBeamsAndDoesNotTurn) {
  SceneHost scene;
  ASSERT_TRUE(scene.host.Ready());
  scene.Start();
  for (int frameIndex = 0; frameIndex < 3; ++frameIndex) {
    SCOPED_TRACE("frame " + std::to_string(frameIndex));
    const FrameGeometry frame = CaptureFrame(scene.host);
    ASSERT_EQ(frame.beams.size(), size_t(kBars));
    // Height 0: whatever GLU draws of such a tube is a flat black ring at the foot.
    for (const Shape& tube : frame.tubes) {
      for (const ScenePoint& p : tube.points) {
        EXPECT_EQ(p.r + p.g + p.b, 0.0f);
        EXPECT_NEAR(p.y, -1.5, kSceneTolerance);
      }
    }
    for (int k = 0; k < kBars; ++k) {
      const BeamShape beam = MeasureBeam(frame.beams[k]);
      EXPECT_NEAR(beam.z.low, 0.0, kSceneTolerance) << "bar " << k;
      EXPECT_NEAR(beam.z.high, 0.0, kSceneTolerance) << "bar " << k;
      EXPECT_NEAR(beam.x.low, BarX(k) - 3.0, kSceneTolerance) << "bar " << k;
      for (const ScenePoint& p : frame.beams[k].points) {
        EXPECT_EQ(p.r, 0.0f);
        EXPECT_EQ(p.g, 0.0f);
        EXPECT_EQ(p.b, 0.0f);
      }
    }
    EXPECT_NEAR(MeasuredRowAngle(frame), 0.0, 1e-3);
  }
}

// --- The row's turn ------------------------------------------------------------------------

struct TurnCase {
  uint16_t leftLevel, rightLevel;
  double step;  // degrees per frame
};

// Levels round to the nearest integer, halfway to even, after division by 700 and 768.
const TurnCase kTurnCases[] = {
    {350, 0, 0.0},                     // 0.5 rounds to 0
    {1050, 0, 0.0714285746216774},     // 1.5 rounds to 2
    {0, 384, 0.0},                     // 0.5
    {0, 1152, 0.0714285746216774},     // 1.5
    {1049, 1151, 0.0357142873108387},  // both round to 1
    {7000, 0, 0.3571428656578064},     // 10
    {7000, 7680, 0.3571428656578064},  // 10 and 10
    {0, 65535, 3.0357143878936768},    // 85
    {65535, 0, 3.357142925262451},     // 94
    {65535, 65535, 3.357142925262451}, // the louder, 94
};

TEST(SallowmereTurn, TheRowTurnsEachFrameByTheLouderRoundedLevel) {
  SceneHost scene;
  ASSERT_TRUE(scene.host.Ready());
  scene.Start();
  SetSamplePairs(scene.host, [](int) { return SamplePair(16384, 16384); });
  PluginRecord& r = scene.host.record();
  for (size_t i = 0; i < sizeof kTurnCases / sizeof kTurnCases[0]; ++i) {
    const TurnCase& c = kTurnCases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": levels " + std::to_string(c.leftLevel) + ", " +
                 std::to_string(c.rightLevel));
    r.leftLevel = c.leftLevel;
    r.rightLevel = c.rightLevel;
    const double before = MeasuredRowAngle(CaptureFrame(scene.host));
    const FrameGeometry frame = CaptureFrame(scene.host);
    const double after = MeasuredRowAngle(frame);
    // Turned back by that angle, the row lies where it started: along x, centred on z = 0.
    ASSERT_EQ(frame.beams.size(), size_t(kBars));
    for (int k = 0; k < kBars; k += 8) {
      const ScenePoint centre = Centre(Unturned(frame.beams[k], after));
      EXPECT_NEAR(centre.x, BarX(k), kSceneTolerance) << "bar " << k;
      EXPECT_NEAR(centre.z, 0.0, kSceneTolerance) << "bar " << k;
    }
    double turn = after - before;
    if (turn < -180.0) turn += 360.0;
    // Measured here within 1e-5 degrees of the step.
    EXPECT_NEAR(turn, c.step, 1e-4) << "expected " << c.step << " degrees, got " << turn;
  }
}

// The angle handed to the row's glRotatef in each frame of a traced step.
std::vector<double> RowAngles(const TracedStep& step) {
  std::vector<double> angles;
  for (const GlCall& call : CallsNamed(step.calls, "glRotatef")) {
    const std::vector<double> v = ArgumentValues(call.args);
    if (v.size() == 4 && v[1] == 0.0 && v[2] == 1.0 && v[3] == 0.0) angles.push_back(v[0]);
  }
  return angles;
}

TEST(SallowmereTurn, TheAngleWrapsOnlyOnceItPassesThreeHundredAndSixty) {
  // 58800 / 700 = 84 gives 3 degrees a frame, exactly: 120 frames land on 360 itself.
  // 39200 gives 2 and 4900 gives 0.25. No bars, to keep the log short.
  const std::vector<TracedStep> trace = TraceSallowmere(
      {"create", "size:800x600", "samples:none", "levels:58800:0", "render:119", "render", "render",
       "levels:39200:0", "render:178", "levels:4900:0", "render", "levels:39200:0", "render"});
  ASSERT_EQ(trace.size(), 13u);
  const std::vector<double> climbing = RowAngles(trace[4]);
  ASSERT_EQ(climbing.size(), 119u);
  EXPECT_DOUBLE_EQ(climbing.front(), 3.0);
  EXPECT_DOUBLE_EQ(climbing.back(), 357.0);
  const struct {
    size_t step;
    double angle;
  } expected[] = {
      {5, 360.0},    // exactly 360 stays
      {6, 3.0},      // 363 wraps
      {10, 359.25},  // 3 + 178 * 2 = 359, then 0.25
      {12, 1.25},    // 361.25 wraps
  };
  for (const auto& e : expected) {
    SCOPED_TRACE("step " + std::to_string(e.step) + " (" + trace[e.step].step + ")");
    const std::vector<double> angles = RowAngles(trace[e.step]);
    ASSERT_FALSE(angles.empty());
    EXPECT_DOUBLE_EQ(angles.back(), e.angle) << "expected " << e.angle << ", got " << angles.back();
  }
}

// --- Calls and state around the frame -----------------------------------------------------

TEST(SallowmereFrameCalls, TheFrameBlendsWithoutDepthWritesOnlyBetweenItsFirstAndLastCalls) {
  const std::vector<TracedStep> trace =
      TraceSallowmere({"create:0xff102030", "size:800x600", "samples:32767:32767", "levels:7000:0", "render"});
  ASSERT_EQ(trace.size(), 5u);
  const std::vector<GlCall>& frame = trace[4].calls;
  ASSERT_GT(frame.size(), 20u);
  // The frame's own calls before the first bar, and after the last.
  const std::vector<std::string> head = {
      "glClear mask 16640",
      "glLoadIdentity ",
      "glMultMatrixf",  // gluLookAt
      "glTranslated x -0.000000, y -0.000000, z -15.000000",
      "glEnable cap 3042",
      "glDepthMask flag 0",
      "glRotatef angle 0.357143, x 0.000000, y 1.000000, z 0.000000",
      "glEnable cap 2896",
      "glBindTexture target 3553, texture 1",  // our beam.jpg lies in QVplugin/Texture beside the runner
      "glPushMatrix ",
  };
  for (size_t i = 0; i < head.size(); ++i) {
    const std::string got = frame[i].name + " " + frame[i].args;
    if (head[i] == "glMultMatrixf") {
      EXPECT_EQ(frame[i].name, head[i]) << "call " << i;
    } else {
      EXPECT_EQ(got, head[i]) << "call " << i;
    }
  }
  const std::vector<std::string> tail = {"glPopMatrix ", "glDepthMask flag 1", "glDisable cap 3042", "glFlush "};
  const size_t end = frame.size();
  ASSERT_GE(end, tail.size() + 1);
  for (size_t i = 0; i < tail.size(); ++i) {
    const GlCall& call = frame[end - 1 - tail.size() + i];
    EXPECT_EQ(call.name + " " + call.args, tail[i]) << "call " << end - 1 - tail.size() + i;
  }
  // Last, the host's context made current again: its own device context and context, not none.
  EXPECT_EQ(frame.back().name, "wglMakeCurrent");
  EXPECT_EQ(frame.back().args.find("hDc 00000000"), std::string::npos) << frame.back().args;
  EXPECT_EQ(frame.back().args.find("newContext 00000000"), std::string::npos) << frame.back().args;

  // Blending, depth writes and lighting are set nowhere else in the frame, nor by create or size.
  for (size_t s = 0; s < trace.size(); ++s) {
    const std::vector<GlCall>& calls = trace[s].calls;
    for (size_t i = 0; i < calls.size(); ++i) {
      const std::string text = calls[i].name + " " + calls[i].args;
      const bool blendOrMask = text == "glEnable cap 3042" || text == "glDisable cap 3042" || calls[i].name == "glDepthMask";
      if (!blendOrMask) {
        EXPECT_NE(text, "glDisable cap 2896") << "lighting switched off in step " << trace[s].step;
        continue;
      }
      const bool expectedPlace = s == 4 && (i == 4 || i == 5 || i == end - 4 || i == end - 3);
      EXPECT_TRUE(expectedPlace) << text << " at call " << i << " of step " << trace[s].step;
    }
  }

  // Each bar: its tube, then its beam, each in a matrix of its own.
  std::vector<std::string> barCalls;
  for (size_t i = head.size() - 1; i + 4 < end; ++i) {
    const std::string& name = frame[i].name;
    if (name == "glPushMatrix" || name == "glPopMatrix" || name == "glColor4ub" || name == "glTranslatef" ||
        name == "glRotatef" || name == "glBegin") {
      barCalls.push_back(name + " " + frame[i].args);
    }
  }
  ASSERT_EQ(barCalls.size(), 33u * 12u);
  for (int bar = 0; bar < kBars; ++bar) {
    SCOPED_TRACE("bar " + std::to_string(bar));
    char x[32];
    std::snprintf(x, sizeof x, "%f", BarX(bar));
    const std::vector<std::string> expected = {
        "glPushMatrix ",
        "glColor4ub red 255, green 0, blue 0, alpha 255",
        std::string("glTranslatef x ") + x + ", y -1.500000, z 0.000000",
        "glRotatef angle -90.000000, x 1.000000, y 0.000000, z 0.000000",
        "glBegin mode 8",  // GLU's one stack of the cylinder
        "glPopMatrix ",
        "glPushMatrix ",
        "glColor4ub red 255, green 117, blue 0, alpha 255",
        std::string("glTranslatef x ") + x + ", y -2.000000, z 0.000000",
        "glRotatef angle 90.000000, x 1.000000, y 0.000000, z 0.000000",
        "glBegin mode 7",
        "glPopMatrix ",
    };
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(barCalls[bar * 12 + i], expected[i]) << "call " << i;
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(SallowmereFrameCalls, AFrameLeavesLightingOnAndBlendingAndDepthWritesAsCreateLeftThem) {
  SceneHost scene;
  ASSERT_TRUE(scene.host.Ready());
  scene.Start();
  SetSamplePairs(scene.host, [](int) { return SamplePair(20000, 0); });
  glMatrixMode(GL_MODELVIEW);
  ASSERT_EQ(scene.host.Send(PLUGIN_RENDER), 0);
  GLboolean depthWrites = 0xAA;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
  EXPECT_EQ(depthWrites, GL_TRUE);
  EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
  EXPECT_EQ(glIsEnabled(GL_LIGHTING), GL_TRUE);
  GLint mode = 0xdeadbeef;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
  EXPECT_EQ(wglGetCurrentContext(), scene.host.window().context());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(SallowmereFrameCalls, AFrameWithoutSamplesDrawsNoBarsButStillTurns) {
  const std::vector<TracedStep> trace =
      TraceSallowmere({"create", "size:800x600", "samples:none", "levels:7000:0", "render", "render"});
  ASSERT_EQ(trace.size(), 6u);
  const std::vector<std::string> expected = {
      "glClear", "glLoadIdentity", "glMultMatrixf", "glTranslated", "glEnable", "glDepthMask", "glRotatef",
      "glEnable", "glBindTexture", "glDepthMask", "glDisable", "glFlush", "wglMakeCurrent"};
  EXPECT_EQ(CallNames(trace[4].calls), expected);
  const std::vector<double> first = RowAngles(trace[4]), second = RowAngles(trace[5]);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NEAR(second[0] - first[0], 0.357143, 1e-6);

  // And in process: no fault, no GL error.
  SceneHost scene;
  ASSERT_TRUE(scene.host.Ready());
  scene.Start();
  scene.host.record().samples = nullptr;
  const FrameGeometry frame = CaptureFrame(scene.host);
  EXPECT_TRUE(frame.tubes.empty());
  EXPECT_TRUE(frame.beams.empty());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(SallowmereFrameCalls, ARenderBeforeCreateDrawsBlackAndCreateBuildsTheRamp) {
  const std::vector<TracedStep> trace =
      TraceSallowmere({"samples:32767:32767", "render", "create", "render", "samples:3277:3276", "render"});
  ASSERT_EQ(trace.size(), 6u);
  const struct {
    size_t step;
    const char* tube;
    const char* beam;
  } cases[] = {
      {1, "red 0, green 0, blue 0, alpha 255", "red 0, green 0, blue 0, alpha 255"},  // no ramp yet
      {3, "red 255, green 0, blue 0, alpha 255", "red 255, green 117, blue 0, alpha 255"},
      {5, "red 0, green 44, blue 233, alpha 255", "red 0, green 44, blue 233, alpha 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step));
    const std::vector<GlCall> colours = CallsNamed(trace[c.step].calls, "glColor4ub");
    ASSERT_EQ(colours.size(), 2u * kBars);
    for (int bar = 0; bar < kBars; ++bar) {
      EXPECT_EQ(colours[2 * bar].args, c.tube) << "bar " << bar;
      EXPECT_EQ(colours[2 * bar + 1].args, c.beam) << "bar " << bar;
    }
  }
}

// --- Both plug-ins in one process -----------------------------------------------------------

TEST(SallowmereBesideVortane, EachPlugInKeepsItsOwnRampAndRow) {
  TextureFolder folder;
  TestHost vortane(kVortaneDll);
  TestHost sallowmere(kSallowmereDll, kSceneWidth, kSceneHeight);
  ASSERT_TRUE(vortane.Ready());
  ASSERT_TRUE(sallowmere.Ready());
  SetSamplePairs(sallowmere, [](int) { return SamplePair(32767, 32767); });

  // Vortane builds its ramp and takes its textures; Sallowmere's ramp stays unbuilt.
  ASSERT_TRUE(vortane.window().MakeCurrent());
  vortane.record().leftLevel = vortane.record().rightLevel = 65535;
  EXPECT_TRUE(vortane.Start());
  EXPECT_EQ(vortane.Send(PLUGIN_RENDER), 0);

  ASSERT_TRUE(sallowmere.window().MakeCurrent());
  glViewport(0, 0, kSceneWidth, kSceneHeight);
  EXPECT_EQ(sallowmere.Send(PLUGIN_SIZE), 0);
  // What create would set, so that the colours handed to GL show through the lighting.
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  FrameGeometry frame = CaptureFrame(sallowmere);
  ASSERT_EQ(frame.beams.size(), size_t(kBars));
  for (const Shape& beam : frame.beams) {
    for (const ScenePoint& p : beam.points) ASSERT_EQ(p.r + p.g + p.b, 0.0f) << "a ramp colour before create";
  }

  // Vortane's messages in between leave Sallowmere's row where it was.
  sallowmere.record().leftLevel = 7000;
  ASSERT_TRUE(sallowmere.window().MakeCurrent());
  EXPECT_EQ(sallowmere.Send(PLUGIN_CREATE), 0);
  const double before = MeasuredRowAngle(CaptureFrame(sallowmere));
  ASSERT_TRUE(vortane.window().MakeCurrent());
  for (int i = 0; i < 5; ++i) vortane.Send(PLUGIN_RENDER);
  EXPECT_EQ(vortane.Send(PLUGIN_DESTROY), 0);
  ASSERT_TRUE(sallowmere.window().MakeCurrent());
  frame = CaptureFrame(sallowmere);
  EXPECT_NEAR(MeasuredRowAngle(frame) - before, 0.3571428656578064, 1e-4);
  ASSERT_EQ(frame.beams.size(), size_t(kBars));
  for (const ScenePoint& p : frame.beams[0].points) EXPECT_GT(p.r, 0.0f) << "the ramp built by its own create";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
