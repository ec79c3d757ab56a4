// How the host says what went wrong: one line, naming the real cause.
#ifndef QV_HOST_PLATFORM_ERRORS_H
#define QV_HOST_PLATFORM_ERRORS_H

#include <windows.h>

#include <string>

// A Win32 error code as the system words it, without the trailing full stop and line break.
std::string SystemErrorText(DWORD code);

// One line "qvhost: ..." on standard error.
void ReportProblem(const std::string& text);

#endif
