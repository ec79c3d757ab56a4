// The texture slot list inside a loaded plug-in, found in memory: the plug-in exports nothing
// but QVProc, and a test must see (and spoil) what a slot holds between messages.
#ifndef QV_TESTS_SALLOWMERE_PLUGIN_SLOTS_H
#define QV_TESTS_SALLOWMERE_PLUGIN_SLOTS_H

#include "frame.h"

// The slot list whose first slot holds firstPath, reached through a pointer held in one of the
// module's writable sections; null when there is none.
TextureSlot* FindPluginSlots(HMODULE module, const char* firstPath);

#endif
