/*
 * Checks the path from sound to frame data: the FFT against a direct sum, the levels, samples and
 * spectrum of a frame, and the demo track fed through the same analysis. Tone and Silence build
 * inputs whose results can be worked out by hand. A frame looks back from its time, so what it
 * holds ends there and missing samples count as silence. The live analysis must agree exactly with
 * the track analysis, and the demo track must come out the same however it is cut into stretches.
 */
#include "fft.h"
#include "sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace {

const double PI = 3.14159265358979323846;

// Both channels get the same values. The frame count is cut to a whole number: 0.5 s at 44100 Hz
// gives 22050.
Sound Tone(int rate, double seconds, double hz, double amplitude) {
  Sound sound;
  sound.sampleRate = rate;
  const size_t frames = size_t(seconds * rate);
  for (size_t n = 0; n < frames; ++n) {
    const float value = float(amplitude * std::sin(2 * PI * hz * double(n) / rate));
    sound.left.push_back(value);
    sound.right.push_back(value);
  }
  return sound;
}

Sound Silence(int rate, double seconds) {
  Sound sound;
  sound.sampleRate = rate;
  sound.left.assign(size_t(seconds * rate), 0.0f);
  sound.right.assign(size_t(seconds * rate), 0.0f);
  return sound;
}

// The first of several equal maxima wins, and an empty spectrum gives 0.
size_t PeakBin(const std::vector<float>& spectrum) {
  return size_t(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin());
}

TEST(ForwardFft, MatchesADirectDft) {
  // A fixed seed makes a failure repeatable.
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // Drops the low 8 bits and scales the other 24 to the range from -1 up to, but not including,
    // 1.
    return double(state >> 8) / double(1u << 24) * 2.0 - 1.0;
  };
  for (size_t count : {1u, 2u, 4u, 16u, 256u, 1024u}) {
    SCOPED_TRACE("size " + std::to_string(count));
    std::vector<std::complex<double>> input(count);
    for (auto& value : input) value = std::complex<double>(next(), next());
    // The transform works in place, so it gets a copy and the direct sum below still has the
    // input.
    std::vector<std::complex<double>> fast = input;
    ASSERT_TRUE(ForwardFft(fast.data(), count));
    double worst = 0;
    size_t worstBin = 0;
    for (size_t k = 0; k < count; ++k) {
      std::complex<double> direct = 0;
      for (size_t n = 0; n < count; ++n) {
        // Reducing k * n first keeps the angle below one turn, where sine and cosine lose less
        // precision: k = n = 200 with size 256 gives 40000 % 256 = 64, a quarter turn.
        const double angle = -2 * PI * double((k * n) % count) / double(count);
        direct += input[n] * std::complex<double>(std::cos(angle), std::sin(angle));
      }
      if (std::abs(direct - fast[k]) > worst) {
        worst = std::abs(direct - fast[k]);
        worstBin = k;
      }
    }
    // Rounding errors add up with the size, so the bound grows with it: about 1e-9 for 1024
    // values.
    EXPECT_LT(worst, 1e-12 * double(count) + 1e-12)
        << "expected the direct DFT, got a difference of " << worst << " in bin " << worstBin;
  }
}

TEST(ForwardFft, RefusesASizeThatIsNotAPowerOfTwo) {
  for (size_t count : {0u, 3u, 12u, 1000u}) {
    SCOPED_TRACE("size " + std::to_string(count));
    // The extra value gives size 0 real storage to point at and shows a write past the end.
    std::vector<std::complex<double>> values(count + 1, std::complex<double>(0xdeadbeef, 255));
    EXPECT_FALSE(ForwardFft(values.data(), count));
    for (size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(values[i], std::complex<double>(0xdeadbeef, 255)) << "value " << i << " changed";
    }
  }
}

