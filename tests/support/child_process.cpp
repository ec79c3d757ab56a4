#include "child_process.h"

#include "files.h"

#include <windows.h>

#include <vector>

namespace {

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
  if (!run.started) run.startError = GetLastError();
  CloseHandle(out);
  CloseHandle(err);
  if (run.started) {
    if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
      // Ended rather than left running behind the test, and seen as a failure.
      TerminateProcess(process.hProcess, 0xdead);
      WaitForSingleObject(process.hProcess, 5000);
    }
    DWORD code = 0xdeadbeef;
    GetExitCodeProcess(process.hProcess, &code);
    run.exitCode = code;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  ReadWholeFile(outPath, run.output);
  ReadWholeFile(errPath, run.errors);
  DeleteFileA(outPath.c_str());
  DeleteFileA(errPath.c_str());
  return run;
}
