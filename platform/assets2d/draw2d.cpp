/*
 * Builds screen-space vertex strips for rectangles, sprites, quads and lines and hands them to the
 * renderer. Each draw scales its colours, lays its vertices out on the stack and passes them to
 * Register, which publishes the texture and palette in two globals and then calls the render
 * method. Sprite shapes first look their frame up through Frame, which turns a bad index into a
 * warning and no drawing. QVertex_Init has to run before the first draw, since it creates the
 * method id they all use.
 */
#include "platform/assets2d/draw2d.h"

#include <cmath>

#include "core/error.h"
#include "core/rendermode.h"
#include "platform/assets2d/sprite.h"
#include "platform/display/pcmethods.h"

i32 QVertex_RegisterStripMethod = kRenderMethodNone;
TextureRecord* QVertex_StripTexture = nullptr;
PaletteRecord* QVertex_StripPalette = nullptr;

namespace {
// Brings the callers' scale to the vertex's: 128 becomes 1.0, 64 becomes 0.5 and 255 about 1.99.
constexpr f32 kColourScale = 1.0f / 128.0f;

// The strip has no field for a texture or palette, so both globals must be written before the
// call. Untextured shapes pass null, which also clears what the previous sprite left there.
void Register(u32 kind, u32 flags, i32 layer, u32 count, QVertex* vertices,
              TextureRecord* texture, PaletteRecord* palette) {
  QVertexStrip strip{kind, flags, layer, count, vertices};
  QVertex_StripTexture = texture;
  QVertex_StripPalette = palette;
  RenderMethod_CallActive(QVertex_RegisterStripMethod, &strip);
}

// Two opposite corners stand for the whole rectangle: x 10, y 20, w 30, h 40 gives (10, 20) and
// (40, 60).
void Rect(f32 x, f32 y, f32 w, f32 h, f32 red, f32 green, f32 blue, f32 alpha, f32 depth,
          u32 flags, i32 layer) {
  const f32 r = red * kColourScale, g = green * kColourScale, b = blue * kColourScale;
  QVertex v[2] = {
      {x, y, depth, 0.0f, 0.0f, alpha, r, g, b},
      {x + w, y + h, depth, 1.0f, 1.0f, alpha, r, g, b},
  };
  Register(QVertexStrip_Strip, flags, layer, 2, v, nullptr, nullptr);
}

// The bad frames reported so far, the oldest overwritten first: a sprite drawn with a bad
// frame every frame (or a text with a bad glyph in many cells) warns once, not on every draw.
struct ReportedFrame {
  const Sprite* sprite;
  u32 frame;
};
constexpr u32 kReportedFrames = 32;
ReportedFrame g_reported[kReportedFrames];
// Counts the reports made since QVertex_Init, not the entries held, so it keeps growing past the
// size of the ring.
u32 g_reportedCount = 0;

void ReportBadFrame(const Sprite* sprite, u32 frame) {
  // Until the ring has filled, only the first g_reportedCount entries hold reports; after that all
  // 32 do.
  const u32 held = g_reportedCount < kReportedFrames ? g_reportedCount : kReportedFrames;
  for (u32 i = 0; i < held; ++i)
    if (g_reported[i].sprite == sprite && g_reported[i].frame == frame) return;
  // The remainder picks the slot: report 33 has count 32, and 32 % 32 = 0 overwrites the first
  // entry, whose pair can then warn again.
  g_reported[g_reportedCount++ % kReportedFrames] = {sprite, frame};
  Sys_Warning("Draw2D: sprite frame %u out of range", frame);
}

// The frame array holds frameCount drawable frames and then the metrics entry; an index past
// them would read outside the allocation.
const SpriteFrame* Frame(const Sprite* sprite, u32 frame) {
  // The null tests must come before frameCount is read. An unloaded sprite is caught by its null
  // frames, and frame == frameCount is refused because that entry holds the metrics.
  if (sprite == nullptr || sprite->frames == nullptr || frame >= sprite->frameCount) {
    ReportBadFrame(sprite, frame);
    return nullptr;
  }
  return &sprite->frames[frame];
}

// The common end of the two quad draws. Taking the arrays by reference to eight floats makes the
// compiler refuse an array of any other length.
void Quad(const Sprite* sprite, const f32 (&xy)[8], const f32 (&uv)[8], f32 red, f32 green,
          f32 blue, f32 depth, f32 alpha, const SpriteFrame& f, u32 flags, i32 layer) {
  const f32 r = red * kColourScale, g = green * kColourScale, b = blue * kColourScale;
  QVertex v[4];
  // Corner i takes elements 2i and 2i + 1, so corner 2, the bottom-left, reads elements 4 and 5 of
  // both arrays.
  for (int i = 0; i < 4; ++i)
    v[i] = {xy[2 * i], xy[2 * i + 1], depth, uv[2 * i], uv[2 * i + 1], alpha, r, g, b};
  Register(QVertexStrip_Strip, flags, layer, 4, v, f.texture, sprite->palette);
}
}  // namespace

