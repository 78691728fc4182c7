// Palettes: 256 colours through which eight-bit textures are drawn. The record is filled by
// the render mode that created it through the methods "AllocPalette", "DeAllocPalette" and
// "DownloadPalette"; this module owns the record, the method ids and the palette file.
//
// Palette file (".pal", little-endian): "VRAX", u32 version 3, 4 bytes not read, u32 format
// word, 256 colours. A colour is a u32 0xAARRGGBB.
#pragma once
#include "core/types.h"

constexpr u32 kPaletteFileVersion = 3;
constexpr u32 kPaletteColourCount = 256;
constexpr u32 kPaletteFileSize = 16 + 4 * kPaletteColourCount;

// Embedded in or allocated by its owner; freeing goes to the mode that created it.
struct PaletteRecord {
  u32 renderMode;
  u32 modeWord;   // the render mode's own (the OffscreenBuffer mode sets it to 1)
  void* colours;  // the render mode's copy of the colours
};

// The argument of "AllocPalette".
struct PaletteArgs {
  PaletteRecord* palette;
  u32 format;
  const u32* colours;  // 256 colours, or null: the mode leaves its copy uninitialised
};

struct PaletteMethods {
  i32 alloc;     // "AllocPalette" (PaletteArgs*)
  i32 dealloc;   // "DeAllocPalette" (PaletteRecord*)
  i32 download;  // "DownloadPalette", bound to nothing useful and never called
};

void Palette_Init();
void Palette_Shutdown();
const PaletteMethods& Palette_GetMethods();

// Stores the active render mode in the record and calls its "AllocPalette".
void Palette_Create(PaletteRecord* palette, const u32* colours, u32 format);
// Loads a palette file as a resource; fatal "'%s' is not a valid palette file." unless it is
// a whole VRAX version 3 file.
void Palette_Load(PaletteRecord* palette, const char* name);
// "DeAllocPalette" of the mode that created it; the record's memory stays the caller's.
void Palette_Free(PaletteRecord* palette);
