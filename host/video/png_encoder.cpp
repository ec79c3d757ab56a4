/*
 * Builds a whole PNG file in memory from RGBA pixels. EncodePng filters the rows into one buffer,
 * Deflate packs that buffer into a zlib stream, and PutChunk frames each part with its length and
 * checksum. Inside Deflate, literals and matches pass through a BitWriter that appends to the same
 * string as the byte-wise writes, so it has to be flushed before the trailing checksum goes in.
 */
#include "png_encoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

void PutBigEndian(std::string& out, uint32_t value) {
  out.push_back(char(value >> 24));
  out.push_back(char(value >> 16));
  out.push_back(char(value >> 8));
  out.push_back(char(value));
}

// The length counts the data alone, while the CRC covers the four type bytes as well.
void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutBigEndian(out, uint32_t(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  PutBigEndian(out, Crc32(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

// Deflate with the fixed Huffman code and a one-candidate hash match finder: frames of these
// scenes are mostly background, and long runs are where nearly all the saving is.
class BitWriter {
 public:
  explicit BitWriter(std::string& out) : out_(out) {}
  // Bits above `count` must be zero, or they would be ORed into the next value. At most 7 bits
  // stay behind between calls, so 32 more fit the buffer.
  void Put(uint32_t bits, int count) {  // least significant bit first
    buffer_ |= uint64_t(bits) << filled_;
    filled_ += count;
    while (filled_ >= 8) {
      out_.push_back(char(buffer_ & 0xff));
      buffer_ >>= 8;
      filled_ -= 8;
    }
  }
  // Huffman codes go most significant bit first.
  void PutCode(uint32_t code, int length) {
    uint32_t reversed = 0;
    for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1) << (length - 1 - i);
    Put(reversed, length);
  }
  void Flush() {
    if (filled_ > 0) Put(0, 8 - filled_);
  }

 private:
  std::string& out_;
  uint64_t buffer_ = 0;
  int filled_ = 0;
};

void PutLiteral(BitWriter& bits, int value) {
  if (value < 144) bits.PutCode(0x30 + value, 8);
  else if (value < 256) bits.PutCode(0x190 + value - 144, 9);
  else if (value < 280) bits.PutCode(value - 256, 7);
  else bits.PutCode(0xc0 + value - 280, 8);
}

const int kLengthBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                             35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int kDistanceBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
                               257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Length must be 3 to 258 and distance 1 to 32768, or the searches run off the tables. Length 20
// with distance 100 gives symbol 269 (base 19) and 1 in two extra bits, then code 13 (base 97) and
// 3 in five.
void PutMatch(BitWriter& bits, int length, int distance) {
  int l = 28;
  while (kLengthBase[l] > length) --l;
  PutLiteral(bits, 257 + l);
  bits.Put(length - kLengthBase[l], kLengthExtra[l]);
  int d = 29;
  while (kDistanceBase[d] > distance) --d;
  bits.PutCode(d, 5);
  bits.Put(distance - kDistanceBase[d], kDistanceExtra[d]);
}

std::string Deflate(const std::vector<uint8_t>& data) {
  std::string out;
  out.push_back(char(0x78));  // zlib header: deflate, 32K window
  // Read as one number, the two bytes must divide by 31: 0x7801 is 30721, or 31 * 991.
  out.push_back(char(0x01));
  BitWriter bits(out);
  bits.Put(1, 1);  // one final block
  bits.Put(1, 2);  // fixed Huffman code
  const int kWindow = 32768, kHashBits = 15;
  std::vector<int> head(1 << kHashBits, -1);
  const size_t n = data.size();
  size_t i = 0;
  while (i < n) {
    int bestLength = 0, bestDistance = 0;
    if (i + 3 <= n) {
      // The product wraps at 32 bits and its top 15 index the table. Different triples may share a
      // slot, so the bytes themselves are compared below.
      const uint32_t hash = ((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]) * 2654435761u >> (32 - kHashBits);
      const int candidate = head[hash];
      head[hash] = int(i);
      if (candidate >= 0 && int(i) - candidate <= kWindow) {
        const size_t limit = std::min<size_t>(258, n - i);
        size_t length = 0;
        while (length < limit && data[candidate + length] == data[i + length]) ++length;
        if (length >= 3) {
          bestLength = int(length);
          bestDistance = int(i) - candidate;
        }
      }
    }
    if (bestLength) {
      PutMatch(bits, bestLength, bestDistance);
      i += bestLength;
    } else {
      PutLiteral(bits, data[i]);
      ++i;
    }
  }
  PutLiteral(bits, 256);
  bits.Flush();
  // Adler-32 of the uncompressed bytes; both sums stay below 65521, so each fits its 16 bits.
  uint32_t a = 1, b = 0;
  for (uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBigEndian(out, (b << 16) | a);
  return out;
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  // Built once, on first use, safely under the writer threads.
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Inverted here and again on return, so an earlier result can be passed as `crc` to continue
  // over further data.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

std::string EncodePng(const uint8_t* rgba, int width, int height) {
  // The player's window shows no alpha, so neither does the file: RGB rows, each filtered by
  // "up", so that an unchanged background becomes runs of zeros.
  const size_t stride = size_t(width) * 4;
  std::vector<uint8_t> filtered;
  filtered.reserve((size_t(width) * 3 + 1) * height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = rgba + stride * y;
    filtered.push_back(2);
    for (int x = 0; x < width; ++x) {
      // Differences wrap modulo 256: 10 below 250 is stored as 16, and 250 + 16 wraps back to 10.
      // The top row subtracts zero.
      for (int c = 0; c < 3; ++c) filtered.push_back(uint8_t(row[4 * x + c] - (y ? row[4 * x + c - stride] : 0)));
    }
  }
  std::string file("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBigEndian(header, uint32_t(width));
  PutBigEndian(header, uint32_t(height));
  // The explicit length keeps the zero bytes, where a plain literal would end after two.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, filters, no interlace
  PutChunk(file, "IHDR", header);
  PutChunk(file, "IDAT", Deflate(filtered));
  PutChunk(file, "IEND", std::string());
  return file;
}
