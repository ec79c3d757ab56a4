// Live sound from a capture device (waveIn): what the machine is playing, through a monitor or
// loopback source where there is one, else the default input. Each frame analyses the newest
// block the device has delivered.
#ifndef QV_HOST_SOUND_AUDIO_CAPTURE_H
#define QV_HOST_SOUND_AUDIO_CAPTURE_H

#include "sound.h"

#include <windows.h>

#include <mmsystem.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CaptureDevice {
  UINT id = WAVE_MAPPER;
  std::string name;
};

// Every waveIn device, in the system's order.
std::vector<CaptureDevice> CaptureDevices();

// Where a device hears what is playing: a PulseAudio monitor seen through Wine, Windows'
// "Stereo Mix" and the like.
bool IsMonitorName(const std::string& name);

// The device chosen without a name: the first monitor, else the system's preferred input.
// False when there is no capture device at all.
bool DefaultCaptureDevice(const std::vector<CaptureDevice>& devices, CaptureDevice& chosen);

// `wanted` is a device's number, its whole name or a part of it that names only one (case does
// not matter); empty for the default. On failure says why in one line.
bool ChooseCaptureDevice(const std::vector<CaptureDevice>& devices, const std::string& wanted,
                         CaptureDevice& chosen, std::string& error);

// Collects what one device delivers, in short buffers, into the newest block.
class LiveCapture {
 public:
  enum class Change { NONE, STOPPED, RESUMED };

  // Opens the device at once; a device that will not open counts as stopped and is tried again.
  explicit LiveCapture(const CaptureDevice& device);
  ~LiveCapture();
  LiveCapture(const LiveCapture&) = delete;
  LiveCapture& operator=(const LiveCapture&) = delete;

  // Takes in what arrived since the last call. `now` is in seconds on any steady clock. A device
  // that has gone away (it will not open again) turns the block silent and gives STOPPED once;
  // it is then tried every second, by name, and gives RESUMED when it opens.
  Change Poll(double now);

  bool open() const { return open_ != nullptr; }
  int sampleRate() const { return sampleRate_; }
  const CaptureDevice& device() const { return device_; }
  // The newest block, oldest sample first.
  FrameSound Latest() const;
  // Samples taken in since the start.
  uint64_t samplesTaken() const { return samplesTaken_; }

  // One buffer's length: the picture trails the sound by at most about this plus the device's own.
  static constexpr int kBufferMs = 10;

 private:
  struct Device;
  bool Open();
  bool TakeDelivered();
  void Silence();
  void Take(const int16_t* pcm, size_t frames, int channels);

  CaptureDevice device_;
  std::unique_ptr<Device> open_;
  int sampleRate_ = 44100;
  std::vector<float> left_, right_;  // a ring of one block
  size_t next_ = 0;                  // where the next sample goes
  uint64_t samplesTaken_ = 0;
  double lastSound_ = 0;   // when a buffer last arrived
  double lastTry_ = -1e9;  // when the device was last opened
  bool started_ = false;
};

#endif
