#include "plugin_slots.h"
#include "scene_host.h"
#include "test_framebuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

struct Rect {
  int x, y, width, height;  // y from the bottom row, as GL counts
};

// Passes when every pixel of the rectangle is within tolerance of rgba; otherwise names the
// first one that is not.
::testing::AssertionResult AllPixelsNear(const TestFramebuffer& target, const Rect& r, const uint8_t rgba[4],
                                         int tolerance) {
  const std::vector<uint8_t> pixels = target.Read(r.x, r.y, r.width, r.height);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    for (int c = 0; c < 4; ++c) {
      if (std::abs(int(pixels[i + c]) - int(rgba[c])) > tolerance) {
        const int n = static_cast<int>(i / 4);
        char text[160];
        std::snprintf(text, sizeof text, "at (%d, %d): expected %u %u %u %u, got %u %u %u %u", r.x + n % r.width,
                      r.y + n / r.width, rgba[0], rgba[1], rgba[2], rgba[3], pixels[i], pixels[i + 1],
                      pixels[i + 2], pixels[i + 3]);
        return ::testing::AssertionFailure() << text;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The smallest and largest value of one channel over the rectangle.
void ChannelRange(const TestFramebuffer& target, const Rect& r, int channel, int& low, int& high) {
  const std::vector<uint8_t> pixels = target.Read(r.x, r.y, r.width, r.height);
  low = 255, high = 0;
  for (size_t i = channel; i < pixels.size(); i += 4) low = std::min(low, int(pixels[i])), high = std::max(high, int(pixels[i]));
}

TEST(SallowmerePixels, BarsAddUpOverTheClearColourAndTheBeamTextureModulatesThem) {
  const struct {
    const char* what;
    bool texture;  // a green 64 x 32 picture as beam.jpg
  } cases[] = {{"no beam.jpg", false}, {"a green beam.jpg", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SceneHost scene;
    ASSERT_TRUE(scene.host.Ready());
    if (c.texture) {
      ASSERT_TRUE(WriteBmp(scene.folder.TexturePath("beam.jpg"), 64, 32, [](int, int) { return 0xFF00FF00u; }));
    }
    TestFramebuffer target(kSceneWidth, kSceneHeight);
    ASSERT_TRUE(target.ready()) << target.error();
    const int tolerance = (3 * 255 + (1 << RedBits()) - 1) >> RedBits();
    scene.Start(0xFF000000u);  // clears to 1/256 in each colour, opaque
    SetSamplePairs(scene.host, [](int) { return SamplePair(16384, 16384); });
    ASSERT_EQ(scene.host.Send(PLUGIN_RENDER), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Tubes 4 high end well below the top band, and the beams' near ends well above the bottom.
    const uint8_t clear[4] = {1, 1, 1, 255};
    EXPECT_TRUE(AllPixelsNear(target, {0, kSceneHeight - 80, kSceneWidth, 80}, clear, tolerance)) << "top band";
    EXPECT_TRUE(AllPixelsNear(target, {0, 0, kSceneWidth, 80}, clear, tolerance)) << "bottom band";

    // The middle tube faces the eye: colour (255, 176, 0), lit fully, and its neighbours add
    // to it. A green texture leaves none of the red.
    const Rect middle = {390, 320, 20, 20};
    int redLow = 0, redHigh = 0, greenLow = 0, greenHigh = 0;
    ChannelRange(target, middle, 0, redLow, redHigh);
    ChannelRange(target, middle, 1, greenLow, greenHigh);
    if (c.texture) {
      EXPECT_LE(redHigh, 1 + tolerance) << "red through a green texture";
      EXPECT_GE(greenLow, 100);
    } else {
      EXPECT_GE(redLow, 255 - tolerance);
      EXPECT_GE(greenLow, 150);
    }

    if (c.texture) {
      // The frame binds slot 1's texture, made from the picture at its own size (mode 0).
      const TextureSlot* slot = FindPluginSlots(scene.host.plugin().module(), "QVplugin\\Texture\\beam.jpg");
      ASSERT_NE(slot, nullptr);
      EXPECT_NE(slot->textureName, 0u);
      GLint bound = static_cast<GLint>(0xdeadbeef), width = 0, height = 0;
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
      EXPECT_EQ(static_cast<GLuint>(bound), slot->textureName);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
      EXPECT_EQ(width, 64);
      EXPECT_EQ(height, 32);
    }
  }
}

}  // namespace
