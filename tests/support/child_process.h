// A program of the build run as a child, as a user or the player's own folder would start it.
#ifndef QV_TESTS_CHILD_PROCESS_H
#define QV_TESTS_CHILD_PROCESS_H

#include <string>

struct ChildRun {
  bool started = false;
  unsigned long startError = 0;  // GetLastError of a start that failed
  unsigned long exitCode = 0xdeadbeef;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Starts program (by its path, no search) with the whole command line, in directory (empty:
// ours), and waits up to timeoutMs; a child still running then is ended, with exit code 0xdead.
// Its two streams go to files of their own, not pipes: a child that fills one pipe while we
// read the other would hang us both.
ChildRun RunChildProcess(const std::string& program, const std::string& commandLine,
                         const std::string& directory, unsigned long timeoutMs);

#endif
