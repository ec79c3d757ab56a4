// The --inspect overlay through the real GL, read back from a 1280x720 framebuffer: its panels
// where the layout puts them, bars as long as the levels, a tone's peak at its frequency's mark.
#include "gl_extensions.h"
#include "gl_window.h"
#include "inspect_overlay.h"
#include "offscreen_target.h"
#include "sound.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Rgba {
  int r, g, b;
};

// A window, a framebuffer of the frame's size cleared to black, and what the overlay drew.
class OverlayFrame {
 public:
  OverlayFrame(int width, int height) : width_(width), height_(height), window_(64, 64) {
    if (!window_.ready() || !window_.MakeCurrent()) return;
    gl_ = LoadGlExtensions();
    target_.reset(new OffscreenTarget(gl_, width, height));
    if (!target_->error().empty()) return;
    target_->Bind();
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ready_ = true;
  }
  bool ready() const { return ready_; }

  void Draw(const FrameSound& sound, int sampleRate) {
    DrawInspectOverlay(sound, 12.34, sampleRate, width_, height_);
    pixels_.assign(size_t(width_) * height_ * 4, 0);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
  }
  // GL's window coordinates: y up.
  Rgba At(float x, float y) const {
    const size_t i = (size_t(int(y)) * width_ + size_t(int(x))) * 4;
    return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
  }

 private:
  int width_, height_;
  GlWindow window_;
  GlExtensions gl_;
  std::unique_ptr<OffscreenTarget> target_;
  std::vector<uint8_t> pixels_;
  bool ready_ = false;
};

bool Near(const Rgba& got, const Rgba& expected, int tolerance = 6) {
  return std::abs(got.r - expected.r) <= tolerance && std::abs(got.g - expected.g) <= tolerance &&
         std::abs(got.b - expected.b) <= tolerance;
}

