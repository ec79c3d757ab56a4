// Image files to power-of-two RGBA buffers, through GDI+ (decoding and scaling) and a 32-bit
// GDI bitmap as the canvas. The player has started GDI+; nothing here starts or stops it.
#include "frame.h"
#include "gdiplus_flat.h"
#include "image_types.h"
#include "round_half_to_even.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

const int32_t kPowersOfTwo[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096};
const int kPowerCount = sizeof kPowersOfTwo / sizeof kPowersOfTwo[0];

// --- Owners of the GDI and GDI+ objects of one load, released in the reverse order of making.

struct ImageDisposer {
  void operator()(GdipImage* image) const { GdipDisposeImage(image); }
};
struct GraphicsDeleter {
  void operator()(GdipGraphics* graphics) const { GdipDeleteGraphics(graphics); }
};
struct DcDeleter {
  void operator()(HDC dc) const { DeleteDC(dc); }
};
typedef std::unique_ptr<GdipImage, ImageDisposer> UniqueImage;
typedef std::unique_ptr<GdipGraphics, GraphicsDeleter> UniqueGraphics;
typedef std::unique_ptr<HDC__, DcDeleter> UniqueDc;

// The canvas bitmap, selected into its memory context for as long as it lives; the context's
// previous object goes back in before the bitmap is deleted.
class SelectedBitmap {
 public:
  SelectedBitmap(HDC dc, HBITMAP bitmap) : dc_(dc), bitmap_(bitmap), previous_(nullptr) {
    if (dc_ && bitmap_) previous_ = SelectObject(dc_, bitmap_);
  }
  ~SelectedBitmap() {
    if (previous_) SelectObject(dc_, previous_);
    if (bitmap_) DeleteObject(bitmap_);
  }
  SelectedBitmap(const SelectedBitmap&) = delete;
  SelectedBitmap& operator=(const SelectedBitmap&) = delete;
  HBITMAP get() const { return bitmap_; }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ previous_;
};

// --- Sizes and placement -------------------------------------------------------------------

// The largest table entry not above the image's side; 0 for a side of 0 or 1.
int32_t PowerOfTwoSide(UINT imageSide) {
  for (int i = kPowerCount - 1; i >= 0; --i) {
    if (static_cast<UINT>(kPowersOfTwo[i] - 1) < imageSide) return kPowersOfTwo[i];
  }
  return 0;
}

struct Placement {
  int32_t x, y, width, height;  // from the canvas's top-left corner
};

// The image scaled to fit the canvas with its aspect ratio kept and never enlarged, centred
// (an odd margin leaves its extra row at the bottom, its extra column at the right); stretched
// over the whole canvas in mode 2.
Placement PlaceImage(int32_t canvasWidth, int32_t canvasHeight, UINT imageWidth, UINT imageHeight,
                     int32_t mode) {
  float scale = imageWidth != 0 ? static_cast<float>(canvasWidth) / static_cast<float>(imageWidth) : 0.0f;
  if (scale > 1.0f) scale = 1.0f;
  int32_t drawWidth = RoundHalfToEven(scale * static_cast<float>(imageWidth));
  int32_t drawHeight = RoundHalfToEven(scale * static_cast<float>(imageHeight));
  if (canvasHeight < drawHeight && imageHeight != 0) {
    scale = static_cast<float>(canvasHeight) / static_cast<float>(imageHeight);
    drawWidth = RoundHalfToEven(scale * static_cast<float>(imageWidth));
    drawHeight = RoundHalfToEven(scale * static_cast<float>(imageHeight));
  }
  Placement placement = {(canvasWidth - drawWidth) / 2, (canvasHeight - drawHeight) / 2, drawWidth, drawHeight};
  if (mode == 2) {
    placement.x = 0;
    placement.y = 0;
    placement.width = canvasWidth;
    placement.height = canvasHeight;
  }
  return placement;
}

// --- Steps of a load -----------------------------------------------------------------------

GdipImage* LoadImageFile(const std::string& path) {
  const int wideLength = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, path.c_str(), -1, nullptr, 0);
  if (wideLength <= 0) return nullptr;
  std::unique_ptr<WCHAR[]> widePath(new (std::nothrow) WCHAR[wideLength]);
  if (!widePath) return nullptr;
  if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, path.c_str(), -1, widePath.get(), wideLength) <= 0) return nullptr;
  GdipImage* image = nullptr;
  if (GdipLoadImageFromFile(widePath.get(), &image) != GDIP_OK) {
    if (image) GdipDisposeImage(image);
    return nullptr;
  }
  return image;
}

// The canvas header: rows bottom-up (positive height), 32 bits a pixel, no compression.
void FillCanvasHeader(BITMAPINFO& info, int32_t width, int32_t height) {
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
}

