#include "tests/support/olm_files.h"

Bytes OlmFile_Write(const OlmDesc& d) {
  ByteWriter w;
  w.U32(d.tag).F32(d.version);
  for (u32 s : d.stamp) w.U32(s);
  // The loaded and computed flags and the texel-map word mean nothing in a file.
  w.U32(0).U32(0).U32(u32(d.parts.size())).U32(d.texelIds).U32(d.flagged).U32(0);
  for (const OlmPart& p : d.parts) w.Zeros(40).U16(u16(p.width)).U16(u16(p.height));
  for (const OlmPart& p : d.parts)
    for (u32 t : p.texels) w.U32(t);
  return w.Take();
}
