// Golden frames: a few frames of each plug-in on synthetic sounds, at fixed values of the
// host's clock, against small reference pictures kept beside this file. A change that alters
// a picture fails and leaves the picture it drew, the reference and their difference in
// bin/clock/golden-mismatch/, for a person to look at. QV_GOLDEN_UPDATE=1 writes the
// references instead, after a change that is meant to alter them.
#include "gdiplus_flat.h"
#include "frame_source.h"
#include "host_clock.h"
#include "import_patch.h"
#include "sound.h"
#include "test_host.h"
#include "texture_folder.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
GdipStatus WINAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, INT format, BYTE* scan0,
                                            GdipImage** bitmap);
GdipStatus WINAPI GdipSaveImageToFile(GdipImage* image, const WCHAR* fileName, const CLSID* encoder,
                                      const void* parameters);
}

namespace {

const int kWidth = 128, kHeight = 96;
const double kFramesPerSecond = 30.0;
const int kFramesDrawn = 10;  // the last one is compared: Sallowmere's row turns from frame to frame
const INT kPixelFormat32bppArgb = 0x26200A;
const CLSID kPngEncoder = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

// Pixels top row first, as 0xAARRGGBB.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

bool SavePng(const std::string& path, Picture picture) {
  GdipImage* bitmap = nullptr;
  if (GdipCreateBitmapFromScan0(picture.width, picture.height, picture.width * 4, kPixelFormat32bppArgb,
                                reinterpret_cast<BYTE*>(picture.pixels.data()), &bitmap) != GDIP_OK)
    return false;
  const bool saved = GdipSaveImageToFile(bitmap, Wide(path).c_str(), &kPngEncoder, nullptr) == GDIP_OK;
  GdipDisposeImage(bitmap);
  return saved;
}

bool LoadPng(const std::string& path, Picture& picture) {
  GdipImage* image = nullptr;
  if (GdipLoadImageFromFile(Wide(path).c_str(), &image) != GDIP_OK) return false;
  UINT width = 0, height = 0;
  GdipGetImageWidth(image, &width);
  GdipGetImageHeight(image, &height);
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.pixels.assign(size_t(width) * height, 0xdeadbeef);
  bool read = true;
  for (UINT y = 0; y < height && read; ++y)
    for (UINT x = 0; x < width && read; ++x)
      read = GdipBitmapGetPixel(image, x, y, &picture.pixels[size_t(y) * width + x]) == GDIP_OK;
  GdipDisposeImage(image);
  return read;
}

// What the bound framebuffer holds, opaque: the scenes blend additively, so alpha says nothing
// about the picture a person sees.
Picture ReadFramebuffer(int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  std::vector<uint32_t> rows(size_t(width) * height, 0xdeadbeef);
  glFinish();
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, rows.data());
  picture.pixels.resize(rows.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture.pixels[size_t(y) * width + x] = rows[size_t(height - 1 - y) * width + x] | 0xFF000000u;
  return picture;
}

int Channel(uint32_t colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); }

// |a - b| per channel, made eight times brighter so that a difference of a step or two shows.
Picture Difference(const Picture& a, const Picture& b) {
  Picture difference = a;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
    uint32_t colour = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      const int d = std::min(255, 8 * std::abs(Channel(a.pixels[i], shift) - Channel(b.pixels[i], shift)));
      colour |= static_cast<uint32_t>(d) << shift;
    }
    difference.pixels[i] = colour;
  }
  return difference;
}

// Pixels where a channel differs by more than the tolerance, and the largest difference.
struct Mismatch {
  size_t pixels = 0;
  int largest = 0;
  int firstX = -1, firstY = -1;
};

