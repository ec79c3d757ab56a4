// Texture files that are not what their names say, or not there at all, in place of each texture
// of both plug-ins. The player trusts a plug-in with its process: whatever lies in the plug-in
// folder, a create must leave an untextured shape where the texture would be and nothing else,
// no crash, no GL error behind any message, and no memory kept from one create to the next.
// Folders whose names are not plain ASCII must not stop a good texture from loading.
#include "image_files.h"
#include "process_usage.h"
#include "soak_verdict.h"
#include "test_host.h"
#include "texture_folder.h"

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct GdipImage;
extern "C" {
int WINAPI GdipLoadImageFromFile(const WCHAR* fileName, GdipImage** image);
int WINAPI GdipDisposeImage(GdipImage* image);
}

// A good texture of a plug-in, with a size of its own so that the texture made from it can be
// told from the others through GL alone.
struct GoodTexture {
  const char* file;
  int width, height;
};

const GoodTexture kVortaneTextures[] = {{"Vortane.jpg", 64, 32}, {"Flare0.jpg", 32, 16}};
const GoodTexture kSallowmereTextures[] = {{"beam.jpg", 16, 64}};

struct Plugin {
  const char* dll;
  const GoodTexture* textures;
  int textureCount;
  int lastBoundSlot;  // the slot whose texture a frame binds last
};

const Plugin kVortane = {kVortaneDll, kVortaneTextures, 2, 1};
const Plugin kSallowmere = {kSallowmereDll, kSallowmereTextures, 1, 0};

enum class Damage {
  None,        // the good texture
  ZeroBytes,   // an empty file
  Truncated,   // a good file of the format, cut off after its first third
  RandomBody,  // the format's signature, then random bytes
  HugeBmp,     // a small BMP whose header declares 65535 x 65535
  HugePng,     // a small PNG whose header declares 65535 x 65535
  HugeGif,     // a small GIF whose header declares 65535 x 65535
  HugerPng,    // a small PNG whose header declares 1,000,000 x 1,000,000
  Folder,      // a folder by the texture's name
  Missing,     // nothing by that name
};

enum class HostName {
  Plain,   // the test folder itself
  Dotted,  // a folder "host.v2" below it
  Ansi,    // a folder "Müsik" below it, in the ANSI code page
};

struct BadImageCase {
  const Plugin* plugin;
  int slot;  // the texture replaced; -1 for none
  Damage damage;
  ImageFormat format;  // of Truncated and RandomBody
  HostName host;
  bool slotLoads;  // the replaced slot still gets its texture
};

const char* DamageName(Damage damage) {
  switch (damage) {
    case Damage::None: return "Good";
    case Damage::ZeroBytes: return "ZeroBytes";
    case Damage::Truncated: return "Truncated";
    case Damage::RandomBody: return "RandomBody";
    case Damage::HugeBmp: return "HugeBmp";
    case Damage::HugePng: return "HugePng";
    case Damage::HugeGif: return "HugeGif";
    case Damage::HugerPng: return "HugerPng";
    case Damage::Folder: return "Folder";
    case Damage::Missing: return "Missing";
  }
  return "?";
}

const char* FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::Bmp: return "Bmp";
    case ImageFormat::Ico: return "Ico";
    case ImageFormat::Gif: return "Gif";
    case ImageFormat::Jpeg: return "Jpeg";
    case ImageFormat::Png: return "Png";
    case ImageFormat::Tiff: return "Tiff";
  }
  return "?";
}

std::string CaseName(const BadImageCase& c) {
  std::string name = c.plugin == &kVortane ? "Vortane" : "Sallowmere";
  if (c.host == HostName::Dotted) name += "_DottedHost";
  if (c.host == HostName::Ansi) name += "_AnsiHost";
  if (c.slot >= 0) {
    std::string file = c.plugin->textures[c.slot].file;
    name += "_" + file.substr(0, file.find('.')) + "_" + DamageName(c.damage);
    if (c.damage == Damage::Truncated || c.damage == Damage::RandomBody) name += FormatName(c.format);
  }
  return name;
}

void PrintTo(const BadImageCase& c, std::ostream* out) { *out << CaseName(c); }

