#include "frame_geometry.h"

#include "gl_feedback.h"

#include <GL/glu.h>

#include <cmath>

namespace {

const double kPi = 3.14159265358979323846;

struct Unprojection {
  GLdouble view[16];
  GLdouble projection[16];
  GLint viewport[4];
};

Unprojection CurrentUnprojection() {
  Unprojection u;
  glGetDoublev(GL_PROJECTION_MATRIX, u.projection);
  glGetIntegerv(GL_VIEWPORT, u.viewport);
  // The view the frame loads, built by GLU as the frame builds it.
  glPushMatrix();
  glLoadIdentity();
  gluLookAt(0, 0, 15, 0, 0, 0, 0, 1, 0);
  glGetDoublev(GL_MODELVIEW_MATRIX, u.view);
  glPopMatrix();
  return u;
}

ScenePoint ToScene(const FeedbackVertex& v, const Unprojection& u) {
  ScenePoint p = {};
  gluUnProject(v.x, v.y, v.z, u.view, u.projection, u.viewport, &p.x, &p.y, &p.z);
  p.r = v.r, p.g = v.g, p.b = v.b, p.a = v.a;
  p.s = v.s, p.t = v.t;
  return p;
}

bool OnBeamPlane(const std::vector<ScenePoint>& triangle) {
  for (const ScenePoint& p : triangle) {
    if (std::fabs(p.y - kBeamPlaneY) > kSceneTolerance) return false;
  }
  return true;
}

}  // namespace

FrameGeometry CaptureFrame(TestHost& host) {
  // The frame never touches the projection, so it is drawn here through a wide orthographic
  // one of our own: the scene's perspective would clip the beams' near ends into new polygons,
  // and its depth at distance 15 has too little precision to be unprojected well.
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(-16, 16, -12, 12, 1, 40);
  glMatrixMode(GL_MODELVIEW);
  const Unprojection u = CurrentUnprojection();
  FrameGeometry frame;
  const std::vector<FeedbackPrimitive> primitives =
      CaptureFeedback([&] { host.Send(PLUGIN_RENDER); }, size_t(1) << 22, &frame.overflowed);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  Shape* tube = nullptr;
  std::vector<ScenePoint> pendingBeam;
  for (const FeedbackPrimitive& primitive : primitives) {
    if (primitive.token != GL_POLYGON_TOKEN) continue;
    std::vector<ScenePoint> triangle;
    for (const FeedbackVertex& v : primitive.vertices) triangle.push_back(ToScene(v, u));
    if (OnBeamPlane(triangle)) {
      tube = nullptr;
      pendingBeam.insert(pendingBeam.end(), triangle.begin(), triangle.end());
      if (pendingBeam.size() == 6) {
        frame.beams.push_back(Shape{pendingBeam});
        pendingBeam.clear();
      }
      continue;
    }
    if (!pendingBeam.empty()) {
      ++frame.strayTriangles;
      pendingBeam.clear();
    }
    if (!tube) {
      frame.tubes.push_back(Shape());
      tube = &frame.tubes.back();
    }
    tube->points.insert(tube->points.end(), triangle.begin(), triangle.end());
  }
  if (!pendingBeam.empty()) ++frame.strayTriangles;
  return frame;
}

ScenePoint Centre(const Shape& shape) {
  ScenePoint c = {};
  for (const ScenePoint& p : shape.points) c.x += p.x, c.y += p.y, c.z += p.z;
  const double n = shape.points.empty() ? 1.0 : static_cast<double>(shape.points.size());
  c.x /= n, c.y /= n, c.z /= n;
  return c;
}

double MeasuredRowAngle(const FrameGeometry& frame) {
  if (frame.beams.size() < 2) return std::nan("");
  // Two triangles of a parallelogram share a diagonal, so the mean of their six vertices is
  // its centre.
  const ScenePoint first = Centre(frame.beams.front());
  const ScenePoint last = Centre(frame.beams.back());
  // Turning (12, 0, 0) by a about +y gives (12 cos a, 0, -12 sin a).
  double degrees = std::atan2(-(last.z - first.z), last.x - first.x) * 180.0 / kPi;
  if (degrees < 0) degrees += 360.0;
  return degrees;
}

ScenePoint Unturned(const ScenePoint& point, double angleDegrees) {
  const double a = -angleDegrees * kPi / 180.0;
  ScenePoint p = point;
  p.x = point.x * std::cos(a) + point.z * std::sin(a);
  p.z = -point.x * std::sin(a) + point.z * std::cos(a);
  return p;
}

Shape Unturned(const Shape& shape, double angleDegrees) {
  Shape turned;
  for (const ScenePoint& p : shape.points) turned.points.push_back(Unturned(p, angleDegrees));
  return turned;
}

std::vector<ScenePoint> DistinctPoints(const std::vector<ScenePoint>& points) {
  std::vector<ScenePoint> distinct;
  for (const ScenePoint& p : points) {
    bool seen = false;
    for (const ScenePoint& q : distinct) {
      if (std::fabs(p.x - q.x) < kSceneTolerance && std::fabs(p.y - q.y) < kSceneTolerance &&
          std::fabs(p.z - q.z) < kSceneTolerance) {
        seen = true;
        break;
      }
    }
    if (!seen) distinct.push_back(p);
  }
  return distinct;
}
