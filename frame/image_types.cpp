/*
 * Matches an extension against kImageTypes by raising a copy to capitals and comparing whole
 * strings.
 */
#include "image_types.h"

#include <windows.h>

bool IsImageType(const std::string& extension) {
  if (extension.empty()) return false;
  std::string key = extension;
  CharUpperBuffA(&key[0], static_cast<DWORD>(key.size()));
  for (const char* type : kImageTypes) {
    if (key == type) return true;
  }
  return false;
}
