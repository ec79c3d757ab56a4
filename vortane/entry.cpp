// Gauge_Vortane's exported entry: its table of values, handed to the shared dispatch.
#include "plugin_entry.h"
#include "vortane_scene.h"

namespace {

const PluginDefinition kVortanePlugin = {
    "Vortane",             // name
    "Ilse Vardamon",     // author
    2,                   // texture slots
    true,                // codes 5 and 6
    CreateVortaneScene,
    SizeVortaneScene,
    RenderVortaneFrame,
};

}  // namespace

extern "C" int32_t WINAPI QVProc(PluginRecord* record) { return RunPluginMessage(record, kVortanePlugin); }
