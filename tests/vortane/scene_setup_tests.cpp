// The create and size steps of Gauge_Vortane: the GL state, clear colour, slots and textures,
// channel tables and projection they leave behind.
#include "byte_difference.h"
#include "child_process.h"
#include "gl_trace.h"
#include "test_host.h"
#include "texture_folder.h"
#include "vortane_probe.h"
#include "vortane_scene.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

namespace {

std::string Hex(uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// --- Create ----------------------------------------------------------------------------------

TEST(VortaneCreate, ClearColourComesFromBackColourOneStepAboveEachByte) {
  // Each expected channel is (byte + 1) / 256, so 0x80 gives 129 / 256 and 0xFF gives exactly 1. A
  // float holds these fractions exactly, hence EXPECT_EQ without a tolerance.
  const struct {
    uint32_t backColour;
    float red, green, blue, alpha;
  } cases[] = {
      {0x00000000u, 1 / 256.0f, 1 / 256.0f, 1 / 256.0f, 1 / 256.0f},  // never pure black
      {0xFFFFFFFFu, 1.0f, 1.0f, 1.0f, 1.0f},
      {0x00FF8000u, 1.0f, 129 / 256.0f, 1 / 256.0f, 1 / 256.0f},
      // Four different bytes: alpha on top, then red, green, and blue at the bottom.
      {0x12345678u, 0x35 / 256.0f, 0x57 / 256.0f, 0x79 / 256.0f, 0x13 / 256.0f},
  };
  TestHost host(kVortaneDll);
  ASSERT_TRUE(host.Ready());
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ", backColour " + Hex(cases[i].backColour));
    // No case expects 0.5, so a create that set no clear colour fails in every case instead of
    // passing on the value left by the case before.
    glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
    host.record().backColour = cases[i].backColour;
    ASSERT_EQ(host.Send(PLUGIN_CREATE), 0);
    float clear[4] = {-1, -1, -1, -1};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[0], cases[i].red) << "red";
    EXPECT_EQ(clear[1], cases[i].green) << "green";
    EXPECT_EQ(clear[2], cases[i].blue) << "blue";
    EXPECT_EQ(clear[3], cases[i].alpha) << "alpha";
  }
}

// The opposite of what create sets, so that each setting shows; the depth and alpha tests are
// set one way and then the other, since create must leave both alone.
void PresetContraryState(bool depthTest, bool alphaTest) {
  // Smooth shading, clear depth 1, GL_LESS and disabled lighting are also OpenGL's initial values.
  // Without these presets, a create that skipped those calls would pass in a new context.
  glShadeModel(GL_FLAT);
  glClearDepth(0.25);
  glBlendFunc(GL_ZERO, GL_ZERO);
  glDepthFunc(GL_ALWAYS);
  glEnable(GL_LIGHTING);
  glDisable(GL_BLEND);
  glAlphaFunc(GL_NEVER, 0.5f);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
  glDisable(GL_TEXTURE_2D);
  depthTest ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
  alphaTest ? glEnable(GL_ALPHA_TEST) : glDisable(GL_ALPHA_TEST);
}

// The preset value survives a failed glGetIntegerv and equals none of the constants the tests
// expect, so a failed query shows as a mismatch.
GLint Integer(GLenum name) {
  GLint value = static_cast<GLint>(0xdeadbeef);
  glGetIntegerv(name, &value);
  return value;
}

float Float(GLenum name) {
  float value = -12345.0f;
  glGetFloatv(name, &value);
  return value;
}

