/*
 * Quotes the arguments into one command line, runs qvhost.exe through RunChildProcess and copies
 * the result into a QvhostRun, whose text can then be cut into lines.
 */
#include "qvhost_run.h"

#include "child_process.h"
#include "test_host.h"

namespace {

std::string Quote(const std::string& argument) {
  // An empty argument is quoted as well; bare, it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  return "\"" + argument + "\"";
}

}  // namespace

QvhostRun RunQvhost(const std::vector<std::string>& arguments, unsigned long timeoutMs, const std::string& copy) {
  const std::string program = copy.empty() ? BuiltFile("qvhost.exe") : copy;
  std::string line = Quote(program);
  for (const std::string& a : arguments) line += " " + Quote(a);
  const ChildRun child = RunChildProcess(program, line, "", timeoutMs);
  QvhostRun run;
  run.started = child.started;
  run.exitCode = child.exitCode;
  run.output = child.output;
  run.errors = child.errors;
  return run;
}

std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // A closing line break adds no empty last line, while blank lines in between are kept:
    // "a\n\nb\n" gives "a", "" and "b".
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}
