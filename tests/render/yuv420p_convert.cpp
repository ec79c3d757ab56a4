// The yuv420p conversion alone, as a native program for its test against ffmpeg: RGBA frames of
// WIDTH x HEIGHT, the bottom row first as GL gives them, on standard input; yuv420p frames on
// standard output. With "plain", by the plain code alone.
#include "yuv420p.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const bool plain = argc == 4 && std::string(argv[3]) == "plain";
  if (argc != 3 && !plain) {
    fprintf(stderr, "usage: yuv420p_convert WIDTH HEIGHT [plain] < bottom-up-rgba > yuv420p\n");
    return 2;
  }
  const int width = atoi(argv[1]), height = atoi(argv[2]);
  if (width < 1 || height < 1) {
    fprintf(stderr, "yuv420p_convert: a size of at least 1x1\n");
    return 2;
  }
  std::vector<uint8_t> rgba(size_t(width) * height * 4), yuv(Yuv420pFrameBytes(width, height));
  Yuv420pConverter converter(width, height, plain ? Yuv420pCode::kPlain : Yuv420pCode::kFastest);
  while (fread(rgba.data(), 1, rgba.size(), stdin) == rgba.size()) {
    converter.ConvertBottomUp(rgba.data(), yuv.data());
    if (fwrite(yuv.data(), 1, yuv.size(), stdout) != yuv.size()) return 1;
  }
  return ferror(stdin) ? 1 : 0;
}
