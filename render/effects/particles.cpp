#include "render/effects/particles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "core/random.h"
#include "core/task.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/transcontext.h"
#include "render/lights.h"
#include "render/objectdraw.h"
#include "world/childforward.h"
#include "world/dyncubetree.h"

namespace {

struct ParticlesState {
  u16 type = kQTaskTypeUndefined;
  int traceFilter = 255;
  RandState random{};
  u32 traceStep = 0;
};
ParticlesState g_p;

constexpr u32 kParticleTraceMask = kClassFlagAll;  // bit 29 only: every object, no terrain

Particle2DDynCubeObjTask* SystemOf(QTask* task) { return reinterpret_cast<Particle2DDynCubeObjTask*>(task); }

void FreeBlocks(Particle2DDynCubeObjTask* s) {
  void* blocks[] = {s->storage, s->particles, s->traceResults, s->traceStarts, s->traceEnds, s->traced};
  for (void* b : blocks) Mem_Free(b);
  s->storage = nullptr;
  s->particles = nullptr;
  s->traceResults = nullptr;
  s->traceStarts = s->traceEnds = nullptr;
  s->traced = nullptr;
}

// Slot i takes the last live particle's pointer, and the dead record goes behind the live ones.
void RemoveAt(Particle2DDynCubeObjTask* s, i32 i) {
  Particle* dead = s->particles[i];
  s->particles[i] = s->particles[s->count - 1];
  s->particles[s->count - 1] = dead;
  --s->count;
}

f32 Radius(const Vec3d& mn, const Vec3d& mx) {
  const Vec3d d = mx - mn;
  if (d.x == 0 && d.y == 0 && d.z == 0) return 1.0f;
  return std::max(1.0f, f32(Vec3d_Length(d) * 0.5) + kParticlesRadiusMargin);
}

void Refile(Particle2DDynCubeObjTask* s) {
  Vec3d mn = s->particles[0]->position, mx = mn;
  for (i32 i = 1; i < s->count; ++i) {
    const Vec3d& p = s->particles[i]->position;
    mn = {std::min(mn.x, p.x), std::min(mn.y, p.y), std::min(mn.z, p.z)};
    mx = {std::max(mx.x, p.x), std::max(mx.y, p.y), std::max(mx.z, p.z)};
  }
  const f64 lo[3] = {mn.x, mn.y, mn.z}, hi[3] = {mx.x, mx.y, mx.z};
  const f64 oldLo[3] = {s->boundsMin.x, s->boundsMin.y, s->boundsMin.z};
  const f64 oldHi[3] = {s->boundsMax.x, s->boundsMax.y, s->boundsMax.z};
  bool move = false;
  for (int a = 0; a < 3; ++a)
    if (lo[a] < oldLo[a] || hi[a] > oldHi[a] || lo[a] - oldLo[a] > kParticlesRefileSlack ||
        oldHi[a] - hi[a] > kParticlesRefileSlack)
      move = true;
  if (!move) return;
  s->boundsMin = mn;
  s->boundsMax = mx;
  const Vec3d centre = (mn + mx) * 0.5;
  if (s->base.node) DynCubeTree_Move(s->world, &s->base, &centre, Radius(mn, mx));
}

void Trace(Particle2DDynCubeObjTask* s) {
  i32 n = 0;
  for (i32 i = 0; i < s->count; ++i) {
    Particle* p = s->particles[i];
    if (p->traceCountdown != 0) --p->traceCountdown;
    if (p->traceCountdown != 0) continue;
    s->traceStarts[n] = p->previous;
    s->traceEnds[n] = p->position;
    s->traced[n++] = i;
    p->traceCountdown = kParticlesTraceSteps - 1;
    p->previous = p->position;
  }
  if (n == 0) return;
  TraceFilterRecord filter{1, nullptr};  // a filter handler writes its answer into the first byte
  DynCubeTree_TraceSegments(s->world, s->traceResults, s->traceStarts, s->traceEnds, n, u8(g_p.traceFilter), &filter,
                            kParticleTraceMask);
  // The slots were traced in rising order; removing from the highest down keeps every lower
  // slot where it was, and the particle a removal moves in comes from above, so it was either
  // not hit or has been removed already.
  for (i32 k = n - 1; k >= 0; --k) {
    if (!s->traceResults[k].hit) continue;
    const ParticleHit hit{&s->traceResults[k], s->traceStarts[k], s->traceEnds[k]};
    if (s->hitCallback) s->hitCallback(&hit);
    if (s->traced[k] < s->count) RemoveAt(s, s->traced[k]);
  }
}

void Particles_OnCreate(QTask* task, void*) {
  Particle2DDynCubeObjTask* s = SystemOf(task);
  std::memset(reinterpret_cast<u8*>(s) + sizeof(DynCubeObj), 0, sizeof(*s) - sizeof(DynCubeObj));
  DynCubeObj_Init(task);
  s->autoDelete = 1;
}

void Particles_OnRun(QTask* task, void*) {
  Particle2DDynCubeObjTask* s = SystemOf(task);
  if (s->count <= 0) {
    if (s->autoDelete) QTask_Delete(task);
    return;
  }
  const i32 steps = s->animated && s->animation && s->animation->stepCount > 0 ? i32(s->animation->stepCount) - 1 : 0;
  for (i32 i = 0; i < s->count;) {
    Particle* p = s->particles[i];
    p->velocity += s->gravity;
    p->position += Vec3d_FromVec3f(p->velocity);
    p->angle += p->spin;
    p->sizeFactor += s->growth;
    if (steps > 0) {
      ++p->frameTicks;
      if (i32(p->frameTicks) >= s->frameInterval) {
        p->frameTicks = 0;
        if (p->frame < steps) ++p->frame;
      }
    }
    if (p->delay == 0) {
      p->intensity -= p->fade;
      if (p->intensity <= 0 || p->sizeFactor <= 0) {
        RemoveAt(s, i);  // the particle moved into slot i is treated next
        continue;
      }
    } else {
      --p->delay;
    }
    ++i;
  }
  if (s->count > 0) Refile(s);
  if (s->hitCallback && s->count > 0) Trace(s);
}

void LitColour(const Particle2DDynCubeObjTask* s, f32 out[3]) {
  const Vec3f& ambient = Lighting_GetTables()->ambient[0];
  f32 sum[3] = {ambient.x, ambient.y, ambient.z};
  u32 count = 0;
  const u32* ids = Light_SnapshotLights(&count);
  for (u32 i = 0; i < count; ++i) {
    const Vec3f* c = nullptr;
    if ((ids[i] & 0xFFFF0000u) == kLightIdPoint) {
      if (const PointLight* l = Light_GetPoint(ids[i] & 0xFFFFu)) c = &l->colour;
    } else if ((ids[i] & 0xFFFF0000u) == kLightIdSpot) {
      if (const SpotLight* l = Light_GetSpot(ids[i] & 0xFFFFu)) c = &l->colour;
    }
    if (c) {
      sum[0] += c->x;
      sum[1] += c->y;
      sum[2] += c->z;
    }
  }
  const f32 own[3] = {s->colour.x, s->colour.y, s->colour.z};
  f32 largest = 1.0f;
  for (int k = 0; k < 3; ++k) {
    out[k] = sum[k] * s->lightFactor * 255.0f + own[k];
    largest = std::max(largest, out[k]);
  }
  for (int k = 0; k < 3; ++k) out[k] = out[k] * 127.0f / largest;
}

void Particles_OnDraw(QTask* task, void*) {
  Particle2DDynCubeObjTask* s = SystemOf(task);
  if (s->count <= 0) return;
  f32 colour[3] = {s->colour.x, s->colour.y, s->colour.z};
  if (s->lightFactor > 0) LitColour(s, colour);
  const bool byAlpha = (s->drawFlags & kParticlesDrawAlpha) != 0;
  const u32 flags = s->drawFlags | kParticlesQuadFlag;
  for (i32 i = 0; i < s->count; ++i) {
    const Particle* p = s->particles[i];
    const f64 at[3] = {p->position.x, p->position.y, p->position.z};
    f32 sx = 0, sy = 0, z = 0;
    TransContext_ProjectPoint(&sx, &sy, &z, at);
    if (!(z > kParticlesNearDepth && z < s->drawDistance)) continue;
    f32 w = s->size[0], h = s->size[1];
    if (s->growth != 0) {
      w *= p->sizeFactor;
      h *= p->sizeFactor;
    }
    TransContext_ProjectVector(&w, &h, w, h, z);
    w = std::max(w, 0.5f);
    h = std::max(h, 0.5f);
    // Corners in the order top-left, top-right, bottom-left, bottom-right.
    f32 cx[4] = {-w, w, -w, w}, cy[4] = {-h, -h, h, h};
    if (p->spin != 0) {
      const f32 c = std::cos(p->angle), sn = std::sin(p->angle);
      for (int k = 0; k < 4; ++k) {
        const f32 x = cx[k], y = cy[k];
        cx[k] = x * c - y * sn;
        cy[k] = x * sn + y * c;
      }
    }
    f32 r, g, b, alpha;
    if (byAlpha) {
      r = colour[0];
      g = colour[1];
      b = colour[2];
      alpha = p->intensity;
    } else {
      r = s->colour.x * p->intensity;
      g = s->colour.y * p->intensity;
      b = s->colour.z * p->intensity;
      alpha = 1.0f;
    }
    u32 frame = 0;
    if (s->animated && s->animation && p->frame < s->animation->stepCount) {
      const u16 stored = s->animation->frames[p->frame];
      frame = stored > 0 ? u32(stored - 1) : 0;
    }
    Draw2D_SpriteQuadAlphaDepth(s->sprite, sx + cx[0], sy + cy[0], sx + cx[1], sy + cy[1], sx + cx[2], sy + cy[2],
                                sx + cx[3], sy + cy[3], r, g, b, z, alpha, frame, flags, 0);
  }
}

void Particles_OnWorldInsert(QTask* task, void* param) {
  Particle2DDynCubeObjTask* s = SystemOf(task);
  const auto* p = static_cast<const DynCubeTreeInsertParam*>(param);
  if (!p->skip) {
    const bool none = s->boundsMin.x > s->boundsMax.x;  // never re-filed: the creation's place
    const Vec3d centre = none ? Vec3d{0, 0, 0} : (s->boundsMin + s->boundsMax) * 0.5;
    const f32 radius = none ? 4096.0f : Radius(s->boundsMin, s->boundsMax);
    DynCubeTree_Insert(p->world, &s->base, &centre, radius, kDynCubeCategoryObject);
  }
  Task_ForwardWorldInsertToChildren(task, param);
}

void Particles_OnDelete(QTask* task, void* param) {
  FreeBlocks(SystemOf(task));
  if (QTaskHandler parent = QTask_GetHandler(DynCubeObj_GetTypeId(), QTaskEvent_Delete)) parent(task, param);
}

}  // namespace

