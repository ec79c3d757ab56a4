#include "conformance_check.h"

#include "commands.h"
#include "plugin_guard.h"
#include "process_usage.h"
#include "soak_verdict.h"
#include "stage.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

struct CheckResult {
  bool passed;
  std::string detail;
};

// The plug-in on a stage of its own: a small window, its record inside canary bytes, so that a
// plug-in that writes outside its fields is seen at once, and sound blocks longer than a scene
// reads. Nothing is sent on the way: the checks send every message themselves.
StageOptions CheckStage(const std::string& dllPath) {
  StageOptions options;
  options.dll = dllPath;
  options.canaries = true;
  options.blocks = kRoomySoundBlocks;
  options.sendInfo = false;
  options.listTextures = false;
  return options;
}

class Session {
 public:
  explicit Session(const std::string& dllPath) { stage_.Open(CheckStage(dllPath)); }

  // Why the plug-in could not be set up, or empty.
  const std::string& problem() const { return stage_.problem(); }
  HMODULE module() { return stage_.plugin().module(); }
  HostedPlugin& plugin() { return stage_.plugin(); }
  PluginRecord& record() { return stage_.plugin().record(); }
  const std::vector<uint8_t>& bytes() { return stage_.plugin().recordBuffer().bytes(); }
  std::vector<float>& spectrum() { return stage_.plugin().spectrum(); }
  std::vector<int16_t>& samples() { return stage_.plugin().samples(); }
  void Present() { stage_.Present(); }
  // No further call: what followed would run on a broken stack.
  void Stop(const std::string& why) { stopped_ = why; }
  // Why no further call is made, or empty.
  const std::string& stopped() const { return stopped_; }

  // One message through the guard, with the window's handles and sound in place. False when the
  // plug-in crashed; after that it is not called again.
  bool Send(uint32_t message, int32_t& result, std::string& why) {
    if (!stopped_.empty()) {
      why = "not called: " + stopped_;
      return false;
    }
    PrepareRecord();
    if (!stage_.plugin().Send(message, &result)) return Crashed(why);
    return true;
  }

  // Like Send, and then the GL error that the message left, if any.
  bool SendExpectingNoGlError(uint32_t message, std::string& why) {
    int32_t result = 0;
    if (!Send(message, result, why)) return false;
    const std::vector<unsigned>& left = stage_.plugin().glErrorsLeft();
    if (!left.empty()) {
      char text[96];
      std::snprintf(text, sizeof text, "%s left GL error 0x%04x behind", MessageName(message), left.front());
      why = text;
      return false;
    }
    return true;
  }

  // Info through the guard, counting the bytes of arguments QVProc removed.
  bool ProbeArgumentBytes(uint32_t& removed, std::string& why) {
    PrepareRecord();
    return stage_.plugin().ProbeArgumentBytes(removed) || Crashed(why);
  }

 private:
  void PrepareRecord() {
    const uint32_t backColour = record().backColour;
    stage_.RestoreRecord();
    record().backColour = backColour;
  }
  bool Crashed(std::string& why) {
    why = stage_.plugin().fault();
    Stop("the plug-in crashed");
    return false;
  }

