// Every call into a plug-in goes through here. A plug-in is foreign code running inside our
// process: a crash in QVProc must end in a report that names the message, not in a dead host
// (or, under Wine, in a debugger dialog that holds a headless run).
#ifndef QV_HOST_PLUGIN_GUARD_H
#define QV_HOST_PLUGIN_GUARD_H

#include "plugin_library.h"

#include <cstdint>
#include <string>

struct PluginFault {
  uint32_t code = 0;          // the exception code, e.g. 0xC0000005
  uintptr_t address = 0;      // where it happened
  uintptr_t dataAddress = 0;  // for an access violation: the address that was touched
  bool wasWrite = false;      // for an access violation: a write rather than a read
};

// Calls entry(record). Returns true when the call came back; false when it raised a fatal
// exception, which is then described in fault. Only the calling thread is guarded, and only
// for the length of the call. After a fault the plug-in's state is unknown: do not call it again.
bool GuardedPluginCall(QVProcFunction entry, PluginRecord* record, int32_t& result, PluginFault& fault);

// Calls entry(record) as GuardedPluginCall does, through the same guard, and gives how many bytes of
// arguments it took off the stack: 4 for stdcall, 0 for cdecl (the stack is put right either way).
bool GuardedArgumentBytesRemoved(QVProcFunction entry, PluginRecord* record, uint32_t& removed, PluginFault& fault);

// "access violation writing 0x00000000 at 0x6a1c1234" and the like.
std::string DescribeFault(const PluginFault& fault);

// "render", "info", ... or "unknown" for a code outside the record's set.
const char* MessageName(uint32_t message);

#endif
