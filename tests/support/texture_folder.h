// A plug-in folder of a test's own. Test programs that load the plug-ins are named wdtst.exe,
// so the plug-ins take the current directory as the host folder: each test lays out the
// QVplugin\Texture files it wants in a fresh temporary folder and makes that current.
#ifndef QV_TESTS_TEXTURE_FOLDER_H
#define QV_TESTS_TEXTURE_FOLDER_H

#include <cstdint>
#include <functional>
#include <string>

class TextureFolder {
 public:
  TextureFolder();   // a new empty folder, made the current directory
  ~TextureFolder();  // the old current directory back, the folder and its files removed
  TextureFolder(const TextureFolder&) = delete;
  TextureFolder& operator=(const TextureFolder&) = delete;

  // The folder, ending in "\".
  const std::string& path() const { return path_; }
  // The full path of a file below QVplugin\Texture\, its folders made.
  std::string TexturePath(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_;
};

// Colour of the pixel at column x, row y (row 0 at the top), as 0xAARRGGBB.
using PixelColour = std::function<uint32_t(int x, int y)>;

// Writes a 32-bit top-down BMP (alpha kept) of the given size. Returns false when it cannot.
bool WriteBmp(const std::string& path, int width, int height, const PixelColour& colour);

#endif
