// The frame that both plug-ins share: the record, the texture slots, the colour ramp, the files
// beside the host and the textures made from them.
#ifndef QV_FRAME_FRAME_H
#define QV_FRAME_FRAME_H

#include "plugin_record.h"

#include <cstdint>
#include <string>
#include <vector>

// Results of predicates and loaders: -1 for true or success, 0 for false or failure.
enum : int32_t {
  FRAME_TRUE = -1,
  FRAME_FALSE = 0,
};

// One texture of a scene.
struct TextureSlot {
  int32_t slotNumber;  // 1-based, set by the scene; the texture set never reads it
  char path[MAX_PATH];  // image path, normally relative to the host folder
  uint32_t textureName;  // 0 until the slot first receives a texture
  int32_t squareMode;    // handed to LoadImagePixels
};

// The folder, below the host's own, that holds the plug-ins' files.
#define PLUGIN_FOLDER "QVplugin\\"

// --- Colour ramp ---------------------------------------------------------------------------
// Ramp colours hold red in the low byte (a COLORREF); backColour and GDI+ pixels hold blue there.
enum : int { PALETTE_SIZE = 33 };

void BuildPalette();
// The ramp entry for a position counted from 0, clamped at the top; 0 (black) for a negative
// position, and also while no ramp has been built.
int32_t PaletteColour(int32_t position);
// The ramp as built, entries 1 to PALETTE_SIZE at [1..33], or null before the first BuildPalette.
const int32_t* PaletteEntries();
// The four bytes of a colour, highest first.
void SplitColour(uint32_t colour, uint8_t& first, uint8_t& second, uint8_t& third, uint8_t& fourth);
uint8_t ColourRed(int32_t colour);
uint8_t ColourGreen(int32_t colour);
uint8_t ColourBlue(int32_t colour);

// --- Files beside the host -----------------------------------------------------------------
// Paths are ANSI strings with "\" separators; a folder ends in "\".
void CurrentFolder(std::string& drive, std::string& folder);
void SplitPath(std::string path, std::string& folder, std::string& fileName);
std::string HostFolder();
int32_t FileExists(const char* name);
void ResolveImagePath(std::string path, std::string& resolved, std::string& extension);

// --- Image files to pixels and textures ----------------------------------------------------
// An image file as a power-of-two RGBA buffer, bottom row first. -1 on success, 0 on failure.
int32_t LoadImagePixels(const char* path, int32_t& width, int32_t& height,
                        std::vector<uint8_t>& pixels, int32_t mode);
// Blue-green-red-alpha pixels to red-green-blue-alpha, in place.
void SwapRedAndBlue(uint8_t* bytes, size_t pixelCount);
void CreateTextures(TextureSlot* firstSlot, int32_t count);
void DeleteTextures(TextureSlot* firstSlot, int32_t count);

// --- Shapes both scenes draw -------------------------------------------------------------
// An open cylinder along +z from z = 0 (baseRadius) to z = height (topRadius), one stack, with
// smooth normals and texture coordinates.
void DrawTexturedCylinder(float baseRadius, float topRadius, float height, int32_t slices);
// A rectangle in the plane z = 0 centred on the origin, counter-clockwise from (-w, -h), with
// the whole bound texture over it once: t = 0 along its bottom edge.
void DrawTexturedQuad(float halfWidth, float halfHeight);

#endif