void QVertex_Init() {
  // Forgetting the earlier reports lets a bad frame warn again after a restart of the module.
  g_reportedCount = 0;
  QVertex_StripTexture = nullptr;
  QVertex_StripPalette = nullptr;
  QVertex_RegisterStripMethod = Method_Create("QVertex:RegisterStrip");
  PCStrip_InstallMethods();
}

void QVertex_Shutdown() {
  g_reportedCount = 0;
  // Undoes QVertex_Init in reverse: the PCStrip methods go while the method id still exists, then
  // the id is freed and reset so that no stale id remains.
  PCStrip_RemoveMethods();
  Method_Free(QVertex_RegisterStripMethod);
  QVertex_RegisterStripMethod = kRenderMethodNone;
}

void Draw2D_Rect(f32 x, f32 y, f32 w, f32 h, f32 red, f32 green, f32 blue, u32 flags, i32 layer) {
  Rect(x, y, w, h, red, green, blue, 1.0f, 1.0f, flags, layer);
}

void Draw2D_RectDepth(f32 x, f32 y, f32 w, f32 h, f32 red, f32 green, f32 blue, u32 flags,
                      i32 layer, f32 depth) {
  Rect(x, y, w, h, red, green, blue, 1.0f, depth, flags, layer);
}

void Draw2D_RectAlpha(f32 x, f32 y, f32 w, f32 h, f32 red, f32 green, f32 blue, f32 alpha,
                      u32 flags, i32 layer) {
  Rect(x, y, w, h, red, green, blue, alpha, 1.0f, flags, layer);
}

void Draw2D_RectAlphaDepth(f32 x, f32 y, f32 w, f32 h, f32 red, f32 green, f32 blue, f32 alpha,
                           f32 depth, u32 flags, i32 layer) {
  Rect(x, y, w, h, red, green, blue, alpha, depth, flags, layer);
}

void Draw2D_RectGradient(f32 x, f32 y, f32 w, f32 h, f32 red0, f32 green0, f32 blue0, f32 red1,
                         f32 green1, f32 blue1, f32 red2, f32 green2, f32 blue2, f32 red3,
                         f32 green3, f32 blue3, f32 alpha0, f32 alpha1, f32 alpha2, f32 alpha3,
                         f32 depth, u32 flags, i32 layer) {
  constexpr f32 s = kColourScale;
  // Four vertices are needed here because every corner has its own colour and alpha, which the
  // two-corner form used by Rect cannot carry. The depth is common to all four.
  QVertex v[4] = {
      {x, y, depth, 0.0f, 0.0f, alpha0, red0 * s, green0 * s, blue0 * s},
      {x + w, y, depth, 1.0f, 0.0f, alpha1, red1 * s, green1 * s, blue1 * s},
      {x, y + h, depth, 0.0f, 1.0f, alpha2, red2 * s, green2 * s, blue2 * s},
      {x + w, y + h, depth, 1.0f, 1.0f, alpha3, red3 * s, green3 * s, blue3 * s},
  };
  Register(QVertexStrip_Strip, flags, layer, 4, v, nullptr, nullptr);
}

void Draw2D_Sprite(const Sprite* sprite, f32 x, f32 y, f32 red, f32 green, f32 blue, u32 frame,
                   u32 flags, i32 layer) {
  Draw2D_SpriteAlphaDepth(sprite, x, y, red, green, blue, 1.0f, 1.0f, frame, flags, layer);
}

void Draw2D_SpriteDepth(const Sprite* sprite, f32 x, f32 y, f32 red, f32 green, f32 blue,
                        u32 frame, u32 flags, i32 layer, f32 depth) {
  Draw2D_SpriteAlphaDepth(sprite, x, y, red, green, blue, 1.0f, depth, frame, flags, layer);
}

void Draw2D_SpriteAlphaDepth(const Sprite* sprite, f32 x, f32 y, f32 red, f32 green, f32 blue,
                             f32 alpha, f32 depth, u32 frame, u32 flags, i32 layer) {
  const SpriteFrame* f = Frame(sprite, frame);
  // Past this test the sprite is known to be non-null, so its palette can be read below.
  if (f == nullptr) return;
  // The size is added to the shifted corner, so offsets move the image without stretching it: x
  // 100, xOffset -3 and width 16 span 97 to 113.
  const f32 x0 = x + f->xOffset, y0 = y + f->yOffset;
  const f32 r = red * kColourScale, g = green * kColourScale, b = blue * kColourScale;
  QVertex v[2] = {
      {x0, y0, depth, f->leftU, f->topV, alpha, r, g, b},
      {x0 + f->width, y0 + f->height, depth, f->rightU, f->bottomV, alpha, r, g, b},
  };
  Register(QVertexStrip_Strip, flags, layer, 2, v, f->texture, sprite->palette);
}

