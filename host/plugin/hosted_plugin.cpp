/*
 * Carries messages to one plug-in through a single record and keeps what came of them. Info,
 * Create, Size, Render and Destroy go through Send, which drops GL errors already pending, hands
 * the message to Call and collects the errors it left. Call enters the plug-in under the crash
 * guard. A crash stores a text in fault_, and from then on Call, Send and ProbeArgumentBytes
 * refuse to enter the plug-in again. The sound blocks belong to this object and the record only
 * points at them.
 */
#include "hosted_plugin.h"

#include "files.h"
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

HostedPlugin::HostedPlugin(const std::string& dllPath, FILE* report, bool withCanaries)
    : library_(dllPath),
      path_(dllPath),
      report_(report),
      record_(withCanaries),
      spectrum_(FRAME_SPECTRUM_VALUES, 0.0f),
      samples_(2 * FRAME_SAMPLE_PAIRS, 0),
      spectrumCount_(uint16_t(FRAME_SPECTRUM_VALUES - 1)) {}

void HostedPlugin::Say(const std::string& line) {
  if (!report_) return;
  fprintf(report_, "qvhost: %s\n", line.c_str());
  fflush(report_);
}

void HostedPlugin::UseHostClock() { clockPatch_ = GiveHostClock(module(), path_, report_); }

// Resizing may move the blocks, which leaves the addresses Attach put in the record stale; hence
// the order. Samples are left and right in turn, so 576 pairs make 1152 values.
void HostedPlugin::SizeSoundBlocks(size_t spectrumValues, size_t samplePairs, uint16_t spectrumCount) {
  spectrum_.assign(spectrumValues, 0.0f);
  samples_.assign(2 * samplePairs, 0);
  spectrumCount_ = spectrumCount;
}

void HostedPlugin::Attach(HWND window, HDC dc, HGLRC context, uint32_t backColour) {
  record().window = window;
  record().dc = dc;
  record().glContext = context;
  record().backColour = backColour;
  record().spectrum = spectrum_.data();
  record().spectrumCount = spectrumCount_;
  record().samples = samples_.data();
}

// The text stored here is what turns healthy() false. Returning false lets callers write the
// guarded call and this as one expression.
bool HostedPlugin::Fault(uint32_t message, const PluginFault& fault) {
  fault_ = std::string("the plug-in crashed on message ") + std::to_string(message) + " (" + MessageName(message) +
           "): " + DescribeFault(fault);
  return false;
}

// Puts nothing on the report and leaves answer_ alone; Send does both. After a crash result is not
// written, and the caller finds the reason in fault().
bool HostedPlugin::Call(uint32_t message, int32_t& result) {
  if (!healthy() || !library_.entry()) return false;
  record().message = message;
  PluginFault fault;
  return GuardedPluginCall(library_.entry(), &record(), result, fault) || Fault(message, fault);
}

bool HostedPlugin::ProbeArgumentBytes(uint32_t& removed) {
  if (!healthy() || !library_.entry()) return false;
  record().message = PLUGIN_INFO;
  PluginFault fault;
  return GuardedArgumentBytesRemoved(library_.entry(), &record(), removed, fault) || Fault(PLUGIN_INFO, fault);
}

bool HostedPlugin::Send(uint32_t message, int32_t* result) {
  glErrorsLeft_.clear();
  if (!healthy() || !library_.entry()) return false;
  // Errors that were there before the call are not the plug-in's.
  if (record().glContext) {
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  int32_t answer = 0;
  if (!Call(message, answer)) {
    Say(fault_);
    return false;
  }
  answer_ = answer;
  if (result) *result = answer;
  if (record().glContext && message != PLUGIN_INFO) TakeGlErrors(message);
  return true;
}

void HostedPlugin::TakeGlErrors(uint32_t message) {
  // The limit keeps a context that goes on returning errors from holding the host here for ever.
  for (int i = 0; i < 16; ++i) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) return;
    // Kept before the check for repeats, so glErrorsLeft() shows an error again on a later frame
    // even though the report stays silent about it.
    glErrorsLeft_.push_back(unsigned(error));
    // Once for each message and error: a render that leaves one behind does it every frame.
    if (!reportedGlErrors_.insert(std::make_pair(message, unsigned(error))).second) continue;
    char line[128];
    snprintf(line, sizeof line, "message %u (%s) left %s (0x%04x) behind", unsigned(message), MessageName(message),
             GlErrorName(error), unsigned(error));
    Say(line);
  }
}

bool HostedPlugin::Info() {
  if (!Send(PLUGIN_INFO)) return false;
  name_ = FieldText(record().name, PLUGIN_NAME_WIDTH);
  author_ = FieldText(record().author, PLUGIN_AUTHOR_WIDTH);
  return true;
}

void HostedPlugin::ReportTextures(const std::string& hostFolder) {
  std::string bytes;
  // Room for the longest path Windows gives, 32767 characters and the terminator, so a long folder
  // is not cut.
  std::vector<wchar_t> path(32768);
  const DWORD length = GetModuleFileNameW(library_.module(), path.data(), DWORD(path.size()));
  if (!ReadWholeFile(Utf8(std::wstring(path.data(), length)), bytes)) return;
  const std::string unreachable = AnsiUnreachableFolder();
  if (!unreachable.empty()) Say(unreachable);
  std::vector<TexturePath> textures = LocateTextures(ImagePathsInDll(bytes), hostFolder);
  for (TexturePath& texture : textures) {
    ReadTexture(texture);  // a large picture takes seconds: each line goes out as it is known
    Say((name_.empty() ? "the plug-in" : name_) + " looks for " + texture.relative + ": " + DescribeTexture(texture));
  }
}

bool HostedPlugin::Create() {
  // Set before the message goes out, whatever comes of it. If create crashes, Destroy still gets
  // as far as Send, which then refuses because the plug-in is no longer healthy.
  created_ = true;
  return Send(PLUGIN_CREATE);
}

bool HostedPlugin::Render(const FrameSound& sound) {
  record().leftLevel = sound.leftLevel;
  record().rightLevel = sound.rightLevel;
  // The blocks keep their size: a scene reads a fixed number of values whatever the counts say.
  std::fill(spectrum_.begin(), spectrum_.end(), 0.0f);
  // The shorter length wins: 300 values into a block of 512 leave the last 212 at zero, and a
  // longer sound is cut to the block.
  std::copy_n(sound.spectrum.begin(), std::min(sound.spectrum.size(), spectrum_.size()), spectrum_.begin());
  std::fill(samples_.begin(), samples_.end(), int16_t(0));
  std::copy_n(sound.samples.begin(), std::min(sound.samples.size(), samples_.size()), samples_.begin());
  // Written again for each frame, so neither a change the plug-in made to these fields nor a block
  // moved by SizeSoundBlocks reaches the next render.
  record().spectrum = spectrum_.data();
  record().spectrumCount = spectrumCount_;
  record().samples = samples_.data();
  return Send(PLUGIN_RENDER);
}

void HostedPlugin::Destroy() {
  if (!created_) return;
  // Cleared first, so a second Destroy sends nothing.
  created_ = false;
  Send(PLUGIN_DESTROY);
}