void Particle2D_Init() {
  g_p = ParticlesState{};
  g_p.type = QTaskType_Define("Particle2DDynCubeObjTask", sizeof(Particle2DDynCubeObjTask), DynCubeObj_GetTypeId(),
                              kParticlesPoolCount);
  g_p.traceFilter = QTaskEvent_Allocate(g_p.type);
  QTaskType_SetHandler(g_p.type, QTaskEvent_Create, Particles_OnCreate);
  QTaskType_SetHandler(g_p.type, QTaskEvent_Run, Particles_OnRun);
  QTaskType_SetHandler(g_p.type, QTaskEvent_Delete, Particles_OnDelete);
  QTaskType_SetHandler(g_p.type, QTaskEvent_Draw, Particles_OnDraw);
  QTaskType_SetHandler(g_p.type, DynCubeTreeEvent_WorldInsert(), Particles_OnWorldInsert);
  Rand_Seed(g_p.random, 305340755u);
}

void Particle2D_Shutdown() {
  if (g_p.type == kQTaskTypeUndefined) return;
  if (g_p.traceFilter != 255) QTaskEvent_Free(g_p.traceFilter);
  QTaskType_Undefine(g_p.type);
  g_p = ParticlesState{};
}

u16 Particle2D_GetTypeId() { return g_p.type; }
int Particle2DEvent_TraceFilter() { return g_p.traceFilter; }

