#include "audio_capture.h"

#include <mmddk.h>

#include <algorithm>
#include <cctype>

namespace {

// Eight short buffers: the device fills one while the host reads another, and a frame that comes
// late (up to 80 ms) still finds every sample it missed.
const int kBufferCount = 8;
// A device quiet for this long is opened again, to see whether it is still there.
const double kQuietSeconds = 0.5;
// Past this without a buffer the sound has stopped. On a busy machine (a whole test run) the
// deliveries can pause for more than a few blocks and then come all at once: a pause that short
// is a late delivery, not silence, and the frames keep the last block through it.
const double kSilentAfterSeconds = 0.25;
// How often a stopped device is tried again.
const double kRetrySeconds = 1.0;

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ParseDeviceNumber(const std::string& text, UINT& number) {
  if (text.empty() || text.size() > 4) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  number = UINT(std::stoul(text));
  return true;
}

// The input the system would use for WAVE_MAPPER.
bool PreferredInput(UINT& id) {
  DWORD preferred = 0, flags = 0;
  const MMRESULT result = waveInMessage(reinterpret_cast<HWAVEIN>(WAVE_MAPPER), DRVM_MAPPER_PREFERRED_GET,
                                        reinterpret_cast<DWORD_PTR>(&preferred),
                                        reinterpret_cast<DWORD_PTR>(&flags));
  if (result != MMSYSERR_NOERROR) return false;
  id = UINT(preferred);
  return true;
}

WAVEFORMATEX Pcm16(int sampleRate, int channels) {
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = WORD(channels);
  format.nSamplesPerSec = DWORD(sampleRate);
  format.wBitsPerSample = 16;
  format.nBlockAlign = WORD(2 * channels);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  return format;
}

}  // namespace

