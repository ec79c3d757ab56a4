// How much of LoadImagePixels is the platform's own work. In one run it times the whole load of
// a JPEG, then the platform's share of the same work (GDI+ decoding the file and the one draw
// into a canvas of the same size), and prints the ratio; once for an image of the canvas's own
// size (4096 x 4096, no scaling) and once for one that must be scaled. It also times the byte
// swap against a plain copy of the same 64 MiB, the speed of memory.
#include "frame.h"
#include "gdiplus_flat.h"
#include "gdiplus_session.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct GdipBitmap;
extern "C" {
GdipStatus WINAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, INT format, BYTE* scan0,
                                            GdipImage** bitmap);
GdipStatus WINAPI GdipSaveImageToFile(GdipImage* image, const WCHAR* fileName, const CLSID* encoder,
                                      const void* parameters);
}

const int kRuns = 3;

double Now() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return double(count.QuadPart) / double(frequency.QuadPart);
}

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], int(wide.size()));
  wide.resize(n > 0 ? n - 1 : 0);
  return wide;
}

// Something like a photograph to decode: smooth gradients with a little noise in them.
bool WriteJpeg(const std::string& path, int width, int height) {
  std::vector<uint32_t> pixels(size_t(width) * height);
  uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      const uint32_t n = (noise >> 16) & 15;
      const uint32_t r = (x * 255 / width + n) & 255, g = (y * 255 / height + n) & 255, b = ((x + y) / 32 * 37) & 255;
      pixels[size_t(y) * width + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
  GdipImage* bitmap = nullptr;
  if (GdipCreateBitmapFromScan0(width, height, width * 4, 0x0026200A, reinterpret_cast<BYTE*>(pixels.data()),
                                &bitmap) != GDIP_OK) {
    return false;
  }
  const CLSID jpeg = {0x557CF401, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
  const bool saved = GdipSaveImageToFile(bitmap, Wide(path).c_str(), &jpeg, nullptr) == GDIP_OK;
  GdipDisposeImage(bitmap);
  return saved;
}

// The platform's share of one load: decode the file, and draw it once into a 32-bit canvas of
// the given size, as the loader does. Only those two calls are timed.
double PlatformSeconds(const std::string& path, int width, int height, int drawX, int drawY, int drawWidth,
                       int drawHeight) {
  const std::wstring wide = Wide(path);
  HDC info = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
  HDC dc = CreateCompatibleDC(info);
  BITMAPINFO header = {};
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header.bmiHeader.biWidth = width;
  header.bmiHeader.biHeight = height;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  HBITMAP canvas = CreateDIBSection(dc, &header, DIB_RGB_COLORS, nullptr, nullptr, 0);
  HGDIOBJ previous = SelectObject(dc, canvas);
  GdipGraphics* graphics = nullptr;
  GdipCreateFromHDC(dc, &graphics);
  GdipSetInterpolationMode(graphics, GDIP_INTERPOLATION_HIGH_QUALITY);
  const double start = Now();
  GdipImage* image = nullptr;
  GdipLoadImageFromFile(wide.c_str(), &image);
  UINT w = 0, h = 0;
  GdipGetImageWidth(image, &w);
  GdipGetImageHeight(image, &h);
  GdipDrawImageRectRectI(graphics, image, drawX, drawY, drawWidth, drawHeight, 0, 0, INT(w), INT(h), GDIP_UNIT_PIXEL,
                         nullptr, nullptr, nullptr);
  const double seconds = Now() - start;
  GdipDisposeImage(image);
  GdipDeleteGraphics(graphics);
  SelectObject(dc, previous);
  DeleteObject(canvas);
  DeleteDC(dc);
  DeleteDC(info);
  return seconds;
}

struct Case {
  const char* name;
  int imageWidth, imageHeight;
  int width, height, drawX, drawY, drawWidth, drawHeight;  // what the loader picks in mode 0
};

bool RunCase(const std::string& folder, const Case& c) {
  const std::string file = std::string("bench-") + c.name + ".jpg";
  const std::string full = folder + PLUGIN_FOLDER "Texture\\" + file;
  if (!WriteJpeg(full, c.imageWidth, c.imageHeight)) {
    std::printf("%s: cannot write %s\n", c.name, full.c_str());
    return false;
  }
  const std::string relative = std::string(PLUGIN_FOLDER) + "Texture\\" + file;
  double whole = 1e30, platform = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    const double start = Now();
    const int32_t result = LoadImagePixels(relative.c_str(), width, height, pixels, 0);
    whole = std::min(whole, Now() - start);
    if (result != -1 || width != c.width || height != c.height) {
      std::printf("%s: LoadImagePixels gave %d, %d x %d\n", c.name, int(result), int(width), int(height));
      return false;
    }
    platform = std::min(platform, PlatformSeconds(full, c.width, c.height, c.drawX, c.drawY, c.drawWidth, c.drawHeight));
  }
  DeleteFileA(full.c_str());
  std::printf("%-8s %4d x %-4d -> %4d x %-4d  LoadImagePixels %8.1f ms  decode+draw %8.1f ms  "
              "ratio %.3f  our own passes %6.1f ms (%.1f%% of the load)\n",
              c.name, c.imageWidth, c.imageHeight, c.width, c.height, whole * 1e3, platform * 1e3, whole / platform,
              (whole - platform) * 1e3, 100.0 * (whole - platform) / whole);
  return true;
}

void TimeByteSwap() {
  const size_t pixels = size_t(4096) * 4096;
  std::vector<uint8_t> source(pixels * 4, 0x5A), target(pixels * 4, 0);
  double swap = 1e30, copy = 1e30;
  for (int run = 0; run < 5; ++run) {
    double start = Now();
    SwapRedAndBlue(target.data(), pixels);
    swap = std::min(swap, Now() - start);
    start = Now();
    std::memcpy(target.data(), source.data(), source.size());
    copy = std::min(copy, Now() - start);
  }
  const double mib = double(pixels * 4) / (1024.0 * 1024.0);
  std::printf("byte swap of 64 MiB in place %6.1f ms (%.0f MiB/s)  memcpy of 64 MiB %6.1f ms (%.0f MiB/s)  "
              "ratio %.2f\n",
              swap * 1e3, mib / swap, copy * 1e3, mib / copy, swap / copy);
}

}  // namespace

int main() {
  GdiplusSession gdiplus;
  if (!gdiplus.started()) {
    std::printf("GDI+ did not start\n");
    return 1;
  }
  // The images lie where the loader looks: below QVplugin\ in this program's own folder.
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string folder(self);
  folder.erase(folder.find_last_of('\\') + 1);
  CreateDirectoryA((folder + PLUGIN_FOLDER).c_str(), nullptr);
  CreateDirectoryA((folder + PLUGIN_FOLDER "Texture").c_str(), nullptr);

  const Case kCases[] = {
      {"same", 4096, 4096, 4096, 4096, 0, 0, 4096, 4096},
      {"scaled", 3000, 2000, 2048, 1024, 256, 0, 1536, 1024},
  };
  bool ok = true;
  for (const Case& c : kCases) ok = RunCase(folder, c) && ok;
  TimeByteSwap();
  return ok ? 0 : 1;
}
