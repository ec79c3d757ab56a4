// Frames as yuv420p for an encoder, so that the pipe carries 1.5 bytes a pixel instead of 4:
// BT.601 limited range, and the chroma that ffmpeg's default conversion of rgba gives (each
// pair of columns averaged, the rows through its bicubic 2:1 filter, centred between them),
// every level within one of ffmpeg's own (which rounds less exactly than this). An odd width or
// height is padded to even with black on the right and bottom, as ffmpeg's pad filter does.
// Standard C++ with SSE2 intrinsics where the compiler targets SSE2, beside the plain code that
// defines every byte; its test builds the same file natively and holds the two to each other.
#ifndef QV_HOST_VIDEO_YUV420P_H
#define QV_HOST_VIDEO_YUV420P_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes of one yuv420p frame of this size, odd sides padded to even.
size_t Yuv420pFrameBytes(int width, int height);

// kPlain: the plain code alone, what the vector code must give byte for byte.
enum class Yuv420pCode { kFastest, kPlain };

class Yuv420pConverter {
 public:
  Yuv420pConverter(int width, int height, Yuv420pCode code = Yuv420pCode::kFastest);

  // rgba: width x height pixels, 4 bytes each, the bottom row first (as GL reads them back);
  // yuv: Yuv420pFrameBytes(width, height) bytes, the Y plane, then U, then V, top row first.
  void ConvertBottomUp(const uint8_t* rgba, uint8_t* yuv);

 private:
  // The source rows (of the padded picture) each chroma row is made of, and their weights
  // in 1/4096.
  struct ChromaRow {
    int first = 0;
    int count = 0;
    int16_t weights[9] = {};
  };
  void ConvertLuma(const uint8_t* rgba, uint8_t* luma) const;
  void PairChroma(const uint8_t* rgba);
  void FilterChromaRows(const std::vector<int16_t>& full, uint8_t* plane);

  bool vector_;
  int width_, height_;
  int paddedWidth_, paddedHeight_;
  int chromaWidth_;
  std::vector<ChromaRow> chromaRows_;
  std::vector<int16_t> fullU_, fullV_;  // chroma of each row, pairs of columns, in 1/128 of a level
  std::vector<int32_t> sums_;
};

#endif
