/*
 * Draws a sky: first a dome, then flat cloud layers lying on a horizontal plane above or below the
 * camera. The sky's draw builds one grid of screen points, and each child layer casts those points
 * back onto the plane to find texture coordinates, depth and alpha. The level-loaded handlers turn
 * the level's values into dome colours, a clear colour and textures, while running only scrolls
 * the layers. The parameter events must exist before FlatSky_Init, which installs handlers on
 * them.
 */
#include "render/sky_water/flatsky.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <numbers>

#include "core/childforward.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/resource.h"
#include "core/rendermode.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/display.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "render/sky_water/skydome.h"
#include "world/world.h"

namespace {

constexpr char kFileNotFound[] = "File not found";
constexpr u32 kGridRows = 13;
constexpr u32 kGridVertices = 2 * kGridRows;

u16 g_skyType = kQTaskTypeUndefined;
u16 g_layerType = kQTaskTypeUndefined;
ParamList* g_skyParams = nullptr;
ParamList* g_layerParams = nullptr;

// This cast, like the next one, holds only while the task header sits at the very start of the
// structure.
FlatSky* SkyOf(QTask* t) { return reinterpret_cast<FlatSky*>(t); }
FlatSkyLayer* LayerOf(QTask* t) { return reinterpret_cast<FlatSkyLayer*>(t); }

f32 Clamp01(f32 v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }
// The product is cut, not rounded: 0.5 gives 127.
u8 ClearByte(f32 v) { return u8(i32(255.0f * Clamp01(v))); }

void Sky_OnCreate(QTask* task, void*) {
  FlatSky* s = SkyOf(task);
  DynCubeObj_Init(task);
  s->world = World_GetCurrent();
  s->fade = 0.5f;
  s->height = 5.0f;
  s->distance = 100.0f;
  s->clearColour = Vec3f{0, 0, 0};
  // Without a current world the sky is in no draw list; Sky_OnDelete tests the same pointer and
  // removes with the same index.
  if (s->world) World_AddToDrawList(s->world, &s->base, -1);
  s->dome = SkyDome_Create();
  s->bandAngle = 15.0f;
  s->symmetric = 0;
  // Five equal colours make an even dome when the level sets none.
  s->zenith = s->horizonA = s->horizonB = s->lowA = s->lowB = Vec3f{0.19f, 0.3f, 0.43f};
}

void Sky_OnDelete(QTask* task, void*) {
  FlatSky* s = SkyOf(task);
  SkyDome_Destroy(s->dome);
  s->dome = nullptr;
  // Otherwise the world would go on drawing a deleted task.
  if (s->world) World_RemoveFromDrawList(s->world, &s->base, -1);
}

void Sky_OnLevelLoaded(QTask* task, void*) {
  FlatSky* s = SkyOf(task);
  Display_SetClearColor(ClearByte(s->clearColour.x), ClearByte(s->clearColour.y), ClearByte(s->clearColour.z));
  // A symmetric sky overwrites its B colours with the A ones, and this must happen before the dome
  // receives them.
  if (s->symmetric) {
    s->horizonB = s->horizonA;
    s->lowB = s->lowA;
  }
  SkyDome_SetHorizonAngle(s->dome, s->bandAngle * std::numbers::pi_v<f32> / 180.0f);
  SkyDome_SetColors(s->dome, &s->zenith.x, &s->horizonA.x, &s->horizonB.x, &s->lowA.x, &s->lowB.x);
}

void Sky_Declarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_skyParams; }
void Layer_Declarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_layerParams; }

// Camera space of a point given relative to the camera.
void Rotate(const TransContext* c, const f32 p[3], f32 out[3]) {
  // Each matrix row is one camera axis. The third is the viewing direction, so out[2] is the
  // depth.
  for (int r = 0; r < 3; ++r) out[r] = c->rotation[r * 3] * p[0] + c->rotation[r * 3 + 1] * p[1] + c->rotation[r * 3 + 2] * p[2];
}

