/*
 * Prints one line per capture device, with its id and name and a star at the default; without a
 * default it fails and lists nothing.
 */
#include "commands.h"

#include "audio_capture.h"
#include "errors.h"

#include <cstdio>

int RunDevices() {
  const std::vector<CaptureDevice> devices = CaptureDevices();
  CaptureDevice chosen;
  if (!DefaultCaptureDevice(devices, chosen)) {
    ReportProblem("there is no capture device");
    return EXIT_FAILED;
  }
  for (const CaptureDevice& device : devices)
    printf("%c %u %s\n", device.id == chosen.id ? '*' : ' ', device.id, device.name.c_str());
  return EXIT_OK;
}
