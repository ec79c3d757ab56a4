#include "conformance_check.h"

#include "commands.h"
#include "gdiplus_session.h"
#include "gl_window.h"
#include "plugin_guard.h"
#include "hosted_plugin.h"
#include "process_usage.h"

#include <GL/gl.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

struct CheckResult {
  bool passed;
  std::string detail;
};

// The plug-in in a small window, its record inside canary bytes: a plug-in that writes
// outside its fields is seen at once.
class Session {
 public:
  explicit Session(const std::string& dllPath) : window_(320, 240), plugin_(dllPath, nullptr, true) {
    // More than either scene of ours reads, so that an overread lands in our own memory.
    plugin_.SizeSoundBlocks(1024, 1024, 255);
  }

  const std::string& error() const { return plugin_.error(); }
  bool graphicsReady() const { return window_.ready() && gdiplus_.started(); }
  HMODULE module() const { return plugin_.module(); }
  PluginRecord& record() { return plugin_.record(); }
  const std::vector<uint8_t>& bytes() { return plugin_.recordBuffer().bytes(); }
  std::vector<float>& spectrum() { return plugin_.spectrum(); }
  std::vector<int16_t>& samples() { return plugin_.samples(); }
  // Presents the frame, as the player does after every render: frames never presented pile up
  // in the driver's queue under Wine and would pass for the plug-in's memory.
  void Present() { SwapBuffers(window_.dc()); }
  // No further call: what followed would run on a broken stack.
  void Stop(const std::string& why) { stopped_ = why; }

  // One message through the guard, with the window's handles and sound in place. False when the
  // plug-in crashed; after that it is not called again.
  bool Send(uint32_t message, int32_t& result, std::string& why) {
    if (!stopped_.empty()) {
      why = "not called: " + stopped_;
      return false;
    }
    plugin_.Attach(window_.window(), window_.dc(), window_.context(), record().backColour);
    if (!plugin_.Call(message, result)) {
      why = plugin_.fault();
      Stop("earlier, " + why);
      return false;
    }
    return true;
  }

  // Like Send, and then reads back the GL error that the message left.
  bool SendExpectingNoGlError(uint32_t message, std::string& why) {
    while (glGetError() != GL_NO_ERROR) {
    }
    int32_t result = 0;
    if (!Send(message, result, why)) return false;
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
      char text[96];
      std::snprintf(text, sizeof text, "%s left GL error 0x%04x behind", MessageName(message), error);
      why = text;
      return false;
    }
    return true;
  }

 private:
  GdiplusSession gdiplus_;
  GlWindow window_;
  HostedPlugin plugin_;
  std::string stopped_;
};

// --- The export --------------------------------------------------------------------------

struct ExportEntry {
  std::string name;
  DWORD ordinal;
};

std::vector<ExportEntry> ReadExports(HMODULE module) {
  std::vector<ExportEntry> exports;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directory.VirtualAddress == 0) return exports;
  const auto* table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  const auto* names = reinterpret_cast<const DWORD*>(base + table->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + table->AddressOfNameOrdinals);
  for (DWORD i = 0; i < table->NumberOfNames; ++i) {
    exports.push_back({reinterpret_cast<const char*>(base + names[i]), table->Base + ordinals[i]});
  }
  for (DWORD i = 0; i < table->NumberOfFunctions; ++i) {
    bool named = false;
    for (DWORD k = 0; k < table->NumberOfNames; ++k) named = named || ordinals[k] == i;
    const auto* functions = reinterpret_cast<const DWORD*>(base + table->AddressOfFunctions);
    if (!named && functions[i] != 0) exports.push_back({"", table->Base + i});
  }
  return exports;
}

// Calls the entry with one argument and returns how many bytes of arguments it removed from the
// stack: 4 for stdcall, 0 for cdecl. The stack is put right afterwards either way.
uint32_t ArgumentBytesRemoved(QVProcFunction entry, PluginRecord* record) {
  uint32_t removed = 0;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %1\n\t"
      "call *%2\n\t"
      "movl %%esi, %%eax\n\t"
      "subl %%esp, %%eax\n\t"
      "negl %%eax\n\t"
      "addl $4, %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      "movl %%eax, %0\n\t"
      : "=m"(removed)
      : "r"(record), "r"(entry)
      : "eax", "ecx", "edx", "esi", "memory", "cc");
  return removed;
}

