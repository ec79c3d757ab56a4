// Acts as the player around CreateTextures and DeleteTextures for one run of steps, so that
// Wine's GL log of this process holds exactly what the texture set did. Named wdtst.exe, so
// that the slots' relative paths resolve in its own texture folder. Steps:
//   bmp:NAME:WxH         writes a WxH picture to QVplugin\Texture\NAME
//   slot:I:NAME:MODE     slot I (1-based) gets the path QVplugin\Texture\NAME and the mode
//   create:N | destroy:N the operation on the first N slots
//   glerror              leaves a GL error pending
#include "end_process.h"
#include "frame.h"
#include "gdiplus_session.h"
#include "gl_trace.h"
#include "gl_window.h"
#include "texture_folder.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const int kSlots = 4;

bool RunStep(TextureSlot* slots, const TextureFolder& folder, const std::string& step) {
  char name[128] = {};
  int a = 0, b = 0;
  if (std::sscanf(step.c_str(), "bmp:%127[^:]:%dx%d", name, &a, &b) == 3) {
    return WriteBmp(folder.TexturePath(name), a, b, [](int x, int) { return x % 2 ? 0xFF102030u : 0xFFC0B0A0u; });
  }
  if (std::sscanf(step.c_str(), "slot:%d:%127[^:]:%d", &a, name, &b) == 3 && a >= 1 && a <= kSlots) {
    std::snprintf(slots[a - 1].path, sizeof slots[a - 1].path, "%sTexture\\%s", PLUGIN_FOLDER, name);
    slots[a - 1].squareMode = b;
    return true;
  }
  if (std::sscanf(step.c_str(), "create:%d", &a) == 1 && a <= kSlots) return CreateTextures(slots, a), true;
  if (std::sscanf(step.c_str(), "destroy:%d", &a) == 1 && a <= kSlots) return DeleteTextures(slots, a), true;
  if (step == "glerror") return glEnable(0xDEAD), true;
  return false;
}

}  // namespace

static int RunSteps(int argc, char** argv) {
  GdiplusSession gdiplus;
  GlWindow window(64, 64);
  TextureFolder folder;
  if (!gdiplus.started() || !window.ready() || folder.path().empty()) {
    std::fprintf(stderr, "no GDI+, GL context or texture folder\n");
    return 3;
  }
  TextureSlot slots[kSlots];
  std::memset(slots, 0, sizeof slots);
  for (int i = 1; i < argc; ++i) {
    glIsList(kTraceMarkerBase + static_cast<unsigned>(i - 1));
    if (!RunStep(slots, folder, argv[i])) {
      std::fprintf(stderr, "unknown step %s\n", argv[i]);
      return 2;
    }
  }
  glIsList(kTraceMarkerBase + 0xFFFFu);
  return 0;
}

int main(int argc, char** argv) {
  // The window, GDI+ and the texture folder are gone before the process ends.
  EndProcess(RunSteps(argc, argv));
}
