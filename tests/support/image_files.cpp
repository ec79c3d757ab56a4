/*
 * Writes test pictures in several formats from a function that gives the colour of each pixel, as
 * 0xAARRGGBB with y counted from the top. WriteImage picks the writer: icons and GIFs are put
 * together here byte by byte, BMP goes to WriteBmp, and the rest goes through GDI+. Each writer
 * reports failure by returning false.
 */
#include "image_files.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct GdipImage;
typedef int GdipStatus;

// GDI+'s flat API, as far as these writers need it.
extern "C" {
GdipStatus WINAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, INT format, BYTE* scan0,
                                            GdipImage** bitmap);
GdipStatus WINAPI GdipSaveImageToFile(GdipImage* image, const WCHAR* fileName, const CLSID* encoder,
                                      const void* parameters);
GdipStatus WINAPI GdipDisposeImage(GdipImage* image);
}

const INT kPixelFormat32bppArgb = 0x0026200A;

// The encoders' class ids, the same in every GDI+.
CLSID EncoderId(ImageFormat format) {
  // The ids differ only in their first field; the value here is the BMP encoder's, which the
  // default keeps.
  CLSID id = {0x557CF400, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
  switch (format) {
    case ImageFormat::Jpeg: id.Data1 = 0x557CF401; break;
    case ImageFormat::Gif: id.Data1 = 0x557CF402; break;
    case ImageFormat::Tiff: id.Data1 = 0x557CF405; break;
    case ImageFormat::Png: id.Data1 = 0x557CF406; break;
    default: break;
  }
  return id;
}

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  // The length -1 makes the count include the final NUL: "abc" gives 4 and is cut to 3. A failed
  // conversion gives 0 and so an empty string.
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
  wide.resize(n > 0 ? n - 1 : 0);
  return wide;
}

// GDI+ must have been started before this is called.
bool WriteEncoded(const std::string& path, ImageFormat format, int width, int height, const PixelColour& colour) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = colour(x, y);
  }
  GdipImage* bitmap = nullptr;
  // The bitmap uses this memory rather than a copy, so pixels must live until GdipDisposeImage. A
  // positive stride means that the first row is the top one.
  if (GdipCreateBitmapFromScan0(width, height, width * 4, kPixelFormat32bppArgb,
                                reinterpret_cast<BYTE*>(pixels.data()), &bitmap) != 0) {
    return false;
  }
  const CLSID encoder = EncoderId(format);
  const bool saved = GdipSaveImageToFile(bitmap, Wide(path).c_str(), &encoder, nullptr) == 0;
  GdipDisposeImage(bitmap);
  return saved;
}

#pragma pack(push, 1)
// The icon file's 6-byte header and its single 16-byte entry, 22 bytes in all. Without the
// packing, two bytes of padding would come before the field bytes and shift the rest.
struct IconDirectory {
  WORD reserved, type, count;
  BYTE width, height, colourCount, reserved2;
  WORD planes, bitCount;
  DWORD bytes, offset;
};
#pragma pack(pop)

// One 32-bit image with its alpha, and the AND mask that older readers want, all clear.
bool WriteIcon(const std::string& path, int width, int height, const PixelColour& colour) {
  if (width <= 0 || height <= 0 || width > 256 || height > 256) return false;
  // One bit for each pixel, with rows padded to 4 bytes: a width of 33 takes 8 bytes.
  const size_t maskStride = ((width + 31) / 32) * 4;
  BITMAPINFOHEADER header = {};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height * 2;  // the image and its mask
  header.biPlanes = 1;
  header.biBitCount = 32;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // Rows are stored from the bottom up: with a height of 4, y = 0 goes to row 3.
    for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(height - 1 - y) * width + x] = colour(x, y);
  }
  std::vector<BYTE> mask(maskStride * height, 0);
  // A side of 256 is stored as 0, which the format reads as 256. For 16 by 16 the data takes 40 +
  // 1024 + 64 = 1128 bytes and starts at offset 22.
  IconDirectory directory = {0, 1, 1, static_cast<BYTE>(width & 0xFF), static_cast<BYTE>(height & 0xFF), 0, 0, 1, 32,
                             static_cast<DWORD>(sizeof header + pixels.size() * 4 + mask.size()),
                             static_cast<DWORD>(sizeof directory)};
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!out) return false;
  return std::fwrite(&directory, sizeof directory, 1, out.get()) == 1 &&
         std::fwrite(&header, sizeof header, 1, out.get()) == 1 &&
         std::fwrite(pixels.data(), pixels.size() * 4, 1, out.get()) == 1 &&
         std::fwrite(mask.data(), mask.size(), 1, out.get()) == 1;
}

