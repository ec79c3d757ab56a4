/*
 * Asks the system and the current GL context for figures on this process; the live texture count
 * first probes for the next free name.
 */
#include "process_usage.h"

#include <psapi.h>

ProcessMemory ReadMemoryCounters() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  ProcessMemory memory;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof counters)) {
    memory.pagefileBytes = counters.PagefileUsage;
    memory.privateBytes = counters.PrivateUsage;
  }
  return memory;
}

size_t CommitCharge() {
  const ProcessMemory memory = ReadMemoryCounters();
  // A private count of 0 means not filled: with 0 private and 5,000,000 pagefile bytes the answer
  // is 5,000,000. A failed query leaves both at 0.
  return memory.privateBytes != 0 ? memory.privateBytes : memory.pagefileBytes;
}

DWORD GdiObjects() { return GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS); }
DWORD UserObjects() { return GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS); }

GLuint NextFreeTextureName() {
  GLuint name = 0;
  glGenTextures(1, &name);
  glDeleteTextures(1, &name);
  return name;
}

GLuint LiveTextureObjects() {
  const GLuint next = NextFreeTextureName();
  GLuint live = 0;
  // 0 is never a generated name, so a next name of 4 checks 1, 2 and 3.
  for (GLuint name = 1; name < next; ++name) live += glIsTexture(name) ? 1 : 0;
  return live;
}
