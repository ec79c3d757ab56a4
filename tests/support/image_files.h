// Image files of every type the plug-ins accept, made at test time: BMP, ICO and GIF by hand
// (GDI+ has no icon encoder, and Wine's GIF encoder takes no 32-bit bitmap), JPEG, PNG and
// TIFF through GDI+'s own encoders. GDI+ must be started.
#ifndef QV_TESTS_IMAGE_FILES_H
#define QV_TESTS_IMAGE_FILES_H

#include "texture_folder.h"

#include <string>

enum class ImageFormat { Bmp, Ico, Gif, Jpeg, Png, Tiff };

// Writes an image of the given size and pixels (0xAARRGGBB, row 0 at the top) in the given
// format, whatever the file's name. Returns false when it cannot.
bool WriteImage(const std::string& path, ImageFormat format, int width, int height, const PixelColour& colour);

#endif
