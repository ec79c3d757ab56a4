// `qvhost check DLL`: what any plug-in for the player must do, checked on a built DLL, one line
// per check and a summary. The player trusts a plug-in with its process; this says whether the
// trust is earned before a user finds out.
#ifndef QV_HOST_CONFORMANCE_CHECK_H
#define QV_HOST_CONFORMANCE_CHECK_H

#include <cstdio>
#include <string>

// Runs every check against the DLL and prints the lines to out; memoryFrames renders are sent
// for the memory check. Returns the number of checks that failed (0: the plug-in conforms).
int RunConformanceCheck(const std::string& dllPath, int memoryFrames, std::FILE* out);

#endif
