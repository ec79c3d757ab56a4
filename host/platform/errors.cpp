/*
 * Turns Win32 error codes into UTF-8 text and prints problems to standard error, flushed at once.
 */
#include "errors.h"

#include "files.h"

#include <cstdio>

std::string SystemErrorText(DWORD code) {
  wchar_t text[256] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text / sizeof text[0], nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
  // A code the system has no words for still shows its number, as in "error 12345".
  if (n == 0) return "error " + std::to_string(code);
  return Utf8(std::wstring(text, n));
}

void ReportProblem(const std::string& text) {
  fprintf(stderr, "qvhost: %s\n", text.c_str());
  fflush(stderr);
}
