/*
 * Walks a loaded 32-bit module's import descriptors and overwrites the entries bound to a clock
 * function with the host's own. RedirectClockImports checks the headers, identifies each entry by
 * name or, failing that, by bound address, and collects what it changed and what it could not.
 * ClockPatchWarning turns that result into a sentence, and GiveHostClock joins the two and prints
 * it. The replacements look up PluginClock() at every call, so the host can change the clock's
 * mode or frame after the redirection.
 */
#include "import_patch.h"

#include "host_clock.h"

#include <cstring>

// Cut to 32 bits like the real tick count, which wraps after about 49.7 days: 4,294,967,300 ms
// reads as 4.
DWORD WINAPI HostGetTickCount() { return static_cast<DWORD>(PluginClock().Milliseconds()); }
ULONGLONG WINAPI HostGetTickCount64() { return PluginClock().Milliseconds(); }
DWORD WINAPI HostTimeGetTime() { return static_cast<DWORD>(PluginClock().Milliseconds()); }

namespace {

struct ClockFunction {
  const char* name;
  const char* systemDll;  // where the real one lives, to know it by its address
  void* replacement;
};

const ClockFunction kClockFunctions[] = {
    {"GetTickCount", "kernel32.dll", reinterpret_cast<void*>(&HostGetTickCount)},
    {"GetTickCount64", "kernel32.dll", reinterpret_cast<void*>(&HostGetTickCount64)},
    {"timeGetTime", "winmm.dll", reinterpret_cast<void*>(&HostTimeGetTime)},
};

// The real function's address, when its DLL is in the process; a module that imports it has
// loaded that DLL already, so nothing is loaded here.
void* SystemAddress(const ClockFunction& clock) {
  HMODULE dll = GetModuleHandleA(clock.systemDll);
  return dll ? reinterpret_cast<void*>(GetProcAddress(dll, clock.name)) : nullptr;
}

const ClockFunction* ClockByName(const char* name) {
  for (const ClockFunction& clock : kClockFunctions)
    if (std::strcmp(clock.name, name) == 0) return &clock;
  return nullptr;
}

// An entry imported by ordinal, or from a table without names (a bound image whose lookup
// table was stripped), is known only by where the loader bound it. Forwarders are resolved by
// then, so an import that reaches a clock through another DLL's export is found the same way.
const ClockFunction* ClockByAddress(void* bound) {
  if (!bound) return nullptr;
  for (const ClockFunction& clock : kClockFunctions) {
    // Matching the replacement too lets a second pass over the same module recognise entries it
    // has already redirected.
    if (bound == clock.replacement || bound == SystemAddress(clock)) return &clock;
  }
  return nullptr;
}

// Subtracts instead of adding, since rva + size could wrap past 32 bits and look small. In an
// image of 0x5000 bytes, 4 bytes at 0x4FFE fail: only 2 are left.
bool Within(DWORD rva, DWORD size, DWORD imageSize) { return rva < imageSize && size <= imageSize - rva; }

// The import table is often in a read-only section: it is made writable for the one write
// and given its protection back at once.
bool WriteEntry(void** entry, void* value) {
  DWORD old = 0;
  if (!VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &old)) return false;
  *entry = value;
  // VirtualProtect fails without a place for the previous protection, and the page would then stay
  // writable.
  DWORD ignored = 0;
  VirtualProtect(entry, sizeof *entry, old, &ignored);
  return true;
}

void AddProblem(std::string& problems, const std::string& problem) {
  if (!problems.empty()) problems += "; ";
  problems += problem;
}

}  // namespace

