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
    : window_(width, height),
      plugin_(BuiltFile(dllName), nullptr, true),
      spectrum(plugin_.spectrum()),
      samples(plugin_.samples()) {
  plugin_.SizeSoundBlocks(1024, 1024, 255);
  plugin_.Attach(window_.window(), window_.dc(), window_.context(), 0);
  PluginRecord& r = record();
  r.leftLevel = 0;
  r.rightLevel = 0;
}

::testing::AssertionResult TestHost::Ready() const {
  if (!gdiplus_.started()) return ::testing::AssertionFailure() << "GDI+ did not start";
  if (!window_.ready()) return ::testing::AssertionFailure() << "no GL context (is DISPLAY set?)";
  if (!plugin_.error().empty()) return ::testing::AssertionFailure() << plugin_.error();
  return ::testing::AssertionSuccess();
}

int32_t TestHost::Send(uint32_t message) {
  int32_t result = 0;
  if (plugin_.Call(message, result)) return result;
  ADD_FAILURE() << (plugin_.healthy() ? "the plug-in has no QVProc" : plugin_.fault());
  return int32_t(0x80000000u);
}
