#include "track.h"

#include <algorithm>
#include <cmath>

namespace {

// The window: long enough that a frame's block and a few seconds of frames after it are read
// in one go, short enough to stay small at any rate (4 s at 192 kHz is 6 MB of floats).
const double WINDOW_SECONDS = 4.0;
// Kept behind the frame that filled the window, for the reads of a block that ends there.
const double WINDOW_BEHIND = 0.125;
// Bytes decoded at a time on the way into the window.
const size_t FRAMES_A_PIECE = 16384;

// The part of [first, first + count) inside [0, frames), as offsets into the request.
struct Overlap {
  size_t skip = 0, count = 0;
};

Overlap InsideTrack(int64_t first, size_t count, uint64_t frames) {
  Overlap overlap;
  const int64_t begin = std::max<int64_t>(first, 0);
  const int64_t end = std::min<int64_t>(first + int64_t(count), int64_t(frames));
  if (end <= begin) return overlap;
  overlap.skip = size_t(begin - first);
  overlap.count = size_t(end - begin);
  return overlap;
}

void Silence(size_t count, float* left, float* right) {
  std::fill(left, left + count, 0.0f);
  std::fill(right, right + count, 0.0f);
}

}  // namespace

SoundTrack SoundTrack::Viewing(const Sound& sound) {
  return SoundTrack(std::shared_ptr<const Sound>(&sound, [](const Sound*) {}));
}

uint64_t SoundTrack::frames() const { return std::min(sound_->left.size(), sound_->right.size()); }

bool SoundTrack::Read(int64_t first, size_t count, float* left, float* right) {
  Silence(count, left, right);
  const Overlap inside = InsideTrack(first, count, frames());
  if (inside.count == 0) return true;
  const size_t from = size_t(first + int64_t(inside.skip));
  std::copy_n(sound_->left.begin() + from, inside.count, left + inside.skip);
  std::copy_n(sound_->right.begin() + from, inside.count, right + inside.skip);
  return true;
}

std::unique_ptr<Track> SoundTrack::Another(std::string&) const { return std::unique_ptr<Track>(new SoundTrack(sound_)); }

StreamedWav::StreamedWav(std::unique_ptr<ByteSource> bytes, const WavLayout& layout, OpenBytes reopen,
                         std::string name)
    : bytes_(std::move(bytes)),
      layout_(layout),
      reopen_(std::move(reopen)),
      name_(std::move(name)),
      windowFrames_(size_t(std::max(WINDOW_SECONDS * layout.sampleRate, 4.0 * FRAMES_A_PIECE))) {}

bool StreamedWav::Fill(uint64_t first, uint64_t end) {
  ++fills_;
  const size_t count = size_t(end - first);
  left_.resize(count);
  right_.resize(count);
  windowFirst_ = first;
  raw_.resize(std::min(count, FRAMES_A_PIECE) * layout_.blockAlign);
  for (size_t done = 0; done < count; done += FRAMES_A_PIECE) {
    const size_t piece = std::min(FRAMES_A_PIECE, count - done);
    const uint64_t offset = layout_.dataOffset + (first + done) * layout_.blockAlign;
    if (!bytes_->Read(offset, raw_.data(), piece * layout_.blockAlign)) {
      left_.clear();
      right_.clear();
      failure_ = name_ + ": the file ends at byte " + std::to_string(bytes_->size()) + " now, before the " +
                 std::to_string(layout_.dataOffset + layout_.frames * layout_.blockAlign) +
                 " its header promised: it was cut after it was opened";
      return false;
    }
    DecodeFrames(raw_.data(), piece, layout_, left_.data() + done, right_.data() + done);
  }
  return true;
}

bool StreamedWav::Read(int64_t first, size_t count, float* left, float* right) {
  Silence(count, left, right);
  if (!failure_.empty()) return false;
  const Overlap inside = InsideTrack(first, count, layout_.frames);
  if (inside.count == 0) return true;
  const uint64_t begin = uint64_t(first) + inside.skip, end = begin + inside.count;
  if (begin < windowFirst_ || end > windowFirst_ + left_.size()) {
    const uint64_t behind = uint64_t(WINDOW_BEHIND * windowFrames_);
    const uint64_t from = begin > behind ? begin - behind : 0;
    const uint64_t to = std::min(layout_.frames, std::max(end, from + windowFrames_));
    if (!Fill(from, to)) return false;
  }
  const size_t at = size_t(begin - windowFirst_);
  std::copy_n(left_.begin() + at, inside.count, left + inside.skip);
  std::copy_n(right_.begin() + at, inside.count, right + inside.skip);
  return true;
}

std::unique_ptr<Track> StreamedWav::Another(std::string& error) const {
  std::unique_ptr<ByteSource> bytes = reopen_(error);
  if (!bytes) return nullptr;
  return std::unique_ptr<Track>(new StreamedWav(std::move(bytes), layout_, reopen_, name_));
}

int FrameCount(double seconds, int fps) {
  const double frames = std::ceil(seconds * fps - 1e-9);
  return frames < 1 ? 1 : int(frames);
}

FrameSound AnalyseFrame(Track& track, double seconds) {
  const int rate = track.sampleRate();
  const int blockLength = SpectrumBlockLength(rate);
  std::vector<float> left(size_t(blockLength), 0.0f), right(size_t(blockLength), 0.0f);
  const double position = std::floor(seconds * rate);
  // Far outside the track (or not a number) is silence; the bound keeps the integers exact.
  // The block ends at the frame's time.
  if (rate > 0 && position > -1e15 && position < 1e15)
    track.Read(int64_t(position) - blockLength, left.size(), left.data(), right.data());
  return AnalyseLatest(left.data(), right.data(), left.size(), rate);
}

FrameSound AnalyseFrame(const Sound& sound, double seconds) {
  SoundTrack view = SoundTrack::Viewing(sound);
  return AnalyseFrame(view, seconds);
}