// The 26 screen points of a strip from the cloud plane's far edge to beyond the viewport corner
// farthest from it; false when the plane lies behind the camera or off the screen.
bool BuildGrid(const TransContext* c, const Viewport* vp, f32 V, f32 D, f32 grid[kGridVertices][2]) {
  const f32* axis = c->rotation + 6;
  // The horizontal part of the viewing direction, scaled to length 1, is the heading in which the
  // far edge is sought.
  f32 fx = axis[0], fy = axis[1];
  const f32 len = std::sqrt(fx * fx + fy * fy);
  if (len > 0.0f) {
    fx /= len;
    fy /= len;
  } else {
    // Looking straight up or down gives no heading, and any direction serves.
    fx = 1.0f;
    fy = 0.0f;
  }
  const f32 sx = -fy, sy = fx;
  // Two points on the plane, V ahead and V to either side. Heading (1, 0) gives (V, V, D) and (V,
  // -V, D), and the line between them is the far edge.
  const f32 p1[3] = {fx * V + sx * V, fy * V + sy * V, D}, p2[3] = {fx * V - sx * V, fy * V - sy * V, D};
  f32 c1[3], c2[3];
  Rotate(c, p1, c1);
  Rotate(c, p2, c2);
  // Both points are projected next, which needs them in front of the camera.
  if (c1[2] < kFlatSkyNearDistance || c2[2] < kFlatSkyNearDistance) return false;
  f32 s1[2], s2[2];
  TransContext_ProjectCameraPoint(&s1[0], &s1[1], c1);
  TransContext_ProjectCameraPoint(&s2[0], &s2[1], c2);
  f32 dx = s2[0] - s1[0], dy = s2[1] - s1[1];
  const f32 dl = std::sqrt(dx * dx + dy * dy);
  // Written as a negation so that a length that is not a number is refused as well.
  if (!(dl > 0.0f)) return false;
  dx /= dl;
  dy /= dl;
  // The normal points from the edge into the strip: an edge along (1, 0) gives (0, -1), toward
  // smaller y.
  const f32 nx = dy, ny = -dx;
  const f32 mx = (s1[0] + s2[0]) * 0.5f, my = (s1[1] + s2[1]) * 0.5f;
  // Starting below zero, amax stays negative when every corner lies on the far side of the edge.
  f32 amax = -1.0f, bmin = 100000.0f, bmax = -100000.0f;
  const f32 corners[4][2] = {{vp->bounds[0], vp->bounds[1]}, {vp->bounds[2], vp->bounds[1]},
                             {vp->bounds[0], vp->bounds[3]}, {vp->bounds[2], vp->bounds[3]}};
  for (const auto& k : corners) {
    // For each corner, a is the distance from the edge and b the position along it. With the
    // edge's middle at (320, 100), direction (1, 0) and a 640 by 480 viewport, the top corners
    // give a = 100, the bottom ones -380, and b runs from -320 to 320.
    const f32 a = (k[0] - mx) * nx + (k[1] - my) * ny, b = (k[0] - mx) * dx + (k[1] - my) * dy;
    if (a > amax) amax = a;
    if (b < bmin) bmin = b;
    if (b > bmax) bmax = b;
  }
  if (amax < 0.0f) return false;
  // The factor is 1.001 / 12, as 13 rows have 12 gaps. With amax 100 the last row lies 100.1 from
  // the edge, just past the corner, so no gap shows there.
  const f32 stepX = nx * amax * 0.08341667f, stepY = ny * amax * 0.08341667f;
  const f32 l0x = mx + dx * bmin * 1.001f, l0y = my + dy * bmin * 1.001f;
  const f32 r0x = mx + dx * bmax * 1.001f, r0y = my + dy * bmax * 1.001f;
  for (u32 k = 0; k < kGridRows; ++k) {
    // Left and right points alternate, the order in which a triangle strip takes its vertices.
    grid[2 * k][0] = l0x + f32(k) * stepX;
    grid[2 * k][1] = l0y + f32(k) * stepY;
    grid[2 * k + 1][0] = r0x + f32(k) * stepX;
    grid[2 * k + 1][1] = r0y + f32(k) * stepY;
  }
  return true;
}

