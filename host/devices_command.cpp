/*
 * Prints one line per capture device, with an asterisk before the default, or returns 1 when no
 * default can be chosen.
 */
#include "devices_command.h"

#include "audio_capture.h"

#include <cstdio>

int RunDevices() {
  const std::vector<CaptureDevice> devices = CaptureDevices();
  CaptureDevice chosen;
  if (!DefaultCaptureDevice(devices, chosen)) {
    fputs("qvhost: there is no capture device\n", stderr);
    return 1;
  }
  for (const CaptureDevice& device : devices)
    printf("%c %u %s\n", device.id == chosen.id ? '*' : ' ', device.id, device.name.c_str());
  return 0;
}
