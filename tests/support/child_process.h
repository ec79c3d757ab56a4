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

// For a test of what a process does the first time (a create, a message): true in a child of
// this program that runs only the current test, so the body below the call runs in a fresh
// process wherever the test is run, alone or beside others. In the parent it runs that child,
// fails the test with what the child said unless the child passed, and returns false.
bool InFreshProcess();

#endif
