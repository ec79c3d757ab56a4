// A plug-in made for the host's tests. It shows what it was given (the levels become the clear
// colour, so a frame's pixels tell the sound that reached it) and misbehaves on request:
// the low byte of backColour picks the fault.
#include "plugin_record.h"

#include <GL/gl.h>

namespace {

enum Fault : uint32_t {
  NO_FAULT = 0,
  CRASH_ON_RENDER = 1,
  CRASH_ON_CREATE = 2,
  LOG_MESSAGES = 3,          // one line a message on standard output, from create on
  LOG_AND_RESIZE_WINDOW = 4,  // the same, and the window shrinks to 200x100 at the fifth frame
  LOG_SOUND = 5,              // the same, with what each render was given
};

// Named so the host can find it in this DLL: one texture that the build provides, one it does not.
__attribute__((used)) const char* const kTextures[] = {"QVplugin\\Texture\\beam.jpg", "QVplugin\\Texture\\qv-test-missing.jpg"};

uint32_t fault = NO_FAULT;
int framesDrawn = 0;

void Log(const char* text) {
  if (fault != LOG_MESSAGES && fault != LOG_AND_RESIZE_WINDOW && fault != LOG_SOUND) return;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, DWORD(lstrlenA(text)), &written, nullptr);
}

void LogSize(HWND window) {
  RECT client = {};
  GetClientRect(window, &client);
  char line[48];
  wsprintfA(line, "size %dx%d\n", int(client.right), int(client.bottom));
  Log(line);
}

// "render LEFT RIGHT BIN": the levels and the spectrum value that peaks (from 1 up, past the
// constant term).
void LogSound(const PluginRecord& record) {
  int peak = 1;
  for (int k = 2; k <= record.spectrumCount; ++k)
    if (record.spectrum[k] > record.spectrum[peak]) peak = k;
  char line[64];
  wsprintfA(line, "render %u %u %d\n", unsigned(record.leftLevel), unsigned(record.rightLevel), peak);
  Log(line);
}

void WriteThroughNull() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

}  // namespace

extern "C" int32_t WINAPI QVProc(PluginRecord* record) {
  switch (record->message) {
    case PLUGIN_INFO:
      StoreRecordText(record->name, PLUGIN_NAME_WIDTH, "Probe");
      StoreRecordText(record->author, PLUGIN_AUTHOR_WIDTH, "qv tests");
      return 0;
    case PLUGIN_CREATE:
      fault = record->backColour & 0xff;
      if (fault == CRASH_ON_CREATE) WriteThroughNull();
      Log("create\n");
      return 0;
    case PLUGIN_SIZE:
      LogSize(record->window);
      glEnable(0xbad);  // leaves GL_INVALID_ENUM behind
      return 0;
    case PLUGIN_RENDER:
      if (fault == CRASH_ON_RENDER) WriteThroughNull();
      if (fault == LOG_SOUND) LogSound(*record);
      else Log("render\n");
      if (fault == LOG_AND_RESIZE_WINDOW && ++framesDrawn == 5) {
        RECT frame = {0, 0, 200, 100};
        AdjustWindowRect(&frame, DWORD(GetWindowLongA(record->window, GWL_STYLE)), FALSE);
        SetWindowPos(record->window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      glClearColor(record->leftLevel / 65535.0f, record->rightLevel / 65535.0f, 1.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      glLineWidth(-1.0f);  // leaves GL_INVALID_VALUE behind, on every frame
      return 0;
    case PLUGIN_DESTROY:
      Log("destroy\n");
      return 0;
    default:
      return -1;
  }
}
