#include "test_host.h"

const char kVortaneDll[] = "Gauge_Vortane.dll";
const char kSallowmereDll[] = "QVP_Sallowmere.dll";

std::string TestProgramFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n);
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string BuiltFile(const std::string& name) {
  if (name.find_first_of("\\:/") != std::string::npos) return name;
  const std::string here = TestProgramFolder() + name;
  if (GetFileAttributesA(here.c_str()) != INVALID_FILE_ATTRIBUTES) return here;
  return TestProgramFolder() + "..\\" + name;
}

TestHost::TestHost(const std::string& dllName, int width, int height)
    : spectrum(1024, 0.0f), samples(2 * 1024, 0), window_(width, height), plugin_(BuiltFile(dllName)) {
  PluginRecord& r = record();
  r.window = window_.window();
  r.dc = window_.dc();
  r.glContext = window_.context();
  r.leftLevel = 0;
  r.rightLevel = 0;
  r.backColour = 0;
  r.spectrum = spectrum.data();
  r.spectrumCount = 255;
  r.samples = samples.data();
}

::testing::AssertionResult TestHost::Ready() const {
  if (!gdiplus_.started()) return ::testing::AssertionFailure() << "GDI+ did not start";
  if (!window_.ready()) return ::testing::AssertionFailure() << "no GL context (is DISPLAY set?)";
  if (!plugin_.error().empty()) return ::testing::AssertionFailure() << plugin_.error();
  return ::testing::AssertionSuccess();
}

int32_t TestHost::Send(uint32_t message) {
  record().message = message;
  return plugin_.Call(&record());
}
