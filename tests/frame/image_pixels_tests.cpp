// LoadImagePixels on real files through the platform's GDI+: the sizes it picks, where the
// picture lands on the canvas, and the byte layout handed to OpenGL.
#include "canary_record.h"
#include "frame.h"
#include "gdiplus_session.h"
#include "image_files.h"
#include "texture_folder.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kGrey = 0xFF808080;
// The top-left pixel of each test picture, unlike any quadrant, so that a margin painted with it
// is told from the picture and from black.
const uint32_t kCorner = 0xFFFFFF00;

// A picture in four quadrants: red top left, green top right, blue bottom left, grey bottom
// right, so that a flip or a red-blue swap in either direction shows.
uint32_t QuadrantColour(int width, int height, int x, int y) {
  if (x == 0 && y == 0) return kCorner;
  const bool left = x < width / 2, top = y < height / 2;
  return top ? (left ? kRed : kGreen) : (left ? kBlue : kGrey);
}

PixelColour Quadrants(int width, int height) {
  return [width, height](int x, int y) { return QuadrantColour(width, height, x, y); };
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// The buffer as LoadImagePixels left it: rows bottom-up, bytes red, green, blue, alpha.
struct Canvas {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
  // The pixel at column x, row y counted from the picture's top, as 0xAARRGGBB.
  uint32_t At(int x, int y) const {
    const uint8_t* p = &bytes[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
    return (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  }
};

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  }
  return true;
}

struct Rect {
  int x, y, width, height;
  bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
  Rect Grown(int by) const { return {x - by, y - by, width + 2 * by, height + 2 * by}; }
};

// Where the picture should be: every pixel more than one pixel outside the covered rectangle
// holds the margin exactly; every pixel more than one pixel inside it holds the colour of the
// picture's quadrant there, within the tolerance of interpolation, except next to the lines
// between quadrants and the picture's own corner pixel, which interpolation blends.
::testing::AssertionResult PictureLandedAt(const Canvas& canvas, const Rect& covered, uint32_t margin,
                                           int imageWidth, int imageHeight) {
  const Rect outer = covered.Grown(1), inner = covered.Grown(-1);
  const int splitX = covered.x + covered.width * (imageWidth / 2) / imageWidth;
  const int splitY = covered.y + covered.height * (imageHeight / 2) / imageHeight;
  int wrong = 0;
  std::string first;
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      const uint32_t got = canvas.At(x, y);
      uint32_t expected;
      if (!outer.Contains(x, y)) {
        expected = margin;
        if (got == expected) continue;
      } else if (inner.Contains(x, y) && std::abs(x - splitX) > 2 && std::abs(y - splitY) > 2 &&
                 (x > covered.x + 3 || y > covered.y + 3)) {
        const int sourceX = (x - covered.x) * imageWidth / covered.width;
        const int sourceY = (y - covered.y) * imageHeight / covered.height;
        // Column 0 stands for its quadrant, not for the one corner pixel.
        expected = QuadrantColour(imageWidth, imageHeight, sourceX == 0 ? 1 : sourceX, sourceY);
        if (Near(got, expected, 3)) continue;
      } else {
        continue;
      }
      if (wrong++ == 0) first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): expected " + Hex(expected) + ", got " + Hex(got);
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " pixels wrong, the first at " << first;
}

class ImagePixels : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gdiplus_.started()); ASSERT_FALSE(folder_.path().empty()); }

  // A file below QVplugin\Texture\ and its path as a scene names it.
  std::string Write(const std::string& name, ImageFormat format, int width, int height) {
    EXPECT_TRUE(WriteImage(folder_.TexturePath(name), format, width, height, Quadrants(width, height))) << name;
    return std::string(PLUGIN_FOLDER) + "Texture\\" + name;
  }

  // Sentinels in the outputs, so that a size left unset or a buffer left alone shows.
  int32_t Load(const std::string& path, Canvas& canvas, int32_t mode) {
    canvas.width = canvas.height = 0x7EADBEEF;
    canvas.bytes.assign(7, 255);
    return LoadImagePixels(path.c_str(), canvas.width, canvas.height, canvas.bytes, mode);
  }

  GdiplusSession gdiplus_;
  TextureFolder folder_;
};

