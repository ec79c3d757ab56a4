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

// A fresh folder under the temporary folder, removed with its files at the end of the test.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // path ends in "\".
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }
  // The names of the files in the folder, sorted.
  std::vector<std::string> Files() const;

 private:
  std::string path_;
};

#endif
