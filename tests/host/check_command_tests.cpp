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
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.dll; }

const CheckCase kCases[] = {
    {kVortaneDll, nullptr},
    {kSallowmereDll, nullptr},
    {"faulty_writes_past_field.dll", "info reply"},
    {"faulty_leaks.dll", "memory stable"},
    {"faulty_crashes.dll", "render before create"},
    {"faulty_leaves_gl_error.dll", "no GL error left"},
    {"faulty_cdecl_entry.dll", "export"},
};

class CheckCommand : public ::testing::TestWithParam<CheckCase> {};

INSTANTIATE_TEST_SUITE_P(Plugins, CheckCommand, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) {
                           const std::string dll = info.param.dll;
                           return dll.substr(0, dll.size() - 4);
                         });

TEST_P(CheckCommand, PassesOurPluginsAndNamesTheFaultOfEachFaultyOne) {
  const CheckCase c = GetParam();
  const QvhostRun run = RunQvhost({"check", BuiltFile(c.dll), "--check-frames", "1500"});
  ASSERT_TRUE(run.started);
  SCOPED_TRACE(run.output + run.errors);
  EXPECT_NE(run.output.find("check: "), std::string::npos) << "no summary line";
  if (!c.failingCheck) {
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output.find("FAIL"), std::string::npos);
    EXPECT_NE(run.output.find("PASS export"), std::string::npos);
    EXPECT_NE(run.output.find("PASS memory stable"), std::string::npos);
    return;
  }
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_NE(run.output.find(std::string("FAIL ") + c.failingCheck), std::string::npos)
      << "expected the check \"" << c.failingCheck << "\" to fail";
}

}  // namespace
