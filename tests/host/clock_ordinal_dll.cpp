// Imports the tick count by ordinal, from a DLL that forwards it from kernel32: the import
// table holds neither the name GetTickCount nor kernel32, only where the loader bound it.
#include <windows.h>

extern "C" DWORD ForwardedTicks();

extern "C" __declspec(dllexport) DWORD ProbeGetTickCount() { return ForwardedTicks(); }
