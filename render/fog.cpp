/*
 * Works out how much haze lies on the line from the camera to a point. Layers are filed as boxes
 * in a cube tree; region and draw events push them on a small stack and pop them again, and
 * drawing code copies that stack into a per-frame pool. Fog_AccumulateSegment then adds up, layer
 * by layer, the path length inside the slab times its density, and Fog_ForPoint turns the sum into
 * a value from 0 to 1. Pushes and pops have to nest, and Fog_ResetFrame has to run for each frame
 * to empty the pool.
 */
#include "render/fog.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/error.h"
#include "core/staterecord.h"
#include "platform/display/transcontext.h"
#include "world/dyncubetree.h"
#include "world/world.h"

namespace {

// Everything the module keeps between calls; its stop resets the whole record, so that no
// layer of a finished run stays on the stack.
struct FogState {
  u16 type = kQTaskTypeUndefined;

  Hazinglayers* stack[kFogStackMax];
  u32 stackCount = 0;
  u32 stackOverflow = 0;  // pushes beyond the stack's places, matched by their pops

  Hazinglayers* pool[kFogSnapshotPool];
  u32 poolFill = 0;
};
FogState g_fog;

// A layer beyond the tenth is left out but counted. After 12 pushes ten stand and the overflow is
// 2, so the first two pops only lower the overflow and the ten remain for their own pops.
void Push(Hazinglayers* layer) {
  if (g_fog.stackCount < kFogStackMax) {
    g_fog.stack[g_fog.stackCount++] = layer;
  } else {
    ++g_fog.stackOverflow;
  }
}

void Pop() {
  if (g_fog.stackOverflow > 0) {
    --g_fog.stackOverflow;
  } else if (g_fog.stackCount > 0) {
    --g_fog.stackCount;
  }
}

Hazinglayers* Of(QTask* task) { return reinterpret_cast<Hazinglayers*>(task); }

void OnCreate(QTask* task, void*) {
  DynCubeObj_Init(task);
  Hazinglayers* h = Of(task);
  h->world = nullptr;
  h->density = 0.0f;
  h->bottom = h->top = 0.0;
  h->colour = Vec3f{0.0f, 0.0f, 0.0f};
  h->pushed = 0;
}

void OnPushLayer(QTask* task, void*) {
  Push(Of(task));
  Of(task)->pushed = 1;
}

void OnPopLayer(QTask* task, void*) {
  Pop();
  Of(task)->pushed = 0;
}

void OnDraw(QTask* task, void*) {
  // A layer already on the stack through its region events is not pushed again, or its haze would
  // count twice. The flag stays 0 here, which tells OnDrawEnd that the pop is its to do.
  if (Of(task)->pushed == 0) Push(Of(task));
}

void OnDrawEnd(QTask* task, void*) {
  if (Of(task)->pushed == 0) Pop();
}

void SetFields(Hazinglayers* h, const f32* colour, f32 density, f64 bottom, f64 top) {
  h->density = density;
  h->bottom = bottom;
  h->top = top;
  h->colour = colour ? Vec3f{colour[0], colour[1], colour[2]} : Vec3f{0.0f, 0.0f, 0.0f};
}

Vec3d Centre(const Vec3d* min, const Vec3d* max) {
  return Vec3d{min->x + (max->x - min->x) * 0.5, min->y + (max->y - min->y) * 0.5,
               min->z + (max->z - min->z) * 0.5};
}

}  // namespace

void Hazinglayers_DefineType() {
  g_fog.type = QTaskType_Define("Hazinglayers", sizeof(Hazinglayers), QObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_fog.type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_fog.type, QTaskEvent_PushLayer, OnPushLayer);
  QTaskType_SetHandler(g_fog.type, QTaskEvent_PopLayer, OnPopLayer);
  QTaskType_SetHandler(g_fog.type, QTaskEvent_Draw, OnDraw);
  QTaskType_SetHandler(g_fog.type, QTaskEvent_DrawEnd, OnDrawEnd);
  g_fog.stackCount = g_fog.stackOverflow = g_fog.poolFill = 0;
}

void Hazinglayers_Shutdown() {
  if (g_fog.type != kQTaskTypeUndefined) QTaskType_Undefine(g_fog.type);
  StateRecord_Reset(&g_fog);
}

u16 Hazinglayers_GetTypeId() { return g_fog.type; }

QTask* Hazinglayers_Create(const Vec3d* min, const Vec3d* max, const f32* colour, f32 density, f64 bottom, f64 top) {
  QTask* task = QTask_New(nullptr, g_fog.type, nullptr);
  Hazinglayers* h = Of(task);
  h->world = World_GetCurrent();
  SetFields(h, colour, density, bottom, top);
  h->pushed = 0;
  Vec3d centre = Centre(min, max);
  // Filed once the fields are set. The filing record is what later moves and removes the box,
  // always in the world stored here.
  DynCubeTree_InsertBox(h->world, &h->filing, &centre, min, max, kFogTreeCategory);
  return task;
}

void Hazinglayers_Update(QTask* layer, const Vec3d* min, const Vec3d* max, const f32* colour, f32 density,
                         f64 bottom, f64 top) {
  Hazinglayers* h = Of(layer);
  SetFields(h, colour, density, bottom, top);
  Vec3d centre = Centre(min, max);
  DynCubeTree_MoveBox(h->world, &h->filing, &centre, min, max);
}

