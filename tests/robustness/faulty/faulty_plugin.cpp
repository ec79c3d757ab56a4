// Plug-ins that break the player's trust in one way each, for the conformance check to catch.
// Built once per fault, with FAULT set to one of the values below.
#include "plugin_record.h"

#include <GL/gl.h>

#include <cstdlib>
#include <cstring>

#define FAULT_WRITES_PAST_FIELD 1  // info's name runs over its 32 bytes, and a host field is set
#define FAULT_LEAKS 2              // every render keeps 64 KiB and a texture name
#define FAULT_CRASHES 3            // render reads through a null address
#define FAULT_LEAVES_GL_ERROR 4    // size leaves GL_INVALID_ENUM behind
#define FAULT_CDECL_ENTRY 5        // QVProc is cdecl: it leaves its argument on the stack

#ifndef FAULT
#error "FAULT must be defined"
#endif

namespace {

int32_t Handle(PluginRecord* record) {
  switch (record->message) {
    case PLUGIN_INFO:
      if (FAULT == FAULT_WRITES_PAST_FIELD) {
        std::memcpy(record->name, "A name that is far longer than its thirty-two bytes", 52);
        record->hostFields[0] = 0;
      } else {
        StoreRecordText(record->name, sizeof record->name, "Faulty");
      }
      StoreRecordText(record->author, sizeof record->author, "Test");
      record->infoPair = 1;
      record->infoValue = 1;
      return 0;
    case PLUGIN_RENDER: {
      if (FAULT == FAULT_LEAKS) {
        volatile char* kept = static_cast<char*>(std::malloc(65536));
        if (kept) kept[0] = 1;
        GLuint name = 0;
        glGenTextures(1, &name);
      }
      if (FAULT == FAULT_CRASHES) {
        volatile int* nowhere = nullptr;
        return *nowhere;
      }
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      glFlush();
      return 0;
    }
    case PLUGIN_SIZE:
      if (FAULT == FAULT_LEAVES_GL_ERROR) glEnable(0xFFFF);
      return 0;
    case PLUGIN_CREATE:
    case PLUGIN_DESTROY:
      return 0;
    default:
      return -1;
  }
}

}  // namespace

#if FAULT == FAULT_CDECL_ENTRY
extern "C" int32_t QVProc(PluginRecord* record) { return Handle(record); }
#else
extern "C" int32_t WINAPI QVProc(PluginRecord* record) { return Handle(record); }
#endif
