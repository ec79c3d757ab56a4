// CreateTextures and DeleteTextures in a real GL context: what the textures hold, what the
// slots keep, and (from Wine's GL log of a runner) exactly which calls each operation makes.
#include "frame.h"
#include "gdiplus_session.h"
#include "gl_trace.h"
#include "gl_window.h"
#include "test_host.h"
#include "texture_folder.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The diagonal pattern varies along both axes, so shifted or mirrored texels show up; the red and
// blue bytes differ in both colours, so swapped channels do too.
uint32_t Stripes(int x, int y) { return (x + y) % 3 == 0 ? 0xFFE01030u : 0xFF3050C0u; }

// Gives each test its own GL context, texture folder and two cleared slots. A test writes
// pictures, points slots at them, runs the operation and then compares the textures with what the
// image loader returns for the same files.
class TextureSet : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running without a context or folder.
  void SetUp() override {
    ASSERT_TRUE(gdiplus_.started());
    ASSERT_TRUE(window_.ready());
    ASSERT_FALSE(folder_.path().empty());
    // A zero name means that the slot has no texture yet, so the first create finds nothing to
    // delete.
    std::memset(slots_, 0, sizeof slots_);
    for (int i = 0; i < 2; ++i) slots_[i].slotNumber = i + 1;
  }

  // The index counts from 0, while slotNumber counts from 1. The stored path is relative and has
  // to lead to the file that WriteImage puts in folder_.
  void SetSlot(int index, const std::string& name, int32_t mode) {
    std::snprintf(slots_[index].path, sizeof slots_[index].path, "%sTexture\\%s", PLUGIN_FOLDER, name.c_str());
    slots_[index].squareMode = mode;
  }
  void WriteImage(const std::string& name, int width, int height) {
    ASSERT_TRUE(WriteBmp(folder_.TexturePath(name), width, height, Stripes));
  }

  // The texture holds what LoadImagePixels makes of the slot's file, at its size, bottom row
  // first, with linear filters.
  void ExpectTextureOfSlot(const TextureSlot& slot) {
    SCOPED_TRACE(slot.path);
    int32_t width = 0, height = 0;
    std::vector<uint8_t> expected;
    // The loader reports success with -1, not 0.
    ASSERT_EQ(LoadImagePixels(slot.path, width, height, expected, slot.squareMode), -1);
    ASSERT_TRUE(glIsTexture(slot.textureName)) << "name " << slot.textureName;
    // This changes the current binding, so a test that checks what an operation left bound must
    // read it before calling this helper.
    glBindTexture(GL_TEXTURE_2D, slot.textureName);
    // The -1 values make a query that writes nothing fail the comparisons below.
    GLint gotWidth = -1, gotHeight = -1, minFilter = -1, magFilter = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &gotWidth);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &gotHeight);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    EXPECT_EQ(gotWidth, width);
    EXPECT_EQ(gotHeight, height);
    EXPECT_EQ(minFilter, GL_LINEAR);
    EXPECT_EQ(magFilter, GL_LINEAR);
    // The 16 extra bytes catch a texture larger than expected, whose texels would run past the
    // image.
    std::vector<uint8_t> got(expected.size() + 16, 255);
    // Makes the rows follow each other without padding, whatever alignment was set before.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // Index of the first differing byte, or the full size if the images are equal.
    const size_t differ = std::mismatch(expected.begin(), expected.end(), got.begin()).first - expected.begin();
    if (differ != expected.size()) {
      // Rounds down to a dump row of 16 bytes: a difference at byte 37 is shown from byte 32.
      const size_t at = differ / 16 * 16;
      ADD_FAILURE() << "texels differ from byte " << differ << ":\n"
                    << HexDumpDifference(&expected[at], &got[at], std::min<size_t>(32, expected.size() - at), at);
    }
    for (size_t i = expected.size(); i < got.size(); ++i) EXPECT_EQ(got[i], 255) << "byte " << i << " past the image";
  }

  // Members are destroyed in reverse order, so GDI+ outlasts the window and the folder.
  GdiplusSession gdiplus_;
  GlWindow window_{64, 64};
  TextureFolder folder_;
  TextureSlot slots_[2];
};