void DrawLayer(const TransContext* c, const FlatSkyLayer* layer, const f32 grid[kGridVertices][2], f32 D, f32 F,
               f32 V) {
  const f32 *cx = c->rotation, *cy = c->rotation + 3, *view = c->rotation + 6;
  QVertex v[kGridVertices];
  for (u32 i = 0; i < kGridVertices; ++i) {
    // Undoes the projection: a and b are the point's camera coordinates at depth 1.
    const f32 a = (grid[i][0] - c->centreX) / c->xScale, b = (grid[i][1] - c->centreY) / c->yScale;
    // Weighting the camera axes with a, b and 1 turns the ray back into world directions.
    const f32 r[3] = {a * cx[0] + b * cy[0] + view[0], a * cx[1] + b * cy[1] + view[1], a * cx[2] + b * cy[2] + view[2]};
    // The ray is stretched until its height equals D. With D = 20480 and r[2] = 0.1, t is 204800.
    const f32 t = D / r[2];
    QVertex& q = v[i];
    q.red = layer->colour.x;
    q.green = layer->colour.y;
    q.blue = layer->colour.z;
    // A level ray divides by zero and one pointing away from the plane gives a negative t; the
    // negated test also catches a result that is not a number.
    if (!(t > 0.0f) || !std::isfinite(t)) {
      // A ray that never meets the plane: that corner of the strip shows nothing.
      q.x = grid[i][0];
      q.y = grid[i][1];
      q.z = V * 16.0f;
      q.u = layer->uOffset;
      q.v = layer->vOffset;
      q.alpha = 0.0f;
      continue;
    }
    const f32 o[3] = {t * r[0], t * r[1], t * r[2]};
    const f32 depth = o[0] * view[0] + o[1] * view[1] + o[2] * view[2];
    q.x = grid[i][0];
    q.y = grid[i][1];
    q.z = depth * 16.0f;
    // The point is relative to the camera, so the clouds travel with it and only the offsets
    // scroll them. At the default scale of 0.0001 the texture advances by one for every 10000
    // units.
    q.u = o[0] * layer->scale + layer->uOffset;
    q.v = o[1] * layer->scale + layer->vOffset;
    q.alpha = FlatSky_CloudAlpha(depth, F, V) * layer->alpha;
  }
  QVertexStrip strip{QVertexStrip_Strip, 0x41480000u, -1, kGridVertices, v};
  // The texture reaches the strip method through these globals, so they are set before the call,
  // and the texture is cleared afterwards to keep it from later strips. An untextured layer draws
  // in plain colour.
  QVertex_StripTexture = layer->textured ? const_cast<TextureRecord*>(&layer->texture) : nullptr;
  QVertex_StripPalette = nullptr;
  RenderMethod_CallActive(QVertex_RegisterStripMethod, &strip);
  QVertex_StripTexture = nullptr;
}

void Sky_OnDraw(QTask* task, void*) {
  FlatSky* s = SkyOf(task);
  // The dome goes first so that the clouds are queued after it. It is drawn even when the steps
  // below give up.
  if (s->dome) SkyDome_Draw(s->dome);
  const TransContext* c = TransContext_GetActive();
  const Viewport* vp = Viewport_GetActive();
  if (!c || !vp) return;
  // Level values are scaled by 4096: the default distance 100 becomes 409600 and the default
  // height 5 becomes 20480.
  const f32 V = s->distance * 4096.0f, D = s->height * 4096.0f;
  const f32 F = FlatSky_FadeStart(V, s->fade);
  f32 grid[kGridVertices][2];
  if (!BuildGrid(c, vp, V, D, grid)) return;
  // The grid depends only on camera, viewport and sky, so every layer shares it. Only direct
  // children of the layer type are drawn.
  for (QTask* l = QTask_FindChild(task, g_layerType); l; l = QTask_FindNextSibling(l, g_layerType))
    DrawLayer(c, LayerOf(l), grid, D, F, V);
}

}  // namespace

// A fade of 0 starts at the far distance itself, 1 at the near distance and 0.5 halfway between.
f32 FlatSky_FadeStart(f32 far, f32 fade) { return far - (far - kFlatSkyNearDistance) * fade; }

