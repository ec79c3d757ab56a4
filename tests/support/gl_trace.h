// The exact GL calls that each message of a plug-in makes, with their arguments, from Wine's
// own log of every call it passes to the driver (WINEDEBUG=+opengl). The messages run in a child
// program, gl_trace_runner.exe, that acts as the player; GLU's entry points are not logged, the
// GL calls they make are.
#ifndef QV_TESTS_GL_TRACE_H
#define QV_TESTS_GL_TRACE_H

#include <string>
#include <vector>

struct GlCall {
  std::string name;  // e.g. "glClear"
  std::string args;  // Wine's text for the arguments, e.g. "mask 16640"
};

struct TracedStep {
  std::string step;  // the runner's step, as given
  std::vector<GlCall> calls;
};

// Runs the steps against the DLL in a fresh process. Each step is one of:
//   info | create[:BACKCOLOUR] | size[:WIDTHxHEIGHT] | render | destroy | code:N
//   levels:LEFT:RIGHT | spectrum:VALUE | samples:FIRST:SECOND   (set the sound of later renders)
//   spectrum:none   (later renders get a null spectrum address)
// The calls of each step are returned in order; an empty result means the run failed, and
// error (when given) says why.
std::vector<TracedStep> TraceSteps(const std::string& dllName, const std::vector<std::string>& steps,
                                   std::string* error = nullptr);

// The same for another runner program of this build: it is started with the given arguments
// and then the steps, and marks each step as gl_trace_runner.exe does (kTraceMarkerBase).
std::vector<TracedStep> TraceRunnerSteps(const std::string& runner, const std::vector<std::string>& arguments,
                                         const std::vector<std::string>& steps, std::string* error = nullptr);

// The names of the calls, in order, with the ones named in `ignore` left out.
std::vector<std::string> CallNames(const std::vector<GlCall>& calls,
                                   const std::vector<std::string>& ignore = {});

// The marker the runner issues before each step: a glIsList on a name that no plug-in uses.
enum : unsigned { kTraceMarkerBase = 0x51560000u };

#endif
