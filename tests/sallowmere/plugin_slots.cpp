/*
 * Walks the section headers of a loaded module and tries each aligned word of its writable
 * sections as a pointer to a slot list. Readable vets the address before the path behind it is
 * compared, since a word may hold anything. The first match is returned as it stands, so the
 * caller works on the plug-in's own memory.
 */
#include "plugin_slots.h"

#include <cstring>

namespace {

bool Readable(const void* address, size_t size) {
  MEMORY_BASIC_INFORMATION region = {};
  if (!VirtualQuery(address, &region, sizeof region)) return false;
  if (region.State != MEM_COMMIT || (region.Protect & (PAGE_NOACCESS | PAGE_GUARD))) return false;
  if (!(region.Protect & (PAGE_READWRITE | PAGE_READONLY | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE))) return false;
  const char* end = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  // VirtualQuery describes one run of pages with equal attributes, so a slot running on into the
  // next region is refused.
  return static_cast<const char*>(address) + size <= end;
}

}  // namespace

TextureSlot* FindPluginSlots(HMODULE module, const char* firstPath) {
  const char* base = reinterpret_cast<const char*>(module);
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD s = 0; s < nt->FileHeader.NumberOfSections; ++s, ++section) {
    if (!(section->Characteristics & IMAGE_SCN_MEM_WRITE)) continue;
    const char* begin = base + section->VirtualAddress;
    const size_t size = section->Misc.VirtualSize;
    // With 8-byte pointers, a section of 20 bytes gives words at 0 and 8; one at 16 would pass the
    // end.
    for (size_t at = 0; at + sizeof(void*) <= size; at += sizeof(void*)) {
      TextureSlot* candidate = *reinterpret_cast<TextureSlot* const*>(begin + at);
      if (!candidate || !Readable(candidate, sizeof(TextureSlot))) continue;
      if (std::strncmp(candidate->path, firstPath, sizeof candidate->path) == 0) return candidate;
    }
  }
  return nullptr;
}
