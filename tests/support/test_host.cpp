/*
 * Opens a plug-in on a Stage and sends it messages, turning what goes wrong into GoogleTest
 * failures. The constructors open the stage and bind the sound blocks; Ready tells whether it
 * opened. Start and Render then pass their outcome to Judge, whereas Send returns the plug-in's
 * answer for the test to check.
 */
#include "test_host.h"

const char kVortaneDll[] = "Gauge_Vortane.dll";
const char kSallowmereDll[] = "QVP_Sallowmere.dll";

std::string TestProgramFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n);
  // Keeps the closing backslash: "C:\t\a.exe" gives "C:\t\".
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string BuiltFile(const std::string& name) {
  // A name that already holds a path is taken as it is.
  if (name.find_first_of("\\:/") != std::string::npos) return name;
  const std::string here = TestProgramFolder() + name;
  if (GetFileAttributesA(here.c_str()) != INVALID_FILE_ATTRIBUTES) return here;
  return TestProgramFolder() + "..\\" + name;
}

StageOptions TestHost::Options(const std::string& dllName, int width, int height) {
  StageOptions options;
  options.dll = BuiltFile(dllName);
  options.width = width;
  options.height = height;
  options.canaries = true;
  options.blocks = kRoomySoundBlocks;
  options.backColour = 0;
  options.sendInfo = false;
  options.listTextures = false;
  return options;
}

TestHost::TestHost(const std::string& dllName, int width, int height) : TestHost(Options(dllName, width, height)) {}

// The blocks are bound before the stage opens; a stage that did not open keeps empty ones.
static std::vector<float> noSpectrum;
static std::vector<int16_t> noSamples;

// Members are initialised in the order of their declaration, so the stage opens before opened_ is
// read to choose the blocks.
TestHost::TestHost(const StageOptions& options)
    : opened_(stage_.Open(options)),
      spectrum(opened_ ? stage_.plugin().spectrum() : noSpectrum),
      samples(opened_ ? stage_.plugin().samples() : noSamples) {
  if (!opened_) return;
  record().leftLevel = 0;
  record().rightLevel = 0;
}

::testing::AssertionResult TestHost::Ready() const {
  if (!opened_) return ::testing::AssertionFailure() << stage_.problem();
  return ::testing::AssertionSuccess();
}

int32_t TestHost::Send(uint32_t message) {
  int32_t result = 0;
  if (opened_ && plugin().Call(message, result)) return result;
  ADD_FAILURE() << (!opened_ ? stage_.problem() : plugin().healthy() ? "the plug-in has no QVProc" : plugin().fault());
  return int32_t(0x80000000u);
}

// sent is false when the stage is not open or the call did not go through; the answer and the GL
// errors are looked at only otherwise. Both are checked, so one step can report several failures.
bool TestHost::Judge(bool sent, const char* what) {
  if (!sent) {
    ADD_FAILURE() << what << ": " << (!opened_ ? stage_.problem() : plugin().fault());
    return false;
  }
  bool clean = true;
  if (plugin().answer() != 0) {
    ADD_FAILURE() << what << " answered " << plugin().answer() << ", expected 0";
    clean = false;
  }
  for (unsigned error : plugin().glErrorsLeft()) {
    ADD_FAILURE() << what << " left GL error 0x" << std::hex << error;
    clean = false;
  }
  return clean;
}

bool TestHost::Start() {
  if (!opened_) return Judge(false, "create");
  stage_.BindTarget();
  // A create that fails keeps size from being sent.
  return Judge(plugin().Create(), "create") && Judge(plugin().Size(), "size");
}

bool TestHost::Render(const FrameSound& sound, uint64_t frame) {
  return opened_ && Judge(stage_.Render(sound, frame), "render");
}
