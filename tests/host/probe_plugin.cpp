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
};

// Named so the host can find it in this DLL: one texture that the build provides, one it does not.
__attribute__((used)) const char* const kTextures[] = {"QVplugin\\Texture\\beam.jpg", "QVplugin\\Texture\\qv-test-missing.jpg"};

uint32_t fault = NO_FAULT;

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
      return 0;
    case PLUGIN_SIZE:
      glEnable(0xbad);  // leaves GL_INVALID_ENUM behind
      return 0;
    case PLUGIN_RENDER:
      if (fault == CRASH_ON_RENDER) WriteThroughNull();
      glClearColor(record->leftLevel / 65535.0f, record->rightLevel / 65535.0f, 1.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      glLineWidth(-1.0f);  // leaves GL_INVALID_VALUE behind, on every frame
      return 0;
    case PLUGIN_DESTROY:
      return 0;
    default:
      return -1;
  }
}