void Draw2D_SpriteQuad(const Sprite* sprite, f32 x0, f32 y0, f32 x1, f32 y1, f32 x2, f32 y2,
                       f32 x3, f32 y3, f32 red, f32 green, f32 blue, u32 frame, u32 flags,
                       i32 layer) {
  Draw2D_SpriteQuadAlphaDepth(sprite, x0, y0, x1, y1, x2, y2, x3, y3, red, green, blue, 1.0f,
                              1.0f, frame, flags, layer);
}

void Draw2D_SpriteQuadAlphaDepth(const Sprite* sprite, f32 x0, f32 y0, f32 x1, f32 y1, f32 x2,
                                 f32 y2, f32 x3, f32 y3, f32 red, f32 green, f32 blue, f32 depth,
                                 f32 alpha, u32 frame, u32 flags, i32 layer) {
  const SpriteFrame* f = Frame(sprite, frame);
  if (f == nullptr) return;
  const f32 xy[8] = {x0, y0, x1, y1, x2, y2, x3, y3};
  // The pairs follow the same corner order as xy: top-left, top-right, bottom-left, bottom-right.
  // Changing one array without the other would twist the image.
  const f32 uv[8] = {f->leftU, f->topV, f->rightU, f->topV, f->leftU, f->bottomV, f->rightU, f->bottomV};
  Quad(sprite, xy, uv, red, green, blue, depth, alpha, *f, flags, layer);
}

void Draw2D_SpriteQuadUV(const Sprite* sprite, f32 x0, f32 y0, f32 x1, f32 y1, f32 x2, f32 y2,
                         f32 x3, f32 y3, f32 u0, f32 v0, f32 u1, f32 v1, f32 u2, f32 v2, f32 u3,
                         f32 v3, f32 red, f32 green, f32 blue, f32 depth, f32 alpha, u32 frame,
                         u32 flags, i32 layer) {
  // The index has to be valid even though the caller supplies the coordinates, because the texture
  // comes from the frame.
  const SpriteFrame* f = Frame(sprite, frame);
  if (f == nullptr) return;
  const f32 xy[8] = {x0, y0, x1, y1, x2, y2, x3, y3};
  const f32 uv[8] = {u0, v0, u1, v1, u2, v2, u3, v3};
  Quad(sprite, xy, uv, red, green, blue, depth, alpha, *f, flags, layer);
}

void Draw2D_Line(f32 x0, f32 y0, f32 z0, f32 x1, f32 y1, f32 z1, f32 red0, f32 green0,
                 f32 blue0, f32 red1, f32 green1, f32 blue1, f32 alpha, u32 flags, i32 layer) {
  constexpr f32 s = kColourScale;
  // Each end has its own depth and colour but the alpha is shared. An end given at (10, 10) is
  // sent as (9.5, 9.5).
  QVertex v[2] = {
      {x0 - 0.5f, y0 - 0.5f, z0, 0.0f, 0.0f, alpha, red0 * s, green0 * s, blue0 * s},
      {x1 - 0.5f, y1 - 0.5f, z1, 0.0f, 0.0f, alpha, red1 * s, green1 * s, blue1 * s},
  };
  Register(QVertexStrip_Line, flags, layer, 2, v, nullptr, nullptr);
}

void Draw2D_PolyLine(const f32* points, u32 count, f32 offsetX, f32 offsetY, f32 depth, f32 red,
                     f32 green, f32 blue, f32 alpha, f32 angle, f32 scaleX, f32 scaleY, u32 flags,
                     i32 layer) {
  // One point makes no line, and the loop below relies on a non-null array.
  if (points == nullptr || count < 2) return;
  const f32 c = std::cos(angle), s = std::sin(angle);
  // Scaling comes before rotation and the offset last, so the shape turns about its own origin and
  // not about the screen's.
  const auto place = [&](u32 i, f32& x, f32& y) {
    x = points[2 * i] * scaleX;
    y = points[2 * i + 1] * scaleY;
    if (angle != 0.0f) {
      // Held in rx because the next line still needs the unrotated x. With a quarter turn (1, 0)
      // becomes (0, 1), which is downwards on the screen, so positive angles turn clockwise.
      const f32 rx = x * c - y * s;
      y = x * s + y * c;
      x = rx;
    }
    x += offsetX;
    y += offsetY;
  };
  // Each line is registered separately, so an inner point is placed twice, as the end of one line
  // and the start of the next. Four points give three lines.
  for (u32 i = 1; i < count; ++i) {
    f32 ax, ay, bx, by;
    place(i - 1, ax, ay);
    place(i, bx, by);
    Draw2D_Line(ax, ay, depth, bx, by, depth, red, green, blue, red, green, blue, alpha, flags,
                layer);
  }
}
