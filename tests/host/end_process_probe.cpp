// Writes to both standard streams through the C and C++ buffers without flushing them, then
// ends through EndProcess with the code its first argument gives: what arrives shows whether
// the buffers were flushed before the process went, and the exit code whether it was kept.
//
// With "starting-thread" as its second argument it ends while a thread of its own is still
// being started, and says on stderr when that thread reaches the loader: the line shows
// whether the end waited for it.
#include "end_process.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

volatile DWORD g_startingThread = 0;

void NTAPI SayWhenTheStartingThreadRuns(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_ATTACH || GetCurrentThreadId() != g_startingThread) return;
  static const char line[] = "a thread started;";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, nullptr);
}

extern "C" __attribute__((section(".CRT$XLE"), used)) const PIMAGE_TLS_CALLBACK probe_say_thread_start =
    SayWhenTheStartingThreadRuns;

DWORD WINAPI Idle(void*) {
  Sleep(INFINITE);
  return 0;
}

struct Starter {
  HANDLE ready, ending, thread;
};

// Resumes the held thread only once main has set out to end, so that it starts during the end.
DWORD WINAPI ResumeWhenEnding(void* argument) {
  const Starter* starter = static_cast<const Starter*>(argument);
  SetEvent(starter->ready);
  WaitForSingleObject(starter->ending, INFINITE);
  ResumeThread(starter->thread);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("printf to stdout;");
  std::cout << "cout to stdout";
  std::fprintf(stderr, "fprintf to stderr;");
  std::clog << "clog to stderr";
  if (argc > 2 && std::strcmp(argv[2], "starting-thread") == 0) {
    static Starter starter;
    starter.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    starter.ending = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    starter.thread = CreateThread(nullptr, 0, Idle, nullptr, CREATE_SUSPENDED, &id);
    g_startingThread = id;
    CloseHandle(CreateThread(nullptr, 0, ResumeWhenEnding, &starter, 0, nullptr));
    WaitForSingleObject(starter.ready, INFINITE);
    SetEvent(starter.ending);
  }
  EndProcess(argc > 1 ? std::atoi(argv[1]) : -1);
}