::testing::AssertionResult Is(const Rgba& got, const Rgba& expected, const char* what) {
  if (Near(got, expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": expected " << expected.r << "," << expected.g << "," << expected.b
                                       << ", got " << got.r << "," << got.g << "," << got.b;
}

FrameSound Silence() {
  FrameSound sound;
  sound.spectrum.assign(FRAME_SPECTRUM_VALUES, 0.0f);
  sound.samples.assign(2 * FRAME_SAMPLE_PAIRS, 0);
  return sound;
}

// A colour at an alpha blended over black, in 8-bit values: (source x alpha) x 255.
Rgba OverBlack(double r, double g, double b, double alpha) {
  const auto level = [alpha](double c) { return int(std::lround(c * alpha * 255.0)); };
  return {level(r), level(g), level(b)};
}

// The panels are (0.05, 0.07, 0.10) at alpha 0.72, their borders (0.45, 0.52, 0.62) at 0.9.
const Rgba kPanelOnBlack = OverBlack(0.05, 0.07, 0.10, 0.72);
const Rgba kBorderOnBlack = OverBlack(0.45, 0.52, 0.62, 0.9);
const Rgba kBlack = {0, 0, 0};

// The spectrum's axis runs from 40 Hz to 20 kHz across the plot, logarithmic in frequency.
float AxisX(const OverlayRect& plot, double hz) {
  return float(plot.x0 + plot.width() * std::log(hz / 40.0) / std::log(20000.0 / 40.0));
}

TEST(InspectOverlay, PanelsAreDrawnWhereTheLayoutPutsThemAndNothingElsewhere) {
  const struct {
    int width, height;
  } sizes[] = {{1280, 720}, {320, 180}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    OverlayFrame frame(size.width, size.height);
    ASSERT_TRUE(frame.ready());
    frame.Draw(Silence(), 44100);
    const InspectLayout layout = LayOutInspector(size.width, size.height, 44100);
    const float u = float(layout.unit);
    const OverlayRect panels[] = {layout.levels, layout.spectrum, layout.waveform};
    for (const OverlayRect& panel : panels) {
      SCOPED_TRACE(testing::Message() << "panel at " << panel.x0 << "," << panel.y0);
      const float middleY = (panel.y0 + panel.y1) / 2;
      EXPECT_TRUE(Is(frame.At(panel.x0 + u / 2, middleY), kBorderOnBlack, "left border"));
      EXPECT_TRUE(Is(frame.At(panel.x1 - u / 2, middleY), kBorderOnBlack, "right border"));
      EXPECT_TRUE(Is(frame.At(panel.x1 - 2 * u, panel.y0 + 2 * u), kPanelOnBlack, "inside, bottom right"));
      EXPECT_TRUE(Is(frame.At(panel.x0 - 1, middleY), kBlack, "just left of it"));
      EXPECT_TRUE(Is(frame.At(panel.x1 + 1, middleY), kBlack, "just right of it"));
    }
    // The scene between the top panels and the waveform is left alone.
    EXPECT_TRUE(Is(frame.At(size.width / 2.0f, (layout.waveform.y1 + layout.levels.y0) / 2), kBlack, "the middle"));
  }
}

TEST(InspectOverlay, LevelBarsAreAsLongAsTheLevelsGiven) {
  OverlayFrame frame(1280, 720);
  ASSERT_TRUE(frame.ready());
  const InspectLayout layout = LayOutInspector(1280, 720, 44100);
  // Full-scale bar colours: green for the left channel, orange for the right.
  const auto isBar = [](const Rgba& c, int channel) {
    return channel == 0 ? c.g > 200 && c.r < 120 : c.r > 220 && c.g > 120 && c.g < 190 && c.b < 100;
  };
  const uint16_t cases[][2] = {{0, 65535}, {16384, 49151}, {65535, 32768}, {655, 6553}};
  for (const auto& levels : cases) {
    SCOPED_TRACE(testing::Message() << "levels " << levels[0] << ", " << levels[1]);
    FrameSound sound = Silence();
    sound.leftLevel = levels[0];
    sound.rightLevel = levels[1];
    frame.Draw(sound, 44100);
    for (int channel = 0; channel < 2; ++channel) {
      const OverlayRect& bar = layout.levelBars[channel];
      const float y = (bar.y0 + bar.y1) / 2;
      int length = 0;
      for (float x = bar.x0; x < bar.x1; x += 1.0f) length += isBar(frame.At(x, y), channel) ? 1 : 0;
      const double expected = bar.width() * levels[channel] / 65535.0;
      EXPECT_NEAR(length, expected, 1.0) << "channel " << channel << " of a bar " << bar.width() << " long";
    }
  }
}

TEST(InspectOverlay, ToneSpectrumPeaksAtItsFrequencysMarkWhateverTheRate) {
  const double kToneHz = 1000.0;
  OverlayFrame frame(1280, 720);
  ASSERT_TRUE(frame.ready());
  for (int rate : {44100, 48000, 96000}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    Sound sound;
    sound.sampleRate = rate;
    for (int i = 0; i < rate / 2; ++i) {
      const float v = float(0.5 * std::sin(2.0 * 3.14159265358979 * kToneHz * i / rate));
      sound.left.push_back(v);
      sound.right.push_back(v);
    }
    frame.Draw(AnalyseFrame(sound, 0.3), rate);
    const InspectLayout layout = LayOutInspector(1280, 720, rate);
    const OverlayRect& plot = layout.spectrumPlot;
    // The top of the bars in each column: the bar colour is a light blue.
    float peakX = -1, peakTop = -1;
    for (float x = plot.x0; x < plot.x1; x += 1.0f) {
      for (float y = plot.y1 - 1; y >= plot.y0; y -= 1.0f) {
        const Rgba c = frame.At(x, y);
        if (c.b > 230 && c.g > 180 && c.r < 110) {
          if (y > peakTop) peakTop = y, peakX = x;
          break;
        }
      }
    }
    const float mark = std::floor(AxisX(plot, kToneHz));
    // Within the width of the bin that holds the tone on this axis.
    const double binHz = double(rate) / SpectrumBlockLength(rate);
    const float binWidth = AxisX(plot, kToneHz + binHz / 2) - AxisX(plot, kToneHz - binHz / 2);
    EXPECT_NEAR(peakX, mark, binWidth) << "bins here are " << binWidth << " pixels wide";
    // The mark itself: the grid line above the bars, and the tone far above the -60 dB floor.
    EXPECT_GT(frame.At(mark, plot.y1 - 2).r, kPanelOnBlack.r + 20) << "no grid line at the 1K mark";
    EXPECT_GT(peakTop, plot.y0 + plot.height() / 2);
  }
}

TEST(InspectOverlay, LeavesThePluginsGlStateAsItWas) {
  OverlayFrame frame(320, 180);
  ASSERT_TRUE(frame.ready());
  glEnable(GL_DEPTH_TEST);
  glBlendFunc(GL_ONE, GL_ONE);
  glMatrixMode(GL_PROJECTION);
  glColor4f(0.25f, 0.5f, 0.75f, 1.0f);
  frame.Draw(Silence(), 44100);
  GLint mode = 0, source = 0, destination = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  glGetIntegerv(GL_BLEND_SRC, &source);
  glGetIntegerv(GL_BLEND_DST, &destination);
  GLfloat colour[4] = {};
  glGetFloatv(GL_CURRENT_COLOR, colour);
  EXPECT_EQ(mode, GL_PROJECTION);
  EXPECT_EQ(source, GL_ONE);
  EXPECT_EQ(destination, GL_ONE);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FLOAT_EQ(colour[2], 0.75f);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
