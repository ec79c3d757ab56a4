#include "yuv420p.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QV_YUV420P_SSE2 1
#else
#define QV_YUV420P_SSE2 0
#endif

namespace {

// BT.601 in limited range: Y from 16 to 235, U and V from 16 to 240 around 128.
constexpr double kRed = 0.299, kBlue = 0.114, kGreen = 1.0 - kRed - kBlue;
constexpr double kLumaScale = 219.0 / 255.0, kChromaScale = 224.0 / 255.0;

constexpr int Fixed15(double value) { return int(value * 32768.0 + (value < 0 ? -0.5 : 0.5)); }

constexpr int kYr = Fixed15(kRed * kLumaScale), kYg = Fixed15(kGreen * kLumaScale), kYb = Fixed15(kBlue * kLumaScale);
constexpr int kUr = Fixed15(-kRed / (2 * (1 - kBlue)) * kChromaScale);
constexpr int kUg = Fixed15(-kGreen / (2 * (1 - kBlue)) * kChromaScale);
constexpr int kUb = Fixed15(0.5 * kChromaScale);
constexpr int kVr = Fixed15(0.5 * kChromaScale);
constexpr int kVg = Fixed15(-kGreen / (2 * (1 - kRed)) * kChromaScale);
constexpr int kVb = Fixed15(-kBlue / (2 * (1 - kRed)) * kChromaScale);

constexpr uint8_t kBlackLuma = 16;
// Luma and chroma are first rounded to 1/64 of a level, as ffmpeg's conversion does before
// it filters; the chroma of two pixels' summed channels counts each channel twice.
inline uint8_t LumaValue(int red, int green, int blue) {
  const int sixtyFourths = (kYr * red + kYg * green + kYb * blue + (16 << 15) + (1 << 8)) >> 9;
  return uint8_t((sixtyFourths + 32) >> 6);
}
// In 1/128 of a level, for the row filter; the offset keeps the sum positive for the shift.
inline int16_t PairChromaValue(int red, int green, int blue, int cr, int cg, int cb) {
  return int16_t(((cr * red + cg * green + cb * blue + (128 << 16) + (1 << 9)) >> 10) * 2);
}
constexpr int16_t kGreyChroma = 128 * 128;
constexpr int kWeightOne = 4096;

// ffmpeg's default bicubic (B = 0, C = 0.6), up to a constant factor.
double Bicubic(double x) {
  const double c = 0.6;
  if (x < 1.0) return (12.0 - 6.0 * c) * x * x * x + (-18.0 + 6.0 * c) * x * x + 6.0;
  if (x < 2.0) return -6.0 * c * x * x * x + 30.0 * c * x * x - 48.0 * c * x + 24.0 * c;
  return 0.0;
}

#if QV_YUV420P_SSE2
// The same integer arithmetic as the plain code, several pixels at once: pmaddwd multiplies
// 16-bit channels by 16-bit weights and adds neighbours, so each pixel's red and green come
// out summed in one lane and its blue (alpha weighed 0) in the next.
inline __m128i Load(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }

// Lanes 0+1 and 2+3 of a, then of b: four pixels' whole sums.
inline __m128i AddLanePairs(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Four RGBA pixels (16 bytes) weighed by [r g b 0] twice over: four sums.
inline __m128i WeighPixels(__m128i pixels, __m128i weights) {
  const __m128i zero = _mm_setzero_si128();
  return AddLanePairs(_mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), weights),
                      _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), weights));
}

// Luma of a row's pixels, eight at a time; the columns done.
int LumaColumns(const uint8_t* in, uint8_t* out, int width) {
  const __m128i weights = _mm_setr_epi16(kYr, kYg, kYb, 0, kYr, kYg, kYb, 0);
  const __m128i offset = _mm_set1_epi32((16 << 15) + (1 << 8)), half = _mm_set1_epi32(32);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    __m128i sums[2] = {WeighPixels(Load(in + 4 * x), weights), WeighPixels(Load(in + 4 * x + 16), weights)};
    for (__m128i& sum : sums)
      sum = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(sum, offset), 9), half), 6);
    const __m128i words = _mm_packs_epi32(sums[0], sums[1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
  }
  return x;
}

