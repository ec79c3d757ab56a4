/*
 * Draws two textured shapes, a cylinder and a flat rectangle, in the current GL context with
 * whatever texture and matrices the caller has set.
 */
#include "frame.h"

#include <GL/gl.h>
#include <GL/glu.h>

namespace {

class Quadric {
 public:
  Quadric() : quadric_(gluNewQuadric()) {}
  ~Quadric() {
    if (quadric_) gluDeleteQuadric(quadric_);
  }
  // A copy would hand the same quadric to gluDeleteQuadric twice.
  Quadric(const Quadric&) = delete;
  Quadric& operator=(const Quadric&) = delete;
  GLUquadric* get() const { return quadric_; }

 private:
  GLUquadric* quadric_;
};

}  // namespace

void DrawTexturedCylinder(float baseRadius, float topRadius, float height, int32_t slices) {
  // One quadric a call: none outlives it, and one that cannot be had draws nothing.
  Quadric quadric;
  if (!quadric.get()) return;
  gluQuadricNormals(quadric.get(), GLU_SMOOTH);
  gluQuadricTexture(quadric.get(), GL_TRUE);
  gluCylinder(quadric.get(), baseRadius, topRadius, height, slices, 1);
}

void DrawTexturedQuad(float halfWidth, float halfHeight) {
  const float w = halfWidth, h = halfHeight;
  // Counter-clockwise seen from +z; t = 0 lies on the bottom edge, matching image rows stored
  // bottom first.
  glBegin(GL_QUADS);
  glTexCoord2f(0.0f, 0.0f);
  glVertex3f(-w, -h, 0.0f);
  glTexCoord2f(1.0f, 0.0f);
  glVertex3f(w, -h, 0.0f);
  glTexCoord2f(1.0f, 1.0f);
  glVertex3f(w, h, 0.0f);
  glTexCoord2f(0.0f, 1.0f);
  glVertex3f(-w, h, 0.0f);
  glEnd();
}
