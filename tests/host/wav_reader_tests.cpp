/*
 * Tests ReadWav on files built byte by byte. Helpers turn sample values into little-endian bytes,
 * the builders of wav_bytes.h wrap them in chunks, and a TempFile holds the result while ReadWav
 * reads it into a Sound. Most of the tests walk a table whose rows pair a file with the samples,
 * or the piece of error text, it must give. Where the reader must leave its outputs alone, they
 * are filled beforehand with values that no read could produce.
 */
#include "sound_file.h"
#include "wav_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The cast to unsigned wraps modulo 2^32, so the low two bytes are the two's complement form:
// -16384 becomes 0xFFFFC000 and is written as 00 C0. Int24s and Int32s rely on the same wrap.
Bytes Int16s(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) AppendLittle(bytes, uint32_t(v), 2);
  return bytes;
}
Bytes Int24s(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) AppendLittle(bytes, uint32_t(v), 3);
  return bytes;
}
// Takes 64-bit values so that a row can write the lowest sample either as -2147483648 or as
// 0x80000000; the latter does not fit an int and would not compile in a list of them. Both give
// the same four bytes.
Bytes Int32s(std::initializer_list<int64_t> values) {
  Bytes bytes;
  for (int64_t v : values) AppendLittle(bytes, uint32_t(v), 4);
  return bytes;
}
Bytes Doubles(std::initializer_list<double> values) {
  Bytes bytes;
  for (double v : values) {
    uint64_t bits;
    // memcpy takes the bit pattern without breaking the aliasing rules. The low half goes out
    // first, which keeps the eight bytes little-endian.
    std::memcpy(&bits, &v, sizeof bits);
    AppendLittle(bytes, uint32_t(bits), 4);
    AppendLittle(bytes, uint32_t(bits >> 32), 4);
  }
  return bytes;
}
Bytes Floats(std::initializer_list<float> values) {
  Bytes bytes;
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    AppendLittle(bytes, bits, 4);
  }
  return bytes;
}

// Leaves the claimed sizes at their default, so the headers are true to the contents; tests that
// need a false size call Riff themselves.
Bytes SimpleWav(const Bytes& format, const Bytes& data) {
  return Riff({{"fmt ", format}, {"data", data}});
}

// A sound that a failed read must leave as it was.
Sound SentinelSound() {
  Sound sound;
  // As an int this is negative, and samples are clamped to -1..1, so neither this rate nor the
  // 255s below can come from a file. Three samples a side also make a cleared or resized vector
  // show.
  sound.sampleRate = int(0xdeadbeefu);
  sound.left.assign(3, 255.0f);
  sound.right.assign(3, 255.0f);
  return sound;
}

bool IsSentinel(const Sound& sound) {
  return sound.sampleRate == int(0xdeadbeefu) && sound.left == std::vector<float>(3, 255.0f) &&
         sound.right == std::vector<float>(3, 255.0f);
}

// For failure messages only. to_string gives six decimals, so a sample such as 1 / 8388608 prints
// as 0.000000 although the comparison itself is exact.
std::string Describe(const std::vector<float>& values) {
  std::string text;
  for (float v : values) text += std::to_string(v) + " ";
  return text;
}

