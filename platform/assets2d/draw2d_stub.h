// Least body of the 2D drawing module: the screen vertex and strip records, the strip
// method "QVertex:RegisterStrip" with the texture and palette that accompany every call, and
// the one sprite primitive the text grids draw with. The rest of the family comes with the
// full module.
#pragma once
#include "core/types.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"

struct Sprite;

struct QVertex {
  f32 x, y;   // screen pixels
  f32 z;      // depth
  f32 u, v;   // 0..1 over the source image
  f32 alpha;  // 0..1
  f32 red, green, blue;  // 1.0 = texel colour unchanged
};
static_assert(sizeof(QVertex) == 36);

enum : u32 { QVertexStrip_Strip = 0, QVertexStrip_Line = 1 };

// Handed by pointer; the vertices usually live on the caller's stack, so a renderer copies
// what it keeps.
struct QVertexStrip {
  u32 kind;
  u32 flags;
  i32 layer;  // negative: drawn at once
  u32 count;
  QVertex* vertices;
};

// Set by every strip builder immediately before the call; read by the renderers during it.
extern i32 QVertex_RegisterStripMethod;
extern TextureRecord* QVertex_StripTexture;
extern PaletteRecord* QVertex_StripPalette;

void QVertex_Init();
void QVertex_Shutdown();

// Colours on the scale where 128 leaves the texel unchanged. Two vertices: the frame's
// corner at (x, y) plus its offsets, and that point plus its width and height.
void Draw2D_SpriteAlphaDepth(const Sprite* sprite, f32 x, f32 y, f32 red, f32 green, f32 blue,
                             f32 alpha, f32 depth, u32 frame, u32 flags, i32 layer);
