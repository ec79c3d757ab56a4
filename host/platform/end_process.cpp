#include "end_process.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

void EndProcess(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  // Reached only if the system refused to end us.
  std::_Exit(code);
}
