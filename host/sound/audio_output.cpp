/*
 * Plays a track through waveOut from a ring of blocks, and tells how far playback has come. Feed
 * refills the blocks the device has finished with, so it has to be called again while the track
 * plays. A seek drops the queue and starts it afresh from the new place. Beside the device runs a
 * clock on the performance counter, which gives the time when there is no device or it will not
 * tell its position.
 */
#include "audio_output.h"

#include "wav_export.h"

#include <algorithm>

namespace {

// Blocks of an eighth of a second, sixteen of them: two seconds queued covers a frame that
// takes long to draw without holding more than that in memory.
const int BLOCKS = 16;
const int BLOCKS_A_SECOND = 8;

// A block is free if it is not prepared or the device has marked it done; one that is prepared but
// not done is still queued.
bool Free(const WAVEHDR& header) { return !(header.dwFlags & WHDR_PREPARED) || (header.dwFlags & WHDR_DONE); }

}  // namespace

AudioOutput::AudioOutput(const Track& track) : sampleRate_(track.sampleRate()), pairs_(track.frames()) {
  QueryPerformanceFrequency(&frequency_);
  QueryPerformanceCounter(&since_);
  if (waveOutGetNumDevs() == 0) {
    whyNot_ = "no audio output device";
    return;
  }
  std::string error;
  track_ = track.Another(error);
  if (!track_) {
    whyNot_ = error;
    return;
  }
  if (!Open()) return;
  blocks_.resize(BLOCKS);
  // At 44100 Hz a block holds 5512 pairs, or 11024 values. The max keeps room for one pair at
  // rates below 8.
  for (Block& block : blocks_) block.pcm.resize(2 * size_t(std::max(1, sampleRate_ / BLOCKS_A_SECOND)));
  Feed();
  // If even the first block did not get queued, nothing will play, so the device is closed and the
  // clock takes over.
  if (!(blocks_[0].header.dwFlags & WHDR_PREPARED)) {
    Close();
    whyNot_ = "the audio output refused the track";
    return;
  }
  // Taken again so that the time spent opening and filling does not count as playing time.
  QueryPerformanceCounter(&since_);
}

AudioOutput::~AudioOutput() { Close(); }

bool AudioOutput::Open() {
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = DWORD(sampleRate_);
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = format.nSamplesPerSec * 4;
  // With CALLBACK_NULL the device sends no notice of finished blocks; Free finds them by their
  // flags.
  const MMRESULT opened = waveOutOpen(&device_, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  if (opened == MMSYSERR_NOERROR) return true;
  device_ = nullptr;
  whyNot_ = "the audio output will not open (error " + std::to_string(opened) + ")";
  return false;
}

void AudioOutput::Close() {
  if (!device_) return;
  // The reset makes the device give back its queued blocks; a block still queued cannot be
  // unprepared.
  waveOutReset(device_);
  for (Block& block : blocks_) {
    if (block.header.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(device_, &block.header, sizeof block.header);
  }
  waveOutClose(device_);
  device_ = nullptr;
}

// One block from nextPair_ on, handed to the device; false at the end of the track or when the
// device will not take it.
bool AudioOutput::Queue(Block& block) {
  if (block.header.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(device_, &block.header, sizeof block.header);
  // The last block may be short: of 100000 pairs at 44100 Hz, 18 full blocks take 99216 and the
  // next takes 784. nextPair_ must not pass pairs_, or this unsigned subtraction would wrap.
  const size_t count = size_t(std::min<uint64_t>(block.pcm.size() / 2, pairs_ - nextPair_));
  if (count == 0) return false;
  std::vector<float> left(count), right(count);
  track_->Read(int64_t(nextPair_), count, left.data(), right.data());
  InterleavePcm16(left.data(), right.data(), count, block.pcm.data());
  block.header = WAVEHDR{};
  block.header.lpData = reinterpret_cast<LPSTR>(block.pcm.data());
  block.header.dwBufferLength = DWORD(count * 2 * sizeof(int16_t));
  if (waveOutPrepareHeader(device_, &block.header, sizeof block.header) != MMSYSERR_NOERROR) return false;
  if (waveOutWrite(device_, &block.header, sizeof block.header) != MMSYSERR_NOERROR) {
    waveOutUnprepareHeader(device_, &block.header, sizeof block.header);
    return false;
  }
  // Moved on only once the device has the block, so after a refusal the next Feed tries the same
  // pairs again.
  nextPair_ += count;
  return true;
}

void AudioOutput::Feed() {
  if (!device_) return;
  while (Free(blocks_[nextBlock_].header) && Queue(blocks_[nextBlock_])) nextBlock_ = (nextBlock_ + 1) % blocks_.size();
}

// Everything queued is dropped and the position counts from `firstPair` again.
void AudioOutput::Restart(uint64_t firstPair) {
  // The reset also sets the device's position back to zero, which is why queuedFrom_ has to hold
  // the new start. After a restart at 30 s, 22050 samples played at 44100 Hz read as 30.5 s.
  waveOutReset(device_);
  for (Block& block : blocks_) {
    if (block.header.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(device_, &block.header, sizeof block.header);
    block.header = WAVEHDR{};
  }
  nextBlock_ = 0;
  nextPair_ = std::min(firstPair, pairs_);
  queuedFrom_ = double(nextPair_) / sampleRate_;
  // Paused, the blocks wait in the device.
  if (paused_) waveOutPause(device_);
  Feed();
}

double AudioOutput::RealSeconds() const {
  if (paused_) return clockSeconds_;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return clockSeconds_ + double(now.QuadPart - since_.QuadPart) / double(frequency_.QuadPart);
}

double AudioOutput::Seconds() const {
  if (device_) {
    MMTIME time = {};
    time.wType = TIME_SAMPLES;
    if (waveOutGetPosition(device_, &time, sizeof time) == MMSYSERR_NOERROR) {
      // The device may answer in another unit than the one asked for, so wType is checked again.
      // In bytes a pair counts 4: 88200 bytes at 44100 Hz are 0.5 s.
      if (time.wType == TIME_SAMPLES) return queuedFrom_ + double(time.u.sample) / sampleRate_;
      if (time.wType == TIME_BYTES) return queuedFrom_ + double(time.u.cb) / (4.0 * sampleRate_);
    }
  }
  return RealSeconds();
}

void AudioOutput::SetPaused(bool paused) {
  if (paused == paused_) return;
  // Read before paused_ changes, as RealSeconds depends on it. Pausing after 3 s stores 3;
  // resuming 10 s later reads 3 again and counts on from there.
  clockSeconds_ = RealSeconds();
  QueryPerformanceCounter(&since_);
  paused_ = paused;
  if (!device_) return;
  if (paused) waveOutPause(device_);
  else waveOutRestart(device_);
}

void AudioOutput::Seek(double seconds) {
  const double total = sampleRate_ > 0 ? double(pairs_) / sampleRate_ : 0.0;
  seconds = std::max(0.0, seconds);
  clockSeconds_ = seconds;
  QueryPerformanceCounter(&since_);
  // Held to the track's end, where Restart finds nothing left to queue.
  if (device_) Restart(uint64_t(std::min(seconds, total) * sampleRate_));
}
