/*
 * Runs a program under Wine with its GL log switched on and sorts the logged calls by the step
 * that made them. The command goes through a shell into a temporary file, which is read again and
 * again until the closing line appears. Marker calls in the log then say where each step begins. A
 * run without its end marker or with a step missing gives an empty result, not a partial one.
 */
#include "gl_trace.h"

#include "test_host.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace {

// CreateFileA reports failure with INVALID_HANDLE_VALUE rather than null, so neither value may
// reach CloseHandle.
struct HandleCloser {
  void operator()(void* handle) const {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

const char kEndOfRun[] = "QV-TRACE-RUN-ENDED";

// Shares writing and deletion because the file is polled while the run still has it open. A file
// that cannot be opened reads as empty, which the polling takes as not finished yet.
std::string ReadWholeFile(const std::string& path) {
  std::string text;
  UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return text;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  return text;
}

// Wine writes its log to the Unix standard error of the process, not to any Windows handle,
// so the runner is started through a Unix shell that sends that stream into a file. Wine gives
// a Unix process neither a waitable handle nor an exit code, so the shell ends the file with a
// line of its own, and we wait for that line.
bool RunCapturingWineLog(const std::string& commandLine, std::string& log, std::string& error) {
  char folder[MAX_PATH] = {}, path[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  if (!GetTempFileNameA(folder, "qvt", 0, path)) {
    error = "GetTempFileName failed";
    return false;
  }
  // Declared before the handles, so it is destroyed after them and the file is deleted once ours
  // are closed.
  struct Remove {
    const char* path;
    ~Remove() { DeleteFileA(path); }
  } removeLog{path};
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  UniqueHandle output(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  CREATE_ALWAYS, 0, nullptr));
  if (output.get() == INVALID_HANDLE_VALUE) {
    error = std::string("cannot create ") + path;
    return false;
  }
  // The semicolon makes the echo run whether the command succeeds or fails. The command stands
  // inside double quotes and so must contain none.
  std::string shell = "Z:\\bin\\sh -c \"" + commandLine + "; echo " + kEndOfRun + "\"";
  std::vector<char> mutableLine(shell.begin(), shell.end());
  mutableLine.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output.get();
  startup.hStdError = output.get();
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    error = "cannot start " + shell + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
  // The child has its own inherited handle; ours is no longer needed.
  output.reset();
  const DWORD started = GetTickCount();
  for (;;) {
    log = ReadWholeFile(path);
    if (log.find(kEndOfRun) != std::string::npos) return true;
    // Unsigned subtraction keeps the elapsed time right even when the tick count wraps to zero in
    // between. On a timeout, log keeps what was read so that the caller can show its start.
    if (GetTickCount() - started > 120000) {
      error = "the runner did not end within two minutes";
      return false;
    }
    Sleep(20);
  }
}

// Splits a line such as "0024:trace:opengl:glClear mask 16640" into the name "glClear" and the
// arguments "mask 16640". Text before the tag is ignored, and a line without the tag is no call.
bool ParseCallLine(const std::string& line, GlCall& call) {
  static const char kTag[] = ":trace:opengl:";
  const size_t tag = line.find(kTag);
  if (tag == std::string::npos) return false;
  const size_t start = tag + sizeof kTag - 1;
  const size_t space = line.find(' ', start);
  call.name = line.substr(start, space == std::string::npos ? std::string::npos : space - start);
  call.args = space == std::string::npos ? "" : line.substr(space + 1);
  while (!call.args.empty() && (call.args.back() == '\r' || call.args.back() == '\n')) call.args.pop_back();
  return !call.name.empty();
}

// The step whose marker this call is, or -1.
int MarkerStep(const GlCall& call) {
  if (call.name != "glIsList") return -1;
  const size_t at = call.args.find("list ");
  if (at == std::string::npos) return -1;
  const unsigned long value = std::strtoul(call.args.c_str() + at + 5, nullptr, 10);
  // Only 0x10000 names from the base are markers, so the result lies between 0 and 0xFFFF, and
  // other uses of glIsList stay ordinary calls.
  if (value < kTraceMarkerBase || value >= kTraceMarkerBase + 0x10000u) return -1;
  return static_cast<int>(value - kTraceMarkerBase);
}

}  // namespace

// The DLL goes first, which is why the runner's steps start at its second argument.
std::vector<TracedStep> TraceSteps(const std::string& dllName, const std::vector<std::string>& steps,
                                   std::string* error) {
  return TraceRunnerSteps(BuiltFile("gl_trace_runner.exe"), {dllName}, steps, error);
}

std::vector<TracedStep> TraceRunnerSteps(const std::string& runner, const std::vector<std::string>& arguments,
                                         const std::vector<std::string>& steps, std::string* error) {
  std::string why;
  // Single quotes keep the shell from expanding the arguments, which must hold no single quote
  // themselves.
  std::string command = "WINEDEBUG=+opengl wine '" + runner + "'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  for (const std::string& step : steps) command += " '" + step + "'";
  // The order matters: standard error first takes the place of standard output, the file, and only
  // then is standard output thrown away. The other way round both would be lost.
  command += " 2>&1 >/dev/null";
  std::string log;
  std::vector<TracedStep> traced;
  if (!RunCapturingWineLog(command, log, why)) {
    if (error) *error = why + "\n" + log.substr(0, 2000);
    return traced;
  }
  bool finished = false;
  int current = -1;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    GlCall call;
    if (!ParseCallLine(line, call)) continue;
    const int marker = MarkerStep(call);
    if (marker == 0xFFFF) finished = true;
    if (marker >= 0) {
      // The end marker is beyond the steps and sets this to -1, so calls made while the runner
      // shuts down belong to no step, like those before the first marker.
      current = marker < static_cast<int>(steps.size()) ? marker : -1;
      if (current >= 0 && static_cast<int>(traced.size()) <= current) {
        traced.resize(current + 1);
        traced[current].step = steps[current];
      }
      continue;
    }
    if (current >= 0) traced[current].calls.push_back(call);
  }
  // A runner that stops at a step it cannot do has marked that step already, so the count alone
  // could look complete; the end marker settles it.
  if (!finished || traced.size() != steps.size()) {
    if (error) {
      *error = "the runner did not finish; its log holds " + std::to_string(traced.size()) + " of " +
               std::to_string(steps.size()) + " steps:\n" + log.substr(0, 4000);
    }
    traced.clear();
  }
  return traced;
}

std::vector<std::string> CallNames(const std::vector<GlCall>& calls, const std::vector<std::string>& ignore) {
  std::vector<std::string> names;
  for (const GlCall& call : calls) {
    if (std::find(ignore.begin(), ignore.end(), call.name) == ignore.end()) names.push_back(call.name);
  }
  return names;
}
