#include "plugin_entry.h"

#include <float.h>
#include <xmmintrin.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

// Lives from the first message until the library is unloaded; no message clears it.
std::unique_ptr<TextureSlot[]> textureSlots;

void EnsureTextureSlots(int32_t count) {
  if (textureSlots || count <= 0) return;
  textureSlots.reset(new (std::nothrow) TextureSlot[count]);
  if (textureSlots) std::memset(textureSlots.get(), 0, sizeof(TextureSlot) * count);
}

// The player may run with floating-point exceptions unmasked; the scenes rely on a division by
// zero giving an infinity. Flags raised here are cleared before the player's mask comes back,
// so that none of them traps in the player's next instruction.
// Both units are set: the x87 one through the runtime, and the SSE one, which does our float
// arithmetic, directly, since not every runtime's _controlfp reaches it.
class MaskedFloatingPoint {
 public:
  MaskedFloatingPoint() : savedX87_(_controlfp(0, 0)), savedSse_(_mm_getcsr()) {
    _controlfp(_MCW_EM, _MCW_EM);
    _mm_setcsr(savedSse_ | kSseMasks);
  }
  ~MaskedFloatingPoint() {
    _clearfp();
    _controlfp(savedX87_, _MCW_EM);
    _mm_setcsr(savedSse_ & ~kSseFlags);
  }
  MaskedFloatingPoint(const MaskedFloatingPoint&) = delete;
  MaskedFloatingPoint& operator=(const MaskedFloatingPoint&) = delete;

 private:
  static const unsigned kSseMasks = 0x1F80;  // MXCSR bits 7-12: every exception masked
  static const unsigned kSseFlags = 0x003F;  // MXCSR bits 0-5: exceptions raised so far
  unsigned savedX87_;
  unsigned savedSse_;
};

void ReplyToInfo(PluginRecord& record, const PluginDefinition& plugin) {
  StoreRecordText(record.name, sizeof record.name, plugin.name);
  StoreRecordText(record.author, sizeof record.author, plugin.author);
  const uint16_t low = 1, high = 0;
  record.infoPair = static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16);
  record.infoValue = 1;
}

int32_t RunBranch(PluginRecord& record, const PluginDefinition& plugin) {
  TextureSlot* slots = textureSlots.get();
  switch (record.message) {
    case PLUGIN_RENDER:
      plugin.render(record, slots, slots ? plugin.slotCount : 0);
      return PLUGIN_RECOGNISED;
    case PLUGIN_INFO:
      ReplyToInfo(record, plugin);
      return PLUGIN_RECOGNISED;
    case PLUGIN_CREATE:
      plugin.create(record, slots, slots ? plugin.slotCount : 0);
      return PLUGIN_RECOGNISED;
    case PLUGIN_SIZE:
      plugin.size(record);
      return PLUGIN_RECOGNISED;
    case PLUGIN_MESSAGE_5:
    case PLUGIN_MESSAGE_6:
      return plugin.acceptsCodes5And6 ? PLUGIN_RECOGNISED : PLUGIN_NOT_RECOGNISED;
    case PLUGIN_DESTROY:
      DeleteTextures(slots, slots ? plugin.slotCount : 0);
      return PLUGIN_RECOGNISED;
    default:
      return PLUGIN_NOT_RECOGNISED;
  }
}

bool IsRecognised(uint32_t message, const PluginDefinition& plugin) {
  if (message == PLUGIN_MESSAGE_5 || message == PLUGIN_MESSAGE_6) return plugin.acceptsCodes5And6;
  return message >= PLUGIN_RENDER && message <= PLUGIN_DESTROY;
}

}  // namespace

int32_t RunPluginMessage(PluginRecord* record, const PluginDefinition& plugin) {
  MaskedFloatingPoint masked;
  EnsureTextureSlots(plugin.slotCount);
  // The player is not C++: a failure inside a step (an allocation, say) ends that step
  // silently, and the answer stays the one for the code.
  try {
    return RunBranch(*record, plugin);
  } catch (...) {
    return IsRecognised(record->message, plugin) ? PLUGIN_RECOGNISED : PLUGIN_NOT_RECOGNISED;
  }
}

TextureSlot* PluginTextureSlots() { return textureSlots.get(); }