std::vector<CaptureDevice> CaptureDevices() {
  std::vector<CaptureDevice> devices;
  const UINT count = waveInGetNumDevs();
  for (UINT id = 0; id < count; ++id) {
    WAVEINCAPSA caps = {};
    if (waveInGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
    devices.push_back(CaptureDevice{id, caps.szPname});
  }
  return devices;
}

bool IsMonitorName(const std::string& name) {
  const std::string lower = Lower(name);
  for (const char* word : {"monitor of", "stereo mix", "what u hear", "loopback", "wave out mix"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

bool DefaultCaptureDevice(const std::vector<CaptureDevice>& devices, CaptureDevice& chosen) {
  if (devices.empty()) return false;
  for (const CaptureDevice& device : devices) {
    if (IsMonitorName(device.name)) {
      chosen = device;
      return true;
    }
  }
  UINT preferred = 0;
  chosen = devices.front();
  if (PreferredInput(preferred)) {
    for (const CaptureDevice& device : devices)
      if (device.id == preferred) chosen = device;
  }
  return true;
}

bool ChooseCaptureDevice(const std::vector<CaptureDevice>& devices, const std::string& wanted,
                         CaptureDevice& chosen, std::string& error) {
  if (devices.empty()) {
    error = "there is no capture device";
    return false;
  }
  if (wanted.empty()) return DefaultCaptureDevice(devices, chosen);
  UINT number = 0;
  if (ParseDeviceNumber(wanted, number)) {
    for (const CaptureDevice& device : devices) {
      if (device.id == number) {
        chosen = device;
        return true;
      }
    }
    error = "there is no capture device " + wanted + " (qvhost devices lists them)";
    return false;
  }
  std::vector<const CaptureDevice*> matches;
  for (const CaptureDevice& device : devices) {
    if (Lower(device.name) == Lower(wanted)) {
      chosen = device;
      return true;
    }
    if (Lower(device.name).find(Lower(wanted)) != std::string::npos) matches.push_back(&device);
  }
  if (matches.size() == 1) {
    chosen = *matches.front();
    return true;
  }
  if (matches.empty()) {
    error = "no capture device is called '" + wanted + "' (qvhost devices lists them)";
  } else {
    error = "'" + wanted + "' names " + std::to_string(matches.size()) + " capture devices: ";
    for (size_t i = 0; i < matches.size(); ++i) error += (i ? ", '" : "'") + matches[i]->name + "'";
  }
  return false;
}

// An open device with its buffers queued; closing returns them all first.
struct LiveCapture::Device {
  HWAVEIN handle = nullptr;
  int channels = 2;
  int sampleRate = 44100;
  std::vector<std::vector<int16_t>> pcm;
  std::vector<WAVEHDR> headers;
  size_t next = 0;  // the buffer the device fills first; they come back in the order queued

  ~Device() {
    if (!handle) return;
    waveInReset(handle);
    for (WAVEHDR& header : headers)
      if (header.dwFlags & WHDR_PREPARED) waveInUnprepareHeader(handle, &header, sizeof header);
    waveInClose(handle);
  }
};

LiveCapture::LiveCapture(const CaptureDevice& device) : device_(device) {
  const size_t block = size_t(SpectrumBlockLength(sampleRate_));
  left_.assign(block, 0.0f);
  right_.assign(block, 0.0f);
}

LiveCapture::~LiveCapture() = default;

bool LiveCapture::Open() {
  // The device may have come back under another number.
  UINT id = device_.id;
  if (device_.id != WAVE_MAPPER) {
    bool found = false;
    for (const CaptureDevice& device : CaptureDevices()) {
      if (device.name == device_.name) {
        id = device.id;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  auto opened = std::make_unique<Device>();
  bool ok = false;
  for (int rate : {44100, 48000}) {
    for (int channels : {2, 1}) {
      const WAVEFORMATEX format = Pcm16(rate, channels);
      if (waveInOpen(&opened->handle, id, &format, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR) {
        opened->channels = channels;
        opened->sampleRate = rate;
        ok = true;
        break;
      }
      opened->handle = nullptr;
    }
    if (ok) break;
  }
  if (!ok) return false;
  const size_t frames = size_t(opened->sampleRate * kBufferMs / 1000);
  opened->pcm.assign(kBufferCount, std::vector<int16_t>(frames * size_t(opened->channels)));
  opened->headers.assign(kBufferCount, WAVEHDR{});
  for (int i = 0; i < kBufferCount; ++i) {
    WAVEHDR& header = opened->headers[size_t(i)];
    header.lpData = reinterpret_cast<LPSTR>(opened->pcm[size_t(i)].data());
    header.dwBufferLength = DWORD(opened->pcm[size_t(i)].size() * sizeof(int16_t));
    if (waveInPrepareHeader(opened->handle, &header, sizeof header) != MMSYSERR_NOERROR ||
        waveInAddBuffer(opened->handle, &header, sizeof header) != MMSYSERR_NOERROR)
      return false;
  }
  if (waveInStart(opened->handle) != MMSYSERR_NOERROR) return false;
  device_.id = device_.id == WAVE_MAPPER ? WAVE_MAPPER : id;
  if (opened->sampleRate != sampleRate_) {
    sampleRate_ = opened->sampleRate;
    const size_t block = size_t(SpectrumBlockLength(sampleRate_));
    left_.assign(block, 0.0f);
    right_.assign(block, 0.0f);
    next_ = 0;
  }
  open_ = std::move(opened);
  return true;
}

void LiveCapture::Silence() {
  std::fill(left_.begin(), left_.end(), 0.0f);
  std::fill(right_.begin(), right_.end(), 0.0f);
}

void LiveCapture::Take(const int16_t* pcm, size_t frames, int channels) {
  for (size_t i = 0; i < frames; ++i) {
    const float l = pcm[i * size_t(channels)] / 32768.0f;
    const float r = channels > 1 ? pcm[i * size_t(channels) + 1] / 32768.0f : l;
    left_[next_] = l;
    right_[next_] = r;
    next_ = (next_ + 1) % left_.size();
  }
  samplesTaken_ += frames;
}

bool LiveCapture::TakeDelivered() {
  bool arrived = false;
  Device& device = *open_;
  for (int taken = 0; taken < kBufferCount; ++taken) {
    WAVEHDR& header = device.headers[device.next];
    if (!(header.dwFlags & WHDR_DONE)) break;
    const size_t frames = header.dwBytesRecorded / (sizeof(int16_t) * size_t(device.channels));
    if (frames > 0) {
      Take(reinterpret_cast<const int16_t*>(header.lpData), frames, device.channels);
      arrived = true;
    }
    header.dwFlags &= ~DWORD(WHDR_DONE);
    header.dwBytesRecorded = 0;
    waveInAddBuffer(device.handle, &header, sizeof header);
    device.next = (device.next + 1) % device.headers.size();
  }
  return arrived;
}

LiveCapture::Change LiveCapture::Poll(double now) {
  if (!started_) {
    started_ = true;
    lastSound_ = lastTry_ = now;
    if (!Open()) return Change::STOPPED;
  }
  if (!open_) {
    if (now - lastTry_ < kRetrySeconds) return Change::NONE;
    lastTry_ = now;
    if (!Open()) return Change::NONE;
    lastSound_ = now;
    return Change::RESUMED;
  }
  if (TakeDelivered()) {
    lastSound_ = now;
    return Change::NONE;
  }
  // A device that delivers does so every buffer: past a block without any, the sound has stopped.
  if (now - lastSound_ > kSilentAfterSeconds) Silence();
  if (now - lastSound_ > kQuietSeconds && now - lastTry_ > kQuietSeconds) {
    // A monitor whose sink plays nothing delivers nothing, and so does a device that has gone
    // away; only opening it again tells the two apart.
    lastTry_ = now;
    open_.reset();
    if (Open()) return Change::NONE;
    Silence();
    return Change::STOPPED;
  }
  return Change::NONE;
}

FrameSound LiveCapture::Latest() const {
  std::vector<float> left(left_.size()), right(right_.size());
  std::rotate_copy(left_.begin(), left_.begin() + std::ptrdiff_t(next_), left_.end(), left.begin());
  std::rotate_copy(right_.begin(), right_.begin() + std::ptrdiff_t(next_), right_.end(), right.begin());
  return AnalyseLatest(left.data(), right.data(), left.size(), sampleRate_);
}
