// Parts of the host, in process: the guard around a plug-in call, and the texture names that
// the host finds in a DLL before it asks the plug-in to create anything.
#include "plugin_guard.h"
#include "texture_paths.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

int32_t WINAPI ReturnsSeven(PluginRecord* record) {
  record->infoValue = 7;
  return 7;
}

int32_t WINAPI WritesThroughNull(PluginRecord*) {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return 0;
}

int32_t WINAPI ReadsFarAway(PluginRecord*) {
  // The address comes through a volatile, so the compiler cannot see that it is bad.
  volatile uintptr_t address = 0x10;
  volatile int* distant = reinterpret_cast<int*>(address);
  return *distant;
}

int32_t WINAPI DividesByZero(PluginRecord* record) {
  volatile int zero = 0;
  // Not 1 / zero: the compiler turns that into a comparison, without a division.
  return (record->infoValue + 1000) / zero;
}

// A non-fatal exception that the plug-in raises and handles itself must not count as a crash.
int32_t WINAPI PrintsToDebugger(PluginRecord*) {
  OutputDebugStringA("a plug-in talking to a debugger\n");
  return 5;
}

TEST(PluginGuard, CatchesFaultsAndStaysArmedForTheNextCall) {
  const struct {
    QVProcFunction entry;
    bool returns;
    int32_t result;
    uint32_t code;
    uintptr_t dataAddress;
    bool wasWrite;
  } cases[] = {
      {ReturnsSeven, true, 7, 0, 0, false},
      {WritesThroughNull, false, 0, EXCEPTION_ACCESS_VIOLATION, 0, true},
      {ReturnsSeven, true, 7, 0, 0, false},
      {ReadsFarAway, false, 0, EXCEPTION_ACCESS_VIOLATION, 0x10, false},
      {DividesByZero, false, 0, EXCEPTION_INT_DIVIDE_BY_ZERO, 0, false},
      {PrintsToDebugger, true, 5, 0, 0, false},
      {WritesThroughNull, false, 0, EXCEPTION_ACCESS_VIOLATION, 0, true},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    PluginRecord record = {};
    int32_t result = int32_t(0xdeadbeef);
    PluginFault fault;
    fault.code = 0xdeadbeef;
    const bool returned = GuardedPluginCall(cases[i].entry, &record, result, fault);
    ASSERT_EQ(returned, cases[i].returns);
    if (returned) {
      EXPECT_EQ(result, cases[i].result) << "expected " << cases[i].result << ", got " << result;
      EXPECT_EQ(fault.code, 0xdeadbeefu) << "a returning call touched the fault";
    } else {
      EXPECT_EQ(result, int32_t(0xdeadbeef)) << "a crashed call wrote a result";
      EXPECT_EQ(fault.code, cases[i].code) << std::hex << "expected 0x" << cases[i].code << ", got 0x" << fault.code;
      EXPECT_NE(fault.address, 0u);
      if (cases[i].code == EXCEPTION_ACCESS_VIOLATION) {
        EXPECT_EQ(fault.dataAddress, cases[i].dataAddress);
        EXPECT_EQ(fault.wasWrite, cases[i].wasWrite);
      }
    }
  }
}

TEST(PluginGuard, DescribesAnAccessViolation) {
  PluginFault fault;
  fault.code = EXCEPTION_ACCESS_VIOLATION;
  fault.address = 0x6a001234;
  fault.dataAddress = 0;
  fault.wasWrite = true;
  EXPECT_EQ(DescribeFault(fault), "access violation writing 0x00000000 at 0x6a001234");
  fault.code = EXCEPTION_STACK_OVERFLOW;
  EXPECT_EQ(DescribeFault(fault), "stack overflow (0xc00000fd) at 0x6a001234");
}

TEST(TexturePaths, NamesFoundInADllsBytes) {
  const std::string z(1, '\0');
  const struct {
    std::string bytes;
    std::vector<std::string> paths;
  } cases[] = {
      // Joined at compile time.
      {z + "QVplugin\\Texture\\Vortane.jpg" + z, {"QVplugin\\Texture\\Vortane.jpg"}},
      // Joined at run time: the folder and the name are two texts.
      {z + "QVplugin\\" + z + "Texture\\beam.jpg" + z, {"QVplugin\\Texture\\beam.jpg"}},
      // Code bytes that read as characters before the text.
      {z + "`gQVplugin\\Texture\\beam.jpg" + z, {"QVplugin\\Texture\\beam.jpg"}},
      // Forward slashes, every accepted type, and one name twice.
      {z + "Texture/a.png" + z + "Texture\\a.png" + z + "T\\b.tiff" + z, {"QVplugin\\Texture\\a.png", "QVplugin\\T\\b.tiff"}},
      // Not paths: no folder, no image type, a drive, no terminator.
      {z + "icon.png" + z + "Texture\\readme.txt" + z + "C:\\pics\\a.jpg" + z + "Texture\\cut.jpg", {}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    EXPECT_EQ(ImagePathsInDll(cases[i].bytes), cases[i].paths);
  }
}

}  // namespace