TEST_F(TextureSet, CreateMakesATextureOfEachSlotsImage) {
  WriteImage("wide.bmp", 64, 32);
  WriteImage("flat.bmp", 16, 4);
  SetSlot(0, "wide.bmp", 0);
  SetSlot(1, "flat.bmp", 1);
  TextureSlot before[2];
  std::memcpy(before, slots_, sizeof slots_);
  // Also empties the error state, since CreateTextures gives up on an error that is already
  // pending.
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  CreateTextures(slots_, 2);

  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  ASSERT_NE(slots_[0].textureName, 0u);
  ASSERT_NE(slots_[1].textureName, 0u);
  EXPECT_NE(slots_[0].textureName, slots_[1].textureName);
  GLint bound = 0;
  // Has to come before the loop below, where ExpectTextureOfSlot binds textures itself.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(GLuint(bound), slots_[1].textureName) << "the last texture made stays bound";
  for (int i = 0; i < 2; ++i) {
    // Nothing but the name changes.
    TextureSlot expected = before[i];
    // Takes over the one field that may differ, so that the rest of the slot can be compared
    // bytewise.
    expected.textureName = slots_[i].textureName;
    EXPECT_EQ(std::memcmp(&expected, &slots_[i], sizeof expected), 0) << "slot " << i + 1;
    ExpectTextureOfSlot(slots_[i]);
  }
}

// A file that cannot be loaded costs only its own slot; the loop goes on to the next one.
TEST_F(TextureSet, AMissingFirstFileLeavesItsSlotWithoutAName) {
  WriteImage("second.bmp", 8, 8);
  SetSlot(0, "missing.bmp", 0);
  SetSlot(1, "second.bmp", 0);
  CreateTextures(slots_, 2);
  EXPECT_EQ(slots_[0].textureName, 0u);
  ASSERT_NE(slots_[1].textureName, 0u);
  ExpectTextureOfSlot(slots_[1]);
}

TEST_F(TextureSet, CreateTwiceReplacesTheFirstTextures) {
  WriteImage("a.bmp", 8, 8);
  WriteImage("b.bmp", 4, 4);
  SetSlot(0, "a.bmp", 0);
  SetSlot(1, "b.bmp", 0);
  CreateTextures(slots_, 2);
  const GLuint first[2] = {slots_[0].textureName, slots_[1].textureName};
  ASSERT_TRUE(glIsTexture(first[0]) && glIsTexture(first[1]));
  // The same paths now hold pictures of other sizes, so textures left from the first create would
  // fail the size check.
  WriteImage("a.bmp", 32, 16);
  WriteImage("b.bmp", 16, 2);

  CreateTextures(slots_, 2);

  for (int i = 0; i < 2; ++i) {
    ExpectTextureOfSlot(slots_[i]);
    // An old name is either gone or handed out again for a new texture.
    if (first[i] != slots_[0].textureName && first[i] != slots_[1].textureName) {
      EXPECT_FALSE(glIsTexture(first[i])) << "old name " << first[i];
    }
  }
}

TEST_F(TextureSet, ACountOfZeroOrLessTouchesNothing) {
  // A made-up name, so that a store into the slot would be seen.
  slots_[0].textureName = 0xdeadbeef;
  const TextureSlot before = slots_[0];
  GLuint bound = 0;
  glGenTextures(1, &bound);
  // With a texture of the test's own bound, a change of binding is visible as well.
  glBindTexture(GL_TEXTURE_2D, bound);
  glEnable(0xDEAD);  // pending, to show that no glGetError ran
  for (int32_t count : {0, -1}) {
    CreateTextures(slots_, count);
    DeleteTextures(slots_, count);
  }
  EXPECT_EQ(glGetError(), GLenum(GL_INVALID_ENUM));
  GLint nowBound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &nowBound);
  EXPECT_EQ(GLuint(nowBound), bound);
  EXPECT_EQ(std::memcmp(&before, &slots_[0], sizeof before), 0);
  glDeleteTextures(1, &bound);
}

TEST_F(TextureSet, APendingErrorChangesNoSlotButTheOldTexturesAreGone) {
  WriteImage("a.bmp", 8, 8);
  SetSlot(0, "a.bmp", 0);
  SetSlot(1, "a.bmp", 0);
  CreateTextures(slots_, 2);
  const GLuint first[2] = {slots_[0].textureName, slots_[1].textureName};
  ASSERT_TRUE(glIsTexture(first[0]) && glIsTexture(first[1]));
  // An unknown capability leaves GL_INVALID_ENUM pending until glGetError reads it.
  glEnable(0xDEAD);

  CreateTextures(slots_, 2);

  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "the pending error was read";
  for (int i = 0; i < 2; ++i) {
    // The old textures are deleted before the error is noticed, and the slots are left as they
    // were. A nonzero name in a slot therefore does not prove that a texture exists.
    EXPECT_EQ(slots_[i].textureName, first[i]) << "slot " << i + 1;
    EXPECT_FALSE(glIsTexture(first[i])) << "slot " << i + 1;
  }
}

