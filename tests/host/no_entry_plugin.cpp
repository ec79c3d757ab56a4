// A DLL that a user might take for a plug-in: it exports a procedure, but not QVProc.
#include <windows.h>

extern "C" __declspec(dllexport) INT32 WINAPI VisProc(void*) { return 0; }
