// The texture files a plug-in will ask for, found and read before it is asked to create
// anything, so that the host names a file that is missing, that cannot be read as an image or
// that the plug-in must scale (the plug-ins themselves stay silent about all three).
#ifndef QV_HOST_TEXTURE_PATHS_H
#define QV_HOST_TEXTURE_PATHS_H

#include <cstdint>
#include <string>
#include <vector>

enum class TextureState { Missing, Unreadable, Readable };

struct TexturePath {
  std::string relative;  // as the plug-in names it, below the host folder: "QVplugin\Texture\beam.jpg"
  std::string absolute;  // where it will be looked for
  bool found = false;
  // What ReadTexture learnt; a texture not yet read keeps these.
  TextureState state = TextureState::Missing;
  std::string reason;               // why GDI+ cannot read it, by its status name
  uint32_t width = 0, height = 0;   // the image's own size
  int32_t textureWidth = 0, textureHeight = 0;  // the buffer the plug-in makes of it
  double milliseconds = 0.0;        // reading it as the plug-in does
};

// The image paths named in a DLL's bytes: zero-terminated texts that end in an image type the
// plug-ins load. A plug-in names them relative to "QVplugin\", so a text that does not start
// with that folder is taken to lie below it.
std::vector<std::string> ImagePathsInDll(const std::string& dllBytes);

// Each path resolved against hostFolder (ending in "\"), with whether the file is there.
std::vector<TexturePath> LocateTextures(const std::vector<std::string>& relativePaths, const std::string& hostFolder);

// Reads a located texture as a plug-in's create will, timing it. GDI+ must be started (the stage
// starts it for the plug-in).
void ReadTexture(TexturePath& texture);

// What the report says of a texture once read: "found, 256x256, read in 3 ms", "MISSING (...)",
// "UNREADABLE ...".
std::string DescribeTexture(const TexturePath& texture);

#endif