// Every canvas pixel set to the image's top-left pixel, alpha included, so that the margins
// of a squared buffer continue the picture's own corner rather than stay black.
void FillWithCornerColour(GdipImage* image, HBITMAP canvas, int32_t width, int32_t height) {
  GdipArgb corner = 0;
  if (GdipBitmapGetPixel(image, 0, 0, &corner) != GDIP_OK) corner = 0;
  uint8_t alpha, red, green, blue;
  SplitColour(corner, alpha, red, green, blue);
  BITMAP bitmap;
  std::memset(&bitmap, 0, sizeof bitmap);
  if (GetObjectA(canvas, sizeof bitmap, &bitmap) == 0 || !bitmap.bmBits) return;
  // The canvas's bytes run blue, green, red, alpha.
  const uint8_t pixel[4] = {blue, green, red, alpha};
  uint32_t value;
  std::memcpy(&value, pixel, 4);
  uint32_t* bits = static_cast<uint32_t*>(bitmap.bmBits);
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < count; ++i) bits[i] = value;
}

// The canvas's rows, bottom row first, into a new buffer of the caller's. An allocation that
// fails (64 MiB is a lot in a 32-bit player) fails the load.
bool CopyCanvas(HDC dc, HBITMAP canvas, int32_t width, int32_t height, std::vector<uint8_t>& pixels) {
  std::vector<uint8_t>().swap(pixels);
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  try {
    pixels.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  BITMAPINFO info;
  FillCanvasHeader(info, width, height);
  if (GetDIBits(dc, canvas, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS) == 0) return false;
  SwapRedAndBlue(pixels.data(), size / 4);
  return true;
}

int32_t LoadImagePixelsUnguarded(const char* path, int32_t& width, int32_t& height,
                                 std::vector<uint8_t>& pixels, int32_t mode) {
  std::string resolved, extension;
  ResolveImagePath(path ? path : "", resolved, extension);
  if (!IsImageType(extension)) return FRAME_FALSE;

  UniqueImage image(LoadImageFile(resolved));
  if (!image) return FRAME_FALSE;
  UINT imageWidth = 0, imageHeight = 0;
  GdipGetImageWidth(image.get(), &imageWidth);
  GdipGetImageHeight(image.get(), &imageHeight);

  width = PowerOfTwoSide(imageWidth);
  height = PowerOfTwoSide(imageHeight);
  bool squared = false;
  if (mode != 0 && width != height) {
    width = height = width > height ? width : height;
    squared = true;
  }
  const Placement placement = PlaceImage(width, height, imageWidth, imageHeight, mode);

  UniqueDc infoContext(CreateICA("DISPLAY", nullptr, nullptr, nullptr));
  if (!infoContext) return FRAME_FALSE;
  UniqueDc memoryContext(CreateCompatibleDC(infoContext.get()));
  if (!memoryContext) return FRAME_FALSE;
  BITMAPINFO info;
  FillCanvasHeader(info, width, height);
  // A side of 0 (an image 0 or 1 pixel wide or high, not squared) makes no bitmap.
  SelectedBitmap canvas(memoryContext.get(),
                        CreateDIBSection(memoryContext.get(), &info, DIB_RGB_COLORS, nullptr, nullptr, 0));
  if (!canvas.get()) return FRAME_FALSE;
  GdipGraphics* rawGraphics = nullptr;
  const GdipStatus created = GdipCreateFromHDC(memoryContext.get(), &rawGraphics);
  UniqueGraphics graphics(rawGraphics);
  if (created != GDIP_OK || !graphics) return FRAME_FALSE;
  GdipSetInterpolationMode(graphics.get(), GDIP_INTERPOLATION_HIGH_QUALITY);

  if (squared) FillWithCornerColour(image.get(), canvas.get(), width, height);
  if (GdipDrawImageRectRectI(graphics.get(), image.get(), placement.x, placement.y, placement.width,
                             placement.height, 0, 0, static_cast<INT>(imageWidth), static_cast<INT>(imageHeight),
                             GDIP_UNIT_PIXEL, nullptr, nullptr, nullptr) != GDIP_OK) {
    return FRAME_FALSE;
  }
  if (!CopyCanvas(memoryContext.get(), canvas.get(), width, height, pixels)) return FRAME_FALSE;
  return FRAME_TRUE;
}

}  // namespace

// A pixel at a time as one 32-bit word, which the compiler turns into vector code: the one
// pass that touches all of a 64 MiB buffer should run at memory speed.
void SwapRedAndBlue(uint8_t* bytes, size_t pixelCount) {
  for (size_t i = 0; i < pixelCount; ++i) {
    uint32_t v;
    std::memcpy(&v, bytes + i * 4, 4);
    v = (v & 0xFF00FF00u) | ((v & 0x000000FFu) << 16) | ((v >> 16) & 0x000000FFu);
    std::memcpy(bytes + i * 4, &v, 4);
  }
}

int32_t LoadImagePixels(const char* path, int32_t& width, int32_t& height, std::vector<uint8_t>& pixels,
                        int32_t mode) {
  width = 0;
  height = 0;
  // Called from the player, which is not C++: nothing may escape, not even a failed allocation
  // of a path string.
  try {
    return LoadImagePixelsUnguarded(path, width, height, pixels, mode);
  } catch (...) {
    return FRAME_FALSE;
  }
}
