// What converting a 1280x720 frame to yuv420p costs on the readback's pass (the vector code and
// the plain code alone), against the row flip that an RGBA frame gets on the same pass, and the
// bytes each puts into the pipe: one run.
#include "frame_output.h"
#include "yuv420p.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

double SecondsFor(int repeats, const std::function<void()>& work) {
  LARGE_INTEGER start, end, frequency;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (int i = 0; i < repeats; ++i) work();
  QueryPerformanceCounter(&end);
  return double(end.QuadPart - start.QuadPart) / frequency.QuadPart;
}

}  // namespace

int main(int argc, char** argv) {
  const int width = 1280, height = 720;
  const int repeats = argc > 1 ? atoi(argv[1]) : 300;
  const size_t rgbaBytes = FrameBytes(FramePixels::kRgba, width, height);
  const size_t yuvBytes = FrameBytes(FramePixels::kYuv420p, width, height);
  std::vector<uint8_t> bottomUp(rgbaBytes), flipped(rgbaBytes), yuv(yuvBytes);
  // Content does not change the cost; a varied picture keeps the compiler from guessing it.
  for (size_t i = 0; i < rgbaBytes; ++i) bottomUp[i] = uint8_t((i * 2654435761u) >> 13);
  const size_t stride = size_t(width) * 4;
  const double flip = SecondsFor(repeats, [&] {
    for (int y = 0; y < height; ++y) memcpy(&flipped[stride * y], &bottomUp[stride * (height - 1 - y)], stride);
  });
  printf("1280x720, %d frames, one thread, one run\n", repeats);
  printf("  row flip (RGBA)           %7.3f ms a frame\n", 1000.0 * flip / repeats);
  for (const auto& [code, name] : {std::pair(Yuv420pCode::kFastest, "yuv420p conversion"),
                                   std::pair(Yuv420pCode::kPlain, "  by the plain code alone")}) {
    Yuv420pConverter converter(width, height, code);
    const double convert = SecondsFor(repeats, [&] { converter.ConvertBottomUp(bottomUp.data(), yuv.data()); });
    printf("  %-25s %7.3f ms a frame   %.2fx the flip\n", name, 1000.0 * convert / repeats, convert / flip);
  }
  printf("  bytes a frame: RGBA %zu, yuv420p %zu (%.3f of RGBA)\n", rgbaBytes, yuvBytes,
         double(yuvBytes) / double(rgbaBytes));
  return 0;
}
