// A track streamed from its file must give every frame exactly the sound the whole file in
// memory gives it, wherever the frames go (on, back, far ahead), at any rate and channel count;
// and a file that is cut or empty says so.
#include "sound_file.h"
#include "track.h"
#include "wav_bytes.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// Noise over a slow sine, different in every channel, so that a frame read from the wrong place
// or channel cannot match.
Bytes Samples16(size_t frames, int channels, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  bytes.reserve(frames * size_t(channels) * 2);
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double wave = 0.5 * std::sin(double(i) * 0.001 * (c + 1));
      const int value = int(wave * 32767) + int(random() % 8192) - 4096;
      AppendLittle(bytes, uint32_t(value), 2);
    }
  }
  return bytes;
}

Bytes Samples24(size_t frames, int channels, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  bytes.reserve(frames * size_t(channels) * 3);
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) AppendLittle(bytes, uint32_t(random() % 16777216u), 3);
  }
  return bytes;
}

void ExpectSameFrame(const FrameSound& streamed, const FrameSound& whole, double seconds) {
  SCOPED_TRACE("frame at " + std::to_string(seconds) + " s");
  EXPECT_EQ(streamed.leftLevel, whole.leftLevel);
  EXPECT_EQ(streamed.rightLevel, whole.rightLevel);
  ASSERT_EQ(streamed.spectrum.size(), whole.spectrum.size());
  EXPECT_EQ(std::memcmp(streamed.spectrum.data(), whole.spectrum.data(), whole.spectrum.size() * sizeof(float)), 0);
  EXPECT_EQ(streamed.samples, whole.samples);
}

// The frame times a user's run visits: every frame on from the start, a seek back, a jump far
// ahead, the last frames and past the end.
std::vector<double> VisitedTimes(double seconds, int fps) {
  std::vector<double> times;
  for (int n = 0; n < 3 * fps; ++n) times.push_back(double(n) / fps);
  for (int n = 0; n < fps; ++n) times.push_back(0.5 + double(n) / fps);
  for (int n = 0; n < fps; ++n) times.push_back(seconds * 0.6 + double(n) / fps);
  for (int n = 0; n < 2 * fps; ++n) times.push_back(seconds - 1.5 + double(n) / fps);
  times.push_back(seconds * 0.1);
  return times;
}

TEST(StreamedTrack, GivesEveryFrameTheSoundOfTheWholeFile) {
  const struct {
    const char* what;
    Bytes file;
    double seconds;
  } cases[] = {
      {"16-bit stereo at 44.1 kHz, longer than the window",
       Riff({{"fmt ", FormatBody(1, 2, 44100, 16)}, {"data", Samples16(44100 * 14, 2, 1)}}), 14.0},
      {"24-bit 5.1 at 192 kHz (extensible)",
       Riff({{"fmt ", ExtensibleBody(1, 6, 192000, 24, 24, 0x3F)}, {"data", Samples24(192000 * 9, 6, 2)}}), 9.0},
      {"16-bit mono at 8 kHz, RF64", Rf64(FormatBody(1, 1, 8000, 16), Samples16(8000 * 30, 1, 3)), 30.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(c.file);
    Sound whole;
    std::string error;
    ASSERT_TRUE(ReadWav(file.path(), whole, error)) << error;
    const std::unique_ptr<Track> streamed = OpenTrack(file.path(), error);
    ASSERT_TRUE(streamed) << error;
    EXPECT_EQ(streamed->frames(), whole.left.size());
    EXPECT_EQ(streamed->seconds(), c.seconds);
    for (double t : VisitedTimes(c.seconds, 60)) ExpectSameFrame(AnalyseFrame(*streamed, t), AnalyseFrame(whole, t), t);
    EXPECT_EQ(streamed->failure(), "");
  }
}

// An hour at 8 kHz: the last frames, read from far into the file, are those of the file cut to
// end there, read whole.
TEST(StreamedTrack, AFrameNearTheEndOfAnHourIsTheFrameOfTheFileCutThere) {
  const int rate = 8000;
  const size_t hour = size_t(3600) * rate;
  const Bytes samples = Samples16(hour, 1, 4);
  TempFile longFile(Riff({{"fmt ", FormatBody(1, 1, rate, 16)}, {"data", samples}}));
  const double at = 3599.5;  // a frame's block ends at its time: the cut keeps all it needs
  const size_t kept = size_t(at * rate) + 1;
  TempFile cutFile(Riff({{"fmt ", FormatBody(1, 1, rate, 16)}, {"data", Bytes(samples.begin(), samples.begin() + 2 * kept)}}));
  std::string error;
  const std::unique_ptr<Track> streamed = OpenTrack(longFile.path(), error);
  ASSERT_TRUE(streamed) << error;
  Sound cut;
  ASSERT_TRUE(ReadWav(cutFile.path(), cut, error)) << error;
  for (int n = -3; n <= 0; ++n) {
    const double t = at + n / 60.0;
    ExpectSameFrame(AnalyseFrame(*streamed, t), AnalyseFrame(cut, t), t);
  }
}

// Cut to a tenth while it is open, the file gives what is still there and then one line naming
// it and the cut; the rest is silence.
TEST(StreamedTrack, AFileCutAfterItWasOpenedSaysSo) {
  const Bytes data = Samples16(44100 * 20, 2, 5);
  TempFile file(Riff({{"fmt ", FormatBody(1, 2, 44100, 16)}, {"data", data}}));
  std::string error;
  const std::unique_ptr<Track> track = OpenTrack(file.path(), error);
  ASSERT_TRUE(track) << error;
  EXPECT_GT(AnalyseFrame(*track, 1.0).leftLevel, 0);
  {
    HANDLE writer = CreateFileA(file.path().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(data.size() / 10);
    SetFilePointerEx(writer, end, nullptr, FILE_BEGIN);
    SetEndOfFile(writer);
    CloseHandle(writer);
  }
  const FrameSound past = AnalyseFrame(*track, 15.0);
  EXPECT_EQ(past.leftLevel, 0);
  const std::string& failure = track->failure();
  EXPECT_EQ(failure.rfind(file.path() + ": the file ends at byte ", 0), 0u) << failure;
  EXPECT_NE(failure.find("it was cut after it was opened"), std::string::npos) << failure;
  EXPECT_EQ(failure.find('\n'), std::string::npos);
}

TEST(OpenTrack, RefusesAnEmptyOrOverclaimingFileInOneLine) {
  const Bytes format = FormatBody(1, 2, 44100, 16);
  const struct {
    const char* what;
    Bytes file;
    const char* says;
  } cases[] = {
      {"no samples at all", Riff({{"fmt ", format}, {"data", {}}}), "holds no samples (0 seconds)"},
      {"less than one frame", Riff({{"fmt ", format}, {"data", {1, 2}}}), "holds no samples (0 seconds)"},
      {"a header claiming an hour over a second of samples",
       Riff({{"fmt ", format}, {"data", Samples16(44100, 2, 6), 44100LL * 3600 * 4}}),
       "claims 635040000 bytes but only 176400 follow: the file is cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(c.file);
    std::string error;
    EXPECT_FALSE(OpenTrack(file.path(), error));
    EXPECT_NE(error.find(file.path()), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

}  // namespace
