// A DLL for the clock tests: it answers with what its imports of the system clocks give, the
// way a plug-in that animates by the tick count reads them.
#include <windows.h>
#include <mmsystem.h>

extern "C" __declspec(dllexport) DWORD ProbeGetTickCount() { return GetTickCount(); }
extern "C" __declspec(dllexport) ULONGLONG ProbeGetTickCount64() { return GetTickCount64(); }
extern "C" __declspec(dllexport) DWORD ProbeTimeGetTime() { return timeGetTime(); }
