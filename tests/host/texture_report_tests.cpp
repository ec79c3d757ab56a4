// The texture report of qvhost before create: a copy of qvhost.exe in a folder of its own,
// with texture files that are missing, cut short, not images at all or of an awkward size.
#include "files.h"
#include "qvhost_run.h"
#include "scratch_folder.h"
#include "test_host.h"
#include "texture_folder.h"
#include "wav_export.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// What WriteTexture puts at a texture's path; Absent puts nothing there, which is how a case asks
// for a missing file.
enum class Content { Absent, TruncatedJpeg, RandomBytes, Bmp48x40, Bmp64x64 };

struct TextureFile {
  const char* name;
  Content content;
};

bool WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose runs first in the condition, so the file is closed even after a short write. Its own
  // result counts too, because buffered bytes may reach the disk only then.
  return std::fclose(file) == 0 && written;
}

// Our own beam texture, cut off half way: a JPEG whose header is sound and whose data ends.
std::string TruncatedJpeg() {
  std::string bytes;
  // Cutting after the last backslash leaves the folder of the built qvhost.exe, which holds the
  // QVplugin folder.
  const std::string built = BuiltFile("qvhost.exe");
  ReadWholeFile(built.substr(0, built.find_last_of('\\') + 1) + "QVplugin\\Texture\\beam.jpg", bytes);
  return bytes.substr(0, bytes.size() / 2);
}

std::string RandomBytes() {
  std::string bytes(4000, '\0');
  // The fixed seed gives the same 4000 bytes on every run. The top byte of the state is taken
  // because the low bits of such a generator repeat after a short period; the first byte comes out
  // as 0xD3.
  uint32_t state = 12345;
  for (char& c : bytes) c = char((state = state * 1103515245u + 12345u) >> 24);
  return bytes;
}

// Returns true for Absent without touching the disk, so LayOutHost can check every entry in the
// same way.
bool WriteTexture(const std::string& path, Content content) {
  // Multiplying by 0x010101 copies one byte into red, green and blue below an opaque alpha: x 10,
  // y 2 gives 76, so 0xFF4C4C4C.
  const auto grey = [](int x, int y) -> uint32_t { return 0xFF000000u | uint32_t((x * 7 + y * 3) & 0xFF) * 0x010101u; };
  switch (content) {
    case Content::Absent: return true;
    case Content::TruncatedJpeg: return WriteBytes(path, TruncatedJpeg());
    case Content::RandomBytes: return WriteBytes(path, RandomBytes());
    case Content::Bmp48x40: return WriteBmp(path, 48, 40, grey);  // GDI+ reads the content, not the name
    case Content::Bmp64x64: return WriteBmp(path, 64, 64, grey);
  }
  return false;
}

// A host folder of the test's own: qvhost.exe and QVplugin\Texture\ with the files given.
std::string LayOutHost(const ScratchFolder& folder, const std::vector<TextureFile>& files) {
  // The copy's folder becomes the host folder, so the run sees these textures and not the built
  // ones. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  const std::string host = folder / "qvhost.exe";
  EXPECT_TRUE(CopyFileA(BuiltFile("qvhost.exe").c_str(), host.c_str(), FALSE));
  // CreateDirectoryA makes one level at a time, so QVplugin has to come before Texture.
  CreateDirectoryA((folder / "QVplugin").c_str(), nullptr);
  CreateDirectoryA((folder / "QVplugin\\Texture").c_str(), nullptr);
  for (const TextureFile& file : files) {
    EXPECT_TRUE(WriteTexture(folder / "QVplugin\\Texture\\" + file.name, file.content)) << file.name;
  }
  return host;
}

// Half a second of a 220 Hz sine at half scale, the same on both sides. At 10 fps it makes 22050 *
// 10 / 44100 = 5 frames, the count the first test expects.
std::string WriteTone(const ScratchFolder& folder) {
  Sound sound;
  sound.sampleRate = 44100;
  for (int i = 0; i < 22050; ++i) {
    const float v = float(0.5 * std::sin(2.0 * 3.14159265358979 * 220.0 * i / 44100.0));
    sound.left.push_back(v);
    sound.right.push_back(v);
  }
  std::string error;
  EXPECT_TRUE(WriteWav16(folder / "tone.wav", sound, error)) << error;
  return folder / "tone.wav";
}

