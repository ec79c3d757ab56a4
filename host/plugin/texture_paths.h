// The texture files a plug-in will ask for, found before it is asked to create anything, so
// that a missing file is named by the host (the plug-ins themselves stay silent about it).
#ifndef QV_HOST_TEXTURE_PATHS_H
#define QV_HOST_TEXTURE_PATHS_H

#include <string>
#include <vector>

struct TexturePath {
  std::string relative;  // as the plug-in names it, below the host folder: "QVplugin\Texture\beam.jpg"
  std::string absolute;  // where it will be looked for
  bool found = false;
};

// The image paths named in a DLL's bytes: zero-terminated texts that end in an image type the
// plug-ins load. A plug-in names them relative to "QVplugin\", so a text that does not start
// with that folder is taken to lie below it.
std::vector<std::string> ImagePathsInDll(const std::string& dllBytes);

// Each path resolved against hostFolder (ending in "\"), with whether the file is there.
std::vector<TexturePath> LocateTextures(const std::vector<std::string>& relativePaths, const std::string& hostFolder);

#endif
