#include "texture_paths.h"

#include "frame.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

namespace {

bool EndsWithImageType(const std::string& text) {
  static const char* const kTypes[] = {".bmp", ".dib", ".gif", ".ico", ".jpg", ".jpeg", ".png", ".tif", ".tiff"};
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const char* type : kTypes) {
    const std::string t(type);
    if (lower.size() > t.size() && lower.compare(lower.size() - t.size(), t.size(), t) == 0) return true;
  }
  return false;
}

bool IsPathCharacter(unsigned char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

std::vector<std::string> ImagePathsInDll(const std::string& bytes) {
  std::vector<std::string> paths;
  const std::string folder(PLUGIN_FOLDER);
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (IsPathCharacter(static_cast<unsigned char>(bytes[i]))) continue;
    if (bytes[i] == '\0' && i - start >= 5) {
      std::string text = bytes.substr(start, i - start);
      // Bytes of code or data before a text can look like characters: keep the path part.
      const size_t folderAt = text.find(folder);
      if (folderAt != std::string::npos) {
        text.erase(0, folderAt);
      } else {
        const size_t junk = text.find_last_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _-.():\\/");
        if (junk != std::string::npos) text.erase(0, junk + 1);
      }
      std::replace(text.begin(), text.end(), '/', '\\');
      // A name with a folder in it: a bare "x.png" in a DLL is more likely a resource name.
      if (EndsWithImageType(text) && text.find('\\') != std::string::npos && text.find(':') == std::string::npos) {
        if (text.compare(0, folder.size(), folder) != 0) text = folder + text;
        if (std::find(paths.begin(), paths.end(), text) == paths.end()) paths.push_back(text);
      }
    }
    start = i + 1;
  }
  return paths;
}

std::vector<TexturePath> LocateTextures(const std::vector<std::string>& relativePaths, const std::string& hostFolder) {
  std::vector<TexturePath> located;
  for (const std::string& relative : relativePaths) {
    TexturePath path;
    path.relative = relative;
    path.absolute = hostFolder + relative;
    const DWORD attributes = GetFileAttributesA(path.absolute.c_str());
    path.found = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    located.push_back(path);
  }
  return located;
}
