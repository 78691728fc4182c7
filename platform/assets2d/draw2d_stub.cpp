/*
 * Draws a sprite frame as a two-vertex strip through one render method, with the texture and
 * palette passed beside it in globals. QVertex_Init creates the method id and must run before the
 * first draw; QVertex_Shutdown undoes its steps in reverse.
 */
#include "platform/assets2d/draw2d_stub.h"

#include "core/rendermode.h"
#include "platform/assets2d/sprite.h"

i32 QVertex_RegisterStripMethod = kRenderMethodNone;
TextureRecord* QVertex_StripTexture = nullptr;
PaletteRecord* QVertex_StripPalette = nullptr;

namespace {
constexpr f32 kColourScale = 1.0f / 128.0f;
}

void QVertex_Init() {
  QVertex_StripTexture = nullptr;
  QVertex_StripPalette = nullptr;
  QVertex_RegisterStripMethod = Method_Create("QVertex:RegisterStrip");
  PCStrip_InstallMethods();
}

void QVertex_Shutdown() {
  PCStrip_RemoveMethods();
  Method_Free(QVertex_RegisterStripMethod);
  QVertex_RegisterStripMethod = kRenderMethodNone;
}

void Draw2D_SpriteAlphaDepth(const Sprite* sprite, f32 x, f32 y, f32 red, f32 green, f32 blue,
                             f32 alpha, f32 depth, u32 frame, u32 flags, i32 layer) {
  // The caller must pass a loaded sprite and an index below its frameCount, as the entry at
  // frameCount holds metrics.
  const SpriteFrame& f = sprite->frames[frame];
  const f32 x0 = x + f.xOffset, y0 = y + f.yOffset;
  const f32 r = red * kColourScale, g = green * kColourScale, b = blue * kColourScale;
  QVertex v[2] = {
      {x0, y0, depth, f.leftU, f.topV, alpha, r, g, b},
      {x0 + f.width, y0 + f.height, depth, f.rightU, f.bottomV, alpha, r, g, b},
  };
  QVertexStrip strip{QVertexStrip_Strip, flags, layer, 2, v};
  // Must precede the call, because the strip itself carries neither.
  QVertex_StripTexture = f.texture;
  QVertex_StripPalette = sprite->palette;
  RenderMethod_Call(QVertex_RegisterStripMethod, &strip);
}
