// Vortane on the host's clock: the spin of each tube, read from the frame's geometry, follows
// the clock the host gives it and not the real one.
#include "gl_feedback.h"
#include "host_clock.h"
#include "import_patch.h"
#include "test_host.h"
#include "texture_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const int kWidth = 320, kHeight = 240;
const int kTubesPerHalf = 33;
const double kPi = 3.14159265358979323846;

double WrapDegrees(double degrees) {
  double wrapped = std::fmod(degrees, 360.0);
  if (wrapped > 180.0) wrapped -= 360.0;
  if (wrapped <= -180.0) wrapped += 360.0;
  return wrapped;
}

// value = a sin(theta) + b cos(theta) + c, by least squares.
struct Sinusoid {
  double a = 0, b = 0, c = 0;
};

Sinusoid FitSinusoid(const std::vector<double>& theta, const std::vector<double>& value) {
  double m[3][4] = {};
  for (size_t i = 0; i < theta.size(); ++i) {
    const double basis[3] = {std::sin(theta[i]), std::cos(theta[i]), 1.0};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
      m[r][3] += basis[r] * value[i];
    }
  }
  for (int col = 0; col < 3; ++col) {  // Gauss-Jordan; the matrix is well conditioned for a ring
    const double pivot = m[col][col];
    if (pivot == 0) return Sinusoid();
    for (int c = col; c < 4; ++c) m[col][c] /= pivot;
    for (int r = 0; r < 3; ++r) {
      if (r == col) continue;
      const double f = m[r][col];
      for (int c = col; c < 4; ++c) m[r][c] -= f * m[col][c];
    }
  }
  return Sinusoid{m[0][3], m[1][3], m[2][3]};
}

// Where the texture's seam (s = 0) of one tube stands around its axis, in degrees, seen from
// above: 0 towards +x, 90 away from the viewer. Clip x is linear in eye x, and clip w is the
// eye depth itself, so each is a pure sinusoid of the angle around the axis; the two are
// scaled to the ring's radius and the seam's point read off them.
double SeamAzimuth(const std::vector<FeedbackVertex>& vertices) {
  std::vector<double> theta, clipX, depth;
  for (const FeedbackVertex& v : vertices) {
    theta.push_back(2.0 * kPi * v.s);
    clipX.push_back((2.0 * v.x / kWidth - 1.0) * v.w);
    depth.push_back(v.w);
  }
  const Sinusoid x = FitSinusoid(theta, clipX), away = FitSinusoid(theta, depth);
  const double xRadius = std::hypot(x.a, x.b), depthRadius = std::hypot(away.a, away.b);
  return std::atan2(away.b / depthRadius, x.b / xRadius) * 180.0 / kPi;
}

// The seam azimuth of every tube in drawing order. Tubes stand below the middle of the window,
// flares above it; each flare ends the run of triangles of the tube drawn before it.
std::vector<double> TubeAzimuths(const std::vector<FeedbackPrimitive>& primitives) {
  std::vector<double> azimuths;
  std::vector<FeedbackVertex> tube;
  for (const FeedbackPrimitive& primitive : primitives) {
    if (primitive.token != GL_POLYGON_TOKEN || primitive.vertices.empty()) continue;
    const bool flare = primitive.vertices[0].y > kHeight / 2.0f;
    if (!flare) {
      tube.insert(tube.end(), primitive.vertices.begin(), primitive.vertices.end());
    } else if (!tube.empty()) {
      azimuths.push_back(SeamAzimuth(tube));
      tube.clear();
    }
  }
  if (!tube.empty()) azimuths.push_back(SeamAzimuth(tube));
  return azimuths;
}

class VortaneOnTheHostClock : public ::testing::Test {
 protected:
  void TearDown() override { PluginClock().UseRealTime(); }

  // The seam azimuths of a frame drawn at clock value t.
  std::vector<double> AzimuthsAt(TestHost& host, uint64_t t) {
    PluginClock().UseFrameTime(t, 1000.0);
    std::vector<double> azimuths;
    bool overflowed = true;
    const std::vector<FeedbackPrimitive> primitives =
        CaptureFeedback([&] { host.Send(PLUGIN_RENDER); }, size_t(1) << 22, &overflowed);
    EXPECT_FALSE(overflowed);
    return TubeAzimuths(primitives);
  }
};

// Float angles of t / k near t = 600000 are 1/16 degree apart; the fit adds far less.
const double kToleranceDegrees = 0.1;

TEST_F(VortaneOnTheHostClock, EachTubeTurnsAt1000OverItsPlaceDegreesASecond) {
  TextureFolder folder;
  TestHost host(kVortaneDll, kWidth, kHeight);
  ASSERT_TRUE(host.Ready());
  const ClockPatchReport report = RedirectClockImports(host.plugin().module());
  ASSERT_TRUE(report.complete()) << ClockPatchWarning(report, kVortaneDll);
  ASSERT_TRUE(host.Start());
  host.record().leftLevel = 7000;  // level index 10: the spin has its rate

  // Two clock values 2345 ms apart: not a whole number of turns for any tube.
  const uint64_t t1 = HostClock::kDefaultStartMs, t2 = t1 + 2345;
  const std::vector<double> first = AzimuthsAt(host, t1), second = AzimuthsAt(host, t2);
  ASSERT_EQ(first.size(), 2u * kTubesPerHalf);
  ASSERT_EQ(second.size(), 2u * kTubesPerHalf);
  for (int j = 0; j < 2 * kTubesPerHalf; ++j) {
    const int p = j % kTubesPerHalf, k = p + 1;
    SCOPED_TRACE("tube " + std::to_string(j) + " (position " + std::to_string(p) + " of side " +
                 (j < kTubesPerHalf ? "-1" : "+1") + ")");
    // At t the tube is turned by t / k + k degrees; GLU puts the seam at 90 degrees unturned.
    const double expectedAt1 = WrapDegrees(static_cast<double>(t1) / k + k + 90.0);
    EXPECT_NEAR(WrapDegrees(first[j] - expectedAt1), 0.0, kToleranceDegrees)
        << "expected the seam at " << expectedAt1 << " degrees, got " << first[j];
    const double expectedTurn = WrapDegrees((t2 - t1) * 1000.0 / k / 1000.0);
    const double turn = WrapDegrees(second[j] - first[j]);
    EXPECT_NEAR(WrapDegrees(turn - expectedTurn), 0.0, kToleranceDegrees)
        << "expected a turn of " << expectedTurn << " degrees (" << 1000.0 / k << " a second), got " << turn;
  }
}

}  // namespace