void Hazinglayers_Delete(QTask* layer) {
  if (!layer) return;
  Hazinglayers* h = Of(layer);
  if (h->world && h->filing.node) DynCubeTree_Remove(h->world, &h->filing);
  QTask_Delete(layer);
}

// Later snapshots overwrite earlier ones from here on, so no drawing may still hold one.
void Fog_ResetFrame() { g_fog.poolFill = 0; }

void Fog_SnapshotLayers(Hazinglayers* const** list, u32* count) {
  Hazinglayers** copy = g_fog.pool + g_fog.poolFill;
  // A frame that outgrows the pool gets empty snapshots: its objects draw without layer fog.
  if (g_fog.poolFill + g_fog.stackCount > kFogSnapshotPool) {
    *list = copy;
    *count = 0;
    return;
  }
  // The stack changes as the walk goes on, hence the copy. It holds pointers, so the layers must
  // stay alive and a later update of one shows through. At ten layers at most, the pool has room
  // for at least 1000 snapshots.
  for (u32 i = 0; i < g_fog.stackCount; ++i) copy[i] = g_fog.stack[i];
  g_fog.poolFill += g_fog.stackCount;
  *list = copy;
  *count = g_fog.stackCount;
}

u32 Fog_GetActiveCount() { return g_fog.stackCount; }

void Fog_AccumulateSegment(Vec3f* colour, f32* amount, const Vec3d* from, const Vec3d* to,
                           Hazinglayers* const* layers, u32 count) {
  *colour = Vec3f{0.0f, 0.0f, 0.0f};
  f32 total = 0.0f;
  const f32 dx = f32(to->x - from->x), dy = f32(to->y - from->y), dz = f32(to->z - from->z);
  const f32 len = std::sqrt(dx * dx + dy * dy + dz * dz);
  const f64 z0 = from->z, z1 = to->z;
  for (u32 i = 0; i < count; ++i) {
    const f64 b = layers[i]->bottom, t = layers[i]->top;
    const f32 rho = layers[i]->density;
    // A slab without thickness holds no fog (and would divide by zero below).
    if (!(t > b)) continue;
    // Reaches 1 at 30 percent of the slab's thickness from the face.
    const f32 ramp = 1.0f / (f32(t - b) * 0.3f);
    f32 fade = 1.0f;
    // Thins the fog as the start nears the face that the line leaves through. In a slab from 0 to
    // 100, looking up past the top from height 85 gives (100 - 85) / 30 = 0.5; from 70 or lower it
    // is 1. The next line does the same for the bottom.
    if (dz > 0.0f && t < z1) fade = std::clamp(f32(t - z0) * ramp, 0.0f, 1.0f);
    if (dz < 0.0f && z1 < b) fade = std::clamp(f32(z0 - b) * ramp, 0.0f, 1.0f);
    if (!(len > 0.0f)) continue;
    // Skips a line that lies wholly above or wholly below the slab.
    if (!((z0 > b || z1 > b) && (z0 < t || z1 < t))) continue;
    const bool in0 = z0 > b && z0 < t, in1 = z1 > b && z1 < t;
    f32 inside;
    if ((z0 <= b && t <= z1) || (t <= z0 && z1 <= b)) {
      // The share of the length inside equals the share of the height inside. dz is not 0, since
      // the ends lie on opposite sides.
      inside = len * f32(t - b) / std::fabs(dz);
    } else if (in0 && in1) {
      inside = len;
    } else if (in0 || in1) {
      const f64 zin = in0 ? z0 : z1, zout = in0 ? z1 : z0;
      // The outer end tells which face is crossed. From 40 to 160 with length 240, in a slab from
      // 0 to 100, the inside part is 240 x 60 / 120 = 120.
      const f64 face = zout >= t ? t : b;
      inside = len * f32(std::fabs(face - zin)) / std::fabs(dz);
    } else {
      // The overlap test and the three cases above cover every position of the ends, so this is
      // not reached.
      Sys_Fatal("Fog layer logic error");
    }
    total += (inside * rho) * fade;
  }
  *amount = total;
}

// Keeps the exponent and three mantissa bits: 1.5 gives 4, 2.0 gives 8.
u32 Math_FloatLogIndex(f32 x) {
  if (!(x > 1.0f)) return 0;
  return (std::bit_cast<u32>(x) - std::bit_cast<u32>(1.0f)) >> 20;
}

void Fog_ForPoint(f32* amount, const Vec3d* point, f32 v, f32 g, Hazinglayers* const* layers, u32 count) {
  // Each call without a list takes pool space for a new snapshot; the count passed in is then
  // replaced.
  if (!layers) Fog_SnapshotLayers(&layers, &count);
  const TransContext* context = TransContext_GetActive();
  const Vec3d camera{context->position[0], context->position[1], context->position[2]};
  Vec3f colour;
  f32 a;
  Fog_AccumulateSegment(&colour, &a, &camera, point, layers, count);
  const f32 q = context->fov * 0.83f + 0.17f;
  // A fov below 1 shrinks v: 0.5 gives a factor of 0.585.
  if (q < 1.0f) v *= q;
  // Both terms are in units of 1/65536. The index is 130 from v = 81920, so smaller v lowers the
  // result for a positive g and larger v raises it: v = 131072 has index 136, and with g = 4096
  // adds 6 x 4096 / 65536 = 0.375.
  const f32 value = a / 65536.0f + f32(i32(Math_FloatLogIndex(v)) - 130) * g / 65536.0f;
  *amount = std::clamp(value, 0.0f, 1.0f);
}