std::vector<BadImageCase> AllCases() {
  const ImageFormat kFormats[] = {ImageFormat::Bmp, ImageFormat::Ico, ImageFormat::Gif,
                                  ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Tiff};
  const Damage kWhole[] = {Damage::ZeroBytes, Damage::HugeBmp, Damage::HugePng, Damage::HugeGif,
                           Damage::HugerPng,  Damage::Folder,  Damage::Missing};
  std::vector<BadImageCase> cases;
  for (const Plugin* plugin : {&kVortane, &kSallowmere}) {
    for (int slot = 0; slot < plugin->textureCount; ++slot) {
      for (Damage damage : kWhole) cases.push_back({plugin, slot, damage, ImageFormat::Bmp, HostName::Plain, false});
      for (ImageFormat format : kFormats) {
        cases.push_back({plugin, slot, Damage::Truncated, format, HostName::Plain, false});
        cases.push_back({plugin, slot, Damage::RandomBody, format, HostName::Plain, false});
      }
      // A "." in the host folder is no "." of the texture's name: a missing file stays missing.
      cases.push_back({plugin, slot, Damage::Missing, ImageFormat::Bmp, HostName::Dotted, false});
    }
    cases.push_back({plugin, -1, Damage::None, ImageFormat::Bmp, HostName::Plain, true});
    cases.push_back({plugin, -1, Damage::None, ImageFormat::Bmp, HostName::Dotted, true});
    cases.push_back({plugin, -1, Damage::None, ImageFormat::Bmp, HostName::Ansi, true});
  }
  return cases;
}

// --- Writing the files ---------------------------------------------------------------------

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
  return out && (bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, out.get()) == 1);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!in) return bytes;
  uint8_t chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
  return bytes;
}

PixelColour Checks() {
  return [](int x, int y) { return ((x / 4 + y / 4) % 2) ? 0xFFFFFFFFu : 0xFF2040C0u; };
}

// A good file of the format, as bytes.
std::vector<uint8_t> GoodFileBytes(const std::string& scratch, ImageFormat format) {
  if (!WriteImage(scratch, format, 64, 64, Checks())) return {};
  std::vector<uint8_t> bytes = ReadBytes(scratch);
  DeleteFileA(scratch.c_str());
  return bytes;
}

// The bytes by which a decoder knows the format.
size_t SignatureLength(ImageFormat format) {
  switch (format) {
    case ImageFormat::Bmp: return 2;   // "BM"
    case ImageFormat::Ico: return 4;   // 0, 0, 1, 0
    case ImageFormat::Gif: return 6;   // "GIF89a"
    case ImageFormat::Jpeg: return 3;  // FF D8 FF
    case ImageFormat::Png: return 8;
    case ImageFormat::Tiff: return 4;  // "II*\0" or "MM\0*"
  }
  return 0;
}

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutBe(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void PutPngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBe(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  PutBe(out, Crc32(typed.data(), typed.size()));
}

// A 24-bit BMP header for the size and 64 bytes of pixels where gigabytes are due.
std::vector<uint8_t> HugeBmp(uint32_t side) {
  std::vector<uint8_t> out = {'B', 'M'};
  PutLe(out, 54 + 64, 4);
  PutLe(out, 0, 4);
  PutLe(out, 54, 4);
  PutLe(out, 40, 4);
  PutLe(out, side, 4);
  PutLe(out, side, 4);
  PutLe(out, 1, 2);
  PutLe(out, 24, 2);
  for (int i = 0; i < 6; ++i) PutLe(out, 0, 4);
  out.resize(out.size() + 64, 0x80);
  return out;
}

// A PNG with a correct header chunk for the size and one compressed row of nothing.
std::vector<uint8_t> HugePng(uint32_t side) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBe(header, side);
  PutBe(header, side);
  const uint8_t rest[] = {8, 6, 0, 0, 0};  // 8 bits, RGBA, deflate, no filter, no interlace
  header.insert(header.end(), rest, rest + sizeof rest);
  PutPngChunk(out, "IHDR", header);
  // A stored deflate block of 16 zero bytes (zlib header, block, Adler-32 of zeros).
  std::vector<uint8_t> data = {0x78, 0x01, 0x01, 16, 0, 0xEF, 0xFF};
  data.resize(data.size() + 16, 0);
  PutBe(data, 0x00100001u);
  PutPngChunk(out, "IDAT", data);
  PutPngChunk(out, "IEND", {});
  return out;
}

