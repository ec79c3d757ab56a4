// Its one export is a forwarder (see clock_forwarder.def); a DLL needs some code of its own.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
