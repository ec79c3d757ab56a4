#include "audio_output.h"

#include "wav_export.h"

AudioOutput::AudioOutput(const Sound& sound) : sampleRate_(sound.sampleRate) {
  QueryPerformanceFrequency(&frequency_);
  QueryPerformanceCounter(&start_);
  if (waveOutGetNumDevs() == 0) {
    whyNot_ = "no audio output device";
    return;
  }
  pcm_ = InterleavedPcm16(sound);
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
  // The whole track in one buffer: the position then counts from its first sample.
  header_.lpData = reinterpret_cast<LPSTR>(pcm_.data());
  header_.dwBufferLength = DWORD(pcm_.size() * sizeof(int16_t));
  if (waveOutPrepareHeader(device_, &header_, sizeof header_) != MMSYSERR_NOERROR ||
      waveOutWrite(device_, &header_, sizeof header_) != MMSYSERR_NOERROR) {
    waveOutClose(device_);
    device_ = nullptr;
    whyNot_ = "the audio output refused the track";
    return;
  }
  QueryPerformanceCounter(&start_);
}

AudioOutput::~AudioOutput() {
  if (!device_) return;
  waveOutReset(device_);
  waveOutUnprepareHeader(device_, &header_, sizeof header_);
  waveOutClose(device_);
}

double AudioOutput::Seconds() const {
  if (device_) {
    MMTIME time = {};
    time.wType = TIME_SAMPLES;
    if (waveOutGetPosition(device_, &time, sizeof time) == MMSYSERR_NOERROR) {
      if (time.wType == TIME_SAMPLES) return double(time.u.sample) / sampleRate_;
      if (time.wType == TIME_BYTES) return double(time.u.cb) / (4.0 * sampleRate_);
    }
  }
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return double(now.QuadPart - start_.QuadPart) / double(frequency_.QuadPart);
}