Particle2DDynCubeObjTask* Particles_Create(QTask* parent, World* world, const Sprite* sprite, const f32 gravity[3],
                                           const f32 colour[3], const f32 size[2], f32 drawDistance, u32 drawFlags,
                                           i32 frameInterval, f32 growth, f32 lightFactor, i32 capacity,
                                           ParticleHitFn hitCallback) {
  Particle2DDynCubeObjTask* s = SystemOf(QTask_New(parent, g_p.type, nullptr));
  DynCubeObj_ClearDrawParam(&s->base.qobj.task);
  s->world = world;
  s->sprite = sprite;
  s->gravity = {gravity[0], gravity[1], gravity[2]};
  s->colour = {colour[0], colour[1], colour[2]};
  s->size[0] = size[0];
  s->size[1] = size[1];
  s->drawDistance = drawDistance;
  s->drawFlags = drawFlags | kParticlesSpriteFlag;
  s->frameInterval = frameInterval;
  s->growth = growth;
  s->lightFactor = lightFactor;
  s->hitCallback = hitCallback;
  s->capacity = capacity > 0 ? capacity : 0;
  const f64 max = 1.7976931348623157e308;
  s->boundsMin = {max, max, max};
  s->boundsMax = {-max, -max, -max};
  const size_t n = size_t(s->capacity) ? size_t(s->capacity) : 1;
  s->storage = static_cast<Particle*>(Mem_Alloc(sizeof(Particle) * n, alignof(Particle)));
  s->particles = static_cast<Particle**>(Mem_Alloc(sizeof(Particle*) * n, alignof(Particle*)));
  s->traceResults = static_cast<TraceResult*>(Mem_Alloc(sizeof(TraceResult) * n, alignof(TraceResult)));
  s->traceStarts = static_cast<Vec3d*>(Mem_Alloc(sizeof(Vec3d) * n, alignof(Vec3d)));
  s->traceEnds = static_cast<Vec3d*>(Mem_Alloc(sizeof(Vec3d) * n, alignof(Vec3d)));
  s->traced = static_cast<i32*>(Mem_Alloc(sizeof(i32) * n, alignof(i32)));
  for (i32 i = 0; i < s->capacity; ++i) s->particles[i] = &s->storage[i];
  const Vec3d origin{0, 0, 0};
  DynCubeTree_Insert(world, &s->base, &origin, 4096.0f, kDynCubeCategoryObject);
  return s;
}

