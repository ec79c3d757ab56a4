/*
 * Checks what the plug-in's create and size messages do to OpenGL state, to its first texture slot
 * and to the viewport. Some tests send the message through a SceneHost and then query the context
 * directly, which is why each first requires the host to be ready. The others replay steps through
 * TraceSallowmere and compare the recorded calls, which also shows order and calls that leave no
 * visible change. Before a message, several tests plant values that differ from the expected ones,
 * so a message that does nothing cannot pass.
 */
#include "plugin_slots.h"
#include "scene_host.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// An array rather than a pointer, so sizeof counts the terminator and the slot comparison covers
// it too.
const char kBeamPath[] = "QVplugin\\Texture\\beam.jpg";

// Formats values for failure messages only. std::to_string prints six decimals, so two floats that
// differ in their last bits can fail a memcmp and still look alike here.
std::string Floats(const float* v, size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += (i ? ", " : "") + std::to_string(v[i]);
  return text;
}

// --- Create --------------------------------------------------------------------------------

TEST(SallowmereCreate, TheClearColourIsEachByteOfBackColourPlusOneOver256) {
  // Each channel is (byte + 1) / 256: in 0x7F10203F, alpha 127 gives 128/256, red 16 gives 17/256,
  // green 32 gives 33/256 and blue 63 gives 64/256. All such fractions are exact in a float, so
  // the bytes can be compared with memcmp.
  const float low = 1.0f / 256.0f;
  const struct {
    uint32_t backColour;
    float rgba[4];
  } cases[] = {
      {0x00000000u, {low, low, low, low}},                          // never quite black
      {0xFFFFFFFFu, {1.0f, 1.0f, 1.0f, 1.0f}},
      {0x00FF0000u, {1.0f, low, low, low}},                          // red in bits 16 to 23
      {0xFF0000FFu, {low, low, 1.0f, 1.0f}},                         // alpha on top, blue below
      {0x7F10203Fu, {17 / 256.0f, 33 / 256.0f, 64 / 256.0f, 128 / 256.0f}},
  };
  SceneHost scene;
  ASSERT_TRUE(scene.host.Ready());
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    // No case expects 0.5 in all four channels, so a create that left the clear colour alone would
    // fail.
    glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
    scene.host.record().backColour = cases[i].backColour;
    ASSERT_EQ(scene.host.Send(PLUGIN_CREATE), 0);
    float got[4] = {-1, -1, -1, -1};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, got);
    EXPECT_EQ(std::memcmp(got, cases[i].rgba, sizeof got), 0)
        << "expected " << Floats(cases[i].rgba, 4) << ", got " << Floats(got, 4);
  }
}