// The two presets swap the depth and alpha tests between on and off. A create that forced either
// one to a fixed value would agree with one preset and fail the other.
TEST(VortaneCreate, SetsTheSceneStateAndLeavesTheDepthAndAlphaTestsAlone) {
  const struct {
    bool depthTest, alphaTest;
  } presets[] = {{true, false}, {false, true}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("preset " + std::to_string(i));
    TestHost host(kVortaneDll);
    ASSERT_TRUE(host.Ready());
    PresetContraryState(presets[i].depthTest, presets[i].alphaTest);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ASSERT_EQ(host.Send(PLUGIN_CREATE), 0);

    const struct {
      const char* what;
      GLenum name;
      GLint expected;
    } integers[] = {
        {"blend source", GL_BLEND_SRC, GL_ONE},
        {"blend destination", GL_BLEND_DST, GL_ONE},
        {"depth function", GL_DEPTH_FUNC, GL_LESS},
        {"alpha function", GL_ALPHA_TEST_FUNC, GL_GREATER},
        {"shade model", GL_SHADE_MODEL, GL_SMOOTH},
        {"perspective hint", GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST},
    };
    for (const auto& c : integers) {
      const GLint got = Integer(c.name);
      EXPECT_EQ(got, c.expected) << c.what << ": expected " << Hex(c.expected) << ", got " << Hex(got);
    }
    EXPECT_NEAR(Float(GL_ALPHA_TEST_REF), 0.01f, 1e-6f) << "alpha reference";
    EXPECT_EQ(Float(GL_DEPTH_CLEAR_VALUE), 1.0f) << "clear depth";

    const struct {
      const char* what;
      GLenum capability;
      bool enabled;
    } capabilities[] = {
        {"lighting", GL_LIGHTING, false},
        {"blending", GL_BLEND, true},
        {"2D texturing", GL_TEXTURE_2D, true},
        {"depth test (untouched)", GL_DEPTH_TEST, presets[i].depthTest},
        {"alpha test (untouched)", GL_ALPHA_TEST, presets[i].alphaTest},
    };
    for (const auto& c : capabilities) {
      EXPECT_EQ(glIsEnabled(c.capability) == GL_TRUE, c.enabled)
          << c.what << ": expected " << (c.enabled ? "enabled" : "disabled");
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// The state test sees only the final values. This one compares the leading recorded calls by
// position, so a swapped, missing or extra call among them fails.
TEST(VortaneCreate, IssuesTheStateCallsInOrderBeforeTheTextures) {
  std::string error;
  const std::vector<TracedStep> trace = TraceSteps(kVortaneDll, {"create:0x00FF8000"}, &error);
  ASSERT_EQ(trace.size(), 1u) << error;
  // Arguments are compared as printed text, with enumerants in decimal: 7425 is GL_SMOOTH, 513
  // GL_LESS, 2896 GL_LIGHTING, 3042 GL_BLEND. Green 0x80 gives 129 / 256 = 0.50390625, printed as
  // 0.503906.
  const struct {
    const char* name;
    const char* args;
  } expected[] = {
      {"glClearColor", "red 1.000000, green 0.503906, blue 0.003906, alpha 0.003906"},
      {"glShadeModel", "mode 7425"},
      {"glClearDepth", "depth 1.000000"},
      {"glBlendFunc", "sfactor 1, dfactor 1"},
      {"glDepthFunc", "func 513"},
      {"glDisable", "cap 2896"},
      {"glEnable", "cap 3042"},
      {"glAlphaFunc", "func 516, ref 0.010000"},
      {"glHint", "target 3152, mode 4354"},
      {"glEnable", "cap 3553"},
      {"glGenTextures", nullptr},  // the texture set's work follows
  };
  const std::vector<GlCall>& calls = trace[0].calls;
  ASSERT_GE(calls.size(), sizeof expected / sizeof expected[0]);
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_EQ(calls[i].name, expected[i].name);
    if (expected[i].args) {
      EXPECT_EQ(calls[i].args, expected[i].args);
    }
  }
}

// Slots as the entry would hand them over after some earlier use: every byte but the texture
// names is garbage.
void FillWithGarbage(TextureSlot* slots, int count) {
  // memset has to come first, as it covers the whole slot. It leaves path without a terminator, so
  // create must write one, and the zero textureName lets the test tell that a name was assigned.
  std::memset(slots, 0xFF, sizeof(TextureSlot) * count);
  for (int i = 0; i < count; ++i) {
    slots[i].slotNumber = static_cast<int32_t>(0xdeadbeef);
    slots[i].squareMode = static_cast<int32_t>(0xdeadbeef);
    slots[i].textureName = 0;
  }
}

// The texture's level 0 as RGBA bytes, and its size.
std::vector<uint8_t> TextureImage(GLuint name, GLint& width, GLint& height) {
  // If the size queries fail, the sizes stay -1 and the result is empty. The 0xA5 fill makes a
  // readback that wrote nothing differ from the expected colours. The texture stays bound
  // afterwards.
  width = height = -1;
  glBindTexture(GL_TEXTURE_2D, name);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  std::vector<uint8_t> pixels(width > 0 && height > 0 ? static_cast<size_t>(width) * height * 4 : 0, 0xA5);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (!pixels.empty()) glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

TEST(VortaneCreate, FillsBothSlotsAndMakesTheirTexturesFromTheFolder) {
  TestHost host(kVortaneDll);  // GDI+ and a current context; the scene runs in this process
  ASSERT_TRUE(host.Ready());
  TextureFolder folder;
  // Within each colour the channels differ, so a swapped order shows. The sides 32 and 16 differ
  // too, so exchanged files also fail the size checks.
  const uint32_t tubeColour = 0xFF40C080u, flareColour = 0xFFE02010u;
  ASSERT_TRUE(WriteSceneTextures(folder, tubeColour, flareColour, 32, 16));

  TextureSlot slots[2];
  FillWithGarbage(slots, 2);
  CreateVortaneScene(host.record(), slots, 2);

  const struct {
    int32_t number;
    const char* path;
    uint32_t colour;
    GLint side;
  } expected[] = {
      {1, "QVplugin\\Texture\\Vortane.jpg", tubeColour, 32},
      {2, "QVplugin\\Texture\\Flare0.jpg", flareColour, 16},
  };
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i + 1));
    EXPECT_EQ(slots[i].slotNumber, expected[i].number);
    // strnlen stays inside the array even if create left the 0xFF fill unterminated; the
    // comparison then fails instead of reading on.
    EXPECT_EQ(std::string(slots[i].path, strnlen(slots[i].path, sizeof slots[i].path)), expected[i].path);
    EXPECT_EQ(slots[i].squareMode, 0);
    // Name 0 would bind the default texture, and the checks below would read that one instead.
    ASSERT_NE(slots[i].textureName, 0u);
    EXPECT_EQ(glIsTexture(slots[i].textureName), GL_TRUE);
    GLint width = 0, height = 0;
    const std::vector<uint8_t> image = TextureImage(slots[i].textureName, width, height);
    EXPECT_EQ(width, expected[i].side);
    EXPECT_EQ(height, expected[i].side);
    const uint32_t c = expected[i].colour;
    // Colours are packed as 0xAARRGGBB while the readback is R, G, B, A: the tube's 0xFF40C080
    // becomes 40 C0 80 FF, repeated for each texel.
    const uint8_t rgba[4] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 24)};
    std::vector<uint8_t> want(image.size());
    for (size_t at = 0; at < want.size(); ++at) want[at] = rgba[at % 4];
    EXPECT_TRUE(image == want) << DumpFirstDifference(want, image);
  }
  EXPECT_NE(slots[0].textureName, slots[1].textureName);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// --- Channel tables --------------------------------------------------------------------------