CheckResult CheckExport(Session& session) {
  const std::vector<ExportEntry> exports = ReadExports(session.module());
  std::string list;
  for (const ExportEntry& e : exports) list += " " + (e.name.empty() ? "(no name)" : e.name) + "@" + std::to_string(e.ordinal);
  if (exports.size() != 1 || exports[0].name != "QVProc") return {false, "expected one export, QVProc; found" + list};
  if (exports[0].ordinal != 1) return {false, "QVProc is at ordinal " + std::to_string(exports[0].ordinal) + ", expected 1"};
  PluginRecord& r = session.record();
  r.message = PLUGIN_INFO;
  const uint32_t removed = ArgumentBytesRemoved(reinterpret_cast<QVProcFunction>(
      reinterpret_cast<void*>(GetProcAddress(session.module(), "QVProc"))), &r);
  if (removed != 4) {
    session.Stop("QVProc is not stdcall");
    return {false, "QVProc removed " + std::to_string(removed) + " bytes of arguments; stdcall removes 4 (is it cdecl?)"};
  }
  return {true, "QVProc by name at ordinal 1, stdcall"};
}

// --- The record ----------------------------------------------------------------------------

// Record offsets of bytes that differ, outside the allowed ranges; the canary bytes count as
// offsets below 0 and from 150 on.
std::string ChangedOutside(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                           const std::vector<RecordRange>& allowed) {
  const std::vector<long> offsets = OffsetsChangedOutside(before, after, allowed);
  std::string changed;
  for (size_t i = 0; i < offsets.size() && i < 12; ++i) changed += " " + std::to_string(offsets[i]);
  if (offsets.size() > 12) changed += " ... (" + std::to_string(offsets.size()) + " bytes)";
  return changed;
}

size_t TextLength(const char* field, size_t width) {
  const void* zero = std::memchr(field, 0, width);
  return zero ? static_cast<const char*>(zero) - field : width;
}

CheckResult CheckInfo(Session& session) {
  PluginRecord& r = session.record();
  std::memset(r.name, 255, sizeof r.name);
  std::memset(r.author, 255, sizeof r.author);
  r.message = PLUGIN_INFO;
  const std::vector<uint8_t> before = session.bytes();
  int32_t result = 0;
  std::string why;
  if (!session.Send(PLUGIN_INFO, result, why)) return {false, why};
  if (result != 0) return {false, "info answered " + std::to_string(result) + ", expected 0"};
  const size_t nameLength = TextLength(r.name, sizeof r.name);
  const size_t authorLength = TextLength(r.author, sizeof r.author);
  if (nameLength == sizeof r.name) return {false, "the name is not zero-terminated within its 32 bytes"};
  if (authorLength == sizeof r.author) return {false, "the author is not zero-terminated within its 64 bytes"};
  const size_t name = offsetof(PluginRecord, name), author = offsetof(PluginRecord, author);
  const size_t infoPair = offsetof(PluginRecord, infoPair);
  const std::string outside = ChangedOutside(
      before, session.bytes(), {{name, name + nameLength + 1}, {author, author + authorLength + 1}, {infoPair, infoPair + 8}});
  if (!outside.empty()) return {false, "info wrote bytes outside its fields, at record offsets" + outside};
  return {true, "\"" + std::string(r.name) + "\" by \"" + std::string(r.author) + "\""};
}