// A GIF whose screen and image declare the size, with a few codes of data.
std::vector<uint8_t> HugeGif(uint16_t side) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  PutLe(out, side, 2);
  PutLe(out, side, 2);
  const uint8_t screen[] = {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF};  // two colours
  out.insert(out.end(), screen, screen + sizeof screen);
  out.push_back(0x2C);
  PutLe(out, 0, 2);
  PutLe(out, 0, 2);
  PutLe(out, side, 2);
  PutLe(out, side, 2);
  const uint8_t image[] = {0, 2, 2, 0x44, 0x01, 0, 0x3B};  // clear, a pixel, end; trailer
  out.insert(out.end(), image, image + sizeof image);
  return out;
}

// Puts the damaged file (or folder, or nothing) at the texture's path.
::testing::AssertionResult PlaceDamage(const std::string& path, Damage damage, ImageFormat format, uint32_t seed) {
  std::vector<uint8_t> bytes;
  switch (damage) {
    case Damage::None: return ::testing::AssertionFailure() << "not a damage";
    case Damage::Missing: return ::testing::AssertionSuccess();
    case Damage::Folder:
      if (CreateDirectoryA(path.c_str(), nullptr)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "cannot make the folder " << path;
    case Damage::ZeroBytes: break;
    case Damage::Truncated:
      bytes = GoodFileBytes(path + ".whole", format);
      if (bytes.size() < 64) return ::testing::AssertionFailure() << "no good " << FormatName(format) << " file";
      bytes.resize(bytes.size() / 3);
      break;
    case Damage::RandomBody: {
      bytes = GoodFileBytes(path + ".whole", format);
      if (bytes.size() < 64) return ::testing::AssertionFailure() << "no good " << FormatName(format) << " file";
      bytes.resize(SignatureLength(format));
      std::mt19937 random(seed);
      for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<uint8_t>(random()));
      break;
    }
    case Damage::HugeBmp: bytes = HugeBmp(65535); break;
    case Damage::HugePng: bytes = HugePng(65535); break;
    case Damage::HugeGif: bytes = HugeGif(65535); break;
    case Damage::HugerPng: bytes = HugePng(1000000); break;
  }
  if (WriteBytes(path, bytes)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "cannot write " << path;
}

// --- What GL shows ------------------------------------------------------------------------

struct TextureImage {
  GLuint name;
  GLint width, height;
};

// Texture objects alive in the context with the size of their level 0 (0 x 0 for none). Mesa
// hands out names above the highest it ever gave, so the next free name bounds the search.
// The binding is put back as it was.
std::vector<TextureImage> LiveTextures() {
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  GLuint next = 0;
  glGenTextures(1, &next);
  glDeleteTextures(1, &next);
  std::vector<TextureImage> live;
  for (GLuint name = 1; name < next; ++name) {
    if (!glIsTexture(name)) continue;
    TextureImage image = {name, -1, -1};
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &image.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &image.height);
    live.push_back(image);
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  return live;
}

std::string SizeList(const std::vector<TextureImage>& images) {
  std::string text;
  for (const TextureImage& i : images) {
    text += (text.empty() ? "" : ", ") + std::to_string(i.width) + "x" + std::to_string(i.height);
  }
  return "{" + text + "}";
}

// The sizes of the textures that a create should leave: one per slot that loads.
std::vector<TextureImage> ExpectedTextures(const BadImageCase& c) {
  std::vector<TextureImage> expected;
  for (int i = 0; i < c.plugin->textureCount; ++i) {
    if (i == c.slot && !c.slotLoads) continue;
    expected.push_back({0, c.plugin->textures[i].width, c.plugin->textures[i].height});
  }
  return expected;
}

bool SameSizes(std::vector<TextureImage> a, std::vector<TextureImage> b) {
  const auto bySize = [](const TextureImage& x, const TextureImage& y) {
    return x.width != y.width ? x.width < y.width : x.height < y.height;
  };
  std::sort(a.begin(), a.end(), bySize);
  std::sort(b.begin(), b.end(), bySize);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].width != b[i].width || a[i].height != b[i].height) return false;
  }
  return true;
}

