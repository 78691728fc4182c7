/*
 * Water is drawn in screen space: FlatWater_BuildPolygon finds the horizon line, adds rows that
 * crowd toward it and fits them to the viewport, and FillVertices casts a ray through each point
 * back onto the plane for depth, texture coordinates and fog. Water_OnDraw builds the polygon once
 * per draw, submits it for each layer child and then once more as fog. The world sees the water
 * height through a pointer to one module-wide record, which creation and level load write.
 * FlatWater_Init must run first, since drawing finds the layer children by the type id it sets.
 */
#include "render/sky_water/flatwater.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/childforward.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/rendermode.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "render/fog.h"
#include "render/sky_water/flatsky.h"
#include "render/terrainmesh.h"
#include "world/world.h"

namespace {

u16 g_waterType = kQTaskTypeUndefined;
u16 g_layerType = kQTaskTypeUndefined;
ParamList* g_waterParams = nullptr;
ParamList* g_layerParams = nullptr;
// The world gets the address of this record, not of a task's field, so the pointer never leads
// into a deleted task's memory.
WaterLevelRecord g_levelRecord{0.0};

FlatWater* WaterOf(QTask* t) { return reinterpret_cast<FlatWater*>(t); }
FlatSkyLayer* LayerOf(QTask* t) { return reinterpret_cast<FlatSkyLayer*>(t); }
f32 Clamp01(f32 v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// The rotation's rows are the camera's axes, so out[2] is the depth along the view axis. No
// position is subtracted here: p must already be relative to the camera.
void Rotate(const TransContext* c, const f32 p[3], f32 out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = c->rotation[r * 3] * p[0] + c->rotation[r * 3 + 1] * p[1] + c->rotation[r * 3 + 2] * p[2];
}

// The horizon line and which side of it shows the water.
struct Horizon {
  f32 x1, y1, x2, y2;
  bool waterBelow;  // w = 1: the water lies at or below the line (larger y)

  // The line's y at x; a vertical line counts as the extreme on either side of it.
  f32 YAt(f32 x) const {
    // For a line at x = 320 running from y = 0 to y = 480, every x to the right gives FLT_MAX and
    // every other x gives -FLT_MAX, so a whole side of the screen tests as water or as sky without
    // a division by zero.
    if (x1 == x2) return (y2 - y1) * (x - x1) > 0.0f ? FLT_MAX : -FLT_MAX;
    return y1 + (y2 - y1) * (x - x1) / (x2 - x1);
  }
  bool WaterSide(f32 x, f32 y) const { return waterBelow ? y >= YAt(x) : y < YAt(x); }
  // Ends of the horizon line lie on it, and with the water above the line WaterSide uses a strict
  // comparison that would reject them.
  bool WaterSideOrOn(f32 x, f32 y) const { return WaterSide(x, y) || y == YAt(x); }
};

struct Builder {
  const f32* b;  // left, top, right, bottom
  FlatWaterPolygon* out;

  void Add(f32 x, f32 y, u32 flag) {
    if (out->count < kFlatWaterMaxPoints) out->points[out->count++] = {x, y, flag};
  }
  // The exact comparison works because Extend copies the edge value itself into x when a line
  // reaches a side.
  bool OnSideEdge(f32 x) const { return x == b[0] || x == b[2]; }

  // The end of the line from (ax, ay) through (bx, by), extended beyond (ax, ay)'s far side:
  // to the side edge it runs to, or where it leaves through the top or bottom.
  void Extend(f32 ax, f32 ay, f32 bx, f32 by, f32* px, f32* py) const {
    const f32 dx = bx - ax, dy = by - ay;
    const f32 ex = ax > bx ? b[0] : b[2];
    // A vertical line never reaches a side edge, so its y is set to an extreme, which forces the
    // top or bottom branch below.
    f32 y = dx != 0.0f ? ay + dy * (ex - ax) / dx : (dy != 0.0f ? (ay > by ? -FLT_MAX : FLT_MAX) : ay);
    f32 x = ex;
    if (dx == 0.0f && dy == 0.0f) y = FLT_MAX;
    if (y < b[1] || y > b[3]) {
      const f32 ey = ay > by ? b[1] : b[3];
      y = ey;
      // A level line outside the bounds, or two coinciding points, meets neither top nor bottom;
      // the NaN makes the caller drop the point.
      x = dy != 0.0f ? ax + dx * (ey - ay) / dy : NAN;
    }
    *px = x;
    *py = y;
  }
};

}  // namespace

bool FlatWater_BuildPolygon(const TransContext* c, const f32 bounds[4], f32 h, f32 W, FlatWaterPolygon* out) {
  out->count = 0;
  if (std::fabs(h) < kFlatWaterNearHeight) return false;
  const f32* axis = c->rotation + 6;
  f32 fx = axis[0], fy = axis[1];
  const f32 len = std::sqrt(fx * fx + fy * fy);
  if (len > 0.0f) {
    fx /= len;
    fy /= len;
  } else {
    // Looking straight up or down leaves the view axis without a horizontal part, so an arbitrary
    // heading stands in and the division by zero is avoided.
    fx = 1.0f;
    fy = 0.0f;
  }
  const f32 sx = -fy, sy = fx;
  // Both points lie on the plane, W ahead along the heading and W to either side, relative to the
  // camera. Their projections fix the horizon line, tilt included.
  const f32 A[3] = {fx * W - sx * W, fy * W - sy * W, h}, B[3] = {fx * W + sx * W, fy * W + sy * W, h};
  f32 ca[3], cb[3];
  Rotate(c, A, ca);
  Rotate(c, B, cb);
  // A and B are the same for every line: behind the camera, no line is drawn.
  if (!(ca[2] > 0.0f) || !(cb[2] > 0.0f)) return false;
  f32 sa[2], sb[2];
  TransContext_ProjectCameraPoint(&sa[0], &sa[1], ca);
  TransContext_ProjectCameraPoint(&sb[0], &sb[1], cb);
  if (!std::isfinite(sa[0]) || !std::isfinite(sa[1]) || !std::isfinite(sb[0]) || !std::isfinite(sb[1])) return false;
  // A lies to the right of B in an upright view. With the plane below the camera, h < 0, this
  // gives false != true, so the water is below the line; from under the water it gives false and
  // the water is above.
  const Horizon hz{sa[0], sa[1], sb[0], sb[1], (sa[0] < sb[0]) != (h < 0.0f)};
  Builder bld{bounds, out};
  const f32 cy = c->centreY;
  for (u32 i = 0; i < kFlatWaterLines; ++i) {
    const f32 k = 0.1f * f32(i);
    // The square crowds the rows toward the horizon, where depth changes fastest per pixel. With a
    // level horizon at y = 240 from x1 = 640 to x2 = 0 and cy = 240, the full move is 320, so row
    // 1 lies 3.2 pixels from the horizon and row 9 lies 259.2.
    f32 move = k * k * ((cy - (hz.x2 - hz.x1) / 2.0f) - (hz.y1 + hz.y2) / 2.0f);
    // The move points down the screen whichever side the water lies on: seen from below the
    // water it would carry the lines beyond the horizon and stretch the water over the sky, so
    // there it is mirrored onto the water side.
    if (i > 0 && !hz.WaterSide((hz.x1 + hz.x2) * 0.5f, (hz.y1 + hz.y2) * 0.5f + move)) move = -move;
    const f32 y1 = hz.y1 + move, y2 = hz.y2 + move;
    f32 p[2][2];
    // Swapping the two points makes the second call run the other way, so the pair yields both
    // screen ends of the line.
    bld.Extend(hz.x1, y1, hz.x2, y2, &p[0][0], &p[0][1]);
    bld.Extend(hz.x2, y2, hz.x1, y1, &p[1][0], &p[1][1]);
    for (const auto& q : p) {
      // Written as a negated range test so that a NaN from Extend is dropped too.
      if (!(q[0] >= bounds[0] && q[0] <= bounds[2])) continue;
      if (i == 0) {
        bld.Add(q[0], q[1], 1);
        continue;
      }
      // Only points on the water side join.
      if (bld.OnSideEdge(q[0]) && hz.WaterSideOrOn(q[0], q[1])) bld.Add(q[0], q[1], 0);
    }
  }
  const f32 corners[4][2] = {{bounds[0], bounds[1]}, {bounds[2], bounds[1]}, {bounds[0], bounds[3]}, {bounds[2], bounds[3]}};
  for (const auto& k : corners)
    if (hz.WaterSide(k[0], k[1])) bld.Add(k[0], k[1], 0);

  // Rows: every point gets a partner at its own y, so that the sorted points zig-zag.
  for (bool added = true; added;) {
    added = false;
    // A partner shares its row with the point it was made for and needs none itself. The ten lines
    // give at most 20 ends and the corners 4, so completion ends at 48 points or fewer, under the
    // limit of 64.
    for (u32 i = 0; i < out->count && !added; ++i) {
      const FlatWaterPoint p = out->points[i];
      bool shared = false;
      // Exact equality is enough, because a partner is added with p.y itself.
      for (u32 j = 0; j < out->count && !shared; ++j) shared = j != i && out->points[j].y == p.y;
      if (shared) continue;
      const bool onLeft = p.x == bounds[0];
      const f32 ox = onLeft ? bounds[2] : bounds[0];
      // The row runs to the opposite screen edge where that is still water; otherwise it must stop
      // at the horizon line, found from the flagged points below.
      if (hz.WaterSideOrOn(ox, p.y)) {
        bld.Add(ox, p.y, 0);
        added = true;
        continue;
      }
      const FlatWaterPoint* above = nullptr;
      const FlatWaterPoint* below = nullptr;
      for (u32 j = 0; j < out->count; ++j) {
        const FlatWaterPoint& q = out->points[j];
        if (!q.flag) continue;
        auto better = [&](const FlatWaterPoint* cur) {
          if (!cur) return true;
          if (q.y != cur->y) return false;
          return onLeft ? q.x > cur->x : q.x < cur->x;
        };
        if (q.y < p.y && (!above || q.y > above->y || better(above))) above = &q;
        if (q.y > p.y && (!below || q.y < below->y || better(below))) below = &q;
      }
      if (!above || !below || above->x == below->x) continue;
      if (!(p.y >= bounds[1] && p.y <= bounds[3])) continue;
      // With the horizon from (0, 100) to (640, 300) and water below it, the point (0, 200) cannot
      // pair with (640, 200), which is sky. Here t = 0.5, so its partner is (320, 200) on the
      // line.
      const f32 t = (p.y - above->y) / (below->y - above->y);
      bld.Add(above->x + (below->x - above->x) * t, p.y, 0);
      added = true;
    }
    // A full list stops the completion: no point can be added any more.
    if (out->count >= kFlatWaterMaxPoints) break;
  }
  // Ordering by y and then x puts each row's left and right points next to each other, which is
  // the order a triangle strip needs.
  std::sort(out->points, out->points + out->count, [](const FlatWaterPoint& a, const FlatWaterPoint& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  return out->count > 0;
}

// Depths under 4096 count as 4096. A log index of 258 and a density of 0.0005 give 128 * 0.0005 *
// 2000 / 256 = 0.5.
f32 FlatWater_FogAlpha(f32 depth, f32 density) {
  const f32 d = depth < 4096.0f ? 4096.0f : depth;
  const f32 f = (f32(Math_FloatLogIndex(d)) - 130.0f) * density * 2000.0f / 256.0f;
  return Clamp01(f);
}

// The product and its fraction are taken in double, since a large camera coordinate in f32 would
// lose the fine steps and make the texture jitter. With a scale of 1/4096, a camera at 6144 gives
// 262145.5 and so 0.5.
f32 FlatWater_WrappedCamera(f64 camera, f32 scale) {
  const f64 v = (camera + 1073741824.0) * f64(scale);
  return f32(v - std::floor(v));
}

namespace {

void FillVertices(const TransContext* c, const FlatWaterPolygon& poly, f32 h, f32 W, const FlatSkyLayer* layer,
                  QVertex* v, f32* fog) {
  const f32 *cx = c->rotation, *cy = c->rotation + 3, *view = c->rotation + 6;
  f32 density = 0.0f;
  f32 fogColour[3];
  TerrainMesh_GetFog(fogColour, &density);
  for (u32 i = 0; i < poly.count; ++i) {
    const FlatWaterPoint& p = poly.points[i];
    const f32 a = (p.x - c->centreX) / c->xScale, b = (p.y - c->centreY) / c->yScale;
    // Undoes the projection: the ray through the screen point in world axes, scaled to a depth of
    // 1 along the view axis.
    const f32 r[3] = {a * cx[0] + b * cy[0] + view[0], a * cx[1] + b * cy[1] + view[1], a * cx[2] + b * cy[2] + view[2]};
    // The ray meets the plane where its z reaches h. A camera 8192 units above the water with r[2]
    // = -0.1 gives t = 81920.
    f32 t = h / r[2];
    if (!(t > 0.0f) || !std::isfinite(t)) {
      // A point on the horizon line whose ray runs level: it lies at the horizon's distance.
      const f32 l = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
      t = l > 0.0f ? W / l : 0.0f;
    }
    const f32 q[3] = {t * r[0], t * r[1], t * r[2]};
    f32 depth = q[0] * view[0] + q[1] * view[1] + q[2] * view[2];
    if (depth < 4096.0f) depth = 4096.0f;
    QVertex& o = v[i];
    o.x = p.x;
    o.y = p.y;
    o.z = depth;
    if (layer) {
      // q is relative to the camera, so adding the camera's own part keeps the texture fixed to
      // the world while the camera moves. The part is the same for every vertex, so its wrap
      // shifts all of them by a whole repeat.
      o.u = FlatWater_WrappedCamera(c->position[0], layer->scale) + q[0] * layer->scale + layer->uOffset;
      o.v = FlatWater_WrappedCamera(c->position[1], layer->scale) + q[1] * layer->scale + layer->vOffset;
      o.alpha = layer->alpha;
      o.red = layer->colour.x;
      o.green = layer->colour.y;
      o.blue = layer->colour.z;
    }
    fog[i] = FlatWater_FogAlpha(depth, density);
  }
}

void Water_OnCreate(QTask* task, void*) {
  FlatWater* w = WaterOf(task);
  DynCubeObj_Init(task);
  w->world = World_GetCurrent();
  w->height = 5.0;
  w->distance = 30000.0f;
  w->fraction = 0.833333f;
  w->fogColour = Vec3f{0, 0, 0};
  if (w->world) {
    World_AddToDrawList(w->world, &w->base, -1);
    g_levelRecord.height = w->height;
    w->world->waterLevel = &g_levelRecord.height;
  }
}

void Water_OnDelete(QTask* task, void*) {
  FlatWater* w = WaterOf(task);
  if (!w->world) return;
  // Cleared only if the world still points at this record, so a water level installed by other
  // code stays.
  if (w->world->waterLevel == &g_levelRecord.height) w->world->waterLevel = nullptr;
  World_RemoveFromDrawList(w->world, &w->base, -1);
}

void Water_OnLevelLoaded(QTask* task, void*) {
  FlatWater* w = WaterOf(task);
  // Creation published the default height; this publishes the value the task holds once the level
  // is loaded. Drawing reads w->height, so a later change to it must be copied here as well to
  // reach the world.
  g_levelRecord.height = w->height;
  w->fogColour = Vec3f{Clamp01(w->fogColour.x), Clamp01(w->fogColour.y), Clamp01(w->fogColour.z)};
}

void Water_OnDraw(QTask* task, void*) {
  FlatWater* w = WaterOf(task);
  const TransContext* c = TransContext_GetActive();
  const Viewport* vp = Viewport_GetActive();
  if (!c || !vp) return;
  const f32 W = w->distance * 4096.0f;
  // Subtracted in double before narrowing, so a small height difference survives large
  // coordinates.
  const f32 h = f32(w->height - c->position[2]);
  // Without a layer nothing is drawn, not even fog: the fog pass reuses the positions and depths
  // that the layer loop leaves in v.
  if (!QTask_FindChild(task, g_layerType)) return;
  FlatWaterPolygon poly;
  if (!FlatWater_BuildPolygon(c, vp->bounds, h, W, &poly) || poly.count <= 2) return;
  QVertex v[kFlatWaterMaxPoints];
  f32 fog[kFlatWaterMaxPoints];
  for (QTask* l = QTask_FindChild(task, g_layerType); l; l = QTask_FindNextSibling(l, g_layerType)) {
    FlatSkyLayer* layer = LayerOf(l);
    FillVertices(c, poly, h, W, layer, v, fog);
    QVertexStrip strip{QVertexStrip_Strip, kFlatWaterLayerStripFlags, -1, poly.count, v};
    // The texture travels in a global beside the strip, so it must be set before each call, and to
    // null for an untextured layer.
    QVertex_StripTexture = layer->textured ? &layer->texture : nullptr;
    QVertex_StripPalette = nullptr;
    RenderMethod_CallActive(QVertex_RegisterStripMethod, &strip);
  }
  // Only coordinates, alpha and colour are replaced, so the fog covers exactly the same polygon.
  // It comes after all layers so that it lies over them.
  for (u32 i = 0; i < poly.count; ++i) {
    v[i].u = v[i].v = 0.0f;
    v[i].alpha = fog[i];
    v[i].red = w->fogColour.x;
    v[i].green = w->fogColour.y;
    v[i].blue = w->fogColour.z;
  }
  QVertexStrip strip{QVertexStrip_Strip, kFlatWaterFogStripFlags, -1, poly.count, v};
  QVertex_StripTexture = nullptr;
  QVertex_StripPalette = nullptr;
  RenderMethod_CallActive(QVertex_RegisterStripMethod, &strip);
}

void Water_Declarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_waterParams; }
void Layer_Declarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_layerParams; }

}  // namespace

void FlatWater_Init() {
  g_waterType = QTaskType_Define("FlatWater", sizeof(FlatWater), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_waterType, QTaskEvent_Create, Water_OnCreate);
  QTaskType_SetHandler(g_waterType, QTaskEvent_Run, Task_RunChildren);
  QTaskType_SetHandler(g_waterType, QTaskEvent_Delete, Water_OnDelete);
  QTaskType_SetHandler(g_waterType, QTaskEvent_Draw, Water_OnDraw);
  // The handler reads the list pointer when it is called, so it can be registered before the list
  // is created.
  QTaskType_SetHandler(g_waterType, ParamEvent_GetDeclarations(), Water_Declarations);
  QTaskType_SetHandler(g_waterType, ParamEvent_LevelLoaded(), Water_OnLevelLoaded);
  g_layerType = FlatLayer_DefineType("FlatWaterLayer", Layer_Declarations);

  // This instance only lends its member addresses to the declarations and is gone when the
  // function returns.
  FlatWater w{};
  // The capacity matches the four declarations below; a new parameter needs a larger number.
  g_waterParams = ParamList_Create(4);
  Param_Declare(g_waterParams, &w, &w.fraction, i32(ParamType_GetReal32()), kParamFlagsDefault, ParamRange_ZeroToOne());
  Param_Declare(g_waterParams, &w, &w.height, i32(ParamType_GetReal64()), kParamFlagsDefault, nullptr);
  Param_Declare(g_waterParams, &w, &w.distance, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_waterParams, &w, &w.fogColour, i32(ParamType_GetRGB()), kParamFlagsDefault, nullptr);
  g_layerParams = ParamList_Create(6);
  FlatLayer_DeclareParams(g_layerParams);
}

void FlatWater_Shutdown() {
  ParamList_Free(g_waterParams);
  ParamList_Free(g_layerParams);
  g_waterParams = g_layerParams = nullptr;
  // The ids are reset afterwards, so a repeated call undefines nothing twice.
  if (g_layerType != kQTaskTypeUndefined) QTaskType_Undefine(g_layerType);
  if (g_waterType != kQTaskTypeUndefined) QTaskType_Undefine(g_waterType);
  g_waterType = g_layerType = kQTaskTypeUndefined;
}

u16 FlatWater_GetTypeId() { return g_waterType; }
u16 FlatWaterLayer_GetTypeId() { return g_layerType; }
WaterLevelRecord* FlatWater_GetLevelRecord() { return &g_levelRecord; }
