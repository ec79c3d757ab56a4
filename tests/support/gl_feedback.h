// The geometry of a frame, from GL's feedback render mode: every primitive that reached
// rasterisation, in window coordinates, with its colour and texture coordinates. Feedback mode
// splits quads into triangles, keeps zero-area triangles and clamps colours to [0, 1].
#ifndef QV_TESTS_GL_FEEDBACK_H
#define QV_TESTS_GL_FEEDBACK_H

#include <windows.h>
#include <GL/gl.h>

#include <functional>
#include <vector>

struct FeedbackVertex {
  float x, y, z, w;  // window coordinates
  float r, g, b, a;
  float s, t, p, q;
};

struct FeedbackPrimitive {
  GLenum token;  // GL_POLYGON_TOKEN, GL_LINE_TOKEN, GL_POINT_TOKEN, GL_PASS_THROUGH_TOKEN, ...
  std::vector<FeedbackVertex> vertices;
  float passThrough = 0;  // the value of a GL_PASS_THROUGH_TOKEN
};

// Runs draw() with the render mode set to GL_FEEDBACK (GL_4D_COLOR_TEXTURE) and returns what it
// produced. overflowed (when given) tells whether the buffer was too small.
std::vector<FeedbackPrimitive> CaptureFeedback(const std::function<void()>& draw,
                                               size_t capacityFloats = size_t(1) << 22,
                                               bool* overflowed = nullptr);

#endif