ClockPatchReport RedirectClockImports(HMODULE module) {
  ClockPatchReport report;
  auto* base = reinterpret_cast<unsigned char*>(module);
  if (!base) {
    report.problem = "no module";
    return report;
  }
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
    report.problem = "not a PE image";
    return report;
  }
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    report.problem = "not a 32-bit PE image";
    return report;
  }
  const DWORD imageSize = nt->OptionalHeader.SizeOfImage;
  // The directory array may be shorter than its declared size, so its count is checked before the
  // import slot is read.
  if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) {
    report.problem = "no import table";
    return report;
  }
  const IMAGE_DATA_DIRECTORY directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0 || !Within(directory.VirtualAddress, sizeof(IMAGE_IMPORT_DESCRIPTOR), imageSize)) {
    report.problem = "no import table";
    return report;
  }

  // The list ends at a descriptor with neither name nor table, or at the edge of the image if that
  // terminator is absent.
  for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       Within(static_cast<DWORD>(reinterpret_cast<const unsigned char*>(descriptor) - base),
              sizeof *descriptor, imageSize) &&
       (descriptor->Name != 0 || descriptor->FirstThunk != 0);
       ++descriptor) {
    if (!Within(descriptor->Name, 1, imageSize) || !Within(descriptor->FirstThunk, 4, imageSize)) continue;
    const std::string dllName(reinterpret_cast<const char*>(base + descriptor->Name),
                              strnlen(reinterpret_cast<const char*>(base + descriptor->Name),
                                      imageSize - descriptor->Name));
    auto* bound = reinterpret_cast<void**>(base + descriptor->FirstThunk);
    // Two tables run side by side: this one still holds names and ordinals, while bound holds the
    // addresses the loader wrote over its copy.
    const IMAGE_THUNK_DATA32* lookup =
        descriptor->OriginalFirstThunk != 0 && Within(descriptor->OriginalFirstThunk, 4, imageSize)
            ? reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + descriptor->OriginalFirstThunk)
            : nullptr;
    for (DWORD i = 0;; ++i) {
      // Entries are 4 bytes in a 32-bit image: with the table at 0x2000, entry 3 is at 0x200C.
      const DWORD boundRva = descriptor->FirstThunk + 4 * i;
      if (!Within(boundRva, 4, imageSize)) break;
      if (lookup && !Within(descriptor->OriginalFirstThunk + 4 * i, 4, imageSize)) break;
      const DWORD lookupValue = lookup ? lookup[i].u1.Ordinal : 0;
      // A zero ends the table, read from the lookup table when there is one and from the bound
      // addresses otherwise.
      if (lookup ? lookupValue == 0 : bound[i] == nullptr) break;

      const bool byOrdinal = lookup && IMAGE_SNAP_BY_ORDINAL32(lookupValue);
      const ClockFunction* clock = nullptr;
      // The name follows a 2-byte hint, so the check is on its first character. An ordinal's value
      // is no address and must not be followed.
      if (lookup && !byOrdinal && Within(lookupValue + 2, 1, imageSize)) {
        const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + lookupValue);
        clock = ClockByName(reinterpret_cast<const char*>(byName->Name));
      } else {
        clock = ClockByAddress(bound[i]);
      }
      if (!clock) continue;

      // An entry that already holds the replacement is not written again but still counts as
      // patched, so a repeated pass also reports complete.
      if (bound[i] != clock->replacement && !WriteEntry(&bound[i], clock->replacement)) {
        AddProblem(report.problem, dllName + "!" + clock->name + ": the import table cannot be written (error " +
                                       std::to_string(GetLastError()) + ")");
        // One failed entry does not stop the rest; the module may end up reading both clocks,
        // which the warning calls "in part".
        continue;
      }
      report.patched.push_back({dllName, clock->name, byOrdinal, &bound[i]});
    }
  }
  return report;
}

std::string ClockPatchWarning(const ClockPatchReport& report, const std::string& moduleName) {
  if (report.complete()) return std::string();
  // No entry and no problem means no clock import was found, which complete() does not accept: the
  // plug-in may get the time another way.
  if (report.patched.empty() && report.problem.empty())
    return moduleName + " imports no clock function the host can redirect: if it reads the time, it reads the real clock";
  if (report.patched.empty()) return moduleName + " runs on the real clock: " + report.problem;
  return moduleName + " reads the real clock in part: " + report.problem;
}

// With a null report the imports are still redirected; only the line is left out.
ClockPatchReport GiveHostClock(HMODULE module, const std::string& moduleName, FILE* report) {
  ClockPatchReport patch = RedirectClockImports(module);
  const std::string warning = ClockPatchWarning(patch, moduleName);
  if (!warning.empty() && report) {
    fprintf(report, "qvhost: %s\n", warning.c_str());
    fflush(report);
  }
  return patch;
}
