// EndProcess as our programs end: every buffered byte of both standard streams out, the exit
// code kept, whatever the code, and no thread caught half-started.
#include "child_process.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <string>

TEST(EndProcess, FlushesBothStreamsAndKeepsTheExitCode) {
  // Standard output and error go to files: fully buffered, nothing reaches them unflushed.
  for (const unsigned long code : {0ul, 1ul, 2ul, 3ul, 4ul, 130ul}) {
    SCOPED_TRACE("exit code " + std::to_string(code));
    const std::string probe = BuiltFile("end_process_probe.exe");
    const ChildRun run = RunChildProcess(probe, "\"" + probe + "\" " + std::to_string(code), "", 60000);
    ASSERT_TRUE(run.started) << "error " << run.startError;
    EXPECT_EQ(run.exitCode, code);
    EXPECT_EQ(run.output, "printf to stdout;cout to stdout");
    EXPECT_EQ(run.errors, "fprintf to stderr;clog to stderr");
  }
}

// Wine crashes a process that ends while one of its threads is being set up: the end waits
// until the thread has reached the loader (it says so on stderr), and the code is still kept.
TEST(EndProcess, WaitsForAThreadThatIsStillStarting) {
  const std::string probe = BuiltFile("end_process_probe.exe");
  const ChildRun run = RunChildProcess(probe, "\"" + probe + "\" 3 starting-thread", "", 60000);
  ASSERT_TRUE(run.started) << "error " << run.startError;
  EXPECT_EQ(run.exitCode, 3ul);
  EXPECT_EQ(run.output, "printf to stdout;cout to stdout");
  EXPECT_NE(run.errors.find("a thread started;"), std::string::npos) << "stderr: " << run.errors;
}
