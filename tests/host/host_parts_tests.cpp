// Parts of the host, in process: the guard around a plug-in call, the texture names that the
// host finds in a DLL before it asks the plug-in to create anything, the keys of play's window
// and the choice of a capture device.
#include "audio_capture.h"
#include "audio_output.h"
#include "play_keys.h"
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

// The same body under the other convention: it leaves its argument for the caller to remove.
extern "C" __attribute__((cdecl)) int32_t ReturnsSevenCdecl(PluginRecord* record) {
  record->infoValue = 7;
  return 7;
}

TEST(PluginGuard, CountsTheArgumentBytesAnEntryRemovesAndCatchesItsCrash) {
  const struct {
    QVProcFunction entry;
    bool returns;
    uint32_t removed;  // stdcall takes its one 4-byte argument off the stack; cdecl leaves it
  } cases[] = {
      {ReturnsSeven, true, 4},
      {reinterpret_cast<QVProcFunction>(reinterpret_cast<void*>(ReturnsSevenCdecl)), true, 0},
      {WritesThroughNull, false, 0},
      {ReturnsSeven, true, 4},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    PluginRecord record = {};
    uint32_t removed = 0xdeadbeef;
    PluginFault fault;
    ASSERT_EQ(GuardedArgumentBytesRemoved(cases[i].entry, &record, removed, fault), cases[i].returns);
    if (cases[i].returns) {
      EXPECT_EQ(removed, cases[i].removed);
      EXPECT_EQ(record.infoValue, 7) << "the entry was not called with the record";
    } else {
      EXPECT_EQ(removed, 0xdeadbeefu) << "a crashed call gave a count";
      EXPECT_EQ(fault.code, uint32_t(EXCEPTION_ACCESS_VIOLATION));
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

namespace {

TEST(PlayKeys, EachKeyHasItsAction) {
  const LPARAM alt = LPARAM(1) << 29, repeat = LPARAM(1) << 30;
  const struct {
    UINT message;
    WPARAM key;
    LPARAM flags;
    PlayAction action;
  } cases[] = {
      {WM_KEYDOWN, VK_F11, 0, PlayAction::TOGGLE_FULL_SCREEN},
      {WM_SYSKEYDOWN, VK_RETURN, alt, PlayAction::TOGGLE_FULL_SCREEN},
      {WM_SYSKEYDOWN, VK_F11, alt, PlayAction::TOGGLE_FULL_SCREEN},
      {WM_LBUTTONDBLCLK, 0, 0, PlayAction::TOGGLE_FULL_SCREEN},
      {WM_KEYDOWN, VK_RETURN, 0, PlayAction::NONE},          // Enter without Alt
      {WM_SYSKEYDOWN, VK_RETURN, alt | repeat, PlayAction::NONE},  // held: one toggle only
      {WM_KEYDOWN, VK_TAB, 0, PlayAction::SWITCH_PLUGIN},
      {WM_KEYDOWN, VK_TAB, repeat, PlayAction::NONE},
      {WM_KEYDOWN, VK_SPACE, 0, PlayAction::PAUSE},
      {WM_KEYDOWN, VK_LEFT, 0, PlayAction::SEEK_BACK},
      {WM_KEYDOWN, VK_RIGHT, repeat, PlayAction::SEEK_FORWARD},  // held: goes on seeking
      {WM_KEYDOWN, VK_ESCAPE, 0, PlayAction::ESCAPE},
      {WM_KEYUP, VK_ESCAPE, 0, PlayAction::NONE},
      {WM_QUIT, 0, 0, PlayAction::QUIT},
      {WM_LBUTTONDOWN, 0, 0, PlayAction::NONE},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    MSG message = {};
    message.message = cases[i].message;
    message.wParam = cases[i].key;
    message.lParam = cases[i].flags;
    EXPECT_EQ(int(PlayActionOf(message)), int(cases[i].action)) << "case " << i;
  }
}

TEST(CaptureDevices, TheMonitorIsTheDefaultAndANameMayBePartOfOne) {
  const std::vector<CaptureDevice> devices = {{0, "Microphone (USB)"}, {1, "Monitor of Built-in Audio"},
                                              {2, "Monitor of Null Output"}, {3, "Line In"}};
  const struct {
    std::string wanted;
    int id;          // -1: refused
    const char* says;
  } cases[] = {
      {"", 1, ""},  // the first monitor
      {"3", 3, ""},
      {"line in", 3, ""},
      {"null", 2, ""},
      {"monitor of", -1, "names 2 capture devices"},
      {"7", -1, "there is no capture device 7"},
      {"speakers", -1, "no capture device is called 'speakers'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.wanted + "'");
    CaptureDevice chosen;
    std::string error;
    const bool ok = ChooseCaptureDevice(devices, c.wanted, chosen, error);
    EXPECT_EQ(ok, c.id >= 0) << error;
    if (c.id >= 0) EXPECT_EQ(int(chosen.id), c.id);
    else EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  std::string error;
  CaptureDevice chosen;
  EXPECT_FALSE(ChooseCaptureDevice({}, "", chosen, error));
  EXPECT_EQ(error, "there is no capture device");
}

}  // namespace

namespace {

// With an output device the position is the device's, without one the real clock's: paused,
// either holds, and a seek moves it while it holds.
TEST(AudioOutput, PauseHoldsThePositionAndSeekMovesIt) {
  Sound sound;
  sound.sampleRate = 44100;
  sound.left.assign(size_t(20 * sound.sampleRate), 0.0f);
  sound.right = sound.left;
  AudioOutput output(SoundTrack::Viewing(sound));
  output.SetPaused(true);
  const double held = output.Seconds();
  Sleep(50);
  EXPECT_EQ(output.Seconds(), held);
  output.Seek(12.5);
  EXPECT_EQ(output.Seconds(), 12.5);
  Sleep(50);
  EXPECT_EQ(output.Seconds(), 12.5);
  output.Seek(-3.0);
  EXPECT_EQ(output.Seconds(), 0.0);
  output.Seek(12.5);
  output.SetPaused(false);
  bool movedOn = false;
  for (int tries = 0; tries < 200 && !movedOn; ++tries) {
    Sleep(10);
    movedOn = output.Seconds() > 12.5;
  }
  EXPECT_TRUE(movedOn) << "still at " << output.Seconds() << " s after the pause ended";
  EXPECT_LT(output.Seconds(), 15.0);
}

}  // namespace
