// What the player does, for tests: GDI+ started, a window with a current GL context, a plug-in
// DLL loaded by LoadLibrary with QVProc resolved by name, and a record inside canary bytes that
// carries the window's handles and the sound blocks.
#ifndef QV_TESTS_TEST_HOST_H
#define QV_TESTS_TEST_HOST_H

#include "canary_record.h"
#include "gdiplus_session.h"
#include "gl_window.h"
#include "plugin_library.h"

#include <memory>
#include <string>
#include <vector>

// The two deliverables, by file name.
extern const char kVortaneDll[];
extern const char kSallowmereDll[];

// The folder of the running test program, ending in "\".
std::string TestProgramFolder();
// A built file of this project: beside the test program or one folder up.
std::string BuiltFile(const std::string& name);

class TestHost {
 public:
  TestHost(const std::string& dllName, int width = 320, int height = 240);

  bool ready() const { return window_.ready() && plugin_.error().empty() && gdiplus_.started(); }
  ::testing::AssertionResult Ready() const;

  // Sends one message with the window's handles and the sound blocks in the record.
  int32_t Send(uint32_t message);

  PluginRecord& record() { return record_.record(); }
  CanaryRecord& canary() { return record_; }
  GlWindow& window() { return window_; }
  PluginLibrary& plugin() { return plugin_; }

  // Sound handed to every render: more than either scene reads, so that an overread would
  // land in canary values rather than in foreign memory.
  std::vector<float> spectrum;
  std::vector<int16_t> samples;

 private:
  GdiplusSession gdiplus_;
  GlWindow window_;
  PluginLibrary plugin_;
  CanaryRecord record_;
};

#endif
