#include "plugin_library.h"

PluginLibrary::PluginLibrary(const std::string& path) {
  module_ = LoadLibraryA(path.c_str());
  if (!module_) {
    error_ = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return;
  }
  entry_ = reinterpret_cast<QVProcFunction>(reinterpret_cast<void*>(GetProcAddress(module_, "QVProc")));
  if (!entry_) error_ = path + " does not export QVProc";
}

PluginLibrary::~PluginLibrary() {
  if (module_) FreeLibrary(module_);
}