CheckResult CheckUnknownCodes(Session& session) {
  const uint32_t codes[] = {0, 8, 9, 100, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  for (uint32_t code : codes) {
    session.record().message = code;
    const std::vector<uint8_t> before = session.bytes();
    int32_t result = 0;
    std::string why;
    if (!session.Send(code, result, why)) return {false, why};
    if (result != -1) return {false, "code " + std::to_string(code) + " answered " + std::to_string(result) + ", expected -1"};
    const std::string outside = ChangedOutside(before, session.bytes(), {});
    if (!outside.empty()) return {false, "code " + std::to_string(code) + " wrote record offsets" + outside};
  }
  return {true, "codes 0, 8, 9, 100 and four large ones answered -1, record untouched"};
}

// Create, size, renders and destroy, as the player sends them: no GL error left by any, and no
// byte of the record written (none of these messages has a field to fill).
CheckResult CheckMessagesLeaveNoTrace(Session& session, bool recordOnly) {
  const uint32_t sequence[] = {PLUGIN_CREATE, PLUGIN_SIZE, PLUGIN_RENDER, PLUGIN_RENDER, PLUGIN_SIZE,
                               PLUGIN_RENDER, PLUGIN_DESTROY, PLUGIN_CREATE, PLUGIN_RENDER, PLUGIN_DESTROY};
  for (size_t i = 0; i < sizeof sequence / sizeof sequence[0]; ++i) {
    session.record().message = sequence[i];
    session.record().leftLevel = static_cast<uint16_t>(i * 7000);
    session.record().rightLevel = static_cast<uint16_t>(i * 5000);
    const std::vector<uint8_t> before = session.bytes();
    std::string why;
    if (recordOnly) {
      int32_t result = 0;
      if (!session.Send(sequence[i], result, why)) return {false, why};
    } else if (!session.SendExpectingNoGlError(sequence[i], why)) {
      return {false, why};
    }
    const std::string outside = ChangedOutside(before, session.bytes(), {});
    if (recordOnly && !outside.empty()) {
      return {false, std::string(MessageName(sequence[i])) + " wrote record offsets" + outside};
    }
  }
  return {true, recordOnly ? "create, size, render and destroy wrote no byte of the record"
                           : "create, size, render and destroy left no GL error"};
}

CheckResult CheckRenderBeforeCreate(Session& session) {
  std::string why;
  int32_t result = 0;
  if (!session.Send(PLUGIN_RENDER, result, why)) return {false, why};
  if (!session.Send(PLUGIN_SIZE, result, why) || !session.Send(PLUGIN_RENDER, result, why)) {
    return {false, why};
  }
  return {true, "render (and size, render) before any create came back"};
}

CheckResult CheckMemoryStable(Session& session, int frames) {
  std::string why;
  int32_t result = 0;
  if (!session.Send(PLUGIN_CREATE, result, why) || !session.Send(PLUGIN_SIZE, result, why)) {
    return {false, why};
  }
  const int warmUp = frames / 10 + 10;
  size_t before = 0;
  GLuint nameBefore = 0;
  for (int i = 0; i < warmUp + frames; ++i) {
    if (i == warmUp) before = CommitCharge(), nameBefore = NextFreeTextureName();
    session.record().leftLevel = static_cast<uint16_t>((i * 977) & 0xFFFF);
    session.record().rightLevel = static_cast<uint16_t>((i * 631) & 0xFFFF);
    for (size_t k = 0; k < 512; ++k) session.spectrum()[k] = static_cast<float>((i + k) % 17) / 40.0f;
    for (size_t k = 0; k < session.samples().size(); ++k) session.samples()[k] = static_cast<int16_t>((i * 31 + k * 977) & 0xFFFF);
    if (!session.Send(PLUGIN_RENDER, result, why)) return {false, why};
    session.Present();
  }
  const long grownKiB = (static_cast<long>(CommitCharge()) - static_cast<long>(before)) / 1024;
  const GLuint nameAfter = NextFreeTextureName();
  session.Send(PLUGIN_DESTROY, result, why);
  // A plug-in that keeps even 1 KiB a frame grows by megabytes here; the allowance is the
  // allocator's and the driver's own slack.
  const long allowedKiB = 1024;
  std::string figures = "commit charge " + std::string(grownKiB >= 0 ? "+" : "") + std::to_string(grownKiB) +
                        " KiB over " + std::to_string(frames) + " frames, texture names handed out " +
                        std::to_string(nameBefore) + " -> " + std::to_string(nameAfter);
  if (grownKiB > allowedKiB) return {false, figures + " (more than " + std::to_string(allowedKiB) + " KiB)"};
  if (nameAfter > nameBefore + 2) return {false, figures + " (texture names leak)"};
  return {true, figures};
}

}  // namespace

int RunConformanceCheck(const std::string& dllPath, int memoryFrames, std::FILE* out) {
  int passed = 0, failed = 0;
  const auto report = [&](const char* name, const CheckResult& result) {
    std::fprintf(out, "%s %-22s %s\n", result.passed ? "PASS" : "FAIL", name, result.detail.c_str());
    ++(result.passed ? passed : failed);
  };
  Session session(dllPath);
  if (!session.error().empty()) {
    report("load", {false, session.error()});
    std::fprintf(out, "check: %d of %d checks passed\n", passed, passed + failed);
    return failed;
  }
  if (!session.graphicsReady()) {
    report("load", {false, "no GL context or no GDI+ in this host (is there a display?)"});
    std::fprintf(out, "check: %d of %d checks passed\n", passed, passed + failed);
    return failed;
  }
  // The export comes first: every later check calls QVProc as stdcall. Render before create
  // comes next: only a freshly loaded plug-in has nothing created yet (the export check sends
  // only an info message, which creates nothing).
  report("export", CheckExport(session));
  report("render before create", CheckRenderBeforeCreate(session));
  report("info reply", CheckInfo(session));
  report("unknown codes", CheckUnknownCodes(session));
  report("no GL error left", CheckMessagesLeaveNoTrace(session, false));
  report("host fields untouched", CheckMessagesLeaveNoTrace(session, true));
  report("memory stable", CheckMemoryStable(session, memoryFrames));
  std::fprintf(out, "check: %d of %d checks passed\n", passed, passed + failed);
  return failed;
}

int RunCheck(const HostOptions& options) {
  return RunConformanceCheck(options.dll, options.checkFrames, stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}
