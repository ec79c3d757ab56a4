// One plug-in DLL hosted as the player hosts it: loaded with LoadLibrary, QVProc resolved by
// name, given the host's clock, and called through the crash guard with one record that
// carries the window's handles and the sound blocks. Messages go in the order the player keeps:
// info, create, size (again after every resize), renders, and destroy last while the context
// is still current. Every command, the conformance check and the tests host plug-ins this way.
#ifndef QV_HOST_PLUGIN_HOSTED_PLUGIN_H
#define QV_HOST_PLUGIN_HOSTED_PLUGIN_H

#include "import_patch.h"
#include "plugin_guard.h"
#include "plugin_library.h"
#include "record_buffer.h"
#include "sound.h"

#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

class HostedPlugin {
 public:
  // report: where a crash, the GL errors a message left and the texture list are said
  // (standard error for the commands; nullptr says nothing). withCanaries: see RecordBuffer.
  HostedPlugin(const std::string& dllPath, FILE* report, bool withCanaries = false);
  HostedPlugin(const HostedPlugin&) = delete;
  HostedPlugin& operator=(const HostedPlugin&) = delete;

  // Empty when the DLL loaded and exports QVProc; otherwise what went wrong, in one line.
  const std::string& error() const { return library_.error(); }
  HMODULE module() const { return library_.module(); }
  // False once a call crashed: the plug-in is not called again, and fault() says how it went.
  bool healthy() const { return fault_.empty(); }
  const std::string& fault() const { return fault_; }
  const std::string& name() const { return name_; }
  const std::string& author() const { return author_; }

  // From now on the plug-in reads PluginClock() wherever it imports a clock; says once on the
  // report when some import could not be redirected.
  void UseHostClock();
  const ClockPatchReport& clockPatch() const { return clockPatch_; }
  // The window and context every later message carries, and the sound blocks' addresses.
  void Attach(HWND window, HDC dc, HGLRC context, uint32_t backColour);
  // The blocks' sizes: by default the 512 magnitudes and 576 pairs a frame has, with a count
  // of 511 in the record. Call before Attach.
  void SizeSoundBlocks(size_t spectrumValues, size_t samplePairs, uint16_t spectrumCount);

  // One guarded call with the record as it stands. False when it crashed.
  bool Call(uint32_t message, int32_t& result);
  // A message as the player sends it: GL errors pending before it are not the plug-in's; a
  // crash, and each GL error the message leaves behind (once per message and error), are
  // said on the report. The errors it left stay in glErrorsLeft() until the next message.
  bool Send(uint32_t message, int32_t* result = nullptr);
  const std::vector<unsigned>& glErrorsLeft() const { return glErrorsLeft_; }
  // What the last message that came back answered.
  int32_t answer() const { return answer_; }
  // Info through the guard, counting the bytes of arguments the entry took off the stack
  // (4 for stdcall). False when it crashed.
  bool ProbeArgumentBytes(uint32_t& removed);

  // Sends info and keeps the name and the author.
  bool Info();
  // Lists the texture files the plug-in will look for below hostFolder, marking the missing ones.
  void ReportTextures(const std::string& hostFolder);
  bool Create();
  bool Size() { return Send(PLUGIN_SIZE); }
  // Create and the first size, before the frames.
  bool Start() { return Create() && Size(); }
  // One frame with the given sound.
  bool Render(const FrameSound& sound);
  // Destroy, once, after a create and unless a crash came before it. Call while the context
  // is current: the plug-in's textures live in it.
  void Destroy();

  PluginRecord& record() { return record_.record(); }
  RecordBuffer& recordBuffer() { return record_; }
  std::vector<float>& spectrum() { return spectrum_; }
  std::vector<int16_t>& samples() { return samples_; }

 private:
  void TakeGlErrors(uint32_t message);
  void Say(const std::string& line);
  bool Fault(uint32_t message, const PluginFault& fault);

  PluginLibrary library_;
  std::string path_;
  FILE* report_;
  RecordBuffer record_;
  std::vector<float> spectrum_;
  std::vector<int16_t> samples_;
  uint16_t spectrumCount_;
  std::string name_, author_;
  std::string fault_;
  bool created_ = false;
  std::set<std::pair<uint32_t, unsigned>> reportedGlErrors_;
  std::vector<unsigned> glErrorsLeft_;
  int32_t answer_ = 0;
  ClockPatchReport clockPatch_;
};

#endif
