// QVP_Sallowmere's exported entry: its table of values, handed to the shared dispatch.
#include "plugin_entry.h"
#include "sallowmere_scene.h"

namespace {

const PluginDefinition kSallowmerePlugin = {
    "Sallowmere 604",             // name
    "Ilse Vardamon",     // author
    1,                   // texture slots
    false,                // codes 5 and 6
    CreateSallowmereScene,
    SizeSallowmereScene,
    RenderSallowmereFrame,
};

}  // namespace

extern "C" int32_t WINAPI QVProc(PluginRecord* record) { return RunPluginMessage(record, kSallowmerePlugin); }
