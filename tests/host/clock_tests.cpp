/*
 * Checks how a loaded DLL is moved from the system clocks to the host's clock, and what it then
 * reads. Typically a test loads a small probe DLL, has RedirectClockImports rewrite the clock
 * entries in its import table, sets PluginClock and calls the probe's exports. Patch and time are
 * separate: later changes to PluginClock show through entries already patched. PluginClock is
 * shared by the whole process, so the ClockTest fixture resets it. Other tests compare copies of
 * the mapped image around a patch, read the warning for a module that cannot be patched, and check
 * the option that sets the clock's start.
 */
#include "command_line.h"
#include "host_clock.h"
#include "import_patch.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// A test DLL, loaded for one test and released after it.
class LoadedModule {
 public:
  // A failed load leaves module_ null and reports nothing, so a test must check get() before it
  // reads the image or calls an export.
  explicit LoadedModule(const char* name) : name_(name), module_(LoadLibraryA(BuiltFile(name).c_str())) {}
  ~LoadedModule() {
    // Dropping the last reference unmaps the image and its patched import table with it, so a
    // later load starts from unpatched entries.
    if (module_) FreeLibrary(module_);
  }
  // A copy would hold the same handle and free it a second time.
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  HMODULE get() const { return module_; }
  const std::string& name() const { return name_; }
  template <typename Function>
  Function Export(const char* symbol) const {
    // The detour through void* turns FARPROC into an unrelated function type without a compiler
    // warning. The result is null for a symbol the DLL does not export, and is valid only while
    // this object keeps the DLL loaded.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, symbol)));
  }

 private:
  std::string name_;
  HMODULE module_;
};

using Probe32 = DWORD (*)();
using Probe64 = ULONGLONG (*)();

// Every test leaves the process-wide clock as it found it: on the real tick count.
class ClockTest : public ::testing::Test {
 protected:
  // GoogleTest runs this even when an ASSERT has left the test body early, so a failed test cannot
  // pass its frame clock on to the next one.
  void TearDown() override { PluginClock().UseRealTime(); }
};

// The whole loaded image, to see which bytes a patch changed.
std::vector<unsigned char> ImageBytes(HMODULE module) {
  // A module handle is the address at which the image is mapped. Nothing is checked here, so the
  // caller must pass a module that did load.
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // SizeOfImage lies at the same offset in the 32-bit and 64-bit headers, so this type reads it
  // correctly for either.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  // The copy is of the image as mapped, not of the file, so an index into it is an offset from the
  // module's base.
  return std::vector<unsigned char>(base, base + nt->OptionalHeader.SizeOfImage);
}

DWORD Protection(const void* address) {
  MEMORY_BASIC_INFORMATION info = {};
  // On failure the result is a marker that equals no PAGE_ constant, so it cannot pass for
  // PAGE_READONLY in a comparison.
  if (!VirtualQuery(address, &info, sizeof info)) return 0xdeadbeef;
  return info.Protect;
}

// The protection of every page of a loaded image.
std::vector<DWORD> PageProtections(HMODULE module) {
  const size_t size = ImageBytes(module).size();
  std::vector<DWORD> protections;
  // Protection is set per page, 4096 bytes on x86, so one query in each page covers the image.
  for (size_t offset = 0; offset < size; offset += 4096)
    protections.push_back(Protection(reinterpret_cast<const unsigned char*>(module) + offset));
  return protections;
}

std::string Names(const ClockPatchReport& report) {
  std::string names;
  // The order of the report is kept, so two reports give equal strings only when they list the
  // same imports in the same order.
  for (const PatchedImport& import : report.patched) names += import.dll + "!" + import.function + " ";
  return names;
}

// The differing bytes of two images, as offsets, for a message.
std::string DifferingOffsets(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after,
                             const std::set<size_t>& allowed) {
  std::string text;
  for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
    // Offsets in the allowed set are skipped, so an empty result means that nothing else changed
    // in the length both images share.
    if (before[i] == after[i] || allowed.count(i)) continue;
    char line[64];
    std::snprintf(line, sizeof line, "+0x%zx: %02x -> %02x\n", i, before[i], after[i]);
    text += line;
    // The limit is tested after a line is added: a long list is cut short, but a difference is
    // never hidden altogether.
    if (text.size() > 2000) break;
  }
  return text;
}