f32 FlatSky_CloudAlpha(f32 depth, f32 fadeStart, f32 far) {
  if (depth < fadeStart) return 1.0f;
  // No fade range (the fade starts at the distance itself): cut off there instead of dividing
  // by zero.
  if (fadeStart == far) return 0.0f;
  // Falls from 1 at the fade start to 0 at the far distance, linearly in 1 / depth and so fastest
  // near the start. With start 100 and far 400, depth 200 gives (100 - 200) / (100 - 400), about
  // 0.33. Beyond the far distance the value turns negative and is held at 0.
  const f32 a = (fadeStart - fadeStart * far / depth) / (fadeStart - far);
  return a < 0.0f ? 0.0f : a > 0.999f ? 0.999f : a;
}

// Keeps the offset from 0 to 1, both included: 1.25 becomes 0.25, -0.25 becomes 0.75, and exactly
// 1 stays. Whole steps do not show on a repeating texture, and a small offset keeps its precision.
f32 FlatSky_WrapOffset(f32 offset) {
  while (offset > 1.0f) offset -= 1.0f;
  while (offset < 0.0f) offset += 1.0f;
  return offset;
}

void FlatLayer_OnCreate(QTask* task, void*) {
  FlatSkyLayer* l = LayerOf(task);
  l->texture = TextureRecord{};
  l->textured = 0;
  l->uSpeed = l->vSpeed = l->uOffset = l->vOffset = 0.0f;
  l->scale = 0.0001f;
  l->alpha = 1.0f;
  l->colour = Vec3f{1, 1, 1};
  // Two empty names mean that nothing has been asked for or loaded yet.
  l->fileName[0] = l->loadedName[0] = '\0';
}

void FlatLayer_OnRun(QTask* task, void*) {
  FlatSkyLayer* l = LayerOf(task);
  l->uOffset = FlatSky_WrapOffset(l->uOffset + l->uSpeed);
  l->vOffset = FlatSky_WrapOffset(l->vOffset + l->vSpeed);
}

void FlatLayer_OnDelete(QTask* task, void*) {
  FlatSkyLayer* l = LayerOf(task);
  if (l->textured) Texture_Free(&l->texture);
  l->textured = 0;
}

void FlatLayer_OnLevelLoaded(QTask* task, void*) {
  FlatSkyLayer* l = LayerOf(task);
  l->colour = Vec3f{Clamp01(l->colour.x), Clamp01(l->colour.y), Clamp01(l->colour.z)};
  // The name may fill the whole array, and the string calls below need a terminator.
  l->fileName[sizeof l->fileName - 1] = '\0';
  // A repeated event with an unchanged name does not load the texture again.
  if (l->fileName[0] && std::strcmp(l->fileName, l->loadedName) != 0) {
    // The eight extra bytes hold the six characters of the prefix, so the longest name still fits.
    char path[sizeof l->fileName + 8];
    std::snprintf(path, sizeof path, "LOCAL:%s%s", "", l->fileName);
    // A name that already carries the marker is not looked up; it is cut back to the bare marker.
    if (std::strstr(l->fileName, kFileNotFound)) {
      std::snprintf(l->fileName, sizeof l->fileName, "%s", kFileNotFound);
    } else if (!Resource_Exists(path)) {
      std::snprintf(l->fileName, sizeof l->fileName, "%s", kFileNotFound);
    } else {
      // The old texture is freed before its record is reset, as the record is what the free call
      // works from.
      if (l->textured) Texture_Free(&l->texture);
      l->texture = TextureRecord{};
      Texture_Load(&l->texture, nullptr, path);
      l->textured = 1;
    }
  }
  // After a failed look-up both names hold the marker, so the next event does not search again.
  std::memcpy(l->loadedName, l->fileName, sizeof l->loadedName);
}

