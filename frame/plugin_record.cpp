#include "plugin_record.h"

#include <cstring>

void StoreRecordText(char* field, size_t width, const char* text) {
  if (width == 0) return;
  size_t n = std::strlen(text);
  if (n > width - 1) n = width - 1;
  std::memcpy(field, text, n);  // n never reaches past the text's own terminator
  field[n] = '\0';
}
