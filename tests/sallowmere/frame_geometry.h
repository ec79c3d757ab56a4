// A Sallowmere 604 frame as geometry: the feedback of one render message turned back into scene
// coordinates (after the view, before nothing else), and sorted into the tubes and the beams.
#ifndef QV_TESTS_SALLOWMERE_FRAME_GEOMETRY_H
#define QV_TESTS_SALLOWMERE_FRAME_GEOMETRY_H

#include "test_host.h"

#include <vector>

struct ScenePoint {
  double x, y, z;
  float r, g, b, a;  // lit colour, as feedback reports it
  float s, t;
};

// Every vertex of a shape's triangles, in the order feedback gave them.
struct Shape {
  std::vector<ScenePoint> points;
};

struct FrameGeometry {
  std::vector<Shape> tubes;
  std::vector<Shape> beams;  // two triangles each
  bool overflowed = false;
  int strayTriangles = 0;    // beam-plane triangles that did not pair up
};

// The plane of the beams: every beam vertex lies on it, no tube vertex does.
const double kBeamPlaneY = -2.0;
// Well above the float rounding of window coordinates 25 pixels to the unit.
const double kSceneTolerance = 1e-3;

// Sends one render and captures what it drew through a wide orthographic projection of the
// test's own (the viewport in force), unprojected with the view that the frame loads (eye at
// z = 15 looking at the origin). The projection in force is put back afterwards.
FrameGeometry CaptureFrame(TestHost& host);

// The row's turn about the vertical axis, in degrees from 0 to 360, from the first and last
// beams' centres (they lie 12 apart along the row before the turn). NaN without two beams.
double MeasuredRowAngle(const FrameGeometry& frame);

// A point turned back by the row's angle, into the row's own coordinates.
ScenePoint Unturned(const ScenePoint& point, double angleDegrees);
Shape Unturned(const Shape& shape, double angleDegrees);

// The mean of the points, weight one each.
ScenePoint Centre(const Shape& shape);

// The points with duplicates (closer than kSceneTolerance) left out.
std::vector<ScenePoint> DistinctPoints(const std::vector<ScenePoint>& points);

#endif
