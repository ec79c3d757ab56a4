// A plug-in DLL loaded as the player loads it: LoadLibrary, then QVProc resolved by name.
#ifndef QV_HOST_PLUGIN_LIBRARY_H
#define QV_HOST_PLUGIN_LIBRARY_H

#include "plugin_record.h"

#include <string>

using QVProcFunction = int32_t(WINAPI*)(PluginRecord* record);

class PluginLibrary {
 public:
  explicit PluginLibrary(const std::string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Empty when the DLL loaded and exports QVProc; otherwise what went wrong.
  const std::string& error() const { return error_; }
  HMODULE module() const { return module_; }
  QVProcFunction entry() const { return entry_; }
  int32_t Call(PluginRecord* record) const { return entry_(record); }

 private:
  HMODULE module_ = nullptr;
  QVProcFunction entry_ = nullptr;
  std::string error_;
};

#endif