// The block under the spectrum is 1024 samples up to 48 kHz and doubles above, until a bin is
// again no wider than at 48 kHz (48000 / 1024 Hz); bin k lies at k x rate / block.
TEST(AnalyseFrame, APureTonePeaksInItsBin) {
  // The rule by example: 48001 / 1024 is just above 46.875 Hz, so the block doubles to 2048, while
  // 192000 Hz needs two doublings, as 192000 / 4096 = 46.875.
  const struct {
    int rate;
    double hz;
    double amplitude;
    int blockLength;  // by the rule above
  } cases[] = {
      {44100, 200, 0.5, 1024},  {44100, 2000, 0.5, 1024}, {48000, 1000, 0.25, 1024}, {96000, 2000, 0.5, 2048},
      {8000, 440, 0.9, 1024},   {22050, 5000, 0.8, 1024}, {88200, 3000, 0.5, 2048},  {192000, 1500, 0.5, 4096},
      {48001, 1000, 0.5, 2048},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hz) + " Hz at " + std::to_string(c.rate) + " Hz");
    const FrameSound frame = AnalyseFrame(Tone(c.rate, 1.0, c.hz, c.amplitude), 0.5);
    const int blockLength = c.blockLength;
    EXPECT_EQ(SpectrumBlockLength(c.rate), blockLength);
    ASSERT_EQ(frame.spectrum.size(), size_t(blockLength / 2));
    ASSERT_GE(frame.spectrum.size(), size_t(FRAME_SPECTRUM_VALUES));
    // 2000 Hz at 44100 Hz lies at 2000 x 1024 / 44100 = 46.44, so bin 46 or 47 may win.
    const double exactBin = c.hz * blockLength / c.rate;
    const size_t peak = PeakBin(frame.spectrum);
    // Tolerance: the tone lies between two bins, and either may win.
    EXPECT_LT(std::fabs(double(peak) - exactBin), 1.0)
        << "expected bin " << exactBin << ", got " << peak;
    const double binHz = double(peak) * c.rate / blockLength;
    EXPECT_DOUBLE_EQ(SpectrumBinHz(c.rate, int(peak)), binHz);
    EXPECT_LT(std::fabs(binHz - c.hz), double(c.rate) / blockLength)
        << "expected about " << c.hz << " Hz, got " << binHz;
    // A sine reads as its amplitude, raised by the tilt of its frequency; a tone between bins
    // loses at most 1.42 dB to the Hann window.
    const double tilt = c.hz > 200 ? std::sqrt(c.hz / 200) : 1.0;
    const double expected = c.amplitude * tilt;
    // A loss of 1.42 dB is a factor of about 0.849, and 0.84 leaves a little room below it.
    EXPECT_GT(frame.spectrum[peak], 0.84 * expected) << "expected about " << expected;
    EXPECT_LT(frame.spectrum[peak], 1.02 * expected) << "expected about " << expected;
    for (size_t k = 0; k < frame.spectrum.size(); ++k) {
      // The window spreads a tone over neighbouring bins, so those within 4 of it are not counted
      // as leaks.
      if (std::fabs(double(k) - exactBin) <= 4) continue;
      ASSERT_LT(frame.spectrum[k], 0.02 * frame.spectrum[peak]) << "leak into bin " << k;
    }
  }
}

// Silence still has full-length data. The size checks matter because the loops would pass on empty
// vectors.
void ExpectSilent(const FrameSound& frame) {
  EXPECT_EQ(frame.leftLevel, 0);
  EXPECT_EQ(frame.rightLevel, 0);
  ASSERT_GE(frame.spectrum.size(), size_t(FRAME_SPECTRUM_VALUES));
  for (size_t k = 0; k < frame.spectrum.size(); ++k) {
    ASSERT_EQ(frame.spectrum[k], 0.0f) << "spectrum value " << k;
  }
  ASSERT_EQ(frame.samples.size(), size_t(2 * FRAME_SAMPLE_PAIRS));
  for (size_t i = 0; i < frame.samples.size(); ++i) {
    ASSERT_EQ(frame.samples[i], 0) << "sample value " << i;
  }
}

TEST(AnalyseFrame, SilenceAndTimesOutsideTheTrackGiveNothing) {
  const Sound quiet = Silence(44100, 2.0);
  const Sound loud = Tone(44100, 2.0, 440, 1.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    // Only refers to the sounds above, which saves a copy per case; they must outlive the table.
    const Sound& sound;
    double seconds;
  } cases[] = {
      {"silence at its start", quiet, 0.0},  {"silence inside", quiet, 1.0},
      {"silence at its end", quiet, 2.0},    {"a tone at its very start", loud, 0.0},
      {"a tone, before it starts", loud, -1.0}, {"a tone, after it ends", loud, 3.0},
      {"a tone, at a time that is not a number", loud, nan},
      {"a tone, at a time beyond any sample index", loud, 1e300},
  };
  // The tone at 0.0 is silent because its frame holds only what came before that time. NaN and
  // 1e300 have no integer sample index, yet must give the same silence.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSilent(AnalyseFrame(c.sound, c.seconds));
  }
  SCOPED_TRACE("a sound without a rate");
  ExpectSilent(AnalyseFrame(Sound(), 1.0));
}

