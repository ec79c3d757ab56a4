// Reads the tick count through GetProcAddress, so its import table names no clock: the host
// cannot redirect it, and this DLL must go on reading the real clock.
#include <windows.h>

extern "C" __declspec(dllexport) DWORD ProbeGetTickCount() {
  using TickCount = DWORD(WINAPI*)();
  auto real = reinterpret_cast<TickCount>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount")));
  return real ? real() : 0xdeadbeef;
}
