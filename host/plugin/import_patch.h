// Gives a loaded plug-in the host's clock: its imports of GetTickCount, GetTickCount64 and
// timeGetTime are redirected, in the module's import address table, to functions that read
// PluginClock(). Only the loaded image's table changes; the plug-in's code and file do not.
#ifndef QV_HOST_IMPORT_PATCH_H
#define QV_HOST_IMPORT_PATCH_H

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

struct PatchedImport {
  std::string dll;       // as the module's import table names it
  std::string function;  // the clock function the entry was bound to
  bool byOrdinal = false;
  void** entry = nullptr;  // the table entry that now holds the host's function
};

struct ClockPatchReport {
  std::vector<PatchedImport> patched;
  // Why an entry that reads a clock was left on the real one; empty when none was.
  std::string problem;
  // The module now reads the host's clock wherever it imports one.
  bool complete() const { return !patched.empty() && problem.empty(); }
};

ClockPatchReport RedirectClockImports(HMODULE module);

// What the host says, once, for a module that goes on reading the real clock; empty when it
// reads the host's.
std::string ClockPatchWarning(const ClockPatchReport& report, const std::string& moduleName);

// Redirects the module's clock imports and, when some are left on the real clock, says so in
// one line on report. Returns the report.
ClockPatchReport GiveHostClock(HMODULE module, const std::string& moduleName, FILE* report);

// The functions a patched entry points at.
DWORD WINAPI HostGetTickCount();
ULONGLONG WINAPI HostGetTickCount64();
DWORD WINAPI HostTimeGetTime();

#endif