TEST_F(ClockTest, FrameClockReadsStartPlusFrameTime) {
  struct Case {
    uint64_t startMs;
    double framesPerSecond;
    uint64_t frame;
    uint64_t expected;
  };
  // In the last case the start is 2^32 - 100 and two frames at 10 fps add 200 ms, giving 2^32 +
  // 100. The 64-bit probe must return that whole value, the two 32-bit ones just 100.
  const Case cases[] = {
      {HostClock::kDefaultStartMs, 30, 0, HostClock::kDefaultStartMs},
      {HostClock::kDefaultStartMs, 30, 3, HostClock::kDefaultStartMs + 100},
      {0, 24, 1, 41},                      // 41.67 ms: rounded down, the same in every run
      {0, 30000.0 / 1001.0, 1, 33},        // 33.37 ms at NTSC's rate
      {1000, 60, 60 * 3600, 1000 + 3600000},  // an hour in: no drift from adding up frames
      {1000, 0, 2, 3000},                  // no rate: one frame a second, never a division by 0
      {1000, -25, 2, 3000},
      {0xFFFFFFFFull - 99, 10, 2, 0xFFFFFFFFull + 101},  // past 2^32 ms: GetTickCount wraps
  };
  LoadedModule probe("clock_probe.dll");
  ASSERT_NE(probe.get(), nullptr) << "cannot load clock_probe.dll, error " << GetLastError();
  // One patch serves all the cases: the entries stay redirected, and each call asks the clock as
  // it is set at that moment.
  const ClockPatchReport report = RedirectClockImports(probe.get());
  ASSERT_TRUE(report.complete()) << report.problem << "; patched: " << Names(report);
  const auto tick32 = probe.Export<Probe32>("ProbeGetTickCount");
  const auto tick64 = probe.Export<Probe64>("ProbeGetTickCount64");
  const auto multimedia = probe.Export<Probe32>("ProbeTimeGetTime");
  ASSERT_TRUE(tick32 && tick64 && multimedia);

  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Case& c = cases[i];
    PluginClock().UseFrameTime(c.startMs, c.framesPerSecond);
    PluginClock().SetFrame(c.frame);
    EXPECT_EQ(PluginClock().Milliseconds(), c.expected);
    // The cast keeps the low 32 bits, which is how GetTickCount and timeGetTime wrap.
    const DWORD expected32 = static_cast<DWORD>(c.expected);
    ULONGLONG got64 = 0xdeadbeefdeadbeefull;
    DWORD got32 = 0xdeadbeef, gotMultimedia = 0xdeadbeef;
    got32 = tick32();
    got64 = tick64();
    gotMultimedia = multimedia();
    EXPECT_EQ(got32, expected32) << "GetTickCount: expected " << expected32 << ", got " << got32;
    EXPECT_EQ(got64, c.expected) << "GetTickCount64: expected " << c.expected << ", got " << got64;
    EXPECT_EQ(gotMultimedia, expected32) << "timeGetTime: expected " << expected32 << ", got " << gotMultimedia;
  }
}

TEST_F(ClockTest, RealClockReadsTheSystemTickCount) {
  LoadedModule probe("clock_probe.dll");
  ASSERT_NE(probe.get(), nullptr);
  ASSERT_TRUE(RedirectClockImports(probe.get()).complete());
  // A frame clock far from the real one first, to show that switching back takes effect.
  PluginClock().UseFrameTime(5000000000000ull, 30);
  // The import entries stay redirected; only the source of the time behind them changes back.
  PluginClock().UseRealTime();
  // This call goes through the test program's own import table, not the probe's, so it reads the
  // system directly. The two readings bracket the three probe calls.
  const ULONGLONG before = GetTickCount64();
  const DWORD got32 = probe.Export<Probe32>("ProbeGetTickCount")();
  const ULONGLONG got64 = probe.Export<Probe64>("ProbeGetTickCount64")();
  const DWORD gotMultimedia = probe.Export<Probe32>("ProbeTimeGetTime")();
  const ULONGLONG after = GetTickCount64();
  EXPECT_TRUE(got64 >= before && got64 <= after) << "expected " << before << "..." << after << ", got " << got64;
  // Comparing unsigned distances from the first reading holds across a 32-bit wrap. With before at
  // 0xFFFFFFF0, after 32 ms later and a reading of 5, the distance is 21, which is within 32,
  // though 5 is less than before.
  EXPECT_TRUE(static_cast<DWORD>(got32 - static_cast<DWORD>(before)) <= static_cast<DWORD>(after - before))
      << "GetTickCount: expected " << static_cast<DWORD>(before) << "...+" << (after - before) << ", got " << got32;
  // The redirected timeGetTime is held to the tick count's range as well, not to what winmm itself
  // would answer.
  EXPECT_TRUE(static_cast<DWORD>(gotMultimedia - static_cast<DWORD>(before)) <= static_cast<DWORD>(after - before))
      << "timeGetTime: expected " << static_cast<DWORD>(before) << "...+" << (after - before) << ", got "
      << gotMultimedia;
}

