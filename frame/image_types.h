// The image file types the plug-ins load, in capitals with their dot. The host reads the same
// list to find the texture names inside a DLL.
#ifndef QV_FRAME_IMAGE_TYPES_H
#define QV_FRAME_IMAGE_TYPES_H

#include <string>

inline constexpr const char* kImageTypes[] = {".BMP", ".DIB", ".GIF", ".ICO", ".JPG",
                                              ".JPEG", ".PNG", ".TIF", ".TIFF"};

// Whether a file's extension (from its last dot on) is one of kImageTypes, in any letter case
// as the system's ANSI code page maps it.
bool IsImageType(const std::string& extension);

#endif
