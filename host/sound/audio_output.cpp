#include "audio_output.h"

#include "wav_export.h"

#include <algorithm>

AudioOutput::AudioOutput(const Sound& sound) : sampleRate_(sound.sampleRate) {
  QueryPerformanceFrequency(&frequency_);
  QueryPerformanceCounter(&since_);
  if (waveOutGetNumDevs() == 0) {
    whyNot_ = "no audio output device";
    return;
  }
  pcm_ = InterleavedPcm16(sound);
  pairs_ = pcm_.size() / 2;
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = DWORD(sound.sampleRate);
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = format.nSamplesPerSec * 4;
  const MMRESULT opened = waveOutOpen(&device_, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  if (opened != MMSYSERR_NOERROR) {
    device_ = nullptr;
    whyNot_ = "the audio output will not open (error " + std::to_string(opened) + ")";
    return;
  }
  if (!Queue(0)) {
    waveOutClose(device_);
    device_ = nullptr;
    whyNot_ = "the audio output refused the track";
    return;
  }
  QueryPerformanceCounter(&since_);
}

AudioOutput::~AudioOutput() {
  if (!device_) return;
  waveOutReset(device_);
  waveOutUnprepareHeader(device_, &header_, sizeof header_);
  waveOutClose(device_);
}

// The rest of the track from one pair on, in one buffer: the position then counts from there.
bool AudioOutput::Queue(size_t firstPair) {
  if (header_.dwFlags & WHDR_PREPARED) {
    waveOutReset(device_);
    waveOutUnprepareHeader(device_, &header_, sizeof header_);
  }
  firstPair = std::min(firstPair, pairs_);
  header_ = WAVEHDR{};
  header_.lpData = reinterpret_cast<LPSTR>(pcm_.data() + 2 * firstPair);
  header_.dwBufferLength = DWORD((pairs_ - firstPair) * 2 * sizeof(int16_t));
  queuedFrom_ = double(firstPair) / sampleRate_;
  if (header_.dwBufferLength == 0) return true;  // at the end: nothing left to play
  // Paused, the buffer waits in the device.
  if (paused_) waveOutPause(device_);
  return waveOutPrepareHeader(device_, &header_, sizeof header_) == MMSYSERR_NOERROR &&
         waveOutWrite(device_, &header_, sizeof header_) == MMSYSERR_NOERROR;
}

double AudioOutput::RealSeconds() const {
  if (paused_) return clockSeconds_;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return clockSeconds_ + double(now.QuadPart - since_.QuadPart) / double(frequency_.QuadPart);
}

double AudioOutput::Seconds() const {
  if (device_) {
    if (header_.dwBufferLength == 0) return queuedFrom_;
    MMTIME time = {};
    time.wType = TIME_SAMPLES;
    if (waveOutGetPosition(device_, &time, sizeof time) == MMSYSERR_NOERROR) {
      if (time.wType == TIME_SAMPLES) return queuedFrom_ + double(time.u.sample) / sampleRate_;
      if (time.wType == TIME_BYTES) return queuedFrom_ + double(time.u.cb) / (4.0 * sampleRate_);
    }
  }
  return RealSeconds();
}

void AudioOutput::SetPaused(bool paused) {
  if (paused == paused_) return;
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
  if (device_) Queue(size_t(std::min(seconds, total) * sampleRate_));
}