// Four pixels' channels as words, each pair of pixels summed: two pairs' [r g b a].
inline __m128i PairSums(__m128i pixels) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i first = _mm_unpacklo_epi8(pixels, zero), second = _mm_unpackhi_epi8(pixels, zero);
  return _mm_add_epi16(_mm_unpacklo_epi64(first, second), _mm_unpackhi_epi64(first, second));
}

inline void StoreChroma(__m128i sums, int16_t* out) {
  const __m128i offset = _mm_set1_epi32((128 << 16) + (1 << 9));
  const __m128i values = _mm_slli_epi32(_mm_srai_epi32(_mm_add_epi32(sums, offset), 10), 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(values, values));
}

// Chroma of a row's pairs of columns, four pairs at a time; the pairs done.
int PairChromaColumns(const uint8_t* in, int16_t* u, int16_t* v, int pairs) {
  const __m128i uWeights = _mm_setr_epi16(kUr, kUg, kUb, 0, kUr, kUg, kUb, 0);
  const __m128i vWeights = _mm_setr_epi16(kVr, kVg, kVb, 0, kVr, kVg, kVb, 0);
  int x = 0;
  for (; x + 4 <= pairs; x += 4) {
    const __m128i a = PairSums(Load(in + 8 * x)), b = PairSums(Load(in + 8 * x + 16));
    StoreChroma(AddLanePairs(_mm_madd_epi16(a, uWeights), _mm_madd_epi16(b, uWeights)), u + x);
    StoreChroma(AddLanePairs(_mm_madd_epi16(a, vWeights), _mm_madd_epi16(b, vWeights)), v + x);
  }
  return x;
}

// A chroma row's levels, eight columns at a time, its source rows taken two by two; the
// columns done.
int FilteredChromaColumns(const int16_t* first, size_t stride, const int16_t* weights, int count, uint8_t* out,
                          int width) {
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(1 << 18);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    __m128i low = half, high = half;
    for (int t = 0; t < count; t += 2) {
      const bool pair = t + 1 < count;
      const uint32_t second = pair ? uint32_t(uint16_t(weights[t + 1])) << 16 : 0;
      const __m128i w = _mm_set1_epi32(int32_t(uint32_t(uint16_t(weights[t])) | second));
      const __m128i a = Load(first + size_t(t) * stride + x);
      const __m128i b = pair ? Load(first + size_t(t + 1) * stride + x) : zero;
      low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
      high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
    }
    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(low, 19), _mm_srai_epi32(high, 19));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
  }
  return x;
}
#else
int LumaColumns(const uint8_t*, uint8_t*, int) { return 0; }
int PairChromaColumns(const uint8_t*, int16_t*, int16_t*, int) { return 0; }
int FilteredChromaColumns(const int16_t*, size_t, const int16_t*, int, uint8_t*, int) { return 0; }
#endif

}  // namespace

size_t Yuv420pFrameBytes(int width, int height) {
  const size_t w = size_t(width + (width & 1)), h = size_t(height + (height & 1));
  return w * h + 2 * (w / 2) * (h / 2);
}

// Each chroma row sits between source rows 2j and 2j + 1; the 2:1 bicubic reaches four rows
// either side. In a short picture its window is cut to the height less two, and its first row
// rounded toward zero, as ffmpeg cuts and rounds it. Rows past an edge count as the edge row. The weights are rounded to 1/4096 with the error carried
// on, so that they add up to one.
Yuv420pConverter::Yuv420pConverter(int width, int height, Yuv420pCode code)
    : vector_(QV_YUV420P_SSE2 && code == Yuv420pCode::kFastest),
      width_(width),
      height_(height),
      paddedWidth_(width + (width & 1)),
      paddedHeight_(height + (height & 1)),
      chromaWidth_(paddedWidth_ / 2),
      chromaRows_(size_t(paddedHeight_ / 2)),
      fullU_(size_t(chromaWidth_) * paddedHeight_),
      fullV_(fullU_.size()),
      sums_(size_t(chromaWidth_)) {
  const int rows = paddedHeight_;
  const int taps = std::max(1, std::min(9, rows - 2));
  const int64_t unit = 1 << 16;  // half a source row
  for (int j = 0; j < int(chromaRows_.size()); ++j) {
    const int64_t centre = 4 * j * unit + unit;  // 2j + 0.5 rows, in 1/2^17 of a row
    const int first = int((centre - (taps - 2) * unit) / (2 * unit));
    double weights[9] = {};
    const int low = std::max(first, 0), high = std::min(first + taps - 1, rows - 1);
    double total = 0.0;
    for (int t = 0; t < taps; ++t) {
      const double distance = std::fabs(double((first + t) * 2 * unit - centre)) / (4.0 * unit);
      const double w = Bicubic(distance);
      weights[std::min(std::max(first + t, low), high) - low] += w;
      total += w;
    }
    ChromaRow& row = chromaRows_[size_t(j)];
    row.first = low;
    row.count = high - low + 1;
    double carried = 0.0;
    for (int t = 0; t < row.count; ++t) {
      const double exact = weights[t] * kWeightOne / total + carried;
      row.weights[t] = int16_t(std::lround(exact));
      carried = exact - row.weights[t];
    }
  }
}

