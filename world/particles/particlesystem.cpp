/*
 * Registers two task types whose objects walk a grid of cells around the active camera when drawn.
 * Creation clears the object, and the effect then fills in its parameters and functions. Each draw
 * records the camera's movement, runs the update function, and passes every cell that
 * ParticleSystem_IsCellVisible accepts to the cell function. Deletion takes the object off its
 * world's draw list, frees its buffer and goes on to the base type's handler.
 */
#include "world/particles/particlesystem.h"

#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "core/task.h"
#include "platform/display/transcontext.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
u16 g_spriteType = kQTaskTypeUndefined;

ParticleSystemDynCubeObj* SystemOf(QTask* task) { return reinterpret_cast<ParticleSystemDynCubeObj*>(task); }

// Integer form of a camera coordinate (truncated; the draw walk's far-off cameras clamp).
i32 CameraInt(f64 v) {
  // Written as a negated comparison so that NaN also ends here; converting NaN or an out-of-range
  // value to i32 would be undefined.
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return i32(v);
}

// Everything after the DynCubeObj part starts cleared; the first draw takes the camera.
void ParticleSystem_OnCreate(QTask* task, void*) {
  ParticleSystemDynCubeObj* s = SystemOf(task);
  // The size comes from the task's actual type, so the extra bytes of a derived type are cleared
  // as well.
  const u32 size = g_QTaskTypes[task->type].instanceSize;
  std::memset(reinterpret_cast<u8*>(s) + sizeof(DynCubeObj), 0, size - sizeof(DynCubeObj));
  DynCubeObj_Init(task);
  s->firstDraw = 1;
}

void ParticleSystem_OnDraw(QTask* task, void*) {
  ParticleSystemDynCubeObj* s = SystemOf(task);
  const TransContext* c = TransContext_GetActive();
  const Vec3d camera{c->position[0], c->position[1], c->position[2]};
  if (s->firstDraw) {
    s->previousCamera = camera;
    s->firstDraw = 0;
  }
  s->cameraMovement[0] = f32(camera.x - s->previousCamera.x);
  s->cameraMovement[1] = f32(camera.y - s->previousCamera.y);
  s->cameraMovement[2] = f32(camera.z - s->previousCamera.z);
  s->previousCamera = camera;
  // The update runs after the movement is known and before n, the mask and the cell size are read,
  // so it can use the former and change the latter for this draw.
  if (s->update) s->update(s);

  const i32 cells = 2 * s->n - 1;
  if (cells < 1 || !s->cell) return;
  // The grid arithmetic runs in 64 bits: a cube of cells near the edge of the integer space
  // would overflow 32.
  const i64 x0 = i64(CameraInt(camera.x) & ~i32(s->gridMask));
  const i64 y0 = i64(CameraInt(camera.y) & ~i32(s->gridMask));
  const i64 z0 = i64(CameraInt(camera.z) & ~i32(s->gridMask));
  // Masking rounds down for negative coordinates too: with gridMask 7, -3 becomes -8. With n = 2
  // and cellSize 8, edge is 16 and there are 3 cells per axis: x takes x0 + 16, x0 + 8 and x0,
  // while z is half a cell higher at z0 + 20, z0 + 12 and z0 + 4.
  const i64 size = s->cellSize, edge = i64(s->n) * size;
  for (i32 i = 0; i < cells; ++i)
    for (i32 j = 0; j < cells; ++j)
      for (i32 k = 0; k < cells; ++k) {
        const Vec3d point{f64(x0 + edge - i * size), f64(y0 + edge - j * size), f64(z0 + size / 2 + edge - k * size)};
        if (ParticleSystem_IsCellVisible(point, s->cellRadius, camera)) s->cell(s, &point);
      }
}

void ParticleSystem_OnDelete(QTask* task, void* param) {
  ParticleSystemDynCubeObj* s = SystemOf(task);
  if (World* w = s->world) {
    DynCubeObj* o = &s->base;
    for (i32 list = -1; list < kWorldDrawLists; ++list)
      if (o->prev || World_GetDrawList(w, list) == o) {
        World_RemoveFromDrawList(w, o, list);
        break;
      }
  }
  if (s->buffer) Mem_Free(s->buffer);
  s->buffer = nullptr;
  if (QTaskHandler parent = QTask_GetHandler(DynCubeObj_GetTypeId(), QTaskEvent_Delete)) parent(task, param);
}

}  // namespace

bool ParticleSystem_IsCellVisible(const Vec3d& point, f32 radius, const Vec3d& camera) {
  const TransContext* c = TransContext_GetActive();
  const f64 d[3] = {point.x - camera.x, point.y - camera.y, point.z - camera.z};
  f32 v[3];
  for (int r = 0; r < 3; ++r)
    v[r] = f32(c->rotation[r * 3] * d[0] + c->rotation[r * 3 + 1] * d[1] + c->rotation[r * 3 + 2] * d[2]);
  const f32 front = v[2] + radius;
  if (front < 0) return false;
  // The side tests widen with depth, taken at the far side of the sphere. With fov 1, radius 10
  // and depth 10, front is 20: a sideways offset of 30 gives ax = 20 and passes, 31 gives 21 and
  // is rejected.
  const f32 ax = std::fabs(v[0]) - radius, ay = std::fabs(v[1]) - radius;
  if (ax >= 0 && ax > c->fov * front) return false;
  if (ay >= 0 && c->fovY * front < ay) return false;
  return true;
}

void ParticleSystemDynCubeObj_Init() {
  g_type = QTaskType_Define("ParticleSystemDynCubeObj", sizeof(ParticleSystemDynCubeObj), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, ParticleSystem_OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Draw, ParticleSystem_OnDraw);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, ParticleSystem_OnDelete);
}

void ParticleSystemDynCubeObj_Shutdown() {
  if (g_type == kQTaskTypeUndefined) return;
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 ParticleSystemDynCubeObj_GetTypeId() { return g_type; }

// The base type must be defined first, since its id is passed as the parent.
void SpriteParticleSystemDynCubeObj_Init() {
  g_spriteType = QTaskType_Define("SpriteParticleSystemDynCubeObj", sizeof(SpriteParticleSystemDynCubeObj),
                                  ParticleSystemDynCubeObj_GetTypeId(), 0);
}

void SpriteParticleSystemDynCubeObj_Shutdown() {
  if (g_spriteType == kQTaskTypeUndefined) return;
  QTaskType_Undefine(g_spriteType);
  g_spriteType = kQTaskTypeUndefined;
}

u16 SpriteParticleSystemDynCubeObj_GetTypeId() { return g_spriteType; }