TEST(SallowmereCreate, SetsItsTenStatesAndLeavesEveryOtherDefault) {
  SceneHost scene;
  ASSERT_TRUE(scene.host.Ready());
  ASSERT_EQ(scene.host.Send(PLUGIN_CREATE), 0);
  // Read before the queries below, so an error found here was not raised by them.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  const struct {
    GLenum cap;
    GLboolean enabled;
  } caps[] = {
      {GL_DEPTH_TEST, GL_TRUE},  {GL_LIGHTING, GL_TRUE},      {GL_LIGHT0, GL_TRUE},
      {GL_COLOR_MATERIAL, GL_TRUE}, {GL_NORMALIZE, GL_TRUE},  {GL_ALPHA_TEST, GL_TRUE},
      {GL_TEXTURE_2D, GL_TRUE},  {GL_BLEND, GL_FALSE},        {GL_LIGHT1, GL_FALSE},
      {GL_CULL_FACE, GL_FALSE},  {GL_FOG, GL_FALSE},
  };
  for (const auto& c : caps) {
    EXPECT_EQ(glIsEnabled(c.cap), c.enabled) << "capability 0x" << std::hex << c.cap;
  }
  // The blend factors are set although GL_BLEND stays off; GL_ONE as destination differs from
  // OpenGL's initial GL_ZERO. Smooth shading and the colour material pair equal the initial
  // values, so only the call trace test shows that create sets them.
  const struct {
    GLenum name;
    GLint value;
  } integers[] = {
      {GL_SHADE_MODEL, GL_SMOOTH},
      {GL_COLOR_MATERIAL_FACE, GL_FRONT_AND_BACK},
      {GL_COLOR_MATERIAL_PARAMETER, GL_AMBIENT_AND_DIFFUSE},
      {GL_BLEND_SRC, GL_ONE},
      {GL_BLEND_DST, GL_ONE},
      // Left as OpenGL starts them.
      {GL_DEPTH_FUNC, GL_LESS},
      {GL_ALPHA_TEST_FUNC, GL_ALWAYS},
      {GL_DEPTH_WRITEMASK, GL_TRUE},
      {GL_PERSPECTIVE_CORRECTION_HINT, GL_DONT_CARE},
      {GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE},
  };
  for (const auto& c : integers) {
    // A value no entry expects, so a query that fails and writes nothing is reported as a
    // mismatch.
    GLint got = static_cast<GLint>(0xdeadbeef);
    glGetIntegerv(c.name, &got);
    EXPECT_EQ(got, c.value) << "state 0x" << std::hex << c.name;
  }
  GLint envMode = static_cast<GLint>(0xdeadbeef);
  glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
  EXPECT_EQ(envMode, GL_MODULATE);

  // Each reader fills four floats, because the loop compares all four. The alpha reference is a
  // single number, so its reader clears the other three itself.
  const struct {
    const char* what;
    void (*read)(float*);
    float expected[4];
  } vectors[] = {
      {"light 0 diffuse", [](float* v) { glGetLightfv(GL_LIGHT0, GL_DIFFUSE, v); }, {1, 1, 1, 1}},
      {"light 0 ambient", [](float* v) { glGetLightfv(GL_LIGHT0, GL_AMBIENT, v); }, {0, 0, 0, 1}},
      {"light 0 specular", [](float* v) { glGetLightfv(GL_LIGHT0, GL_SPECULAR, v); }, {1, 1, 1, 1}},
      {"light 0 position", [](float* v) { glGetLightfv(GL_LIGHT0, GL_POSITION, v); }, {0, 0, 1, 0}},
      {"scene ambient", [](float* v) { glGetFloatv(GL_LIGHT_MODEL_AMBIENT, v); }, {0.2f, 0.2f, 0.2f, 1}},
      {"front specular", [](float* v) { glGetMaterialfv(GL_FRONT, GL_SPECULAR, v); }, {0, 0, 0, 1}},
      {"front emission", [](float* v) { glGetMaterialfv(GL_FRONT, GL_EMISSION, v); }, {0, 0, 0, 1}},
      {"alpha reference", [](float* v) { glGetFloatv(GL_ALPHA_TEST_REF, v); v[1] = v[2] = v[3] = 0; }, {0, 0, 0, 0}},
  };
  for (const auto& c : vectors) {
    float got[4] = {-7, -7, -7, -7};
    c.read(got);
    EXPECT_EQ(std::memcmp(got, c.expected, sizeof got), 0)
        << c.what << ": expected " << Floats(c.expected, 4) << ", got " << Floats(got, 4);
  }
}

TEST(SallowmereCreate, IssuesItsStateCallsInOrderEveryTime) {
  // Create is sent twice to show that the second one repeats the full sequence instead of skipping
  // state that is already set.
  const std::vector<TracedStep> trace = TraceSallowmere({"create:0x80402010", "create:0x80402010"});
  ASSERT_EQ(trace.size(), 2u);
  // The trace prints constants in decimal and floats with six places. For 0x80402010, red 0x40 is
  // 64, so 65/256 = 0.253906, and alpha 0x80 is 128, so 129/256 = 0.503906.
  const std::vector<std::string> expected = {
      "glClearColor red 0.253906, green 0.128906, blue 0.066406, alpha 0.503906",
      "glEnable cap 2929",
      "glShadeModel mode 7425",
      "glEnable cap 2896",
      "glEnable cap 16384",
      "glEnable cap 2903",
      "glColorMaterial face 1032, mode 5634",
      "glEnable cap 2977",
      "glBlendFunc sfactor 1, dfactor 1",
      "glEnable cap 3008",
      "glEnable cap 3553",
  };
  // After the state come the texture set's own calls, and nothing else.
  const std::vector<std::string> textureCalls = {"glDeleteTextures", "glGenTextures", "glGetError", "glBindTexture",
                                                 "glTexParameteri", "glTexImage2D"};
  for (const TracedStep& step : trace) {
    SCOPED_TRACE(step.step);
    // Stops the test on a short trace, since the loop below indexes the calls without a check of
    // its own.
    ASSERT_GE(step.calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(step.calls[i].name + " " + step.calls[i].args, expected[i]) << "call " << i;
    }
    for (size_t i = expected.size(); i < step.calls.size(); ++i) {
      EXPECT_NE(std::find(textureCalls.begin(), textureCalls.end(), step.calls[i].name), textureCalls.end())
          << "call " << i << ": " << step.calls[i].name << " " << step.calls[i].args;
    }
    // The loop above would also accept a trace that ends after the state calls; this requires that
    // texture names were generated.
    EXPECT_FALSE(CallsNamed(step.calls, "glGenTextures").empty());
  }
}

