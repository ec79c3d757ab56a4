// What a plug-in costs the process over a run: memory, GDI and USER objects, texture objects.
// The conformance check, the soak and the tests read them the same way.
#ifndef QV_HOST_PROCESS_USAGE_H
#define QV_HOST_PROCESS_USAGE_H

#include <windows.h>
#include <GL/gl.h>

#include <cstddef>

// The process's memory counters, 0 where the system does not say.
struct ProcessMemory {
  size_t pagefileBytes = 0;  // PagefileUsage: the commit charge, filled by Windows and Wine alike
  size_t privateBytes = 0;   // PrivateUsage: the same figure on Windows, 0 under Wine
};
ProcessMemory ReadMemoryCounters();

// The process's commit charge in bytes. Windows reports it as PrivateUsage and PagefileUsage
// alike; Wine leaves PrivateUsage at 0 and fills only PagefileUsage.
size_t CommitCharge();

// GDI and USER objects of the process. Wine counts none and answers 0.
DWORD GdiObjects();
DWORD UserObjects();

// The name the current GL context would hand out next. Mesa hands out names above the highest
// one it ever gave, so this climbs with every name generated, deleted or not.
GLuint NextFreeTextureName();
// Texture objects alive in the current context, counted up to the next free name.
GLuint LiveTextureObjects();

#endif