// The host folder of the case: the test folder, or a folder below it made the current directory.
std::string MakeHostFolder(const TextureFolder& folder, HostName host) {
  if (host == HostName::Plain) return folder.path();
  std::string name = "host.v2";
  if (host == HostName::Ansi) {
    // "Müsik" as the ANSI code page writes it; a code page without "ü" gives no name.
    char ansi[32] = {};
    BOOL lossy = FALSE;
    if (WideCharToMultiByte(CP_ACP, 0, L"M\u00FCsik", -1, ansi, sizeof ansi, nullptr, &lossy) <= 0 || lossy) {
      return std::string();
    }
    name = ansi;
  }
  const std::string path = folder.path() + name + "\\";
  if (!CreateDirectoryA(path.c_str(), nullptr) || !SetCurrentDirectoryA(path.c_str())) return std::string();
  return path;
}

::testing::AssertionResult NoGlError(const char* after, int cycle) {
  const GLenum error = glGetError();
  if (error == GL_NO_ERROR) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "cycle " << cycle << ": " << after << " left GL error 0x" << std::hex
                                       << error;
}

// What the platform's decoder itself keeps when it opens the file as many times as the creates
// did: Wine's GIF decoder keeps about 20 KiB for every GIF it fails to read, plug-in or not.
long PlatformGrowthKiB(const std::string& path, int loads) {
  std::wstring wide(path.size() + 1, L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
  wide.resize(n > 0 ? n - 1 : 0);
  const long before = long(CommitCharge() / 1024);
  for (int i = 0; i < loads; ++i) {
    GdipImage* image = nullptr;
    GdipLoadImageFromFile(wide.c_str(), &image);
    if (image) GdipDisposeImage(image);
  }
  return long(CommitCharge() / 1024) - before;
}

const int kFrames = 3;
const int kWarmUpCycles = 3;  // the decoders' and the driver's caches settle in before the baseline
const int kMeasuredCycles = 25;
// Judged as a soak is, with a tolerance of a third of what a create that kept one decoded
// 64 x 64 image (16 KiB) would add over the measured creates: the last quarter's lowest sample
// still shows three quarters of such a leak. The heap's and the driver's own slack was measured
// at up to 88 KiB (Sallowmere 604, settling in the first creates).
const int kLeakedImageKiB = 16;
const int kGrowthToleranceKiB = kMeasuredCycles * kLeakedImageKiB / 3;
// The most that the decoder alone grew over 25 reads of a file of any format but GIF.
const long kDecoderNoiseKiB = 32;

class BadImages : public ::testing::TestWithParam<BadImageCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, BadImages, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<BadImageCase>& info) { return CaseName(info.param); });