// The declarations handler is the caller's, so another layer type can share this behaviour and
// still answer with its own parameter list.
u16 FlatLayer_DefineType(const char* name, QTaskHandler declarations) {
  const u16 type = QTaskType_Define(name, sizeof(FlatSkyLayer), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(type, QTaskEvent_Create, FlatLayer_OnCreate);
  QTaskType_SetHandler(type, QTaskEvent_Run, FlatLayer_OnRun);
  QTaskType_SetHandler(type, QTaskEvent_Delete, FlatLayer_OnDelete);
  QTaskType_SetHandler(type, ParamEvent_GetDeclarations(), declarations);
  QTaskType_SetHandler(type, ParamEvent_LevelLoaded(), FlatLayer_OnLevelLoaded);
  return type;
}

void FlatLayer_DeclareParams(ParamList* list) {
  // Only a layout: each declaration takes the structure's base together with a field's address.
  FlatSkyLayer l{};
  Param_Declare(list, &l, &l.fileName, i32(ParamType_GetString256()), kParamFlagsDefault, nullptr);
  Param_Declare(list, &l, &l.scale, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  // Static, because the list is used long after this function has returned.
  static ParamRange speed{-1.0f, 1.0f};
  Param_Declare(list, &l, &l.uSpeed, i32(ParamType_GetReal32()), kParamFlagsDefault, &speed);
  Param_Declare(list, &l, &l.vSpeed, i32(ParamType_GetReal32()), kParamFlagsDefault, &speed);
  Param_Declare(list, &l, &l.alpha, i32(ParamType_GetReal32()), kParamFlagsDefault, ParamRange_ZeroToOne());
  Param_Declare(list, &l, &l.colour, i32(ParamType_GetRGB()), kParamFlagsDefault, nullptr);
}

void FlatSky_Init() {
  g_skyType = QTaskType_Define("FlatSky", sizeof(FlatSky), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_skyType, QTaskEvent_Create, Sky_OnCreate);
  QTaskType_SetHandler(g_skyType, QTaskEvent_Run, Task_RunChildren);
  QTaskType_SetHandler(g_skyType, QTaskEvent_Delete, Sky_OnDelete);
  QTaskType_SetHandler(g_skyType, QTaskEvent_Draw, Sky_OnDraw);
  QTaskType_SetHandler(g_skyType, ParamEvent_GetDeclarations(), Sky_Declarations);
  QTaskType_SetHandler(g_skyType, ParamEvent_LevelLoaded(), Sky_OnLevelLoaded);
  g_layerType = FlatLayer_DefineType("FlatSkyLayer", Layer_Declarations);

  FlatSky s{};
  // Eleven entries: the six declared one by one and the five colours of the loop.
  g_skyParams = ParamList_Create(11);
  Param_Declare(g_skyParams, &s, &s.fade, i32(ParamType_GetReal32()), kParamFlagsDefault, ParamRange_ZeroToOne());
  Param_Declare(g_skyParams, &s, &s.height, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_skyParams, &s, &s.distance, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_skyParams, &s, &s.clearColour, i32(ParamType_GetRGB()), kParamFlagsDefault, nullptr);
  Param_Declare(g_skyParams, &s, &s.symmetric, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  static ParamRange band{0.0f, 90.0f};
  Param_Declare(g_skyParams, &s, &s.bandAngle, i32(ParamType_GetDegrees()), kParamFlagsDefault, &band);
  for (Vec3f* c : {&s.zenith, &s.horizonA, &s.horizonB, &s.lowA, &s.lowB})
    Param_Declare(g_skyParams, &s, c, i32(ParamType_GetRGB()), kParamFlagsDefault, nullptr);
  // Six entries, as many as FlatLayer_DeclareParams adds.
  g_layerParams = ParamList_Create(6);
  FlatLayer_DeclareParams(g_layerParams);
}

void FlatSky_Shutdown() {
  ParamList_Free(g_skyParams);
  ParamList_Free(g_layerParams);
  g_skyParams = g_layerParams = nullptr;
  // A type that was never defined is left alone.
  if (g_layerType != kQTaskTypeUndefined) QTaskType_Undefine(g_layerType);
  if (g_skyType != kQTaskTypeUndefined) QTaskType_Undefine(g_skyType);
  g_skyType = g_layerType = kQTaskTypeUndefined;
}

u16 FlatSky_GetTypeId() { return g_skyType; }
u16 FlatSkyLayer_GetTypeId() { return g_layerType; }
