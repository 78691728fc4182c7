/*
 * Creates, loads and frees palettes by passing the work to render mode methods. Palette_Init must
 * run first, since it creates the method ids the other calls use. A record remembers the mode that
 * was active at its creation, so Palette_Free reaches that mode even after a switch to another.
 */
#include "platform/assets2d/palette.h"

#include "core/error.h"
#include "core/rendermode.h"
#include "core/resource.h"

namespace {

PaletteMethods g_methods = {kRenderMethodNone, kRenderMethodNone, kRenderMethodNone};

// Joins the bytes lowest first, so neither alignment nor the host's byte order matters.
u32 ReadU32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

}  // namespace

void Palette_Init() {
  g_methods.alloc = Method_Create("AllocPalette");
  g_methods.dealloc = Method_Create("DeAllocPalette");
  g_methods.download = Method_Create("DownloadPalette");
}

void Palette_Shutdown() {
  Method_Free(g_methods.download);
  Method_Free(g_methods.dealloc);
  Method_Free(g_methods.alloc);
  g_methods = {kRenderMethodNone, kRenderMethodNone, kRenderMethodNone};
}

const PaletteMethods& Palette_GetMethods() { return g_methods; }

void Palette_Create(PaletteRecord* palette, const u32* colours, u32 format) {
  palette->renderMode = (u32)RenderMode_GetActive();
  PaletteArgs args{palette, format, colours};
  RenderMethod_CallActive(g_methods.alloc, &args);
}

void Palette_Load(PaletteRecord* palette, const char* name) {
  u32 size = 0;
  const u8* data = static_cast<const u8*>(Resource_Load(name, &size));
  // The whole file must be there: the colours are read up to byte 1040.
  bool valid = data && size >= kPaletteFileSize && ReadU32(data) == 0x58415256 /* VRAX */ &&
               ReadU32(data + 4) == kPaletteFileVersion;
  // A missing resource ends here too: the null and size tests come first, so the header words are
  // read only when they exist.
  if (!valid) {
    Resource_Unload(name);
    Sys_Fatal("'%s' is not a valid palette file.", name);
  }
  // Read byte-wise into an aligned copy: the image need not be aligned for u32 reads.
  u32 colours[kPaletteColourCount];
  // The last colour starts at 16 + 4 * 255 = 1036 and ends at byte 1040, exactly kPaletteFileSize.
  for (u32 i = 0; i < kPaletteColourCount; ++i) colours[i] = ReadU32(data + 16 + 4 * i);
  u32 format = ReadU32(data + 12);
  Palette_Create(palette, colours, format);
  Resource_Unload(name);
}

void Palette_Free(PaletteRecord* palette) {
  RenderMode_CallMethod((i32)palette->renderMode, g_methods.dealloc, palette);
}