Mismatch Compare(const Picture& got, const Picture& expected, int tolerance) {
  Mismatch mismatch;
  for (size_t i = 0; i < got.pixels.size(); ++i) {
    int worst = 0;
    for (int shift = 0; shift < 24; shift += 8)
      worst = std::max(worst, std::abs(Channel(got.pixels[i], shift) - Channel(expected.pixels[i], shift)));
    mismatch.largest = std::max(mismatch.largest, worst);
    if (worst > tolerance) {
      if (mismatch.pixels++ == 0) {
        mismatch.firstX = static_cast<int>(i % got.width);
        mismatch.firstY = static_cast<int>(i / got.width);
      }
    }
  }
  return mismatch;
}

// --- The sounds -----------------------------------------------------------------------------

const int kRate = 44100;

Sound MakeSound(double (*left)(double), double (*right)(double)) {
  Sound sound;
  sound.sampleRate = kRate;
  for (int i = 0; i < kRate; ++i) {
    const double t = double(i) / kRate;
    sound.left.push_back(static_cast<float>(left(t)));
    sound.right.push_back(static_cast<float>(right(t)));
  }
  return sound;
}

const double kPi = 3.14159265358979323846;
double Silence(double) { return 0.0; }
double FullScaleTone(double t) { return std::sin(2 * kPi * 440.0 * t); }
// 100 Hz to 1500 Hz over the second: the scenes' bins run up to about 1.4 kHz.
double Sweep(double t) { return 0.5 * std::sin(2 * kPi * (100.0 * t + 700.0 * t * t)); }
double QuietSweep(double t) { return 0.5 * Sweep(t); }
// A 2 ms full-scale click every 50 ms, placed so that one covers the oldest sample pairs of the
// compared frame (0.3 s), which Sallowmere draws, and lies in its spectrum block.
double Clicks(double t) { return (std::lround(t * kRate) + 590) % 2205 < 88 ? 1.0 : 0.0; }

struct Signal {
  const char* name;
  double (*left)(double);
  double (*right)(double);
};

const Signal kSignals[] = {
    {"silence", Silence, Silence},
    {"tone", FullScaleTone, FullScaleTone},
    {"sweep", Sweep, QuietSweep},
    {"clicks", Clicks, Clicks},
};

// --- The textures: our own patterns, enough to show how each shape is mapped -----------------

void WriteTextures(const TextureFolder& folder) {
  const auto stripes = [](int x, int y) -> uint32_t {
    return ((x / 8) % 2 ? 0xFFE0C040u : 0xFF3060F0u) ^ static_cast<uint32_t>(y);
  };
  const auto blob = [](int x, int y) -> uint32_t {
    const double r = std::hypot(x - 31.5, y - 31.5) / 32.0;
    const uint32_t v = static_cast<uint32_t>(255 * std::max(0.0, 1.0 - r));
    return 0xFF000000u | v << 16 | v << 8 | v;
  };
  const auto ramp = [](int x, int y) -> uint32_t {
    return 0xFF000000u | static_cast<uint32_t>(4 * x) << 16 | static_cast<uint32_t>(255 - 4 * y) << 8 | 0x80u;
  };
  WriteBmp(folder.TexturePath("Vortane.jpg"), 64, 64, stripes);
  WriteBmp(folder.TexturePath("Flare0.jpg"), 64, 64, blob);
  WriteBmp(folder.TexturePath("beam.jpg"), 64, 64, ramp);
}

int ToleranceFromBitDepth() {
  GLint bits[3] = {0, 0, 0};
  glGetIntegerv(GL_RED_BITS, &bits[0]);
  glGetIntegerv(GL_GREEN_BITS, &bits[1]);
  glGetIntegerv(GL_BLUE_BITS, &bits[2]);
  const GLint fewest = std::max(1, std::min({bits[0], bits[1], bits[2]}));
  // About 3 steps of the coarsest channel, in 8-bit levels.
  return static_cast<int>(std::ceil(3.0 / (1 << fewest) * 255.0));
}

std::string GoldenPath(const std::string& name) { return std::string(QV_GOLDEN_FOLDER) + "/" + name + ".png"; }

