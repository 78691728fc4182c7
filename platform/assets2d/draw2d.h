// Everything flat on the screen goes to the renderer as a strip of screen vertices through
// one method, "QVertex:RegisterStrip". This module creates that method, owns the texture and
// palette that accompany every call, and builds the strips for the common shapes.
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

// Colours are on the scale where 128 leaves the texel unchanged; alpha and depth are used
// as given. Rectangles and lines are untextured; sprite shapes draw with the frame's texture
// and the sprite's palette. A frame index outside the sprite draws nothing.
void Draw2D_Rect(f32 x, f32 y, f32 w, f32 h, f32 red, f32 green, f32 blue, u32 flags, i32 layer);
void Draw2D_RectDepth(f32 x, f32 y, f32 w, f32 h, f32 red, f32 green, f32 blue, u32 flags,
                      i32 layer, f32 depth);
void Draw2D_RectAlpha(f32 x, f32 y, f32 w, f32 h, f32 red, f32 green, f32 blue, f32 alpha,
                      u32 flags, i32 layer);
void Draw2D_RectAlphaDepth(f32 x, f32 y, f32 w, f32 h, f32 red, f32 green, f32 blue, f32 alpha,
                           f32 depth, u32 flags, i32 layer);
// Corners top-left, top-right, bottom-left, bottom-right.
void Draw2D_RectGradient(f32 x, f32 y, f32 w, f32 h, f32 red0, f32 green0, f32 blue0, f32 red1,
                         f32 green1, f32 blue1, f32 red2, f32 green2, f32 blue2, f32 red3,
                         f32 green3, f32 blue3, f32 alpha0, f32 alpha1, f32 alpha2, f32 alpha3,
                         f32 depth, u32 flags, i32 layer);

// Two vertices: the frame's corner at (x, y) plus its offsets, and that point plus its width
// and height.
void Draw2D_Sprite(const Sprite* sprite, f32 x, f32 y, f32 red, f32 green, f32 blue, u32 frame,
                   u32 flags, i32 layer);
void Draw2D_SpriteDepth(const Sprite* sprite, f32 x, f32 y, f32 red, f32 green, f32 blue,
                        u32 frame, u32 flags, i32 layer, f32 depth);
void Draw2D_SpriteAlphaDepth(const Sprite* sprite, f32 x, f32 y, f32 red, f32 green, f32 blue,
                             f32 alpha, f32 depth, u32 frame, u32 flags, i32 layer);

// Four corners in the gradient's order; the frame's offsets are not applied. Note the
// quad's depth comes before its alpha.
void Draw2D_SpriteQuad(const Sprite* sprite, f32 x0, f32 y0, f32 x1, f32 y1, f32 x2, f32 y2,
                       f32 x3, f32 y3, f32 red, f32 green, f32 blue, u32 frame, u32 flags,
                       i32 layer);
void Draw2D_SpriteQuadAlphaDepth(const Sprite* sprite, f32 x0, f32 y0, f32 x1, f32 y1, f32 x2,
                                 f32 y2, f32 x3, f32 y3, f32 red, f32 green, f32 blue, f32 depth,
                                 f32 alpha, u32 frame, u32 flags, i32 layer);
// Only the frame's texture is used; the uv pairs are given per corner.
void Draw2D_SpriteQuadUV(const Sprite* sprite, f32 x0, f32 y0, f32 x1, f32 y1, f32 x2, f32 y2,
                         f32 x3, f32 y3, f32 u0, f32 v0, f32 u1, f32 v1, f32 u2, f32 v2, f32 u3,
                         f32 v3, f32 red, f32 green, f32 blue, f32 depth, f32 alpha, u32 frame,
                         u32 flags, i32 layer);

// A line strip of two vertices, both moved by half a pixel up and left onto pixel centres.
void Draw2D_Line(f32 x0, f32 y0, f32 z0, f32 x1, f32 y1, f32 z1, f32 red0, f32 green0,
                 f32 blue0, f32 red1, f32 green1, f32 blue1, f32 alpha, u32 flags, i32 layer);
// count - 1 lines joining consecutive (x, y) pairs, each scaled, rotated by angle (radians),
// then offset. Not closed.
void Draw2D_PolyLine(const f32* points, u32 count, f32 offsetX, f32 offsetY, f32 depth, f32 red,
                     f32 green, f32 blue, f32 alpha, f32 angle, f32 scaleX, f32 scaleY, u32 flags,
                     i32 layer);
