// The record that the player passes to QVProc with every message. The player defines this
// layout byte for byte, so every offset below is checked at compile time.
#ifndef QV_FRAME_PLUGIN_RECORD_H
#define QV_FRAME_PLUGIN_RECORD_H

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Message codes, in PluginRecord::message.
enum : uint32_t {
  PLUGIN_RENDER = 1,
  PLUGIN_INFO = 2,
  PLUGIN_CREATE = 3,
  PLUGIN_SIZE = 4,
  PLUGIN_MESSAGE_5 = 5,
  PLUGIN_MESSAGE_6 = 6,
  PLUGIN_DESTROY = 7,
};

// QVProc's answers: the code was recognised, or it was not. Neither reports whether the work
// inside a step succeeded.
enum : int32_t {
  PLUGIN_RECOGNISED = 0,
  PLUGIN_NOT_RECOGNISED = -1,
};

// The widths of the two text fields that the info message fills.
enum : size_t {
  PLUGIN_NAME_WIDTH = 32,
  PLUGIN_AUTHOR_WIDTH = 64,
};

// Byte-packed: samples sits at offset 146, which is not a multiple of 4.
#pragma pack(push, 1)
struct PluginRecord {
  uint32_t message;
  HWND window;
  HDC dc;
  HGLRC glContext;
  uint16_t leftLevel;
  uint16_t rightLevel;
  char name[PLUGIN_NAME_WIDTH];
  char author[PLUGIN_AUTHOR_WIDTH];
  uint32_t infoPair;  // two 16-bit halves: low half 1, high half 0
  int32_t infoValue;
  uint32_t backColour;  // alpha, red, green, blue from the top byte down
  float* spectrum;
  uint16_t spectrumCount;  // highest index of spectrum, not its length
  uint8_t hostFields[12];  // the player's own; never read or written here
  int16_t* samples;        // interleaved pairs of signed 16-bit values
};
#pragma pack(pop)

// The plug-ins touch nothing at or after this offset; the player's record may be longer.
enum : size_t { PLUGIN_RECORD_SIZE = 150 };

static_assert(sizeof(void*) == 4, "the player is a 32-bit program");
static_assert(offsetof(PluginRecord, message) == 0 && sizeof(PluginRecord::message) == 4, "message");
static_assert(offsetof(PluginRecord, window) == 4 && sizeof(PluginRecord::window) == 4, "window");
static_assert(offsetof(PluginRecord, dc) == 8 && sizeof(PluginRecord::dc) == 4, "dc");
static_assert(offsetof(PluginRecord, glContext) == 12 && sizeof(PluginRecord::glContext) == 4, "glContext");
static_assert(offsetof(PluginRecord, leftLevel) == 16 && sizeof(PluginRecord::leftLevel) == 2, "leftLevel");
static_assert(offsetof(PluginRecord, rightLevel) == 18 && sizeof(PluginRecord::rightLevel) == 2, "rightLevel");
static_assert(offsetof(PluginRecord, name) == 20 && sizeof(PluginRecord::name) == 32, "name");
static_assert(offsetof(PluginRecord, author) == 52 && sizeof(PluginRecord::author) == 64, "author");
static_assert(offsetof(PluginRecord, infoPair) == 116 && sizeof(PluginRecord::infoPair) == 4, "infoPair");
static_assert(offsetof(PluginRecord, infoValue) == 120 && sizeof(PluginRecord::infoValue) == 4, "infoValue");
static_assert(offsetof(PluginRecord, backColour) == 124 && sizeof(PluginRecord::backColour) == 4, "backColour");
static_assert(offsetof(PluginRecord, spectrum) == 128 && sizeof(PluginRecord::spectrum) == 4, "spectrum");
static_assert(offsetof(PluginRecord, spectrumCount) == 132 && sizeof(PluginRecord::spectrumCount) == 2, "spectrumCount");
static_assert(offsetof(PluginRecord, hostFields) == 134 && sizeof(PluginRecord::hostFields) == 12, "hostFields");
static_assert(offsetof(PluginRecord, samples) == 146 && sizeof(PluginRecord::samples) == 4, "samples");
static_assert(sizeof(PluginRecord) == PLUGIN_RECORD_SIZE, "record size");

// Stores text into a fixed field of the given width: at most width - 1 characters and a 0 after
// them. The bytes after the terminator keep what the player left there.
void StoreRecordText(char* field, size_t width, const char* text);

#endif
