/*
 * Checks how a plugin message is answered, first through RunPluginMessage with stub steps and then
 * through the two real DLLs. The stubs report back through file globals: one counts its calls and
 * throws, another divides by zero and keeps the quotient. The DLL tests run once per deliverable;
 * they put a message code in the host's record, copy the record's bytes, send the code and compare
 * the bytes afterwards. That order matters, because a code stored after the copy would itself
 * count as a change.
 */
#include "child_process.h"
#include "gl_trace.h"
#include "plugin_entry.h"
#include "test_host.h"

#include <GL/gl.h>
#include <float.h>
#include <xmmintrin.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// --- The shared dispatch, with a definition of the test's own -------------------------------

int createCalls = 0;
// Volatile makes the compiler do the division at run time, under the floating-point state the test
// has set, instead of folding it.
volatile float divisor = 0.0f;
float quotient = 0.0f;

// Counts before it throws, so that a test can tell a step that ran and failed from one that was
// not called.
void ThrowingCreate(const PluginRecord&, TextureSlot*, int32_t) {
  ++createCalls;
  throw std::bad_alloc();
}
void DividingSize(const PluginRecord&) { quotient = 1.0f / divisor; }
void NoRender(const PluginRecord&, const TextureSlot*, int32_t) {}

// The 3 matches the three slots that the first test reads from the list.
const PluginDefinition kTestPlugin = {"Test", "Someone", 3, false, ThrowingCreate, DividingSize, NoRender};

TEST(RunPluginMessage, FirstCallOfAnyCodeMakesTheSlotListZeroed) {
  // The slot list outlives a message, so the body needs a process in which no earlier test has
  // sent one.
  if (!InFreshProcess()) return;
  ASSERT_EQ(PluginTextureSlots(), nullptr) << "a message came before this one";
  PluginRecord record = {};
  // Even a code that is answered with -1 makes the list.
  record.message = 0xFFFFFFFFu;
  EXPECT_EQ(RunPluginMessage(&record, kTestPlugin), -1);
  const TextureSlot* slots = PluginTextureSlots();
  ASSERT_NE(slots, nullptr);
  const TextureSlot zero = {};
  // Compares whole slots as raw bytes, so a stray value in a field or in the path buffer fails
  // too.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&slots[i], &zero, sizeof zero), 0) << "slot " << i + 1;
  // A second message keeps the same list.
  record.message = PLUGIN_INFO;
  EXPECT_EQ(RunPluginMessage(&record, kTestPlugin), 0);
  EXPECT_EQ(PluginTextureSlots(), slots);
}

TEST(RunPluginMessage, AnExceptionInAStepEndsTheStepButNotTheAnswer) {
  PluginRecord record = {};
  record.message = PLUGIN_CREATE;
  // The counter is shared by the file and keeps its value between tests or repeats.
  createCalls = 0;
  EXPECT_EQ(RunPluginMessage(&record, kTestPlugin), 0);
  EXPECT_EQ(createCalls, 1);
}

TEST(RunPluginMessage, ADivisionByZeroNeverTrapsAndThePlayersMaskComesBack) {
  // A player that unmasks the zero-divide trap, as some runtimes do by default, in both the x87
  // and the SSE unit.
  const unsigned saved = _controlfp(0, 0);
  const unsigned savedSse = _mm_getcsr();
  // Clearing a mask bit enables the trap; a set bit means the exception is masked.
  _controlfp(saved & ~_EM_ZERODIVIDE, _MCW_EM);
  _mm_setcsr(savedSse & ~0x0200u);  // MXCSR bit 9: zero-divide mask
  PluginRecord record = {};
  record.message = PLUGIN_SIZE;
  const int32_t result = RunPluginMessage(&record, kTestPlugin);
  // Both control words are read straight after the call and restored before the checks, so that
  // the checks do not run with the trap enabled.
  const unsigned after = _controlfp(0, 0);
  const unsigned afterSse = _mm_getcsr();
  _mm_setcsr(savedSse);
  _controlfp(saved, _MCW_EM);
  EXPECT_EQ(result, 0);
  // quotient starts at 0, so infinity also proves that the size step ran.
  EXPECT_TRUE(std::isinf(quotient));
  EXPECT_EQ(after & _MCW_EM, (saved & ~_EM_ZERODIVIDE) & _MCW_EM);
  // 0x1F80 selects the six exception masks, bits 7 to 12. From the usual 0x1F80, clearing 0x0200
  // leaves 0x1D80, which must still be there after the call.
  EXPECT_EQ(afterSse & 0x1F80u, savedSse & ~0x0200u & 0x1F80u);
  EXPECT_EQ(afterSse & 0x003Fu, 0u) << "an exception flag raised inside would trap in the player";
}

// --- Both deliverables, loaded as the player loads them ------------------------------------

struct Deliverable {
  const char* dll;
  const char* name;
  // True if codes 5 and 6 are answered with 0, false if with -1.
  bool acceptsCodes5And6;
};

