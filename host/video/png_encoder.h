// PNG files from RGBA pixels, with our own small deflate: enough for frames and test output,
// with no library beside the system's.
#ifndef QV_HOST_PNG_ENCODER_H
#define QV_HOST_PNG_ENCODER_H

#include <cstdint>
#include <string>

// rgba: top row first; the alpha bytes are left out. Returns the whole file.
std::string EncodePng(const uint8_t* rgba, int width, int height);

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

#endif