TEST(VortaneCreate, BuildsTheChannelTablesFromTheRampAndRefillsThemInPlace) {
  // The tables are built by the process's first create.
  if (!InFreshProcess()) return;
  // The tables outlive a scene, so an earlier create in this process would have built them already
  // and the first-build checks would prove nothing.
  ASSERT_EQ(VortaneChannelTables().red, nullptr) << "a create ran before this one";
  TestHost host(kVortaneDll);
  ASSERT_TRUE(host.Ready());
  TextureSlot slots[2] = {};
  CreateVortaneScene(host.record(), slots, 2);
  const ChannelTables tables = VortaneChannelTables();
  ASSERT_NE(tables.red, nullptr);
  ASSERT_NE(tables.green, nullptr);
  ASSERT_NE(tables.blue, nullptr);

  // (channel + 1) / 256 of ramp position i, that is of entry i + 1.
  const struct {
    // The values are one above the channel byte: 33 stands for 32 and 1 for 0. Indices 31 to 33
    // straddle the step where green drops from 59 to 1, after which the tables stay constant.
    int index;
    int red, green, blue;  // in 256ths
  } cases[] = {
      {0, 33, 33, 33},   {1, 1, 45, 234},  {19, 234, 256, 1}, {27, 254, 138, 1},
      {31, 256, 59, 1},  {32, 256, 1, 1},  {33, 256, 1, 1},   {255, 256, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index));
    EXPECT_EQ(tables.red[c.index], c.red / 256.0f);
    EXPECT_EQ(tables.green[c.index], c.green / 256.0f);
    EXPECT_EQ(tables.blue[c.index], c.blue / 256.0f);
  }
  for (int i = 32; i < CHANNEL_TABLE_SIZE; ++i) {
    EXPECT_TRUE(tables.red[i] == tables.red[32] && tables.green[i] == tables.green[32] &&
                tables.blue[i] == tables.blue[32])
        << "index " << i << " differs from index 32";
  }

  // A second create refills the same three tables.
  float* poked[] = {const_cast<float*>(tables.red), const_cast<float*>(tables.green), const_cast<float*>(tables.blue)};
  // The const_cast writes into the scene's own tables. No built entry can be -1, as the smallest
  // is 1 / 256, so an entry that the second create skipped would stand out.
  for (float* table : poked) {
    for (int i = 0; i < CHANNEL_TABLE_SIZE; ++i) table[i] = -1.0f;
  }
  CreateVortaneScene(host.record(), slots, 2);
  const ChannelTables again = VortaneChannelTables();
  EXPECT_EQ(again.red, tables.red);
  EXPECT_EQ(again.green, tables.green);
  EXPECT_EQ(again.blue, tables.blue);
  for (int i = 0; i < CHANNEL_TABLE_SIZE; ++i) {
    // At index 27 the palette's red is 253, giving 254 / 256 as in the cases above. Blue is only
    // held to its minimum, which is enough to rule out a leftover -1.
    const float expectedRed = (ColourRed(PaletteColour(i)) + 1) / 256.0f;
    EXPECT_EQ(again.red[i], expectedRed) << "index " << i;
    EXPECT_GE(again.blue[i], 1 / 256.0f) << "index " << i;
  }
}