TEST(AnalyseFrame, AClippedSignalGivesFullLevels) {
  const int rate = 44100;
  Sound sound;
  sound.sampleRate = rate;
  // Left: a square wave at full scale, as clipping leaves it. Right: a sine at half scale.
  for (int n = 0; n < rate; ++n) {
    // Changes sign every 50 samples, a period of 100, which is also the period of the 441 Hz sine
    // on the right.
    sound.left.push_back((n / 50) % 2 ? 1.0f : -1.0f);
    sound.right.push_back(float(0.5 * std::sin(2 * PI * 441 * n / rate)));
  }
  const FrameSound frame = AnalyseFrame(sound, 0.5);
  EXPECT_EQ(frame.leftLevel, 65535);
  // The sine reaches 0.5 exactly at its peaks, half of the level range; the tolerance allows for
  // rounding.
  EXPECT_NEAR(frame.rightLevel, 32768, 2);
  const auto pairs = frame.samples;
  bool sawTop = false;
  bool sawBottom = false;
  for (int i = 0; i < FRAME_SAMPLE_PAIRS; ++i) {
    const int16_t left = pairs[size_t(2 * i)];
    // The 16-bit range is uneven: 1.0 is held at 32767, while -1.0 reaches -32768.
    ASSERT_TRUE(left == 32767 || left == -32768) << "expected a clipped pair, got " << left;
    sawTop |= left == 32767;
    sawBottom |= left == -32768;
  }
  EXPECT_TRUE(sawTop && sawBottom);

  Sound swapped = sound;
  std::swap(swapped.left, swapped.right);
  // With the channels swapped the levels must swap too, which shows that each is taken from its
  // own channel.
  const FrameSound mirrored = AnalyseFrame(swapped, 0.5);
  EXPECT_EQ(mirrored.rightLevel, 65535);
  EXPECT_EQ(mirrored.leftLevel, frame.rightLevel);
}

// Catches an off-by-one in where the block ends, swapped channels and lost order.
TEST(AnalyseFrame, GivesTheLatestPairsInOrderEndingAtTheFrameTime) {
  // With this rate the times in the table are exact sample positions: 0.25 s is sample 256.
  const int rate = 1024;
  Sound sound;
  sound.sampleRate = rate;
  for (int n = 0; n < 2048; ++n) {
    // On the 16-bit scale each left value equals its own index and the right one its negative, so
    // a wrong value tells which sample was taken.
    sound.left.push_back(n / 32768.0f);
    sound.right.push_back(-n / 32768.0f);
  }
  const struct {
    double seconds;
    int firstSample;  // sample index of pair 0; before 0 is silence
  } cases[] = {{1.0, 1024 - 576}, {0.25, 256 - 576}, {2.0, 2048 - 576}, {2.25, 2304 - 576}};
  for (const auto& c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.seconds) + " s");
    const FrameSound frame = AnalyseFrame(sound, c.seconds);
    ASSERT_EQ(frame.samples.size(), size_t(2 * FRAME_SAMPLE_PAIRS));
    for (int i = 0; i < FRAME_SAMPLE_PAIRS; ++i) {
      const int n = c.firstSample + i;
      // At 0.25 s pair 0 is sample -320, so 320 silent pairs come before sample 0. At 2.25 s pair
      // 0 is sample 1728, and the pairs from 320 on are past the end.
      const int expected = n >= 0 && n < 2048 ? n : 0;
      ASSERT_EQ(frame.samples[size_t(2 * i)], expected) << "first value of pair " << i;
      ASSERT_EQ(frame.samples[size_t(2 * i + 1)], -expected) << "second value of pair " << i;
    }
  }
}

// A live block is analysed as a track is: the newest samples ending where the frame's time would.
TEST(AnalyseLatest, AgreesWithTheTrackAnalysisOfTheSameSamples) {
  Sound sound = Tone(44100, 0.5, 1000.0, 0.5);
  for (size_t n = 0; n < sound.right.size(); ++n) sound.right[n] *= 0.25f;  // the channels apart
  const int blockLength = 1024;  // at 44100 Hz, by the rule above
  const struct {
    size_t end;    // one past the newest sample given
    // 5000 is more than a block, so only the newest samples may count; 300 is less, so the older
    // part must be filled with silence.
    size_t count;  // how many samples the live block holds
  } cases[] = {{22050, size_t(blockLength)}, {22050, 5000}, {300, 300}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("block of " + std::to_string(c.count) + " ending at " + std::to_string(c.end));
    // Turns the end index back into a time: 22050 / 44100 is 0.5 s.
    const FrameSound track = AnalyseFrame(sound, double(c.end) / sound.sampleRate);
    const size_t first = c.end - c.count;
    const FrameSound live = AnalyseLatest(sound.left.data() + first, sound.right.data() + first, c.count,
                                          sound.sampleRate);
    EXPECT_EQ(live.leftLevel, track.leftLevel);
    EXPECT_EQ(live.rightLevel, track.rightLevel);
    EXPECT_EQ(live.samples, track.samples);
    // Compared without a tolerance, so both ways must do the same arithmetic on the same samples.
    EXPECT_EQ(live.spectrum, track.spectrum);
    if (c.count > 0) {
      // The right channel is a quarter of the left, a ratio of 4, so a bound of 3 tells them
      // apart.
      EXPECT_GT(live.leftLevel, 3 * live.rightLevel) << "the channels were mixed up";
    }
  }
}