void Yuv420pConverter::ConvertBottomUp(const uint8_t* rgba, uint8_t* yuv) {
  uint8_t* u = yuv + size_t(paddedWidth_) * paddedHeight_;
  uint8_t* v = u + size_t(chromaWidth_) * (paddedHeight_ / 2);
  ConvertLuma(rgba, yuv);
  PairChroma(rgba);
  FilterChromaRows(fullU_, u);
  FilterChromaRows(fullV_, v);
}

void Yuv420pConverter::ConvertLuma(const uint8_t* rgba, uint8_t* luma) const {
  // In locals: a store through a byte pointer could change a member, and the loop would not
  // be vectorised.
  const int width = width_, height = height_, paddedWidth = paddedWidth_;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = rgba + size_t(height - 1 - y) * width * 4;
    uint8_t* out = luma + size_t(y) * paddedWidth;
    for (int x = vector_ ? LumaColumns(in, out, width) : 0; x < width; ++x)
      out[x] = LumaValue(in[4 * x], in[4 * x + 1], in[4 * x + 2]);
    if (paddedWidth != width) out[width] = kBlackLuma;
  }
  if (paddedHeight_ != height)
    std::fill(luma + size_t(height) * paddedWidth, luma + size_t(paddedHeight_) * paddedWidth, kBlackLuma);
}

void Yuv420pConverter::PairChroma(const uint8_t* rgba) {
  const int pairs = width_ / 2;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* in = rgba + size_t(height_ - 1 - y) * width_ * 4;
    int16_t* u = &fullU_[size_t(y) * chromaWidth_];
    int16_t* v = &fullV_[size_t(y) * chromaWidth_];
    for (int x = vector_ ? PairChromaColumns(in, u, v, pairs) : 0; x < pairs; ++x) {
      const uint8_t* p = in + 8 * x;
      const int r = p[0] + p[4], g = p[1] + p[5], b = p[2] + p[6];
      u[x] = PairChromaValue(r, g, b, kUr, kUg, kUb);
      v[x] = PairChromaValue(r, g, b, kVr, kVg, kVb);
    }
    if (pairs != chromaWidth_) {  // the last pixel beside the black padding
      const uint8_t* p = in + 8 * pairs;
      u[pairs] = PairChromaValue(p[0], p[1], p[2], kUr, kUg, kUb);
      v[pairs] = PairChromaValue(p[0], p[1], p[2], kVr, kVg, kVb);
    }
  }
  if (paddedHeight_ != height_) {
    std::fill(fullU_.end() - chromaWidth_, fullU_.end(), kGreyChroma);
    std::fill(fullV_.end() - chromaWidth_, fullV_.end(), kGreyChroma);
  }
}

void Yuv420pConverter::FilterChromaRows(const std::vector<int16_t>& full, uint8_t* plane) {
  const int width = chromaWidth_;
  int32_t* sums = sums_.data();
  for (size_t j = 0; j < chromaRows_.size(); ++j) {
    const ChromaRow& row = chromaRows_[j];
    uint8_t* out = plane + j * width;
    const int done = vector_ ? FilteredChromaColumns(&full[size_t(row.first) * width], size_t(width), row.weights,
                                                     row.count, out, width)
                             : 0;
    std::fill(sums + done, sums + width, 1 << 18);  // a half for the rounding shift
    for (int t = 0; t < row.count; ++t) {
      const int32_t w = row.weights[t];
      const int16_t* in = &full[size_t(row.first + t) * width];
      for (int x = done; x < width; ++x) sums[x] += w * in[x];
    }
    for (int x = done; x < width; ++x) out[x] = uint8_t(std::min(std::max(sums[x] >> 19, 0), 255));
  }
}