TEST_P(BadImages, GiveAnUntexturedShapeAndNothingElse) {
  const BadImageCase c = GetParam();
  const Plugin& plugin = *c.plugin;
  TextureFolder folder;
  ASSERT_FALSE(folder.path().empty());
  GdiplusSession writerGdiplus;  // the good files are encoded before the host starts its own
  const std::string hostFolder = MakeHostFolder(folder, c.host);
  ASSERT_FALSE(hostFolder.empty()) << "cannot make the host folder";
  const std::string textureFolder = hostFolder + "QVplugin\\Texture\\";
  CreateDirectoryA((hostFolder + "QVplugin").c_str(), nullptr);
  ASSERT_TRUE(CreateDirectoryA(textureFolder.c_str(), nullptr)) << textureFolder;
  for (int i = 0; i < plugin.textureCount; ++i) {
    const GoodTexture& t = plugin.textures[i];
    const std::string path = textureFolder + t.file;
    if (i == c.slot) {
      ASSERT_TRUE(PlaceDamage(path, c.damage, c.format, 20261222u + static_cast<uint32_t>(i)));
    } else {
      ASSERT_TRUE(WriteBmp(path, t.width, t.height, Checks())) << path;
    }
  }

  TestHost host(plugin.dll, 160, 120);
  ASSERT_TRUE(host.Ready());
  for (float& v : host.spectrum) v = 0.5f;
  for (size_t i = 0; i < host.samples.size(); ++i) host.samples[i] = static_cast<int16_t>(i * 97);
  while (glGetError() != GL_NO_ERROR) {
  }

  std::vector<SoakSample> samples;
  SoakSample baseline;
  for (int cycle = 0; cycle < kWarmUpCycles + kMeasuredCycles; ++cycle) {
    if (cycle == kWarmUpCycles) samples.push_back(baseline = TakeSoakSample(cycle, 0));
    if (cycle > kWarmUpCycles) samples.push_back(TakeSoakSample(cycle, 0));
    ASSERT_EQ(host.Send(PLUGIN_CREATE), 0);
    ASSERT_TRUE(NoGlError("create", cycle));
    if (cycle == 0) {
      const std::vector<TextureImage> live = LiveTextures(), expected = ExpectedTextures(c);
      EXPECT_TRUE(SameSizes(live, expected))
          << "textures after create: expected " << SizeList(expected) << ", got " << SizeList(live);
    }
    ASSERT_EQ(host.Send(PLUGIN_SIZE), 0);
    ASSERT_TRUE(NoGlError("size", cycle));
    for (int frame = 0; frame < kFrames; ++frame) {
      ASSERT_EQ(host.Send(PLUGIN_RENDER), 0);
      ASSERT_TRUE(NoGlError("render", cycle));
      SwapBuffers(host.window().dc());
    }
    if (cycle == 0) {
      // The frame binds each slot's texture in turn; the last one stays bound, and a slot
      // whose file was bad binds a texture with no image, which GL draws as no texture.
      GLint bound = -1, width = -1, height = -1;
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
      const bool loaded = plugin.lastBoundSlot != c.slot || c.slotLoads;
      const GoodTexture& t = plugin.textures[plugin.lastBoundSlot];
      EXPECT_EQ(width, loaded ? t.width : 0) << "texture " << bound << " bound by the frame";
      EXPECT_EQ(height, loaded ? t.height : 0) << "texture " << bound << " bound by the frame";
      ASSERT_TRUE(NoGlError("the test's own queries", cycle));
    }
    ASSERT_EQ(host.Send(PLUGIN_DESTROY), 0);
    ASSERT_TRUE(NoGlError("destroy", cycle));
  }
  samples.push_back(TakeSoakSample(kWarmUpCycles + kMeasuredCycles, 0));
  const SoakVerdict verdict =
      JudgeSoak(samples, baseline, kWarmUpCycles, kWarmUpCycles + kMeasuredCycles, kGrowthToleranceKiB);
  const long growthKiB = std::lround(verdict.commitGrowthKb);
  const std::vector<TextureImage> left = LiveTextures();
  long platformKiB = 0;
  if (c.slot >= 0) platformKiB = PlatformGrowthKiB(textureFolder + plugin.textures[c.slot].file, kMeasuredCycles);
  std::printf("%s: commit charge %+ld KiB over %d creates (the decoder alone: %+ld KiB), "
              "%u textures alive after the last destroy\n",
              CaseName(c).c_str(), growthKiB, kMeasuredCycles, platformKiB, static_cast<unsigned>(left.size()));
  // Where the decoder alone keeps memory on each read (Wine's GIF decoder, on every GIF it cannot
  // read), its growth swamps the plug-in's and varies with the heap's state: nothing can be
  // told about the plug-in there. Its code path is the same as for any other file that fails
  // to decode, which the other formats measure.
  if (platformKiB > kDecoderNoiseKiB) {
    std::printf("%s: memory not judged, the decoder alone grew by %ld KiB\n", CaseName(c).c_str(), platformKiB);
  } else {
    EXPECT_FALSE(verdict.grew) << verdict.grewBy << " over " << kMeasuredCycles << " creates";
  }
  EXPECT_TRUE(left.empty()) << "textures outlived the last destroy: " << SizeList(left);
}

}  // namespace
