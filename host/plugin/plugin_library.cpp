#include "plugin_library.h"

#include "errors.h"
#include "files.h"

#include <cstdint>
#include <cstring>

namespace {

// Why a file that exists is no plug-in a 32-bit host can load, read from its headers; empty
// when the headers look like a 32-bit Windows DLL's.
std::string WhyNotA32BitDll(const std::string& path) {
  std::string error;
  const FileHandle file = OpenToRead(path, error);
  if (!file.valid()) return "";
  uint8_t head[4096] = {};
  DWORD got = 0;
  ReadFile(file.get(), head, sizeof head, &got, nullptr);
  if (got < 64 || head[0] != 'M' || head[1] != 'Z') return "is not a Windows DLL";
  uint32_t peAt = 0;
  std::memcpy(&peAt, head + 0x3c, 4);
  if (peAt > got - 24 || std::memcmp(head + peAt, "PE\0\0", 4) != 0) return "is not a Windows DLL";
  uint16_t machine = 0, characteristics = 0;
  std::memcpy(&machine, head + peAt + 4, 2);
  std::memcpy(&characteristics, head + peAt + 22, 2);
  if (machine == IMAGE_FILE_MACHINE_AMD64 || machine == 0xAA64) {
    return "is a 64-bit DLL; the player and qvhost load 32-bit plug-ins only";
  }
  if (machine != IMAGE_FILE_MACHINE_I386) return "is not a 32-bit x86 Windows DLL";
  if (!(characteristics & IMAGE_FILE_DLL)) return "is a program, not a DLL";
  return "";
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) {
  const DWORD attributes = PathAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error_ = "cannot load " + path + ": there is no such file";
    return;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    error_ = "cannot load " + path + ": it is a folder";
    return;
  }
  const std::string notADll = WhyNotA32BitDll(path);
  if (!notADll.empty()) {
    error_ = "cannot load " + path + ": it " + notADll;
    return;
  }
  module_ = LoadLibraryW(Utf16(path).c_str());
  if (!module_) {
    const DWORD code = GetLastError();
    error_ = "cannot load " + path + ": " + SystemErrorText(code) + " (error " + std::to_string(code) + ")";
    return;
  }
  entry_ = reinterpret_cast<QVProcFunction>(reinterpret_cast<void*>(GetProcAddress(module_, "QVProc")));
  if (!entry_) error_ = path + " does not export QVProc";
}

PluginLibrary::~PluginLibrary() {
  if (module_) FreeLibrary(module_);
}
