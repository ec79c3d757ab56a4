// What the player does, for tests: the plug-in on the host's stage (GDI+ started, a window with
// a current GL context), its record inside canary bytes and carrying the window's handles and
// sound blocks longer than either scene reads. Frames are drawn with sound from a source.
#ifndef QV_TESTS_TEST_HOST_H
#define QV_TESTS_TEST_HOST_H

#include "canary_record.h"
#include "stage.h"

#include <gtest/gtest.h>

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
  // A hidden window of the size, the plug-in's own clock, nothing sent yet.
  static StageOptions Options(const std::string& dllName, int width = 320, int height = 240);
  TestHost(const std::string& dllName, int width = 320, int height = 240);
  explicit TestHost(const StageOptions& options);

  ::testing::AssertionResult Ready() const;

  // Sends one message with the record as it stands, through the crash guard: a crash fails
  // the test with the message and the fault, and no later message reaches the plug-in. Any GL
  // error it leaves stays for the test to read.
  int32_t Send(uint32_t message);
  // Create and the first size, as the player sends them before the frames; then one frame with
  // its sound. A crash, an answer other than 0 or a GL error left behind fails the test.
  bool Start();
  bool Render(const FrameSound& sound, uint64_t frame);

  PluginRecord& record() { return stage_.plugin().record(); }
  CanaryRecord& canary() { return stage_.plugin().recordBuffer(); }
  GlWindow& window() { return stage_.window(); }
  HostedPlugin& plugin() { return stage_.plugin(); }
  Stage& stage() { return stage_; }

 private:
  bool Judge(bool sent, const char* what);

  Stage stage_;
  bool opened_ = false;

 public:
  // The record's sound blocks, for a test that fills them itself.
  std::vector<float>& spectrum;
  std::vector<int16_t>& samples;
};

#endif