void Particles_SetAnimation(Particle2DDynCubeObjTask* s, const SpriteAnimation* animation) {
  s->animation = animation && animation->stepCount > 0 && animation->frames ? animation : nullptr;
  s->animated = s->animation ? 1 : 0;
}

void Particles_Add(Particle2DDynCubeObjTask* s, const Vec3d& position, const f32 velocity[3], f32 intensity, f32 spin,
                   f32 angle, f32 sizeFactor, i16 delay, i32 lifetime) {
  if (s->count >= s->capacity) return;
  Particle* p = s->particles[s->count];
  p->position = position;
  p->previous = position;
  p->velocity = {velocity[0], velocity[1], velocity[2]};
  p->traceCountdown = u16(g_p.traceStep);
  g_p.traceStep = (g_p.traceStep + 1) % kParticlesTraceSteps;
  p->delay = u16(delay);
  p->frame = 0;
  p->frameTicks = 0;
  p->spin = spin;
  p->intensity = intensity;
  p->fade = lifetime != 0 ? 1.0f / f32(lifetime) : 1.0f;
  p->angle = angle;
  p->sizeFactor = sizeFactor;
  ++s->count;
}

Vec3f Particles_ConeDirection(const Vec3f& direction, f32 coneAngle, f32 r, f32 r2) {
  Vec3f d = direction;
  if (!Vec3f_IsZero(d)) Vec3f_Normalize(d);
  const Vec3f a = std::fabs(d.x) > 0.75f ? Vec3f{0, 1, 0} : Vec3f{1, 0, 0};
  Vec3f u{}, v{};
  Vec3f_Cross(u, a, d);
  if (!Vec3f_IsZero(u)) Vec3f_Normalize(u);
  Vec3f_Cross(v, u, d);
  Mat3 m{};
  Mat3_FromAngles(m, coneAngle * 0.5f - r * coneAngle, 0.0f, f32(kMathPi) - r2 * 2.0f * f32(kMathPi));
  Vec3f out = v * m.m[0][2] + u * m.m[1][2] + d * m.m[2][2];
  if (!Vec3f_IsZero(out)) Vec3f_Normalize(out);
  return out;
}

void Particles_EmitCone(Particle2DDynCubeObjTask* s, const Vec3d& position, const f32 direction[3], f32 coneAngle,
                        f32 minSpeed, f32 maxSpeed, f32 intensity, f32 spin, f32 angle, f32 sizeFactor, i16 delay,
                        i32 lifetime) {
  const f32 r = f32(Rand_Float(g_p.random)), r2 = f32(Rand_Float(g_p.random));
  const Vec3f dir = Particles_ConeDirection({direction[0], direction[1], direction[2]}, coneAngle, r, r2);
  const f32 speed = minSpeed + (maxSpeed - minSpeed) * f32(Rand_Float(g_p.random));
  const Vec3f v = dir * speed;
  const f32 velocity[3] = {v.x, v.y, v.z};
  Particles_Add(s, position, velocity, intensity, spin, angle, sizeFactor, delay, lifetime);
}

void Particles_SetAutoDelete(Particle2DDynCubeObjTask* s, u8 on) { s->autoDelete = on; }

void Particles_SetIntensity(Particle2DDynCubeObjTask* s, f32 value) {
  for (i32 i = 0; i < s->count; ++i) s->particles[i]->intensity = value;
}

void Particles_Translate(Particle2DDynCubeObjTask* s, const Vec3d& offset) {
  for (i32 i = 0; i < s->count; ++i) s->particles[i]->position += offset;
}
