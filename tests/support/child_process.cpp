/*
 * Runs a program to its end with its output caught in two temporary files, and uses that to run
 * the current test again alone in a new process. An environment variable holding the test's name
 * tells the child that it is the child, which stops it from starting another.
 */
#include "child_process.h"

#include "files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

namespace {

// With 0 as its number, GetTempFileNameA also creates the file, so two calls get different names.
std::string TemporaryFileName(const char* prefix) {
  char folder[MAX_PATH] = {}, path[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  GetTempFileNameA(folder, prefix, 0, path);
  return path;
}

}  // namespace

ChildRun RunChildProcess(const std::string& program, const std::string& commandLine,
                         const std::string& directory, unsigned long timeoutMs) {
  ChildRun run;
  const std::string outPath = TemporaryFileName("qvo"), errPath = TemporaryFileName("qve");
  // The child can write to the files only if the handles are inheritable and CreateProcessA is
  // told to pass them on.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  run.started = CreateProcessA(program.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               directory.empty() ? nullptr : directory.c_str(), &startup, &process) != FALSE;
  // Read before the CloseHandle calls, which could replace the error.
  if (!run.started) run.startError = GetLastError();
  CloseHandle(out);
  CloseHandle(err);
  if (run.started) {
    if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
      // Ended rather than left running behind the test, and seen as a failure.
      TerminateProcess(process.hProcess, 0xdead);
      // TerminateProcess returns before the process is gone; without this wait the exit code could
      // still read as STILL_ACTIVE.
      WaitForSingleObject(process.hProcess, 5000);
    }
    DWORD code = 0xdeadbeef;
    GetExitCodeProcess(process.hProcess, &code);
    run.exitCode = code;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  // Read only after the child's end, when its output is complete.
  ReadWholeFile(outPath, run.output);
  ReadWholeFile(errPath, run.errors);
  DeleteFileA(outPath.c_str());
  DeleteFileA(errPath.c_str());
  return run;
}

bool InFreshProcess() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const char kMarker[] = "QV_FRESH_PROCESS_TEST";
  char marked[256] = {};
  // A value that fits gives its length without the final NUL; one too long gives the size needed,
  // which the test below rejects.
  const DWORD length = GetEnvironmentVariableA(kMarker, marked, sizeof marked);
  if (length > 0 && length < sizeof marked && name == marked) return true;
  char program[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  // The child inherits the marker; ours goes back to what it was.
  SetEnvironmentVariableA(kMarker, name.c_str());
  const ChildRun child = RunChildProcess(program, "\"" + std::string(program) + "\" --gtest_filter=" + name, "", 600000);
  // A null value removes the variable, which is right when it was not set before.
  SetEnvironmentVariableA(kMarker, length > 0 && length < sizeof marked ? marked : nullptr);
  EXPECT_TRUE(child.started) << "cannot start " << program << " (error " << child.startError << ")";
  // A filter that matched nothing passes too: the child must have run the one test and passed it.
  EXPECT_EQ(child.exitCode, 0u) << child.output << child.errors;
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test."), std::string::npos) << child.output << child.errors;
  return false;
}