struct WorkedSize {
  int imageWidth, imageHeight, mode;
  int width, height, x, y, drawWidth, drawHeight;
  bool filled;
};

// The worked sizes of the loader, and a few at the image's own size, where the draw is exact.
const WorkedSize kWorkedSizes[] = {
    {800, 600, 0, 512, 512, 0, 64, 512, 384, false},
    {1000, 300, 0, 512, 256, 0, 51, 512, 154, false},
    {600, 1000, 0, 512, 512, 102, 0, 307, 512, false},
    {1920, 1080, 0, 1024, 1024, 0, 224, 1024, 576, false},
    {511, 511, 0, 256, 256, 0, 0, 256, 256, false},
    {5000, 5000, 0, 4096, 4096, 0, 0, 4096, 4096, false},
    {640, 480, 1, 512, 512, 0, 64, 512, 384, true},
    {600, 100, 1, 512, 512, 0, 213, 512, 85, true},
    {300, 1000, 1, 512, 512, 179, 0, 154, 512, true},
    {800, 600, 1, 512, 512, 0, 64, 512, 384, false},
    {640, 480, 2, 512, 512, 0, 0, 512, 512, true},
    {800, 600, 2, 512, 512, 0, 0, 512, 512, false},
    {1, 600, 1, 512, 512, 255, 0, 1, 512, true},
};

TEST_F(ImagePixels, WorkedSizes) {
  for (size_t i = 0; i < sizeof kWorkedSizes / sizeof kWorkedSizes[0]; ++i) {
    const WorkedSize& c = kWorkedSizes[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(c.imageWidth) + "x" +
                 std::to_string(c.imageHeight) + " mode " + std::to_string(c.mode));
    const std::string name = "worked" + std::to_string(i) + ".bmp";
    const std::string path = Write(name, ImageFormat::Bmp, c.imageWidth, c.imageHeight);
    Canvas canvas;
    ASSERT_EQ(Load(path, canvas, c.mode), -1);
    DeleteFileA(folder_.TexturePath(name).c_str());
    EXPECT_EQ(canvas.width, c.width);
    EXPECT_EQ(canvas.height, c.height);
    ASSERT_EQ(canvas.bytes.size(), size_t(c.width) * c.height * 4);
    EXPECT_TRUE(PictureLandedAt(canvas, {c.x, c.y, c.drawWidth, c.drawHeight}, c.filled ? kCorner : 0,
                                c.imageWidth, c.imageHeight));
  }
}

// The bytes a draw at the picture's own size must give: the picture in the covered rectangle,
// the margin elsewhere, rows bottom-up, bytes red, green, blue, alpha.
std::vector<uint8_t> ExpectedBytes(int width, int height, const Rect& covered, uint32_t margin) {
  std::vector<uint8_t> bytes;
  for (int row = 0; row < height; ++row) {
    const int y = height - 1 - row;
    for (int x = 0; x < width; ++x) {
      const uint32_t c = covered.Contains(x, y)
                             ? QuadrantColour(covered.width, covered.height, x - covered.x, y - covered.y)
                             : margin;
      const uint8_t pixel[4] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 24)};
      bytes.insert(bytes.end(), pixel, pixel + 4);
    }
  }
  return bytes;
}

