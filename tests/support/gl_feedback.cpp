/*
 * Draws in GL's feedback mode and cuts the flat array of floats that comes back into primitives.
 * Each entry starts with a token, which settles how many vertices of twelve floats follow.
 */
#include "gl_feedback.h"

namespace {

const size_t kVertexFloats = 12;  // GL_4D_COLOR_TEXTURE: x y z w, r g b a, s t r q

FeedbackVertex ReadVertex(const float* at) {
  FeedbackVertex v;
  v.x = at[0], v.y = at[1], v.z = at[2], v.w = at[3];
  v.r = at[4], v.g = at[5], v.b = at[6], v.a = at[7];
  v.s = at[8], v.t = at[9], v.p = at[10], v.q = at[11];
  return v;
}

// Polygons and pass-through tokens give 0 here: the caller reads what follows them from the buffer
// itself.
size_t VerticesOf(GLenum token) {
  switch (token) {
    case GL_POINT_TOKEN:
    case GL_BITMAP_TOKEN:
    case GL_DRAW_PIXEL_TOKEN:
    case GL_COPY_PIXEL_TOKEN:
      return 1;
    case GL_LINE_TOKEN:
    case GL_LINE_RESET_TOKEN:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

std::vector<FeedbackPrimitive> CaptureFeedback(const std::function<void()>& draw, size_t capacityFloats,
                                               bool* overflowed) {
  std::vector<GLfloat> buffer(capacityFloats);
  glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_4D_COLOR_TEXTURE, buffer.data());
  glRenderMode(GL_FEEDBACK);
  draw();
  // Leaving feedback mode returns the number of floats written, or a negative number when they did
  // not fit; the result is then empty.
  const GLint used = glRenderMode(GL_RENDER);
  if (overflowed) *overflowed = used < 0;
  std::vector<FeedbackPrimitive> primitives;
  size_t i = 0;
  const size_t end = used < 0 ? 0 : static_cast<size_t>(used);
  while (i < end) {
    FeedbackPrimitive primitive;
    primitive.token = static_cast<GLenum>(buffer[i++]);
    size_t count = VerticesOf(primitive.token);
    if (primitive.token == GL_PASS_THROUGH_TOKEN) {
      primitive.passThrough = buffer[i++];
    } else if (primitive.token == GL_POLYGON_TOKEN) {
      count = static_cast<size_t>(buffer[i++]);
    }
    // A triangle takes 38 floats: token, count and 3 times 12. The bound on end keeps a cut-off
    // entry from being read past the data.
    for (size_t k = 0; k < count && i + kVertexFloats <= end; ++k, i += kVertexFloats) {
      primitive.vertices.push_back(ReadVertex(&buffer[i]));
    }
    primitives.push_back(primitive);
  }
  return primitives;
}