TEST(SallowmereCreate, SlotOneAlwaysEndsAsTheBeamTextureWhateverItHeld) {
  SceneHost scene;
  ASSERT_TRUE(scene.host.Ready());
  ASSERT_EQ(scene.host.Send(PLUGIN_CREATE), 0);
  // The search recognises the list by the path in its first slot, so create has to run before it.
  // The pointer is then kept for all cases, which relies on later creates filling the same slot in
  // place.
  TextureSlot* slot = FindPluginSlots(scene.host.plugin().module(), kBeamPath);
  ASSERT_NE(slot, nullptr) << "no slot holding " << kBeamPath << " in the plug-in";
  EXPECT_EQ(slot->slotNumber, 1);
  EXPECT_EQ(slot->squareMode, 0);

  const struct {
    int32_t slotNumber;
    const char* path;
    int32_t squareMode;
  } spoilt[] = {
      {static_cast<int32_t>(0xdeadbeef), "QVplugin\\Texture\\beam.jpg.old", 2},
      {0, "", -1},
      {-1, nullptr, 0x7fffffff},  // every byte of the path 255
  };
  for (size_t i = 0; i < sizeof spoilt / sizeof spoilt[0]; ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    slot->slotNumber = spoilt[i].slotNumber;
    // Fills the whole path first, so that after a shorter string is copied in, the bytes behind
    // its terminator are still 255. With a null path no terminator is left anywhere in the field.
    std::memset(slot->path, 255, sizeof slot->path);
    if (spoilt[i].path) std::memcpy(slot->path, spoilt[i].path, std::strlen(spoilt[i].path) + 1);
    slot->squareMode = spoilt[i].squareMode;

    ASSERT_EQ(scene.host.Send(PLUGIN_CREATE), 0);

    EXPECT_EQ(slot->slotNumber, 1);
    EXPECT_EQ(slot->squareMode, 0);
    // Compares the path up to and including its terminator; what follows it in the slot is not
    // checked.
    EXPECT_EQ(std::memcmp(slot->path, kBeamPath, sizeof kBeamPath), 0)
        << "expected " << kBeamPath << ", got\n"
        << HexDumpDifference(reinterpret_cast<const uint8_t*>(kBeamPath),
                             reinterpret_cast<const uint8_t*>(slot->path), sizeof kBeamPath, 0);
  }
}

// --- Size ----------------------------------------------------------------------------------

// What gluPerspective loads for the scene's field of view and depth range at this aspect.
void ExpectedProjection(float aspect, GLfloat* matrix) {
  // Works on a pushed copy, so the projection loaded by the plug-in survives. The matrix mode is
  // not restored: it is GL_PROJECTION on return, so a caller must read the mode beforehand. The
  // near plane is 0.1f widened to double, not 0.1, which matters because the result is compared
  // bit for bit.
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  gluPerspective(35.0, aspect, 0.1f, 150.0);
  glGetFloatv(GL_PROJECTION_MATRIX, matrix);
  glPopMatrix();
}

// A window for size to measure, separate from the one the host draws in. WS_POPUP alone gives no
// caption or border, so the client area is the requested width and height, even with a height of
// 0.
struct OwnWindow {
  HWND window;
  OwnWindow(int width, int height)
      : window(CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr)) {}
  ~OwnWindow() {
    if (window) DestroyWindow(window);
  }
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;
};

