// The entry that both plug-ins share. Each deliverable's QVProc forwards to RunPluginMessage
// with its own table of values; nothing else differs between the two entries.
#ifndef QV_FRAME_PLUGIN_ENTRY_H
#define QV_FRAME_PLUGIN_ENTRY_H

#include "frame.h"

struct PluginDefinition {
  const char* name;     // stored into the record's name field by the info message
  const char* author;   // stored into the author field
  int32_t slotCount;    // texture slots, indices 1..slotCount
  bool acceptsCodes5And6;  // recognised and answered with nothing
  // The scene's steps. They get the record and the deliverable's slots (slots[0] is slot 1).
  void (*create)(const PluginRecord& record, TextureSlot* slots, int32_t slotCount);
  void (*size)(const PluginRecord& record);
  void (*render)(const PluginRecord& record, const TextureSlot* slots, int32_t slotCount);
};

// One message, as QVProc handles it: makes sure the slot list exists, runs the branch for the
// code and returns 0 for a recognised code, -1 for any other. Nothing escapes it: not a C++
// exception, not a floating-point trap.
int32_t RunPluginMessage(PluginRecord* record, const PluginDefinition& plugin);

// The deliverable's slot list, or null before the first message (or when it could not be had).
TextureSlot* PluginTextureSlots();

#endif