TEST_F(TextureSet, DestroyDeletesTheTexturesAndTheSlotsKeepTheNames) {
  WriteImage("a.bmp", 8, 8);
  SetSlot(0, "a.bmp", 0);
  SetSlot(1, "a.bmp", 0);
  CreateTextures(slots_, 2);
  const GLuint first[2] = {slots_[0].textureName, slots_[1].textureName};
  DeleteTextures(slots_, 2);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  for (int i = 0; i < 2; ++i) {
    // DeleteTextures does not reset the names, so only glIsTexture tells that the textures are
    // gone.
    EXPECT_EQ(slots_[i].textureName, first[i]) << "slot " << i + 1;
    EXPECT_FALSE(glIsTexture(first[i])) << "slot " << i + 1;
  }
}

// --- The calls themselves, from Wine's log ------------------------------------------------

std::vector<TracedStep> Trace(const std::vector<std::string>& steps) {
  std::string error;
  std::vector<TracedStep> traced =
      TraceRunnerSteps(TestProgramFolder() + "..\\texture_set_runner\\wdtst.exe", {}, steps, &error);
  // An ASSERT cannot be used in a function that returns a value, so callers check the size
  // themselves.
  EXPECT_EQ(traced.size(), steps.size()) << error;
  return traced;
}

// The count given to glGenTextures or glDeleteTextures, from Wine's "n 2, textures 0x...".
int CountOf(const GlCall& call) {
  // Stays -1 if the text does not match, which no expected count equals.
  int n = -1;
  std::sscanf(call.args.c_str(), "n %d", &n);
  return n;
}

// Only the calls of the last step are compared; the steps before it just bring the slots into the
// wanted state.
struct TraceCase {
  const char* what;
  std::vector<std::string> steps;
  std::vector<std::string> lastStepCalls;
  std::vector<int> counts;  // n of each glGenTextures and glDeleteTextures of the last step, in order
};

TEST(TextureSetCalls, EachOperationMakesExactlyItsCalls) {
  // The calls for one loaded image. The glGetError after glGenTextures is separate and comes once
  // per create.
  const std::vector<std::string> kUpload = {"glBindTexture", "glGetError", "glTexParameteri", "glTexParameteri",
                                            "glTexImage2D"};
  // Takes its first list by value, so that kUpload and twoSlots can be reused unchanged.
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> twoSlots = {"bmp:a.bmp:8x8", "slot:1:a.bmp:0", "slot:2:a.bmp:0"};
  const TraceCase kCases[] = {
      {"a count of 0", join(twoSlots, {"create:0"}), {}, {}},
      {"a count of 0 to destroy", join(twoSlots, {"create:2", "destroy:0"}), {}, {}},
      {"a first create", join(twoSlots, {"create:2"}),
       join(join({"glGenTextures", "glGetError"}, kUpload), kUpload), {2}},
      // The name made for the missing file is stored nowhere, and goes at once.
      {"a missing first file", {"bmp:a.bmp:8x8", "slot:1:none.bmp:0", "slot:2:a.bmp:0", "create:2"},
       join(join({"glGenTextures", "glGetError"}, kUpload), {"glDeleteTextures"}), {2, 1}},
      {"a second create", join(twoSlots, {"create:2", "create:2"}),
       join(join({"glDeleteTextures", "glGenTextures", "glGetError"}, kUpload), kUpload), {2, 2}},
      // The old textures go first; then the error abandons the new names, which go too.
      {"a pending error", join(twoSlots, {"create:2", "glerror", "create:2"}),
       {"glDeleteTextures", "glGenTextures", "glGetError", "glDeleteTextures"}, {2, 2, 2}},
      {"a destroy", join(twoSlots, {"create:2", "destroy:2"}), {"glDeleteTextures"}, {2}},
      {"a destroy of slots without names", join(twoSlots, {"destroy:2"}), {}, {}},
  };
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    const TraceCase& c = kCases[i];
    SCOPED_TRACE(std::string("case ") + std::to_string(i) + ": " + c.what);
    const std::vector<TracedStep> traced = Trace(c.steps);
    // The failure is already recorded in Trace; skipping keeps back() off an empty list and lets
    // the other cases run.
    if (traced.size() != c.steps.size()) continue;
    const std::vector<GlCall>& calls = traced.back().calls;
    EXPECT_EQ(CallNames(calls), c.lastStepCalls);
    std::vector<int> counts;
    for (const GlCall& call : calls) {
      if (call.name == "glGenTextures" || call.name == "glDeleteTextures") counts.push_back(CountOf(call));
    }
    // For the pending error this is {2, 2, 2}: two old names deleted, two made, and the same two
    // deleted again.
    EXPECT_EQ(counts, c.counts);
  }
}

}  // namespace