::testing::AssertionResult SameBytes(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure() << "expected " << expected.size() << " bytes, got " << actual.size();
  }
  const auto differ = std::mismatch(expected.begin(), expected.end(), actual.begin());
  if (differ.first == expected.end()) return ::testing::AssertionSuccess();
  const size_t at = static_cast<size_t>(differ.first - expected.begin()) / 16 * 16;
  const size_t size = std::min<size_t>(32, expected.size() - at);
  return ::testing::AssertionFailure() << "bytes differ from offset " << (differ.first - expected.begin()) << ":\n"
                                       << HexDumpDifference(&expected[at], &actual[at], size, at);
}

struct SameSizeCase {
  int imageWidth, imageHeight, mode;
  int width, height, x, y;
  bool filled;
};

// Drawn at the picture's own size, where the platform draws exactly: every byte is known,
// the first row is the picture's bottom row, and red comes first in each pixel.
const SameSizeCase kSameSizeCases[] = {
    {64, 32, 0, 64, 32, 0, 0, false},
    {64, 32, 1, 64, 64, 0, 16, true},
    {32, 64, 1, 64, 64, 16, 0, true},
    {16, 16, 2, 16, 16, 0, 0, false},
    {16, 4, 3, 16, 16, 0, 6, true},
};

TEST_F(ImagePixels, SameSizeDrawsGiveEveryByte) {
  for (size_t i = 0; i < sizeof kSameSizeCases / sizeof kSameSizeCases[0]; ++i) {
    const SameSizeCase& c = kSameSizeCases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    const std::string path = Write("same" + std::to_string(i) + ".bmp", ImageFormat::Bmp, c.imageWidth, c.imageHeight);
    Canvas canvas;
    ASSERT_EQ(Load(path, canvas, c.mode), -1);
    EXPECT_EQ(canvas.width, c.width);
    EXPECT_EQ(canvas.height, c.height);
    EXPECT_TRUE(SameBytes(ExpectedBytes(c.width, c.height, {c.x, c.y, c.imageWidth, c.imageHeight},
                                        c.filled ? kCorner : 0),
                          canvas.bytes));
  }
}

TEST_F(ImagePixels, ByteOrderIsRedFirstAndBottomRowFirst) {
  const std::string path = Write("layout.bmp", ImageFormat::Bmp, 8, 8);
  Canvas canvas;
  ASSERT_EQ(Load(path, canvas, 0), -1);
  ASSERT_EQ(canvas.bytes.size(), 8u * 8 * 4);
  // First pixel: the picture's bottom-left, blue. Last row's first pixel: its top-left corner.
  const uint8_t bottomLeft[4] = {0, 0, 255, 255}, topLeft[4] = {255, 255, 0, 255}, topRight[4] = {0, 255, 0, 255};
  EXPECT_EQ(std::memcmp(&canvas.bytes[0], bottomLeft, 4), 0) << HexDumpDifference(bottomLeft, &canvas.bytes[0], 4, 0);
  EXPECT_EQ(std::memcmp(&canvas.bytes[7 * 32], topLeft, 4), 0) << HexDumpDifference(topLeft, &canvas.bytes[7 * 32], 4, 7 * 32);
  EXPECT_EQ(std::memcmp(&canvas.bytes[7 * 32 + 28], topRight, 4), 0)
      << HexDumpDifference(topRight, &canvas.bytes[7 * 32 + 28], 4, 7 * 32 + 28);
}

struct TypeCase {
  const char* name;
  ImageFormat format;
  int tolerance;  // JPEG's own loss
};

const TypeCase kAcceptedTypes[] = {
    {"a.bmp", ImageFormat::Bmp, 0},   {"b.BMP", ImageFormat::Bmp, 0},   {"c.Dib", ImageFormat::Bmp, 0},
    {"d.gif", ImageFormat::Gif, 0},   {"e.ICO", ImageFormat::Ico, 0},   {"f.jpg", ImageFormat::Jpeg, 48},
    {"g.JpG", ImageFormat::Jpeg, 48}, {"h.jpeg", ImageFormat::Jpeg, 48}, {"i.PNG", ImageFormat::Png, 0},
    {"j.tif", ImageFormat::Tiff, 0},  {"k.TIFF", ImageFormat::Tiff, 0},
};