TEST(ReadWav, ReadsEachAcceptedFormat) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Bytes pcm16Stereo = Int16s({-32768, 32767, 0, -16384});
  Bytes riffSizeWrong = SimpleWav(FormatBody(1, 1, 7919, 16), Int16s({8192}));
  // Bytes 4 to 7 hold the RIFF size. At 0xFFFFFFFF it points far past the end, and the reader must
  // still find the chunks and the one sample, 8192 / 32768 = 0.25.
  riffSizeWrong[4] = riffSizeWrong[5] = riffSizeWrong[6] = riffSizeWrong[7] = 0xFF;
  // Integer samples are divided by half the range of their container: 16384 / 32768 = 0.5 in 16
  // bits, 0x400000 / 2^23 = 0.5 in 24, even if only 20 bits are valid. 8-bit samples are unsigned
  // around 128, so 0x40 is (64 - 128) / 128 = -0.5. A mono file fills both sides alike.
  const struct {
    const char* what;
    Bytes file;
    int rate;
    // Stereo samples alternate left and right, and only whole frames count: of 16384, -16384, 99
    // the last has no partner and is dropped. In the streamed case the data size is 0xFFFFFFFF, so
    // the 8 bytes present are taken, which gives two frames.
    std::vector<float> left;
    std::vector<float> right;
  } cases[] = {
      {"8-bit PCM mono (unsigned)", SimpleWav(FormatBody(1, 1, 8000, 8), {0x00, 0x80, 0xFF, 0x40}),
       8000, {-1.0f, 0.0f, 127 / 128.0f, -0.5f}, {-1.0f, 0.0f, 127 / 128.0f, -0.5f}},
      {"16-bit PCM stereo", SimpleWav(FormatBody(1, 2, 44100, 16), pcm16Stereo), 44100,
       {-1.0f, 0.0f}, {32767 / 32768.0f, -0.5f}},
      {"24-bit PCM stereo",
       SimpleWav(FormatBody(1, 2, 48000, 24), Int24s({-8388608, 4194304, 1, -1})), 48000,
       {-1.0f, 1 / 8388608.0f}, {0.5f, -1 / 8388608.0f}},
      {"32-bit PCM mono",
       SimpleWav(FormatBody(1, 1, 96000, 32), Int32s({-2147483648LL, 1073741824, -1})), 96000,
       {-1.0f, 0.5f, float(-1 / 2147483648.0)}, {-1.0f, 0.5f, float(-1 / 2147483648.0)}},
      {"32-bit float stereo: over full scale clamped, not-a-number silent",
       SimpleWav(FormatBody(3, 2, 22050, 32), Floats({0.25f, -0.75f, 1.5f, nan, -3.0f, -1.0f})),
       22050, {0.25f, 1.0f, -1.0f}, {-0.75f, 0.0f, -1.0f}},
      {"extensible 16-bit PCM stereo", SimpleWav(ExtensibleBody(1, 2, 44100, 16, 16), pcm16Stereo),
       44100, {-1.0f, 0.0f}, {32767 / 32768.0f, -0.5f}},
      {"extensible float mono",
       SimpleWav(ExtensibleBody(3, 1, 32000, 32, 32), Floats({0.5f, -0.125f})), 32000,
       {0.5f, -0.125f}, {0.5f, -0.125f}},
      {"extensible 24 valid bits in 32-bit containers",
       SimpleWav(ExtensibleBody(1, 1, 44100, 32, 24), Int32s({0x40000000, 0x80000000LL})), 44100,
       {0.5f, -1.0f}, {0.5f, -1.0f}},
      {"odd-sized chunk with its pad byte before the format",
       Riff({{"LIST", {1, 2, 3}}, {"fmt ", FormatBody(1, 1, 11025, 16)}, {"data", Int16s({16384})}}),
       11025, {0.5f}, {0.5f}},
      {"odd-sized data chunk last, without its pad byte",
       Riff({{"fmt ", FormatBody(1, 1, 8000, 8)}, {"data", {0xC0, 0x80, 0x40}, -1, false}}), 8000,
       {0.5f, 0.0f, -0.5f}, {0.5f, 0.0f, -0.5f}},
      {"data before the format; a trailing partial frame dropped",
       Riff({{"data", Int16s({16384, -16384, 99})}, {"fmt ", FormatBody(1, 2, 44100, 16)}}), 44100,
       {0.5f}, {-0.5f}},
      {"an odd rate, and a RIFF size past the end of the file", riffSizeWrong, 7919, {0.25f},
       {0.25f}},
      {"64-bit float mono: over full scale clamped, not-a-number silent",
       SimpleWav(FormatBody(3, 1, 48000, 64), Doubles({0.5, -2.0, double(nan), -0.125})), 48000,
       {0.5f, -1.0f, 0.0f, -0.125f}, {0.5f, -1.0f, 0.0f, -0.125f}},
      {"extensible 64-bit float stereo", SimpleWav(ExtensibleBody(3, 2, 96000, 64, 64), Doubles({0.25, -0.5})),
       96000, {0.25f}, {-0.5f}},
      {"12-bit PCM left-justified in 16-bit containers",
       SimpleWav(FormatBody(1, 1, 44100, 12, 2), Int16s({0x4000, -0x8000})), 44100, {0.5f, -1.0f}, {0.5f, -1.0f}},
      {"extensible 20 valid bits in 24-bit containers",
       SimpleWav(ExtensibleBody(1, 2, 192000, 24, 20), Int24s({0x400000, -0x800000})), 192000, {0.5f}, {-1.0f}},
      {"RF64: the data size from the ds64 chunk", Rf64(FormatBody(1, 2, 44100, 16), pcm16Stereo), 44100,
       {-1.0f, 0.0f}, {32767 / 32768.0f, -0.5f}},
      {"BW64 as RF64", Rf64(FormatBody(1, 1, 8000, 8), {0xC0, 0x40}, -1, "BW64"), 8000, {0.5f, -0.5f},
       {0.5f, -0.5f}},
      {"a data size left at the placeholder of a writer that streamed (ffmpeg into a pipe)",
       Riff({{"fmt ", FormatBody(1, 2, 44100, 16)}, {"data", Int16s({16384, -16384, 8192, 99}),
                                                      0xFFFFFFFFLL}}),
       44100, {0.5f, 0.25f}, {-0.5f, 99 / 32768.0f}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index++) + ": " + c.what);
    TempFile file(c.file);
    Sound sound = SentinelSound();
    std::string error = "sentinel";
    ASSERT_TRUE(ReadWav(file.path(), sound, error)) << error;
    // The error starts as a word of the test's own, so that even clearing it on success would be
    // noticed.
    EXPECT_EQ(error, "sentinel") << "a successful read should leave the error alone";
    EXPECT_EQ(sound.sampleRate, c.rate);
    // Exact equality is sound here, since the expected values are small integers over powers of
    // two, which a float holds without rounding.
    EXPECT_EQ(sound.left, c.left) << "expected " << Describe(c.left) << ", got "
                                  << Describe(sound.left);
    EXPECT_EQ(sound.right, c.right) << "expected " << Describe(c.right) << ", got "
                                    << Describe(sound.right);
  }
}