  Stage stage_;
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

CheckResult CheckExport(Session& session) {
  const std::vector<ExportEntry> exports = ReadExports(session.module());
  std::string list;
  for (const ExportEntry& e : exports) list += " " + (e.name.empty() ? "(no name)" : e.name) + "@" + std::to_string(e.ordinal);
  if (exports.size() != 1 || exports[0].name != "QVProc") return {false, "expected one export, QVProc; found" + list};
  if (exports[0].ordinal != 1) return {false, "QVProc is at ordinal " + std::to_string(exports[0].ordinal) + ", expected 1"};
  uint32_t removed = 0;
  std::string why;
  if (!session.ProbeArgumentBytes(removed, why)) return {false, why};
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

// Judged as the soak judges its hour: samples through the frames after the warm-up, the
// growth the lowest sample of the last quarter. A plug-in that keeps even 1 KiB a frame grows by
// megabytes here.
CheckResult CheckMemoryStable(Session& session, int frames) {
  std::string why;
  int32_t result = 0;
  if (!session.Send(PLUGIN_CREATE, result, why) || !session.Send(PLUGIN_SIZE, result, why)) {
    return {false, why};
  }
  const int warmUp = frames / 10 + 10, total = warmUp + frames;
  const int every = std::max(1, frames / 24);
  std::vector<SoakSample> samples;
  SoakSample baseline;
  GLuint nameBefore = 0;
  for (int i = 0; i < total; ++i) {
    if (i == warmUp) {
      samples.push_back(baseline = TakeSoakSample(i, 0));
      nameBefore = NextFreeTextureName();
    }
    session.record().leftLevel = static_cast<uint16_t>((i * 977) & 0xFFFF);
    session.record().rightLevel = static_cast<uint16_t>((i * 631) & 0xFFFF);
    for (size_t k = 0; k < 512; ++k) session.spectrum()[k] = static_cast<float>((i + k) % 17) / 40.0f;
    for (size_t k = 0; k < session.samples().size(); ++k) session.samples()[k] = static_cast<int16_t>((i * 31 + k * 977) & 0xFFFF);
    if (!session.Send(PLUGIN_RENDER, result, why)) return {false, why};
    session.Present();
    const int done = i + 1;
    if (done > warmUp && ((done - warmUp) % every == 0 || done == total)) samples.push_back(TakeSoakSample(done, 0));
  }
  // Each sample after the first asked GL for one name to count the live textures: not the plug-in's.
  const GLuint nameAfter = NextFreeTextureName() - GLuint(samples.size() - 1);
  const SoakVerdict verdict = JudgeSoak(samples, baseline, warmUp, total, kSoakToleranceKb);
  session.Send(PLUGIN_DESTROY, result, why);
  char growth[40];
  snprintf(growth, sizeof growth, "%+.0f", verdict.commitGrowthKb);
  std::string figures = "commit charge " + std::string(growth) + " KiB over " + std::to_string(frames) +
                        " frames, texture names handed out " + std::to_string(nameBefore) + " -> " +
                        std::to_string(nameAfter);
  if (verdict.grew) return {false, figures + " (" + verdict.grewBy + ")"};
  if (nameAfter > nameBefore + 2) return {false, figures + " (texture names leak)"};
  return {true, figures};
}

}  // namespace

int RunConformanceCheck(const std::string& dllPath, int memoryFrames, std::FILE* out) {
  int passed = 0, failed = 0, notRun = 0;
  const auto report = [&](const char* name, const CheckResult& result) {
    std::fprintf(out, "%s %-22s %s\n", result.passed ? "PASS" : "FAIL", name, result.detail.c_str());
    ++(result.passed ? passed : failed);
  };
  const auto summary = [&] {
    std::fprintf(out, "check: %d of %d checks passed", passed, passed + failed + notRun);
    if (notRun > 0) std::fprintf(out, ", %d not run", notRun);
    std::fprintf(out, "\n");
  };
  Session session(dllPath);
  if (!session.problem().empty()) {
    report("load", {false, session.problem()});
    summary();
    return failed;
  }
  // Once a call has crashed or QVProc is not stdcall, the plug-in is not called again: each
  // check after that is named as not run, and only the one that found the fault fails.
  const auto run = [&](const char* name, const std::function<CheckResult()>& check) {
    if (session.stopped().empty()) return report(name, check());
    std::fprintf(out, "SKIP %-22s not run: %s\n", name, session.stopped().c_str());
    ++notRun;
  };
  // The export comes first: every later check calls QVProc as stdcall. Render before create
  // comes next: only a freshly loaded plug-in has nothing created yet (the export check sends
  // only an info message, which creates nothing).
  run("export", [&] { return CheckExport(session); });
  run("render before create", [&] { return CheckRenderBeforeCreate(session); });
  run("info reply", [&] { return CheckInfo(session); });
  run("unknown codes", [&] { return CheckUnknownCodes(session); });
  run("no GL error left", [&] { return CheckMessagesLeaveNoTrace(session, false); });
  run("host fields untouched", [&] { return CheckMessagesLeaveNoTrace(session, true); });
  run("memory stable", [&] { return CheckMemoryStable(session, memoryFrames); });
  summary();
  return failed;
}

int RunCheck(const HostOptions& options) {
  return RunConformanceCheck(options.dll, options.checkFrames, stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}
