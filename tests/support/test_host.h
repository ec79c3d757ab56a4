// What the player does, for tests: GDI+ started, a window with a current GL context, and the
// plug-in hosted as every host of ours hosts it, its record inside canary bytes and carrying
// the window's handles and the sound blocks.
#ifndef QV_TESTS_TEST_HOST_H
#define QV_TESTS_TEST_HOST_H

#include "canary_record.h"
#include "gdiplus_session.h"
#include "gl_window.h"
#include "hosted_plugin.h"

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

  // Sends one message with the record as it stands, through the crash guard: a crash fails
  // the test with the message and the fault, and no later message reaches the plug-in.
  int32_t Send(uint32_t message);

  PluginRecord& record() { return plugin_.record(); }
  CanaryRecord& canary() { return plugin_.recordBuffer(); }
  GlWindow& window() { return window_; }
  HostedPlugin& plugin() { return plugin_; }

 private:
  GdiplusSession gdiplus_;
  GlWindow window_;
  HostedPlugin plugin_;

 public:
  // Sound handed to every render: more than either scene reads, so that an overread would
  // land in canary values rather than in foreign memory.
  std::vector<float>& spectrum;
  std::vector<int16_t>& samples;
};

#endif