TEST(DemoTrack, IsTheSameEveryTimeAndLastsAboutHalfAMinute) {
  const Sound first = DemoTrack();
  const Sound second = DemoTrack();
  EXPECT_EQ(first.sampleRate, 44100);
  EXPECT_GE(first.seconds(), 30.0);
  EXPECT_LE(first.seconds(), 40.0);
  ASSERT_EQ(first.left.size(), first.right.size());
  EXPECT_TRUE(first.left == second.left && first.right == second.right);
  EXPECT_NE(first.left, first.right) << "expected a stereo track, got one channel twice";
}

// The whole track is made in stretches side by side: each stretch, wherever it starts, must come
// out as it does when the track is made from its first frame on.
TEST(DemoTrack, AnyStretchIsTheSameMadeAloneAsMadeFromTheStart) {
  const size_t frames = size_t(DemoTrackFrames());
  std::vector<float> left(frames), right(frames);
  // One call from frame 0 gives the reference for the joined track and for the single stretches.
  SynthesizeDemo(0, frames, left.data(), right.data());
  const Sound whole = DemoTrack();
  EXPECT_TRUE(whole.left == left && whole.right == right) << "the stretches made side by side differ";
  // Covers starts next to the beginning, at uneven places inside, and at the last frame, where the
  // count shrinks to 1.
  for (size_t first : {size_t(1), size_t(2), size_t(44100 * 5 + 7), frames / 3, frames - 1}) {
    const size_t count = std::min(size_t(3000), frames - first);
    std::vector<float> aloneLeft(count), aloneRight(count);
    SynthesizeDemo(first, count, aloneLeft.data(), aloneRight.data());
    EXPECT_TRUE(std::equal(aloneLeft.begin(), aloneLeft.end(), left.begin() + long(first)) &&
                std::equal(aloneRight.begin(), aloneRight.end(), right.begin() + long(first)))
        << "frames from " << first;
  }
}

// Each scene should go from rest to its top: Vortane draws spectrum values 1 to 33, Sallowmere
// turns with the levels and draws the waveform.
TEST(DemoTrack, MovesEverythingTheScenesDrawAcrossTheirRange) {
  const Sound track = DemoTrack();
  // Samples the track at 30 frames per second.
  const int frames = int(track.seconds() * 30);
  // Starts at the top of the range, so that the first frame can only lower it.
  uint16_t lowestLevel = 65535;
  uint16_t highestLeft = 0;
  uint16_t highestRight = 0;
  int lowestSample = 0;
  int highestSample = 0;
  // 34 lists let the spectrum index be used directly; list 0 stays empty.
  std::vector<std::vector<float>> bins(34);
  for (int f = 30; f < frames; ++f) {  // after the first second, which fades in
    const FrameSound frame = AnalyseFrame(track, f / 30.0);
    lowestLevel = std::min({lowestLevel, frame.leftLevel, frame.rightLevel});
    highestLeft = std::max(highestLeft, frame.leftLevel);
    highestRight = std::max(highestRight, frame.rightLevel);
    for (int16_t s : frame.samples) {
      lowestSample = std::min(lowestSample, int(s));
      highestSample = std::max(highestSample, int(s));
    }
    for (int k = 1; k <= 33; ++k) bins[size_t(k)].push_back(frame.spectrum[size_t(k)]);
  }
  EXPECT_EQ(lowestLevel, 0) << "expected a silent moment";
  EXPECT_EQ(highestLeft, 65535);
  EXPECT_EQ(highestRight, 65535);
  // Near full scale is enough for the waveform, while the levels above must reach their top
  // exactly.
  EXPECT_LE(lowestSample, -32000);
  EXPECT_GE(highestSample, 32000);
  for (int k = 1; k <= 33; ++k) {
    SCOPED_TRACE("spectrum value " + std::to_string(k));
    std::vector<float>& values = bins[size_t(k)];
    // Once sorted, the last value is the loudest, the first the quietest and the middle one the
    // median.
    std::sort(values.begin(), values.end());
    // Vortane's tube grows as sqrt(2 sqrt(v)): 0.25 is a tall tube, 0.001 a stub.
    EXPECT_GE(values.back(), 0.25f);
    // By the formula above, 0.25 gives sqrt(2 x 0.5) = 1 and 0.001 gives about 0.25, so each tube
    // must cover at least that span.
    EXPECT_LE(values.front(), 0.001f);
    EXPECT_LT(values[values.size() / 2], 0.3f) << "expected a median well inside the view";
  }
}

}  // namespace