TEST(SallowmereSize, LoadsThePerspectiveOfTheClientAreaAndLeavesTheViewport) {
  SceneHost scene;
  ASSERT_TRUE(scene.host.Ready());
  OwnWindow tall(300, 1000), flat(800, 0);
  ASSERT_NE(tall.window, nullptr);
  ASSERT_NE(flat.window, nullptr);
  const struct {
    const char* what;
    HWND window;
    float aspect;
  } cases[] = {
      {"800 x 600", scene.host.window().window(), 4.0f / 3.0f},
      {"300 x 1000", tall.window, 0.3f},
      {"zero height", flat.window, 0.0f},
      {"no window: GetClientRect fails", nullptr, 0.0f},
  };
  // Matches none of the windows' client areas, so a size message that set the viewport from its
  // window would be noticed.
  const GLint viewport[4] = {10, 20, 300, 200};
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(std::string("case ") + std::to_string(i) + ", " + cases[i].what);
    // A projection of someone else's, and another matrix selected: size replaces the one and
    // leaves the modelview selected.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 7, -2, 5, 1, 9);
    glMatrixMode(GL_TEXTURE);
    // Only the window in the record changes; the OpenGL calls still go to the host's context.
    scene.host.record().window = cases[i].window;

    ASSERT_EQ(scene.host.Send(PLUGIN_SIZE), 0);

    GLint mode = static_cast<GLint>(0xdeadbeef);
    // Must come before ExpectedProjection, which selects the projection matrix itself.
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    GLfloat got[16], expected[16];
    // Bytes of 0xff make every float a NaN, which cannot match the expected matrix if the read
    // fails.
    std::memset(got, 0xff, sizeof got);
    glGetFloatv(GL_PROJECTION_MATRIX, got);
    ExpectedProjection(cases[i].aspect, expected);
    EXPECT_EQ(std::memcmp(got, expected, sizeof got), 0)
        << "expected " << Floats(expected, 16) << "\ngot      " << Floats(got, 16);
    // Checks the scales without relying on gluPerspective; 17.5 is half of the 35 degree field of
    // view. The cotangent is about 3.1716, so the x scale is about 2.3787 for 800 x 600 and 10.572
    // for 300 x 1000. A zero aspect is left out because it would be the divisor.
    if (cases[i].aspect != 0.0f) {
      // The x scale is cot(17.5 degrees) / aspect: the aspect is width over height.
      const double cot = 1.0 / std::tan(17.5 * 3.14159265358979323846 / 180.0);
      EXPECT_NEAR(got[0], cot / cases[i].aspect, 1e-5);
      EXPECT_NEAR(got[5], cot, 1e-5);
    }
    GLint after[4] = {-1, -1, -1, -1};
    glGetIntegerv(GL_VIEWPORT, after);
    EXPECT_EQ(std::memcmp(after, viewport, sizeof after), 0) << "the viewport is the host's";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

TEST(SallowmereSize, SelectsTheProjectionThenTheModelviewAndNeverTheViewport) {
  const std::vector<TracedStep> trace = TraceSallowmere({"create", "size:800x600", "size:640x0", "render"});
  ASSERT_EQ(trace.size(), 4u);
  // The entry for glLoadIdentity ends in a space because name and arguments are joined by one even
  // when there are no arguments. gluPerspective appears as the glMultMatrixd it issues, compared
  // by name only.
  const std::vector<std::string> expected = {"glMatrixMode mode 5889", "glLoadIdentity ", "glMultMatrixd",
                                             "glMatrixMode mode 5888"};
  std::vector<std::string> got;
  for (const GlCall& call : trace[1].calls) got.push_back(call.name == "glMultMatrixd" ? call.name : call.name + " " + call.args);
  EXPECT_EQ(got, expected);
  // Covers all four steps, including the zero height and the render, whose other calls are not
  // compared here.
  for (const TracedStep& step : trace) EXPECT_TRUE(CallsNamed(step.calls, "glViewport").empty()) << step.step;
}

}  // namespace
