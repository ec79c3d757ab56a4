// The cheapest plug-in there is: it clears the frame and draws nothing. Rendered through the
// host, its frame rate is the host's own cost (analysis, readback, output).
#include "plugin_record.h"

#include <GL/gl.h>

extern "C" int32_t WINAPI QVProc(PluginRecord* record) {
  switch (record->message) {
    case PLUGIN_INFO:
      StoreRecordText(record->name, PLUGIN_NAME_WIDTH, "Clear");
      StoreRecordText(record->author, PLUGIN_AUTHOR_WIDTH, "qv bench");
      return 0;
    case PLUGIN_RENDER:
      glClearColor(record->leftLevel / 65535.0f, 0.0f, 0.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      glFlush();
      return 0;
    case PLUGIN_CREATE:
    case PLUGIN_SIZE:
    case PLUGIN_DESTROY:
      return 0;
    default:
      return -1;
  }
}