// GoogleTest finds this by its name and prints the DLL's name for a parameter in place of its raw
// bytes.
void PrintTo(const Deliverable& d, std::ostream* out) { *out << d.dll; }

const Deliverable kDeliverables[] = {
    {kVortaneDll, "Vortane", true},
    {kSallowmereDll, "Sallowmere 604", false},
};

class BothPlugins : public ::testing::TestWithParam<Deliverable> {};

INSTANTIATE_TEST_SUITE_P(Deliverables, BothPlugins, ::testing::ValuesIn(kDeliverables),
                         [](const ::testing::TestParamInfo<Deliverable>& info) {
                           // Drops the last four characters, the length of ".dll", because a
                           // GoogleTest parameter name may not contain a dot.
                           return std::string(info.param.dll).substr(0, std::strlen(info.param.dll) - 4);
                         });

const size_t kName = offsetof(PluginRecord, name);
const size_t kAuthor = offsetof(PluginRecord, author);
const size_t kInfoPair = offsetof(PluginRecord, infoPair);
const size_t kInfoValue = offsetof(PluginRecord, infoValue);

TEST_P(BothPlugins, InfoWritesTheTextsAndValuesAndNothingElse) {
  TestHost host(GetParam().dll);
  ASSERT_TRUE(host.Ready());
  // With 255 in the text fields, a byte cleared after the terminator shows up as a change.
  host.canary().Fill(kName, kName + PLUGIN_NAME_WIDTH, 255);
  host.canary().Fill(kAuthor, kAuthor + PLUGIN_AUTHOR_WIDTH, 255);
  host.record().message = PLUGIN_INFO;
  const std::vector<uint8_t> before = host.canary().bytes();

  ASSERT_EQ(host.Send(PLUGIN_INFO), 0);

  const PluginRecord& r = host.record();
  const size_t nameLength = std::strlen(GetParam().name);
  EXPECT_EQ(std::string(r.name, nameLength), GetParam().name);
  EXPECT_EQ(r.name[nameLength], 0);
  for (size_t i = nameLength + 1; i < PLUGIN_NAME_WIDTH; ++i) EXPECT_EQ(uint8_t(r.name[i]), 255) << "name byte " << i;
  EXPECT_EQ(std::string(r.author, 13), "Ilse Vardamon");
  EXPECT_EQ(r.author[13], 0);
  for (size_t i = 14; i < PLUGIN_AUTHOR_WIDTH; ++i) EXPECT_EQ(uint8_t(r.author[i]), 255) << "author byte " << i;
  const uint8_t one[4] = {1, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&r.infoPair, one, 4), 0);
  EXPECT_EQ(std::memcmp(&r.infoValue, one, 4), 0);
  // Ranges end one past their last byte: "Vortane" has 7 characters, so its range is the 8 bytes
  // from kName, terminator included.
  EXPECT_TRUE(OnlyRecordBytesChanged(before, host.canary().bytes(),
                                     {{kName, kName + nameLength + 1},
                                      {kAuthor, kAuthor + 14},
                                      {kInfoPair, kInfoValue + 4}}));
}

TEST_P(BothPlugins, AnswersEachCodeAndLeavesTheRecordAloneForCodesWithoutWork) {
  const bool extra = GetParam().acceptsCodes5And6;
  // The last two codes have the top bit set and would be negative if read as signed.
  const struct {
    uint32_t code;
    int32_t result;
  } cases[] = {
      {0, -1}, {5, extra ? 0 : -1}, {6, extra ? 0 : -1}, {8, -1}, {0x80000000u, -1}, {0xFFFFFFFFu, -1},
  };
  TestHost host(GetParam().dll);
  ASSERT_TRUE(host.Ready());
  for (const auto& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    host.record().message = c.code;
    const std::vector<uint8_t> before = host.canary().bytes();
    EXPECT_EQ(host.Send(c.code), c.result);
    EXPECT_TRUE(OnlyRecordBytesChanged(before, host.canary().bytes(), {}));
  }
}

TEST_P(BothPlugins, DestroyBeforeCreateDeletesNothingAndAnswersZero) {
  const std::vector<TracedStep> trace = [&] {
    std::string error;
    auto steps = TraceSteps(GetParam().dll, {"destroy", "code:5", "info"}, &error);
    EXPECT_FALSE(steps.empty()) << error;
    return steps;
  }();
  // Stops here on a short trace, since the lines below index three steps.
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(CallNames(trace[0].calls), std::vector<std::string>{}) << "destroy with no textures made";
  EXPECT_EQ(CallNames(trace[1].calls), std::vector<std::string>{});
  EXPECT_EQ(CallNames(trace[2].calls), std::vector<std::string>{}) << "info before create";

  TestHost host(GetParam().dll);
  ASSERT_TRUE(host.Ready());
  EXPECT_EQ(host.Send(PLUGIN_DESTROY), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