// --- Size ------------------------------------------------------------------------------------

// glFrustum's matrix, column by column, from the size step's field of view, aspect ratio and
// distances, each value a 32-bit float as the step stores it.
void ExpectedFrustum(int width, int height, double matrix[16]) {
  const float aspect = height != 0 ? static_cast<float>(static_cast<double>(width) / height) : 0.0f;
  // Dividing pi by 360 rather than 180 halves the angle: a full field of view of 7.5 degrees gives
  // tan(3.75 degrees), about 0.065543, at the near distance of 1.
  const float top = static_cast<float>(std::tan(3.14159265358979323846 / 360.0 * 7.5));
  const double l = aspect * -top, r = aspect * top, b = -top, t = top, n = 1.0, f = 100.0;
  // The view is symmetric, so r + l and t + b are 0. For 640x480, element 0 is 1 / 0.087391, about
  // 11.443, and element 10 is -101 / 99. An empty area must not be passed in: r - l would be 0 and
  // element 0 would divide by it.
  const double m[16] = {2 * n / (r - l), 0, 0, 0,
                        0, 2 * n / (t - b), 0, 0,
                        (r + l) / (r - l), (t + b) / (t - b), -(f + n) / (f - n), -1,
                        0, 0, -2 * f * n / (f - n), 0};
  std::memcpy(matrix, m, sizeof m);
}

TEST(VortaneSize, LoadsTheNarrowFrustumOrLeavesTheIdentityForAnEmptyClientArea) {
  const struct {
    int width, height;
    bool identity;
  } cases[] = {
      {640, 480, false}, {480, 640, false}, {1, 1, false},
      {640, 0, true},    {0, 480, true},    {0, 0, true},
  };
  TestHost host(kVortaneDll);
  ASSERT_TRUE(host.Ready());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ClientAreaWindow window(c.width, c.height);
    RECT client = {-1, -1, -1, -1};
    ASSERT_TRUE(GetClientRect(window.window(), &client));
    ASSERT_EQ(client.right, c.width);
    ASSERT_EQ(client.bottom, c.height);
    // Each window is destroyed at the end of its pass, so the record must get the new handle
    // before the size message is sent.
    host.record().window = window.window();

    // A projection that is neither the identity nor the frustum, and another matrix selected.
    glMatrixMode(GL_PROJECTION);
    // With sevens in place, a size step that left the projection untouched fails even for an empty
    // area, where a leftover identity would look right.
    const float sentinel[16] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    glLoadMatrixf(sentinel);
    // With the texture matrix selected, a size step that didn't select the projection first would
    // load the wrong matrix and leave the sevens in place.
    glMatrixMode(GL_TEXTURE);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    ASSERT_EQ(host.Send(PLUGIN_SIZE), 0);

    EXPECT_EQ(Integer(GL_MATRIX_MODE), GL_MODELVIEW);
    // No error is left behind for a later step to trip over (the texture set reads it).
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    double got[16];
    for (double& v : got) v = -12345;
    glGetDoublev(GL_PROJECTION_MATRIX, got);
    double want[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (!c.identity) ExpectedFrustum(c.width, c.height, want);
    for (int i = 0; i < 16; ++i) {
      // The tolerance is 1e-6 up to magnitude 1 and relative above it, about 1.1e-5 for 11.443,
      // since the matrix may be held in single precision.
      EXPECT_NEAR(got[i], want[i], 1e-6 * std::max(1.0, std::fabs(want[i])))
          << "element " << i << " (column " << i / 4 << ", row " << i % 4 << ")";
    }
  }
}

TEST(VortaneSize, IssuesTheProjectionCallsInOrder) {
  std::string error;
  const std::vector<TracedStep> trace = TraceSteps(kVortaneDll, {"size:640x480"}, &error);
  ASSERT_EQ(trace.size(), 1u) << error;
  const std::vector<std::string> names = CallNames(trace[0].calls);
  // glFrustum multiplies the current matrix, so the identity must be loaded first or repeated size
  // steps would compound. An extra GL call fails the comparison too.
  const std::vector<std::string> expected = {"glMatrixMode", "glLoadIdentity", "glFrustum", "glMatrixMode"};
  ASSERT_EQ(names, expected);
  // 5889 is GL_PROJECTION; 5888, checked last, is GL_MODELVIEW.
  EXPECT_EQ(trace[0].calls[0].args, "mode 5889");
  // (4/3) tan(3.75 degrees) and tan(3.75 degrees), as Wine prints them.
  EXPECT_EQ(trace[0].calls[2].args,
            "left -0.087391, right 0.087391, bottom -0.065543, top 0.065543, zNear 1.000000, zFar 100.000000");
  EXPECT_EQ(trace[0].calls[3].args, "mode 5888");
}

}  // namespace