TEST_F(ClockTest, PatchChangesOnlyTheClockEntriesAndKeepsTheirProtection) {
  LoadedModule probe("clock_probe.dll");
  ASSERT_NE(probe.get(), nullptr);
  // Both snapshots must be taken before the first patch, as they are what the later state is
  // compared with.
  const std::vector<unsigned char> before = ImageBytes(probe.get());
  const std::vector<DWORD> protectionBefore = PageProtections(probe.get());
  const ClockPatchReport first = RedirectClockImports(probe.get());
  ASSERT_TRUE(first.complete()) << first.problem;

  const std::set<std::string> expected = {"GetTickCount", "GetTickCount64", "timeGetTime"};
  std::set<std::string> functions;
  std::set<size_t> entryBytes;
  const auto* base = reinterpret_cast<const unsigned char*>(probe.get());
  for (const PatchedImport& import : first.patched) {
    SCOPED_TRACE(import.dll + "!" + import.function);
    functions.insert(import.function);
    EXPECT_FALSE(import.byOrdinal);
    const size_t offset = reinterpret_cast<const unsigned char*>(import.entry) - base;
    // An import entry is one pointer wide; just these bytes may differ between the snapshots.
    for (size_t b = 0; b < sizeof(void*); ++b) entryBytes.insert(offset + b);
    void* old = nullptr;
    // The loader's original address is copied out of the byte snapshot with memcpy, since a vector
    // of bytes promises no alignment for a pointer.
    std::memcpy(&old, &before[offset], sizeof old);
    EXPECT_NE(old, *import.entry) << "the entry was not changed";
  }
  EXPECT_EQ(functions, expected) << "patched: " << Names(first);
  // The set above merges duplicates, so the count is needed to notice a function that was reported
  // twice.
  EXPECT_EQ(first.patched.size(), expected.size()) << "patched: " << Names(first);
  const std::vector<unsigned char> after = ImageBytes(probe.get());
  // DifferingOffsets stops at the end of the shorter image, so unequal sizes have to be ruled out
  // first.
  ASSERT_EQ(before.size(), after.size());
  EXPECT_EQ(DifferingOffsets(before, after, entryBytes), "") << "bytes changed outside the clock entries";
  EXPECT_EQ(PageProtections(probe.get()), protectionBefore);

  // A second patch finds the entries already on the host's clock and changes nothing.
  const ClockPatchReport second = RedirectClockImports(probe.get());
  EXPECT_TRUE(second.complete()) << second.problem;
  EXPECT_EQ(Names(second), Names(first));
  // No offset is allowed this time: even the clock entries must keep the bytes the first patch
  // gave them.
  EXPECT_EQ(DifferingOffsets(after, ImageBytes(probe.get()), {}), "");
}

