// 3D lines: both ends cut at the near plane, projected through the active camera and handed to
// the render mode as a two-vertex line strip, untextured.
#include "render/effects/lines3d.h"

#include "core/rendermode.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/transcontext.h"

namespace {

constexpr f64 kLineNearPlane = 409.6;  // 0.1 m in front of the camera
constexpr u32 kLineFlagsOpaque = 0x40060000;
constexpr u32 kLineFlagsBlended = 0x000C0000;
// Passed as the strip's layer by Line3D_DrawNow, where Line3D_Queue passes layer 0.
constexpr i32 kLineLayerNow = -1;

// Distance of p in front of the camera in world units: its offset from the camera position along
// the third row of the rotation. It is negative behind the camera.
f64 Depth(const TransContext* c, const f64 p[3]) {
  return (p[0] - c->position[0]) * c->rotation[6] + (p[1] - c->position[1]) * c->rotation[7] +
         (p[2] - c->position[2]) * c->rotation[8];
}

void Line(const Vec3d* start, const Vec3d* end, const f32 startColour[3], f32 startIntensity, const f32 endColour[3],
          f32 endIntensity, i32 layer) {
  // A line that is invisible at both ends is dropped; with one end at zero it still fades along
  // its length.
  if (startIntensity == 0.0f && endIntensity == 0.0f) return;
  const TransContext* c = TransContext_GetActive();
  f64 a[3] = {start->x, start->y, start->z}, b[3] = {end->x, end->y, end->z};
  const f64 da = Depth(c, a), db = Depth(c, b);
  // After this test at least one end lies beyond the plane, so at most one end is cut and the
  // divisors below cannot be zero.
  if (da <= kLineNearPlane && db <= kLineNearPlane) return;
  // Only the positions move to the plane; each end keeps its colour and intensity.
  if (da <= kLineNearPlane) {
    // With da = 0 and db = 819.2, t is 0.5 and the start moves to the midpoint, at depth 409.6.
    const f64 t = (kLineNearPlane - da) / (db - da);
    for (int k = 0; k < 3; ++k) a[k] += (b[k] - a[k]) * t;
  } else if (db <= kLineNearPlane) {
    const f64 t = (kLineNearPlane - db) / (da - db);
    for (int k = 0; k < 3; ++k) b[k] += (a[k] - b[k]) * t;
  }
  QVertex v[2];
  const f64* ends[2] = {a, b};
  const f32* colours[2] = {startColour, endColour};
  const f32 intensities[2] = {startIntensity, endIntensity};
  for (int i = 0; i < 2; ++i) {
    v[i] = {};
    TransContext_ProjectPoint(&v[i].x, &v[i].y, &v[i].z, ends[i]);
    v[i].alpha = intensities[i];
    v[i].red = colours[i][0];
    v[i].green = colours[i][1];
    v[i].blue = colours[i][2];
  }
  // The opaque flags need both intensities to be exactly 1; anything else takes the blended set.
  QVertexStrip strip{QVertexStrip_Line,
                     startIntensity == 1.0f && endIntensity == 1.0f ? kLineFlagsOpaque : kLineFlagsBlended, layer, 2, v};
  // Both are globals shared with other strip draws, so a value left by an earlier one would
  // otherwise still be set for this line.
  QVertex_StripTexture = nullptr;
  QVertex_StripPalette = nullptr;
  RenderMethod_Call(QVertex_RegisterStripMethod, &strip);
}

}  // namespace

void Line3D_Queue(const Vec3d* start, const Vec3d* end, const f32 startColour[3], f32 startIntensity,
                  const f32 endColour[3], f32 endIntensity) {
  Line(start, end, startColour, startIntensity, endColour, endIntensity, 0);
}

void Line3D_DrawNow(const Vec3d* start, const Vec3d* end, const f32 startColour[3], f32 startIntensity,
                    const f32 endColour[3], f32 endIntensity) {
  Line(start, end, startColour, startIntensity, endColour, endIntensity, kLineLayerNow);
}
