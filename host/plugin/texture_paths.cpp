#include "texture_paths.h"

#include "files.h"
#include "frame.h"
#include "gdiplus_flat.h"
#include "image_types.h"
#include "steady_clock.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

// The toolchain's status codes, included as its own gdiplus.h does (which would also declare
// the flat functions that frame's gdiplus_flat.h declares for the plug-ins).
namespace Gdiplus {
typedef float REAL;
#include <gdiplus/gdiplusenums.h>
#include <gdiplus/gdiplustypes.h>
}

namespace {

bool EndsWithImageType(const std::string& text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  for (const char* type : kImageTypes) {
    const std::string t(type);
    if (upper.size() > t.size() && upper.compare(upper.size() - t.size(), t.size(), t) == 0) return true;
  }
  return false;
}

bool IsPathCharacter(unsigned char c) { return c >= 0x20 && c < 0x7f; }

const char* GdiplusStatusName(GdipStatus status) {
  switch (status) {
    case Gdiplus::Ok: return "Ok";
    case Gdiplus::GenericError: return "GenericError";
    case Gdiplus::InvalidParameter: return "InvalidParameter";
    case Gdiplus::OutOfMemory: return "OutOfMemory";
    case Gdiplus::ObjectBusy: return "ObjectBusy";
    case Gdiplus::InsufficientBuffer: return "InsufficientBuffer";
    case Gdiplus::NotImplemented: return "NotImplemented";
    case Gdiplus::Win32Error: return "Win32Error";
    case Gdiplus::WrongState: return "WrongState";
    case Gdiplus::Aborted: return "Aborted";
    case Gdiplus::FileNotFound: return "FileNotFound";
    case Gdiplus::ValueOverflow: return "ValueOverflow";
    case Gdiplus::AccessDenied: return "AccessDenied";
    case Gdiplus::UnknownImageFormat: return "UnknownImageFormat";
    case Gdiplus::GdiplusNotInitialized: return "GdiplusNotInitialized";
    default: return "an unknown status";
  }
}

bool IsPowerOfTwo(uint32_t side) { return side != 0 && (side & (side - 1)) == 0; }

struct ImageDisposer {
  void operator()(GdipImage* image) const { GdipDisposeImage(image); }
};

// Status of GDI+'s decoding of the file, and the image's size when it could decode it.
GdipStatus DecodeImage(const std::string& path, uint32_t& width, uint32_t& height) {
  const std::wstring widePath = Utf16(path);
  GdipImage* raw = nullptr;
  const GdipStatus status = GdipLoadImageFromFile(widePath.c_str(), &raw);
  std::unique_ptr<GdipImage, ImageDisposer> image(raw);
  if (status != GDIP_OK || !image) return status != GDIP_OK ? status : GdipStatus(Gdiplus::GenericError);
  UINT w = 0, h = 0;
  GdipGetImageWidth(image.get(), &w);
  GdipGetImageHeight(image.get(), &h);
  width = w;
  height = h;
  return GDIP_OK;
}

std::string Size(uint32_t width, uint32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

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
    const DWORD attributes = PathAttributes(path.absolute);
    path.found = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    located.push_back(path);
  }
  return located;
}

void ReadTexture(TexturePath& texture) {
  texture.state = TextureState::Missing;
  if (!texture.found) return;
  const double start = SteadySeconds();
  // The plug-in's own loader, on the path as the plug-in names it: what it costs is what the
  // create will cost.
  std::vector<uint8_t> pixels;
  const bool loaded =
      LoadImagePixels(texture.relative.c_str(), texture.textureWidth, texture.textureHeight, pixels, 0) == FRAME_TRUE;
  texture.milliseconds = 1000.0 * (SteadySeconds() - start);
  const GdipStatus status = DecodeImage(texture.absolute, texture.width, texture.height);
  if (loaded) {
    texture.state = TextureState::Readable;
  } else {
    texture.state = TextureState::Unreadable;
    texture.reason = status != GDIP_OK ? std::string("GDI+ says ") + GdiplusStatusName(status)
                                       : "GDI+ reads a " + Size(texture.width, texture.height) +
                                             " image, too small for a texture";
  }
}

std::string DescribeTexture(const TexturePath& texture) {
  char took[32];
  std::snprintf(took, sizeof took, "%.0f ms", texture.milliseconds);
  switch (texture.state) {
    case TextureState::Missing:
      return "MISSING (" + texture.absolute + ")";
    case TextureState::Unreadable:
      return "UNREADABLE as an image (" + texture.reason + ", after " + took + "): the plug-in draws without it";
    case TextureState::Readable:
      break;
  }
  std::string text = "found, " + Size(texture.width, texture.height) + ", read in " + took;
  const bool large = texture.width > 4096 || texture.height > 4096;
  const bool odd = !IsPowerOfTwo(texture.width) || !IsPowerOfTwo(texture.height);
  if (large || odd) {
    text += std::string("; ") + (large ? "larger than 4096" : "") + (large && odd ? " and " : "") +
            (odd ? "not powers of two" : "") + ": the plug-in scales it to " +
            Size(uint32_t(texture.textureWidth), uint32_t(texture.textureHeight));
  }
  return text;
}