TEST(ReadWav, RejectsBadFilesWithOneLineNamingTheFile) {
  const Bytes format16 = FormatBody(1, 2, 44100, 16);
  const Bytes data16 = Int16s({1, 2, 3, 4});
  const Bytes good = SimpleWav(format16, data16);
  Bytes extensibleUnknownGuid = ExtensibleBody(1, 2, 44100, 16, 16);
  // Byte 30 lies in the GUID's fixed tail, which starts at 26. The format code at 24 and 25 still
  // says PCM, so a reader that looked at the code alone would wrongly accept this.
  extensibleUnknownGuid[30] ^= 0xFF;
  Bytes extensibleShort = ExtensibleBody(1, 2, 44100, 16, 16);
  // 24 bytes end just after the channel mask, right where the GUID would begin.
  extensibleShort.resize(24);
  // Offsets in the messages count from the start of the file: the first chunk is at 12, after
  // "RIFF", the size and "WAVE", and a 16-byte format chunk with its 8-byte header puts the next
  // at 36. The RF64 row claims 2^32 bytes, whose low half is zero, so it is refused with that
  // number only if the high half is read too.
  const struct {
    const char* what;
    Bytes file;
    // A piece of the message, enough to tell the reason for this refusal from the others.
    const char* says;
  } cases[] = {
      {"empty file", {}, "too short for a RIFF WAVE header"},
      {"truncated header", Bytes(good.begin(), good.begin() + 10), "too short for a RIFF WAVE header"},
      {"not RIFF", Concat({{'R', 'I', 'F', 'X'}, Bytes(good.begin() + 4, good.end())}),
       "not a RIFF WAVE file"},
      {"RIFF but not WAVE", Concat({Bytes(good.begin(), good.begin() + 8), {'A', 'V', 'I', ' '},
                                    Bytes(good.begin() + 12, good.end())}),
       "not a RIFF WAVE file"},
      {"format chunk running past the end", Riff({{"fmt ", format16, 1000}}),
       "chunk \"fmt \" at byte 12 claims 1000 bytes but only 16 follow"},
      {"data chunk running past the end (truncated file)",
       Riff({{"fmt ", format16}, {"data", data16, 9}}), "chunk \"data\" at byte 36 claims 9"},
      {"a chunk id holding a line break, running past the end",
       Riff({{"fmt ", format16}, {std::string("da\nx"), data16, 1000}}),
       "chunk \"da\\x0ax\" at byte 36 claims 1000"},
      {"format chunk of the streaming placeholder size", Riff({{"fmt ", format16, 0xFFFFFFFFLL}}),
       "claims 4294967295 bytes"},
      {"header of a chunk cut short: no data chunk", Concat({Riff({{"fmt ", format16}}), {'d', 'a'}}),
       "no data chunk"},
      {"format chunk too short", Riff({{"fmt ", Bytes(format16.begin(), format16.begin() + 14)},
                                       {"data", data16}}),
       "format chunk is 14 bytes"},
      {"zero channels", SimpleWav(FormatBody(1, 0, 44100, 16, 4), data16), "zero channels"},
      {"zero rate", SimpleWav(FormatBody(1, 2, 0, 16), data16), "sample rate of zero"},
      {"rate beyond any integer", SimpleWav(FormatBody(1, 2, 0x80000000u, 16), data16),
       "sample rate 2147483648 is out of range"},
      {"block align mismatch", SimpleWav(FormatBody(1, 2, 44100, 16, 2), data16),
       "block align is 2 but 2 channel(s) of 16 bits need 4"},
      {"block align far too large", SimpleWav(FormatBody(1, 2, 44100, 16, 0xFFFF), data16),
       "block align is 65535"},
      {"33-bit PCM", SimpleWav(FormatBody(1, 1, 44100, 33, 5), data16), "33-bit PCM is not supported"},
      {"16-bit float", SimpleWav(FormatBody(3, 1, 44100, 16), data16), "16-bit float samples are not supported"},
      {"RF64 without its ds64 chunk",
       Concat({{'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF}, Bytes(good.begin() + 8, good.end())}),
       "without the ds64 chunk"},
      {"RF64 whose ds64 claims more data than the file holds",
       Rf64(format16, data16, 0x100000000LL), "claims 4294967296 bytes but only 8 follow: the file is cut short"},
      {"ADPCM", SimpleWav(FormatBody(2, 1, 44100, 4, 1), data16), "sample format 2 is not supported"},
      {"extensible with an unknown GUID", SimpleWav(extensibleUnknownGuid, data16),
       "unknown sample format GUID"},
      {"extensible cut short", SimpleWav(extensibleShort, data16), "too short to name"},
      {"extensible with more valid bits than its container",
       SimpleWav(ExtensibleBody(1, 1, 44100, 16, 24), data16), "24 valid bits in a 16-bit sample"},
      {"no data chunk", Riff({{"fmt ", format16}, {"LIST", {1, 2}}}), "no data chunk"},
      {"no format chunk", Riff({{"data", data16}}), "no format chunk"},
      {"two format chunks", Riff({{"fmt ", format16}, {"fmt ", format16}, {"data", data16}}),
       "more than one format chunk"},
      {"no whole block of samples", SimpleWav(format16, Int16s({7})), "no complete block of samples"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index++) + ": " + c.what);
    TempFile file(c.file);
    Sound sound = SentinelSound();
    std::string error;
    ASSERT_FALSE(ReadWav(file.path(), sound, error));
    // rfind from position 0 can match only at the very start, so this checks a prefix.
    EXPECT_EQ(error.rfind(file.path() + ": ", 0), 0u) << "expected the path first, got " << error;
    EXPECT_NE(error.find(c.says), std::string::npos)
        << "expected \"" << c.says << "\" in the error, got \"" << error << "\"";
    // The row whose chunk id holds a line break depends on this: the id must be printed with \x0a
    // in its place.
    EXPECT_EQ(error.find('\n'), std::string::npos) << "expected one line, got " << error;
    EXPECT_TRUE(IsSentinel(sound)) << "a failed read changed the sound";
  }
}

TEST(ReadWav, SaysSoWhenTheFileCannotBeOpened) {
  Sound sound = SentinelSound();
  std::string error;
  // The folder is not there either, so opening fails before there are any contents to judge. The
  // whole message is compared, as it has no variable part but the path.
  const std::string path = "C:\\no such folder\\missing.wav";
  ASSERT_FALSE(ReadWav(path, sound, error));
  EXPECT_EQ(error, path + ": cannot open the file");
  EXPECT_TRUE(IsSentinel(sound));
}

// The reader works on pieces of the data chunk; a file longer than one piece must come out
// whole and in order.
TEST(ReadWav, ReadsAFileLongerThanOneReadPiece) {
  // 40000 frames of 4 bytes are 160000 bytes of data.
  const int frames = 40000;
  Bytes data;
  for (int i = 0; i < frames; ++i) {
    // The value is the frame's own number, so lost, repeated or swapped pieces show. It wraps at
    // 32768 to stay within 16 bits: frame 39999 holds 7231. The right side is the negative, which
    // also shows a slip of one channel.
    AppendLittle(data, uint32_t(i % 32768), 2);
    AppendLittle(data, uint32_t(-(i % 32768)), 2);
  }
  TempFile file(SimpleWav(FormatBody(1, 2, 44100, 16), data));
  Sound sound;
  std::string error;
  ASSERT_TRUE(ReadWav(file.path(), sound, error)) << error;
  // Both lengths are asserted before the loop indexes by frame. ASSERT inside the loop stops at
  // the first wrong sample instead of reporting thousands.
  ASSERT_EQ(sound.left.size(), size_t(frames));
  ASSERT_EQ(sound.right.size(), size_t(frames));
  for (int i = 0; i < frames; ++i) {
    ASSERT_EQ(sound.left[size_t(i)], (i % 32768) / 32768.0f) << "frame " << i;
    ASSERT_EQ(sound.right[size_t(i)], -(i % 32768) / 32768.0f) << "frame " << i;
  }
}

// More than two channels come down to two by speaker position where the mask gives one to every
// channel (ITU-R BS.775 weights: centre and surrounds at 1/sqrt(2), back and top centre at 1/2,
// LFE left out, each side clamped), and otherwise odd channels averaged left, even right.
TEST(ReadWav, MixesManyChannelsDownByTheStatedRule) {
  const double h = std::sqrt(0.5);
  // In the first row the samples are 0.5, -0.25, 0.25, LFE, 0.125 and 0, so left is 0.5 + 0.177 +
  // 0.088 = 0.765 and right is -0.25 + 0.177 = -0.073. The loud LFE must add nothing. At negative
  // full scale each side sums to about -2.41 and is clamped to -1.
  const struct {
    const char* what;
    Bytes format;
    std::initializer_list<int> frame;  // one 16-bit frame, a sample a channel
    // Without positions each side is an average, not a sum: five channels of 0.75, 0, 0.75, 0,
    // -0.75 give (0.75 + 0.75 - 0.75) / 3 = 0.25 on the left. The mask 0x3 names two speakers for
    // four channels, so that row is averaged as well: right is (0.25 + 0.125) / 2 = 0.1875.
    double left, right;
  } cases[] = {
      {"5.1 by its mask (FL FR FC LFE BL BR)", ExtensibleBody(1, 6, 48000, 16, 16, 0x3F),
       {16384, -8192, 8192, 32767, 4096, 0}, 0.5 + h * 0.25 + h * 0.125, -0.25 + h * 0.25},
      {"5.1 with side speakers (FL FR FC LFE SL SR)", ExtensibleBody(1, 6, 48000, 16, 16, 0x60F),
       {0, 0, 0, 16384, -8192, 8192}, h * -0.25, h * 0.25},
      {"three fronts and a back centre (FL FR FC BC)", ExtensibleBody(1, 4, 44100, 16, 16, 0x107),
       {0, 0, 8192, 16384}, h * 0.25 + 0.25, h * 0.25 + 0.25},
      {"full scale everywhere clamps each side", ExtensibleBody(1, 6, 48000, 16, 16, 0x3F),
       {-32768, -32768, -32768, -32768, -32768, -32768}, -1.0, -1.0},
      {"a plain format has no positions: odd channels left, even right",
       FormatBody(1, 3, 44100, 16), {16384, -8192, 0}, 0.25, -0.25},
      {"a mask naming fewer speakers than channels is no positions",
       ExtensibleBody(1, 4, 44100, 16, 16, 0x3), {16384, 8192, -16384, 4096}, 0.0, 0.1875},
      {"a mask of zero is no positions", ExtensibleBody(1, 5, 44100, 16, 16, 0),
       {3 * 8192, 0, 3 * 8192, 0, -3 * 8192}, 0.25, 0.0},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index++) + ": " + c.what);
    TempFile file(SimpleWav(c.format, Int16s(c.frame)));
    Sound sound;
    std::string error;
    ASSERT_TRUE(ReadWav(file.path(), sound, error)) << error;
    ASSERT_EQ(sound.left.size(), 1u);
    // A tolerance is needed because 1/sqrt(2) has no exact binary form and the result is rounded
    // to a float.
    EXPECT_NEAR(sound.left[0], c.left, 1e-6);
    EXPECT_NEAR(sound.right[0], c.right, 1e-6);
  }
}

}  // namespace
