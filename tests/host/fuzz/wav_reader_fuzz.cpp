// libFuzzer target for the WAV reader, built natively (clang, -fsanitize=fuzzer,address) from
// the same source as the host's. Besides the sanitizers' own checks it holds the reader to its
// promises: a read either gives a whole sound in range or one line saying why not, and a
// frame streamed from the same bytes is the frame of the whole sound.
#include "sound.h"
#include "track.h"
#include "wav_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Fail(const char* why) {
  std::fprintf(stderr, "wav_reader_fuzz: %s\n", why);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sound sound;
  std::string error;
  if (!ParseWav(data, size, "input", sound, error)) {
    if (error.rfind("input: ", 0) != 0 || error.size() <= 7) Fail("an error that does not name the input");
    if (error.find('\n') != std::string::npos) Fail("an error of more than one line");
    if (sound.sampleRate != 0 || !sound.left.empty()) Fail("a failed read changed the sound");
    return 0;
  }
  if (sound.sampleRate <= 0) Fail("a sound without a rate");
  if (sound.left.empty() || sound.left.size() != sound.right.size()) Fail("channels of unequal length");
  // Every sample must come from the data chunk, so there can be no more of them than bytes.
  if (sound.left.size() > size) Fail("more samples a channel than the input has bytes");
  for (size_t i = 0; i < sound.left.size(); ++i) {
    const float left = sound.left[i];
    const float right = sound.right[i];
    if (!(left >= -1.0f && left <= 1.0f && right >= -1.0f && right <= 1.0f)) {
      Fail("a sample outside [-1, 1]");
    }
  }
  // The analysis takes whatever the reader gave.
  const FrameSound frame = AnalyseFrame(sound, sound.seconds() / 2);
  if (frame.spectrum.size() < FRAME_SPECTRUM_VALUES) Fail("a short spectrum");
  // The same bytes streamed give the same frame.
  MemoryBytes bytes(data, size);
  WavLayout layout;
  if (!ReadWavLayout(bytes, layout, error)) Fail("a header read whole but not alone");
  StreamedWav streamed(std::unique_ptr<ByteSource>(new MemoryBytes(data, size)), layout, nullptr, "input");
  const FrameSound same = AnalyseFrame(streamed, sound.seconds() / 2);
  if (same.samples != frame.samples || same.leftLevel != frame.leftLevel || same.rightLevel != frame.rightLevel ||
      std::memcmp(same.spectrum.data(), frame.spectrum.data(), frame.spectrum.size() * sizeof(float)) != 0)
    Fail("the streamed frame differs from the whole one");
  return 0;
}