// An import table the loader has made read-only again, as it does for one in .rdata: the
// patch writes it all the same and leaves it read-only.
TEST_F(ClockTest, PatchWritesAReadOnlyTableAndLeavesItReadOnly) {
  LoadedModule probe("clock_probe.dll");
  ASSERT_NE(probe.get(), nullptr);
  // This first patch serves to find the addresses of the clock entries, which the loop then puts
  // back to the system's functions.
  const ClockPatchReport first = RedirectClockImports(probe.get());
  ASSERT_TRUE(first.complete()) << first.problem;
  for (const PatchedImport& import : first.patched) {
    // timeGetTime lives in winmm.dll, the two tick counts in kernel32.dll. Both are already
    // loaded, because the probe imports from them.
    const char* dll = import.function == "timeGetTime" ? "winmm.dll" : "kernel32.dll";
    void* real = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(dll), import.function.c_str()));
    DWORD old = 0;
    // VirtualProtect acts on whole pages. Entries that share a page turn read-only together at the
    // end of a pass, so each pass has to make its entry writable again.
    ASSERT_TRUE(VirtualProtect(import.entry, sizeof(void*), PAGE_READWRITE, &old));
    *import.entry = real;
    ASSERT_TRUE(VirtualProtect(import.entry, sizeof(void*), PAGE_READONLY, &old));
  }

  const ClockPatchReport second = RedirectClockImports(probe.get());
  EXPECT_TRUE(second.complete()) << second.problem;
  EXPECT_EQ(Names(second), Names(first));
  for (const PatchedImport& import : second.patched) {
    SCOPED_TRACE(import.function);
    const DWORD protection = Protection(import.entry);
    EXPECT_EQ(protection, static_cast<DWORD>(PAGE_READONLY))
        << "expected PAGE_READONLY, got 0x" << std::hex << protection;
  }
  // No SetFrame follows, so the clock should stand at frame 0 and read exactly its start.
  PluginClock().UseFrameTime(777, 1);
  DWORD got = 0xdeadbeef;
  got = probe.Export<Probe32>("ProbeGetTickCount")();
  EXPECT_EQ(got, 777u) << "expected 777, got " << got;
}

TEST_F(ClockTest, OrdinalImportThroughAForwarderIsPatched) {
  LoadedModule probe("clock_ordinal.dll");
  ASSERT_NE(probe.get(), nullptr) << "cannot load clock_ordinal.dll, error " << GetLastError();
  const ClockPatchReport report = RedirectClockImports(probe.get());
  ASSERT_TRUE(report.complete()) << report.problem;
  ASSERT_EQ(report.patched.size(), 1u) << Names(report);
  // The import table holds only an ordinal, so the name must come from the function the entry
  // leads to, while the DLL reported is still the forwarder it was imported from.
  EXPECT_EQ(report.patched[0].function, "GetTickCount");
  EXPECT_TRUE(report.patched[0].byOrdinal);
  EXPECT_STRCASEEQ(report.patched[0].dll.c_str(), "clock_forwarder.dll");
  EXPECT_EQ(ClockPatchWarning(report, probe.name()), "");

  PluginClock().UseFrameTime(123456, 25);
  PluginClock().SetFrame(5);
  DWORD got = 0xdeadbeef;
  got = probe.Export<Probe32>("ProbeGetTickCount")();
  // Five frames at 25 fps are 200 ms, and 123456 + 200 = 123656.
  EXPECT_EQ(got, 123656u) << "expected 123656, got " << got;
}

TEST_F(ClockTest, ModuleThatCannotBePatchedIsReportedAndLeftAlone) {
  LoadedModule lookup("clock_lookup.dll");
  ASSERT_NE(lookup.get(), nullptr);
  // Headers that are not a PE image at all, as a damaged module would give.
  static const unsigned char notAnImage[4096] = {};
  struct Case {
    const char* name;
    HMODULE module;
  };
  const Case cases[] = {
      {"clock_lookup.dll", lookup.get()},
      {"not an image", reinterpret_cast<HMODULE>(const_cast<unsigned char*>(notAnImage))},
      {"no module", nullptr},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    // Only the real DLL has an image to copy; the other two cases keep an empty vector, which
    // skips the byte comparison below.
    const std::vector<unsigned char> before =
        cases[i].module == lookup.get() ? ImageBytes(lookup.get()) : std::vector<unsigned char>();
    const ClockPatchReport report = RedirectClockImports(cases[i].module);
    EXPECT_TRUE(report.patched.empty()) << "expected nothing patched, got " << Names(report);
    // Finding no clock import counts as incomplete even though nothing was damaged, since the
    // module would go on reading the real time.
    EXPECT_FALSE(report.complete());
    const std::string warning = ClockPatchWarning(report, cases[i].name);
    EXPECT_NE(warning.find(cases[i].name), std::string::npos) << "got \"" << warning << "\"";
    EXPECT_NE(warning.find("real clock"), std::string::npos) << "got \"" << warning << "\"";
    if (!before.empty()) {
      EXPECT_EQ(DifferingOffsets(before, ImageBytes(lookup.get()), {}), "");
    }
  }
  // The fake image must still be all zeros, so the attempt to patch it wrote nothing there.
  for (unsigned char byte : notAnImage) ASSERT_EQ(byte, 0);

  // It still runs, on the real clock, whatever the host's clock says.
  PluginClock().UseFrameTime(5000000000000ull, 30);
  const DWORD before = GetTickCount();
  DWORD got = 0xdeadbeef;
  got = lookup.Export<Probe32>("ProbeGetTickCount")();
  const DWORD after = GetTickCount();
  // DWORD differences are unsigned, so the range check also holds when the tick count wraps
  // between the readings.
  EXPECT_TRUE(got - before <= after - before) << "expected " << before << "..." << after << ", got " << got;
}

