#include "plugin_host.h"

#include "texture_paths.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstring>

namespace {

const char* GlErrorName(GLenum error) {
  switch (error) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    default: return "GL error";
  }
}

// Copies a zero-terminated text out of a fixed field, even if the plug-in left no terminator.
std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes.clear();
  char chunk[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != FALSE) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return ok;
}

PluginHost::PluginHost(const std::string& dllPath, FILE* report)
    : library_(dllPath), report_(report), spectrum_(FRAME_SPECTRUM_VALUES, 0.0f), samples_(2 * FRAME_SAMPLE_PAIRS, 0) {
  memset(&record_, 0, sizeof record_);
}

void PluginHost::Attach(HWND window, HDC dc, HGLRC context, uint32_t backColour) {
  record().window = window;
  record().dc = dc;
  record().glContext = context;
  record().backColour = backColour;
  record().spectrum = spectrum_.data();
  record().spectrumCount = uint16_t(spectrum_.size() - 1);
  record().samples = samples_.data();
}

bool PluginHost::Send(uint32_t message) {
  if (crashed_ || !library_.entry()) return false;
  // Errors that were there before the call are not the plug-in's.
  if (record().glContext) {
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  record().message = message;
  int32_t result = 0;
  PluginFault fault;
  if (!GuardedPluginCall(library_.entry(), &record(), result, fault)) {
    crashed_ = true;
    fprintf(report_, "qvhost: the plug-in crashed on message %u (%s): %s\n", unsigned(message), MessageName(message),
            DescribeFault(fault).c_str());
    fflush(report_);
    return false;
  }
  if (record().glContext && message != PLUGIN_INFO) ReportGlErrors(message);
  return true;
}

void PluginHost::ReportGlErrors(uint32_t message) {
  for (int i = 0; i < 16; ++i) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) return;
    // Once for each message and error: a render that leaves one behind does it every frame.
    if (!reportedGlErrors_.insert(std::make_pair(message, unsigned(error))).second) continue;
    fprintf(report_, "qvhost: message %u (%s) left %s (0x%04x) behind\n", unsigned(message), MessageName(message),
            GlErrorName(error), unsigned(error));
    fflush(report_);
  }
}

bool PluginHost::Info() {
  if (!Send(PLUGIN_INFO)) return false;
  name_ = FieldText(record().name, PLUGIN_NAME_WIDTH);
  author_ = FieldText(record().author, PLUGIN_AUTHOR_WIDTH);
  return true;
}

void PluginHost::ReportTextures(const std::string& hostFolder) {
  std::string bytes;
  char path[MAX_PATH] = {};
  GetModuleFileNameA(library_.module(), path, MAX_PATH);
  if (!ReadWholeFile(path, bytes)) return;
  std::vector<TexturePath> textures = LocateTextures(ImagePathsInDll(bytes), hostFolder);
  for (TexturePath& texture : textures) {
    ReadTexture(texture);  // a large picture takes seconds: each line goes out as it is known
    fprintf(report_, "qvhost: %s looks for %s: %s\n", name_.empty() ? "the plug-in" : name_.c_str(),
            texture.relative.c_str(), DescribeTexture(texture).c_str());
    fflush(report_);
  }
}

bool PluginHost::Render(const FrameSound& sound) {
  record().leftLevel = sound.leftLevel;
  record().rightLevel = sound.rightLevel;
  // The blocks keep their size: a scene reads a fixed number of values whatever the counts say.
  std::fill(spectrum_.begin(), spectrum_.end(), 0.0f);
  std::copy_n(sound.spectrum.begin(), std::min(sound.spectrum.size(), spectrum_.size()), spectrum_.begin());
  std::fill(samples_.begin(), samples_.end(), int16_t(0));
  std::copy_n(sound.samples.begin(), std::min(sound.samples.size(), samples_.size()), samples_.begin());
  record().spectrum = spectrum_.data();
  record().spectrumCount = uint16_t(spectrum_.size() - 1);
  record().samples = samples_.data();
  return Send(PLUGIN_RENDER);
}

void PluginHost::Destroy() {
  if (!crashed_) Send(PLUGIN_DESTROY);
}