// GIF by hand: Wine's GIF encoder takes no 32-bit bitmap. Up to 256 colours, each pixel one
// literal LZW code of 9 bits, and a clear code often enough that the code width never grows.
class GifBits {
 public:
  explicit GifBits(std::vector<BYTE>& out) : out_(out) {}
  // Codes are packed from the lowest bit up. After 256, a zero byte is out and one bit is pending;
  // a 5 then makes 11 in ten bits, so 0x0B goes out and two bits stay.
  void Put(unsigned code) {
    pending_ |= code << count_;
    count_ += 9;
    while (count_ >= 8) {
      Byte(static_cast<BYTE>(pending_));
      pending_ >>= 8;
      count_ -= 8;
    }
  }
  // Call once, after the last code: it pads the last byte with zero bits, writes the short block
  // that is left, and ends the data with a block of length 0.
  void Finish() {
    if (count_ > 0) Byte(static_cast<BYTE>(pending_));
    if (!block_.empty()) Flush();
    out_.push_back(0);
  }

 private:
  void Byte(BYTE b) {
    block_.push_back(b);
    // A block's length is a single byte, so 255 is the most it can hold.
    if (block_.size() == 255) Flush();
  }
  void Flush() {
    out_.push_back(static_cast<BYTE>(block_.size()));
    out_.insert(out_.end(), block_.begin(), block_.end());
    block_.clear();
  }
  std::vector<BYTE>& out_;
  std::vector<BYTE> block_;
  unsigned pending_ = 0;
  int count_ = 0;
};

bool WriteGif(const std::string& path, int width, int height, const PixelColour& colour) {
  std::vector<uint32_t> palette;
  std::vector<BYTE> indices;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Alpha is dropped, so colours that differ only in alpha share one palette entry.
      const uint32_t c = colour(x, y) & 0xFFFFFF;
      size_t i = 0;
      while (i < palette.size() && palette[i] != c) ++i;
      if (i == palette.size()) {
        // A 257th colour has no index in one byte, so the image is refused before a file is
        // opened.
        if (palette.size() == 256) return false;
        palette.push_back(c);
      }
      indices.push_back(static_cast<BYTE>(i));
    }
  }
  // The header promises a table of 256 colours, so unused entries must be filled. Indices already
  // given stay valid.
  palette.resize(256, 0);
  std::vector<BYTE> out = {'G', 'I', 'F', '8', '9', 'a', BYTE(width), BYTE(width >> 8), BYTE(height), BYTE(height >> 8),
                           0xF7, 0, 0};
  for (uint32_t c : palette) {
    out.push_back(BYTE(c >> 16));
    out.push_back(BYTE(c >> 8));
    out.push_back(BYTE(c));
  }
  // The last byte, 8, is the starting code size in bits: it fixes the clear code at 256, the end
  // code at 257 and the first codes at 9 bits.
  const BYTE image[] = {0x2C, 0, 0, 0, 0, BYTE(width), BYTE(width >> 8), BYTE(height), BYTE(height >> 8), 0, 8};
  out.insert(out.end(), image, image + sizeof image);
  const unsigned kClear = 256, kEnd = 257;
  GifBits bits(out);
  for (size_t i = 0; i < indices.size(); ++i) {
    // A reader adds one table entry for each pixel after the first that follows a clear. 128
    // pixels add 127, from 258 to 384, well short of 512, where codes would grow to 10 bits.
    if (i % 128 == 0) bits.Put(kClear);
    bits.Put(indices[i]);
  }
  bits.Put(kEnd);
  bits.Finish();
  out.push_back(0x3B);
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  return file && std::fwrite(out.data(), out.size(), 1, file.get()) == 1;
}

}  // namespace

bool WriteImage(const std::string& path, ImageFormat format, int width, int height, const PixelColour& colour) {
  switch (format) {
    case ImageFormat::Bmp: return WriteBmp(path, width, height, colour);
    case ImageFormat::Ico: return WriteIcon(path, width, height, colour);
    case ImageFormat::Gif: return WriteGif(path, width, height, colour);
    default: return WriteEncoded(path, format, width, height, colour);
  }
}
