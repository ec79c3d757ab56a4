// Runs the built qvhost.exe as a child process, as a user would, and collects what it said.
#ifndef QV_TESTS_QVHOST_RUN_H
#define QV_TESTS_QVHOST_RUN_H

#include <string>
#include <vector>

struct QvhostRun {
  unsigned long exitCode = 0xdeadbeef;
  std::string output;  // standard output
  std::string errors;  // standard error
  bool started = false;
};

// Waits up to timeoutMs for it to end. program: a copy of qvhost.exe elsewhere, whose folder
// is then the plug-ins' host folder.
QvhostRun RunQvhost(const std::vector<std::string>& arguments, unsigned long timeoutMs = 120000,
                    const std::string& program = "");

// The arguments of first, then those of more.
std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& more);

// The lines of what it said, without their line breaks.
std::vector<std::string> OutputLines(const std::string& text);

#endif
