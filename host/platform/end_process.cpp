#include "end_process.h"

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

// Threads that have run far enough to reach the loader's thread attach, less those that have
// left. Every thread the system starts passes through this program's TLS callbacks there.
volatile LONG g_runningThreads = 0;

void NTAPI CountRunningThreads(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&g_runningThreads);
  if (reason == DLL_THREAD_DETACH) InterlockedDecrement(&g_runningThreads);
}

// The C runtime calls every callback between its .CRT$XLA and .CRT$XLZ markers.
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK qv_count_running_threads =
    CountRunningThreads;

// One question to the system, where a snapshot of every thread costs 10 ms or more.
bool AloneInTheProcess() {
  ULONG last = 0;
  return NtQueryInformationThread(GetCurrentThread(), ThreadAmILastThread, &last, sizeof last, nullptr) == 0 &&
         last != 0;
}

// The threads of this process besides the caller, as the system lists them; -1 if it cannot.
LONG OtherThreads() {
  struct Snapshot {
    HANDLE handle = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    ~Snapshot() {
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
  } snapshot;
  if (snapshot.handle == INVALID_HANDLE_VALUE) return -1;
  const DWORD process = GetCurrentProcessId(), self = GetCurrentThreadId();
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  LONG count = 0;
  for (BOOL more = Thread32First(snapshot.handle, &entry); more; more = Thread32Next(snapshot.handle, &entry))
    if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) ++count;
  return count;
}

// A thread made with its attach skipped, or one held suspended, never counts: the wait has an
// end so that such a thread costs two seconds, not the exit.
void AwaitStartingThreads() {
  if (AloneInTheProcess()) return;
  const ULONGLONG deadline = GetTickCount64() + 2000;
  for (;;) {
    const LONG others = OtherThreads();
    if (others < 0 || others <= g_runningThreads || GetTickCount64() >= deadline) return;
    Sleep(1);
  }
}

}  // namespace

void EndProcess(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  AwaitStartingThreads();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  // Reached only if the system refused to end us.
  std::_Exit(code);
}
