#include "gdiplus_session.h"

#include <windows.h>

namespace {

// The start-up input of GdiplusStartup, version 1, as the flat API takes it.
struct StartupInput {
  UINT32 version;
  void* debugEventCallback;
  BOOL suppressBackgroundThread;
  BOOL suppressExternalCodecs;
};

}  // namespace

extern "C" {
int WINAPI GdiplusStartup(ULONG_PTR* token, const StartupInput* input, void* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);
}

GdiplusSession::GdiplusSession() {
  StartupInput input = {1, nullptr, FALSE, FALSE};
  ULONG_PTR token = 0;
  if (GdiplusStartup(&token, &input, nullptr) == 0) token_ = token;
}

GdiplusSession::~GdiplusSession() {
  if (token_) GdiplusShutdown(token_);
}