// The report's line for one texture, without "qvhost: NAME looks for ...\Texture\FILE: ".
std::string ReportOf(const std::string& errors, const std::string& file) {
  // The key includes the folder and the colon, so the file's name elsewhere in the errors does not
  // match. A file with no report gives an empty string; a last line without a line break is
  // returned to its end.
  const std::string key = "\\Texture\\" + file + ": ";
  const size_t at = errors.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  return errors.substr(start, errors.find('\n', start) - start);
}

// A bad texture must be reported yet not stop the render: every case expects exit code 0 and a
// full set of frames.
TEST(TextureReport, NamesMissingAndUnreadableTexturesAndThePluginsStillRun) {
  const struct {
    const char* dll;
    std::vector<TextureFile> files;
    std::vector<std::pair<const char*, const char*>> reports;  // file, start of what is said of it
  } cases[] = {
      {kVortaneDll,
       {{"Vortane.jpg", Content::TruncatedJpeg}, {"Flare0.jpg", Content::Absent}},
       {{"Vortane.jpg", "UNREADABLE as an image (GDI+ says "}, {"Flare0.jpg", "MISSING ("}}},
      {kSallowmereDll, {{"beam.jpg", Content::RandomBytes}}, {{"beam.jpg", "UNREADABLE as an image (GDI+ says "}}},
      {kVortaneDll,
       {{"Vortane.jpg", Content::Bmp48x40}, {"Flare0.jpg", Content::Bmp64x64}},
       {{"Vortane.jpg", "found, 48x40, read in "}, {"Flare0.jpg", "found, 64x64, read in "}}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].dll);
    ScratchFolder folder;
    const std::string host = LayOutHost(folder, cases[i].files);
    const std::string out = folder / "out.rgba";
    const QvhostRun run = RunQvhost({"render", BuiltFile(cases[i].dll), WriteTone(folder), "--raw", out, "--fps", "10",
                                     "--size", "32x32", "--no-progress"},
                                    120000, host);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    std::string frames;
    EXPECT_TRUE(ReadWholeFile(out, frames));
    // Raw output is 4 bytes a pixel with nothing around it, so 5 * 32 * 32 * 4 = 20480 bytes.
    EXPECT_EQ(frames.size(), size_t(5) * 32 * 32 * 4) << "five frames of 32x32 expected";
    for (const auto& report : cases[i].reports) {
      const std::string said = ReportOf(run.errors, report.first);
      // Only the start is compared, as what follows varies, such as the time taken to read. A
      // missing report is an empty string and fails here.
      EXPECT_EQ(said.compare(0, std::strlen(report.second), report.second), 0)
          << report.first << ": expected '" << report.second << "...', got '" << said << "' in:\n" << run.errors;
    }
  }
}

TEST(TextureReport, SaysWhatThePluginScalesAnImageTo) {
  ScratchFolder folder;
  const std::string host =
      LayOutHost(folder, {{"Vortane.jpg", Content::Bmp48x40}, {"Flare0.jpg", Content::Bmp64x64}});
  const QvhostRun render = RunQvhost({"render", BuiltFile(kVortaneDll), WriteTone(folder), "--raw", folder / "o.rgba",
                                      "--fps", "10", "--size", "16x16", "--no-progress"},
                                     120000, host);
  ASSERT_EQ(render.exitCode, 0u) << render.errors;
  const std::string odd = ReportOf(render.errors, "Vortane.jpg");
  // Neither 48 nor 40 is a power of two, so the report must add the size after scaling; 64x64
  // already fits and must get no such remark.
  EXPECT_NE(odd.find("; not powers of two: the plug-in scales it to 32x32"), std::string::npos) << odd;
  const std::string square = ReportOf(render.errors, "Flare0.jpg");
  EXPECT_EQ(square.find("scales"), std::string::npos) << square;
}

}  // namespace
