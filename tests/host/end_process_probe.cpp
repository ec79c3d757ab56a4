// Writes to both standard streams through the C and C++ buffers without flushing them, then
// ends through EndProcess with the code its argument gives: what arrives shows whether the
// buffers were flushed before the process went, and the exit code whether it was kept.
#include "end_process.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
  std::printf("printf to stdout;");
  std::cout << "cout to stdout";
  std::fprintf(stderr, "fprintf to stderr;");
  std::clog << "clog to stderr";
  EndProcess(argc > 1 ? std::atoi(argv[1]) : -1);
}