TEST_F(ImagePixels, EveryAcceptedTypeLoadsInAnyLetterCase) {
  for (size_t i = 0; i < sizeof kAcceptedTypes / sizeof kAcceptedTypes[0]; ++i) {
    const TypeCase& c = kAcceptedTypes[i];
    SCOPED_TRACE(std::string("case ") + std::to_string(i) + ": " + c.name);
    const std::string path = Write(c.name, c.format, 64, 32);
    Canvas canvas;
    ASSERT_EQ(Load(path, canvas, 0), -1);
    EXPECT_EQ(canvas.width, 64);
    EXPECT_EQ(canvas.height, 32);
    ASSERT_EQ(canvas.bytes.size(), 64u * 32 * 4);
    const struct { int x, y; uint32_t colour; } centres[] = {
        {16, 8, kRed}, {48, 8, kGreen}, {16, 24, kBlue}, {48, 24, kGrey}};
    for (const auto& centre : centres) {
      EXPECT_TRUE(Near(canvas.At(centre.x, centre.y), centre.colour, c.tolerance))
          << "at (" << centre.x << ", " << centre.y << "): expected " << Hex(centre.colour) << ", got "
          << Hex(canvas.At(centre.x, centre.y));
    }
  }
}

// Files that must not load, each for its own reason.
TEST_F(ImagePixels, RejectedFilesFail) {
  // A real JPEG whose extension is not a whole accepted type.
  Write("photo.jpe", ImageFormat::Jpeg, 16, 16);
  Write("photo.jp", ImageFormat::Jpeg, 16, 16);
  // A real bitmap whose name has no extension, or only a final dot.
  Write("plain", ImageFormat::Bmp, 16, 16);
  Write("dotted.", ImageFormat::Bmp, 16, 16);
  // A known extension over text.
  {
    FILE* text = std::fopen(folder_.TexturePath("notes.png").c_str(), "wb");
    ASSERT_NE(text, nullptr);
    std::fputs("not an image at all\n", text);
    std::fclose(text);
  }
  const char* const kNames[] = {"photo.jpe", "photo.jp", "plain", "dotted.", "notes.png", "missing.bmp"};
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    SCOPED_TRACE(std::string("case ") + std::to_string(i) + ": " + kNames[i]);
    Canvas canvas;
    EXPECT_EQ(Load(std::string(PLUGIN_FOLDER) + "Texture\\" + kNames[i], canvas, 0), 0);
  }
}

struct SizeCase {
  int imageWidth, imageHeight, mode;
  int32_t result, width, height;
};

// The sizes alone: powers of two at and just below the image's sides, the cap at 4096, and
// images that leave a side of 0, which no squaring rescues in mode 0.
const SizeCase kSizeCases[] = {
    {512, 512, 0, -1, 512, 512}, {511, 511, 0, -1, 256, 256}, {3, 3, 0, -1, 2, 2},
    {4096, 2, 0, -1, 4096, 2},   {4097, 2, 0, -1, 4096, 2},   {9000, 3, 0, -1, 4096, 2},
    {1, 1, 0, 0, 0, 0},          {1, 1, 1, 0, 0, 0},          {1, 1, 2, 0, 0, 0},
    {600, 1, 0, 0, 512, 0},      {2, 2, 1, -1, 2, 2},
};

TEST_F(ImagePixels, SizesArePowersOfTwoFrom2To4096) {
  for (size_t i = 0; i < sizeof kSizeCases / sizeof kSizeCases[0]; ++i) {
    const SizeCase& c = kSizeCases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(c.imageWidth) + "x" +
                 std::to_string(c.imageHeight) + " mode " + std::to_string(c.mode));
    const std::string path = Write("size" + std::to_string(i) + ".bmp", ImageFormat::Bmp, c.imageWidth, c.imageHeight);
    Canvas canvas;
    EXPECT_EQ(Load(path, canvas, c.mode), c.result);
    if (c.result != -1) continue;  // on failure the outputs carry no meaning
    EXPECT_EQ(canvas.width, c.width);
    EXPECT_EQ(canvas.height, c.height);
    EXPECT_EQ(canvas.bytes.size(), size_t(c.width) * c.height * 4);
  }
}

