// `qvhost check` on our two plug-ins, which must pass every check, and on plug-ins built with
// one fault each, which it must catch by name.
#include "qvhost_run.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CheckCase {
  const char* dll;
  const char* failingCheck;  // null: every check passes
  int notRun;                // checks after a crash or a cdecl entry, which call it no more
};

const int kChecks = 7;

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.dll; }

const CheckCase kCases[] = {
    {kVortaneDll, nullptr, 0},
    {kSallowmereDll, nullptr, 0},
    {"faulty_writes_past_field.dll", "info reply", 0},
    {"faulty_leaks.dll", "memory stable", 0},
    // The second check crashes; the five after it are not run.
    {"faulty_crashes.dll", "render before create", 5},
    {"faulty_leaves_gl_error.dll", "no GL error left", 0},
    // The first check finds these; the six after it are not run.
    {"faulty_cdecl_entry.dll", "export", 6},
    {"faulty_crashes_on_info.dll", "export", 6},
};

size_t LinesStartingWith(const std::string& text, const std::string& start) {
  size_t count = 0;
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, start.size(), start) == 0) ++count;
    const size_t end = text.find('\n', at);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return count;
}

std::string LastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.substr(text.find_last_of('\n') + 1);
}

class CheckCommand : public ::testing::TestWithParam<CheckCase> {};

INSTANTIATE_TEST_SUITE_P(Plugins, CheckCommand, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) {
                           const std::string dll = info.param.dll;
                           return dll.substr(0, dll.size() - 4);
                         });

TEST_P(CheckCommand, PassesOurPluginsAndNamesTheFaultOfEachFaultyOne) {
  const CheckCase c = GetParam();
  // 20 to 30 s alone; the time-out is a safety net for a machine under a load of a hundred.
  const QvhostRun run = RunQvhost({"check", BuiltFile(c.dll), "--check-frames", "1500"}, 540000);
  ASSERT_TRUE(run.started);
  SCOPED_TRACE(run.output + run.errors);
  EXPECT_NE(run.output.find("check: "), std::string::npos) << "no summary line";
  if (!c.failingCheck) {
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(LastLine(run.output), "check: 7 of 7 checks passed");
    EXPECT_EQ(run.output.find("FAIL"), std::string::npos);
    EXPECT_NE(run.output.find("PASS export"), std::string::npos);
    EXPECT_NE(run.output.find("PASS memory stable"), std::string::npos);
    return;
  }
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_NE(run.output.find(std::string("FAIL ") + c.failingCheck), std::string::npos)
      << "expected the check \"" << c.failingCheck << "\" to fail";
  // One fault, one failed check; the checks after a fault that stops all calls are named as not
  // run, and the summary still comes last.
  EXPECT_EQ(LinesStartingWith(run.output, "FAIL "), 1u);
  EXPECT_EQ(LinesStartingWith(run.output, "SKIP "), size_t(c.notRun));
  std::string summary = "check: " + std::to_string(kChecks - 1 - c.notRun) + " of " + std::to_string(kChecks) +
                        " checks passed";
  if (c.notRun > 0) summary += ", " + std::to_string(c.notRun) + " not run";
  EXPECT_EQ(LastLine(run.output), summary);
}

}  // namespace