// Draws the signal's first frames on the host's clock and returns the last one.
// tolerance comes from the bit depth of the framebuffer drawn into.
Picture DrawLastFrame(const char* dllName, const Signal& signal, int& tolerance, std::string& error) {
  // On the host's frame clock, drawn into a framebuffer object as qvhost render does: a hidden
  // window's own framebuffer is not reliable on Windows.
  StageOptions options = TestHost::Options(dllName, kWidth, kHeight);
  options.surface = StageSurface::kFramebuffer;
  options.clock = StageClock::kFrameTime;
  options.fps = kFramesPerSecond;
  TestHost host(options);
  if (!host.Ready()) {
    error = host.Ready().message();
    return Picture();
  }
  const ClockPatchReport& report = host.plugin().clockPatch();
  if (!report.problem.empty()) {
    error = ClockPatchWarning(report, dllName);
    return Picture();
  }
  const Sound sound = MakeSound(signal.left, signal.right);
  SoundTrack track = SoundTrack::Viewing(sound);
  TrackAtFrameTime source(track, kFramesPerSecond);
  if (!host.Start()) return Picture();
  for (int frame = 0; frame < kFramesDrawn; ++frame) {
    if (!host.Render(source.Next(uint64_t(frame)), uint64_t(frame))) return Picture();
  }
  const Picture picture = ReadFramebuffer(kWidth, kHeight);
  tolerance = ToleranceFromBitDepth();
  host.plugin().Destroy();
  return picture;
}

class GoldenFrames : public ::testing::TestWithParam<const char*> {
 protected:
  void TearDown() override { PluginClock().UseRealTime(); }
};

TEST_P(GoldenFrames, MatchTheReferencePictures) {
  const char* dllName = GetParam();
  const bool update = std::getenv("QV_GOLDEN_UPDATE") != nullptr;
  const std::string mismatchFolder = TestProgramFolder() + "golden-mismatch\\";
  TextureFolder folder;
  WriteTextures(folder);
  std::string plugin(dllName);
  plugin = plugin.substr(0, plugin.find('.'));
  for (const Signal& signal : kSignals) {
    const std::string name = plugin + "-" + signal.name;
    SCOPED_TRACE(name);
    std::string error;
    int tolerance = 0;
    const Picture got = DrawLastFrame(dllName, signal, tolerance, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(got.pixels.size(), size_t(kWidth) * kHeight);
    if (update) {
      EXPECT_TRUE(SavePng(GoldenPath(name), got)) << "cannot write " << GoldenPath(name);
      continue;
    }
    Picture expected;
    const bool loaded = LoadPng(GoldenPath(name), expected);
    const bool sameSize = loaded && expected.width == got.width && expected.height == got.height;
    const Mismatch mismatch = sameSize ? Compare(got, expected, tolerance) : Mismatch();
    if (sameSize && mismatch.pixels == 0) continue;

    CreateDirectoryA(mismatchFolder.c_str(), nullptr);
    SavePng(mismatchFolder + name + "-got.png", got);
    if (sameSize) {
      SavePng(mismatchFolder + name + "-expected.png", expected);
      SavePng(mismatchFolder + name + "-difference.png", Difference(got, expected));
    }
    if (!loaded) {
      ADD_FAILURE() << "no reference " << GoldenPath(name) << "; the frame drawn is in " << mismatchFolder
                    << " (QV_GOLDEN_UPDATE=1 writes the references)";
    } else if (!sameSize) {
      ADD_FAILURE() << "expected a " << got.width << "x" << got.height << " reference, got " << expected.width
                    << "x" << expected.height;
    } else {
      ADD_FAILURE() << "expected every channel within " << tolerance << " of the reference, got " << mismatch.pixels
                    << " pixels beyond it (largest difference " << mismatch.largest << ", first at "
                    << mismatch.firstX << "," << mismatch.firstY << "); pictures in " << mismatchFolder;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, GoldenFrames, ::testing::Values(kVortaneDll, kSallowmereDll),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

}  // namespace
