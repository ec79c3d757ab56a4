#include "frame.h"

#include <GL/gl.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

// The slots' names, in slot order, and whether any of them is set.
bool CollectNames(const TextureSlot* slots, int32_t count, GLuint* names) {
  bool any = false;
  for (int32_t i = 0; i < count; ++i) {
    names[i] = slots[i].textureName;
    any = any || names[i] != 0;
  }
  return any;
}

bool StoredInSomeSlot(GLuint name, const TextureSlot* slots, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (slots[i].textureName == name) return true;
  }
  return false;
}

// Names that were generated but ended up in no slot would otherwise stay reserved in the
// player's context for good, one more with every create. They go in one call; the list is
// reused for them, its generated names being no longer needed.
void DeleteUnstoredNames(GLuint* names, int32_t count, const TextureSlot* slots) {
  int32_t unstored = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (names[i] != 0 && !StoredInSomeSlot(names[i], slots, count)) names[unstored++] = names[i];
  }
  if (unstored > 0) glDeleteTextures(unstored, names);
}

void UploadSlotImage(TextureSlot& slot, GLuint name, std::vector<uint8_t>& pixels) {
  pixels.clear();
  int32_t width = 0, height = 0;
  // The scene fills the path field; one that fills all of it without a terminator must not
  // be read past its end into the fields that follow.
  char path[sizeof slot.path + 1];
  std::memcpy(path, slot.path, sizeof slot.path);
  path[sizeof slot.path] = '\0';
  if (LoadImagePixels(path, width, height, pixels, slot.squareMode) == FRAME_FALSE) return;
  slot.textureName = name;
  glBindTexture(GL_TEXTURE_2D, name);
  if (glGetError() != GL_NO_ERROR) return;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // The buffer's first row is the picture's bottom row, so t = 0 is its bottom edge.
  glTexImage2D(GL_TEXTURE_2D, 0, 4, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
}

}  // namespace

void CreateTextures(TextureSlot* firstSlot, int32_t count) {
  if (count <= 0 || !firstSlot) return;
  std::unique_ptr<GLuint[]> names(new (std::nothrow) GLuint[count]);
  if (!names) return;
  if (CollectNames(firstSlot, count, names.get())) glDeleteTextures(count, names.get());
  glGenTextures(count, names.get());
  if (glGetError() != GL_NO_ERROR) {
    // The slots keep their old names; the new ones were never handed out.
    DeleteUnstoredNames(names.get(), count, firstSlot);
    return;
  }
  std::vector<uint8_t> pixels;
  for (int32_t i = 0; i < count; ++i) UploadSlotImage(firstSlot[i], names[i], pixels);
  DeleteUnstoredNames(names.get(), count, firstSlot);
}

void DeleteTextures(TextureSlot* firstSlot, int32_t count) {
  if (count <= 0 || !firstSlot) return;
  std::unique_ptr<GLuint[]> names(new (std::nothrow) GLuint[count]);
  if (!names) return;
  // The slots keep the deleted names; a later create passes them to glDeleteTextures again.
  if (CollectNames(firstSlot, count, names.get())) glDeleteTextures(count, names.get());
}