// Mode 2 on a picture that is transparent but for its corner: the corner colour painted first
// shows through wherever the stretched picture is clear.
TEST_F(ImagePixels, CornerColourShowsThroughATransparentStretchedPicture) {
  const int width = 32, height = 16;
  ASSERT_TRUE(WriteImage(folder_.TexturePath("clear.png"), ImageFormat::Png, width, height,
                         [](int x, int y) { return x == 0 && y == 0 ? 0xFF20A060u : 0x00000000u; }));
  Canvas canvas;
  ASSERT_EQ(Load(std::string(PLUGIN_FOLDER) + "Texture\\clear.png", canvas, 2), -1);
  ASSERT_EQ(canvas.width, 32);
  ASSERT_EQ(canvas.height, 32);
  int wrong = 0;
  for (int y = 4; y < canvas.height; ++y) {
    for (int x = 4; x < canvas.width; ++x) {
      if (canvas.At(x, y) != 0xFF20A060u && wrong++ == 0) {
        ADD_FAILURE() << "at (" << x << ", " << y << "): expected 0xFF20A060, got " << Hex(canvas.At(x, y));
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Address space taken away in chunks, all but a few megabytes for small allocations; given back
// when the object goes.
class ScarceAddressSpace {
 public:
  // Leaves one free block of `block` bytes (reserved first, so that it is contiguous) and
  // about `spare` bytes in the smallest pieces.
  ScarceAddressSpace(size_t block, size_t spare) {
    void* kept = VirtualAlloc(nullptr, block, MEM_RESERVE, PAGE_NOACCESS);
    for (size_t size = 16u << 20; size >= 64u << 10; size /= 4) {
      while (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) taken_.push_back({p, size});
    }
    for (size_t freed = 0; freed < spare && !taken_.empty(); taken_.pop_back()) {
      VirtualFree(taken_.back().first, 0, MEM_RELEASE);
      freed += taken_.back().second;
    }
    if (kept) VirtualFree(kept, 0, MEM_RELEASE);
    ok_ = kept != nullptr && !taken_.empty();
  }
  ~ScarceAddressSpace() {
    for (const auto& piece : taken_) VirtualFree(piece.first, 0, MEM_RELEASE);
  }
  bool ok() const { return ok_; }

 private:
  std::vector<std::pair<void*, size_t>> taken_;
  bool ok_ = false;
};

// A picture 4096 wide and 2 high, squared: a tiny decode, a 64 MiB canvas, and then a 64 MiB
// buffer. The free block of 100 MiB holds the canvas but leaves no room for the buffer after it
// (as in a 32-bit player whose address space is used up). That is a failed load, not an
// exception through the player.
TEST_F(ImagePixels, NoRoomForTheBufferFailsTheLoad) {
  const std::string path = Write("thin.bmp", ImageFormat::Bmp, 4096, 2);
  int32_t result = 1;
  {
    ScarceAddressSpace scarce(100u << 20, 16u << 20);
    ASSERT_TRUE(scarce.ok());
    Canvas canvas;
    try {
      result = Load(path, canvas, 1);
    } catch (...) {
      ADD_FAILURE() << "an exception came out of LoadImagePixels";
    }
  }
  EXPECT_EQ(result, 0);
  // With the room back, the same load works.
  Canvas canvas;
  EXPECT_EQ(Load(path, canvas, 1), -1);
  EXPECT_EQ(canvas.width, 4096);
  EXPECT_EQ(canvas.height, 4096);
}

}  // namespace
