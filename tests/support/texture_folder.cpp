/*
 * Gives a test a temporary current directory and writes 32-bit bitmaps. The constructor creates
 * the folder and enters it, and the destructor leaves it before deleting the tree. TexturePath
 * makes the folders on the way to a file, so that WriteBmp can open it.
 */
#include "texture_folder.h"

#include "scratch_folder.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

void MakeFolders(const std::string& path) {
  // Starts behind a drive prefix such as "C:\" and makes a folder at each later backslash:
  // "C:\a\b\f.bmp" gives C:\a and C:\a\b. For a folder that exists the call fails, which does no
  // harm.
  for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1)) {
    CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
  }
}

}  // namespace

TextureFolder::TextureFolder() {
  char temp[MAX_PATH] = {}, current[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  GetCurrentDirectoryA(MAX_PATH, current);
  previous_ = current;
  for (unsigned n = GetTickCount() ^ (GetCurrentProcessId() << 16);; ++n) {
    char name[MAX_PATH];
    std::snprintf(name, sizeof name, "%sqv-textures-%08x\\", temp, n);
    if (CreateDirectoryA(name, nullptr)) {
      path_ = name;
      break;
    }
    // Only a taken name is worth another number; other errors end the loop with path_ empty.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  if (!path_.empty()) SetCurrentDirectoryA(path_.c_str());
}

TextureFolder::~TextureFolder() {
  // Windows does not remove a process's current directory, so it is left first.
  SetCurrentDirectoryA(previous_.c_str());
  if (!path_.empty()) RemoveFolderTree(path_);
}

std::string TextureFolder::TexturePath(const std::string& name) const {
  const std::string full = path_ + "QVplugin\\Texture\\" + name;
  MakeFolders(full);
  return full;
}

bool WriteBmp(const std::string& path, int width, int height, const PixelColour& colour) {
  if (width <= 0 || height <= 0) return false;
  BITMAPFILEHEADER file = {};
  BITMAPV4HEADER info = {};
  info.bV4Size = sizeof info;
  info.bV4Width = width;
  info.bV4Height = -height;  // top-down
  info.bV4Planes = 1;
  info.bV4BitCount = 32;
  info.bV4V4Compression = BI_BITFIELDS;
  info.bV4RedMask = 0x00FF0000;
  info.bV4GreenMask = 0x0000FF00;
  info.bV4BlueMask = 0x000000FF;
  info.bV4AlphaMask = 0xFF000000;
  const size_t pixelBytes = static_cast<size_t>(width) * height * 4;
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = static_cast<DWORD>(file.bfOffBits + pixelBytes);
  // Rows of 32-bit pixels need no padding, so one block holds the picture: 3 by 2 pixels take 24
  // bytes.
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = colour(x, y);
  }
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!out) return false;
  return std::fwrite(&file, sizeof file, 1, out.get()) == 1 && std::fwrite(&info, sizeof info, 1, out.get()) == 1 &&
         std::fwrite(pixels.data(), pixelBytes, 1, out.get()) == 1;
}