// What GiveHostClock writes to its report, from a file of the test's own.
std::string ReportOf(HMODULE module, const std::string& name) {
  char folder[MAX_PATH] = {}, path[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  // With 0 as its number, GetTempFileNameA picks a free name and creates the file, which is why it
  // has to be deleted below. The text returned on failure matches neither report the test expects.
  if (!GetTempFileNameA(folder, "qvc", 0, path)) return "no temporary file";
  std::string text;
  if (FILE* report = std::fopen(path, "w+")) {
    GiveHostClock(module, name, report);
    // A stream opened for update has to be repositioned between writing and reading.
    std::rewind(report);
    char line[512];
    while (std::fgets(line, sizeof line, report)) text += line;
    // The file is closed before DeleteFileA, because Windows refuses to delete a file that is
    // still open this way.
    std::fclose(report);
  }
  DeleteFileA(path);
  return text;
}

TEST_F(ClockTest, HostSaysOnceWhenAModuleStaysOnTheRealClock) {
  LoadedModule lookup("clock_lookup.dll"), probe("clock_probe.dll");
  ASSERT_TRUE(lookup.get() && probe.get());
  const std::string unpatched = ReportOf(lookup.get(), "clock_lookup.dll");
  EXPECT_EQ(std::count(unpatched.begin(), unpatched.end(), '\n'), 1) << "got \"" << unpatched << "\"";
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(unpatched.rfind("qvhost: clock_lookup.dll ", 0), 0u) << "got \"" << unpatched << "\"";
  // A module that was patched completely must produce no output at all.
  EXPECT_EQ(ReportOf(probe.get(), "clock_probe.dll"), "");
}

TEST(ClockStartOption, TakesWholeMillisecondsOnly) {
  struct Case {
    const char* value;
    bool accepted;
    uint64_t expected;
  };
  // Above 2^53 a double no longer holds every whole number: 2^53 + 1 would round to 2^53, so that
  // pair of cases marks the limit.
  const Case cases[] = {
      {"0", true, 0},
      {"601234", true, 601234},
      {"9007199254740992", true, 9007199254740992ull},  // 2^53
      {"9007199254740993", false, 0},
      {"-1", false, 0},
      {"1.5", false, 0},
      {"", false, 0},
      {"12ms", false, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": '" + cases[i].value + "'");
    HostOptions options;
    // No case uses this value, so finding it unchanged after a refusal shows that the parser left
    // the option alone.
    options.clockStartMs = 0xdeadbeef;
    std::string error;
    const bool parsed =
        ParseCommandLine({"render", "x.dll", "--png", "out", "--clock-start", cases[i].value}, options, error);
    EXPECT_EQ(parsed, cases[i].accepted) << error;
    if (cases[i].accepted) {
      EXPECT_EQ(options.clockStartMs, cases[i].expected);
    } else {
      EXPECT_EQ(options.clockStartMs, 0xdeadbeefu) << "a rejected value was stored";
      // "clock start '-1' is not ...", or "--clock-start needs a value" for an empty one.
      EXPECT_TRUE(error.find("clock start") != std::string::npos || error.find("--clock-start") != std::string::npos)
          << "got \"" << error << "\"";
    }
  }
  HostOptions defaults;
  EXPECT_EQ(defaults.clockStartMs, HostClock::kDefaultStartMs);
}

}  // namespace
