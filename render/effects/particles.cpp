/*
 * Simulates and draws particle systems, each filed as one object in the world's tree.
 * Particles_Create allocates every array for a fixed capacity, and Particles_Add or
 * Particles_EmitCone fills it. The run event moves and fades the particles, removes dead ones,
 * refiles the system and traces for hits; the draw event queues one batch, or draws a sprite quad
 * per particle when the batch method is not bound. The first count pointers in the particles array
 * are the live ones, and the rest are free records. Particle2D_Init must run before a system is
 * created.
 */
#include "render/effects/particles.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "core/random.h"
#include "core/rendermode.h"
#include "core/task.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/sprite.h"
#include "platform/display/d3dmodel.h"
#include "platform/display/d3dstrip.h"
#include "platform/display/transcontext.h"
#include "render/lights.h"
#include "render/objectdraw.h"
#include "world/childforward.h"
#include "world/dyncubetree.h"

namespace {

struct ParticlesState {
  u16 type = kQTaskTypeUndefined;
  // 255 means that no event is allocated; the shutdown tests for it.
  int traceFilter = 255;
  RandState random{};
  // Starting countdown for the next particle added, shared by all systems.
  u32 traceStep = 0;
  i32 primitive = kRenderMethodNone;  // the batched draw, bound in the Direct3D mode
  ParticleDrawStats stats{};
};
ParticlesState g_p;

constexpr u32 kParticleTraceMask = kClassFlagAll;  // bit 29 only: every object, no terrain

Particle2DDynCubeObjTask* SystemOf(QTask* task) { return reinterpret_cast<Particle2DDynCubeObjTask*>(task); }

// Each array that Particles_Create allocates must be listed here, the sort list included, or it
// leaks when the system is deleted.
void FreeBlocks(Particle2DDynCubeObjTask* s) {
  void* blocks[] = {s->storage, s->particles, s->traceResults, s->traceStarts,
                    s->traceEnds, s->traced,    s->quads,        s->drawVertices, s->order};
  for (void* b : blocks) Mem_Free(b);
  s->storage = nullptr;
  s->particles = nullptr;
  s->traceResults = nullptr;
  s->traceStarts = s->traceEnds = nullptr;
  s->traced = nullptr;
  s->quads = nullptr;
  s->drawVertices = nullptr;
  s->order = nullptr;
}

// Slot i takes the last live particle's pointer, and the dead record goes behind the live ones.
void RemoveAt(Particle2DDynCubeObjTask* s, i32 i) {
  // The pointers are swapped, not overwritten, so each storage record stays reachable and
  // Particles_Add can reuse it. With four live particles A B C D, removing slot 1 gives A D C,
  // with B behind them in slot 3. The order of the live particles is not kept.
  Particle* dead = s->particles[i];
  s->particles[i] = s->particles[s->count - 1];
  s->particles[s->count - 1] = dead;
  --s->count;
}

// Half the box's diagonal plus a margin: a 600 by 800 by 0 box gives 500 plus the margin. A box
// without extent, such as that of a single particle, gives 1 and no margin.
f32 Radius(const Vec3d& mn, const Vec3d& mx) {
  const Vec3d d = mx - mn;
  if (d.x == 0 && d.y == 0 && d.z == 0) return 1.0f;
  return std::max(1.0f, f32(Vec3d_Length(d) * 0.5) + kParticlesRadiusMargin);
}

// Needs at least one live particle, because the box starts from slot 0. The box covers particle
// centres, not their drawn size.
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
  // Growth on any side refiles at once, so the stored box does not lag behind the particles, but
  // shrinking must exceed the slack. This saves a tree move on each run for small changes. The
  // reversed box set at creation makes the first call refile in any case.
  for (int a = 0; a < 3; ++a)
    if (lo[a] < oldLo[a] || hi[a] > oldHi[a] || lo[a] - oldLo[a] > kParticlesRefileSlack ||
        oldHi[a] - hi[a] > kParticlesRefileSlack)
      move = true;
  if (!move) return;
  s->boundsMin = mn;
  s->boundsMax = mx;
  const Vec3d centre = (mn + mx) * 0.5;
  // The box is stored even while the system is not in a tree, so that a later world insert can
  // file it at the right place.
  if (s->base.node) DynCubeTree_Move(s->world, &s->base, &centre, Radius(mn, mx));
}

// Tests the path of the particles whose countdown has run out, in one call for all of them. Hit
// particles are reported to the callback and removed.
void Trace(Particle2DDynCubeObjTask* s) {
  i32 n = 0;
  for (i32 i = 0; i < s->count; ++i) {
    Particle* p = s->particles[i];
    if (p->traceCountdown != 0) --p->traceCountdown;
    // A countdown of 3 is skipped at 2 and at 1 and traced on the third run. One that is already 0
    // is traced straight away.
    if (p->traceCountdown != 0) continue;
    s->traceStarts[n] = p->previous;
    s->traceEnds[n] = p->position;
    s->traced[n++] = i;
    p->traceCountdown = kParticlesTraceSteps - 1;
    // The next segment starts where this one ended, so the path flown between two traces is
    // covered without gaps.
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
    // The record is a local and refers to traceResults, which the next trace overwrites, so a
    // callback that keeps the hit must copy what it needs.
    const ParticleHit hit{&s->traceResults[k], s->traceStarts[k], s->traceEnds[k]};
    if (s->hitCallback) s->hitCallback(&hit);
    // Going from the highest slot down, the slot is still below count here; the test can fail only
    // if the callback has lowered count.
    if (s->traced[k] < s->count) RemoveAt(s, s->traced[k]);
  }
}

void Particles_OnCreate(QTask* task, void*) {
  Particle2DDynCubeObjTask* s = SystemOf(task);
  // Clearing starts behind the DynCubeObj part, so what the base already holds is left alone.
  std::memset(reinterpret_cast<u8*>(s) + sizeof(DynCubeObj), 0, sizeof(*s) - sizeof(DynCubeObj));
  DynCubeObj_Init(task);
  // An empty system is deleted on its next run, so whoever creates one must add particles before
  // that or turn this off with Particles_SetAutoDelete.
  s->autoDelete = 1;
}

void Particles_OnRun(QTask* task, void*) {
  Particle2DDynCubeObjTask* s = SystemOf(task);
  if (s->count <= 0) {
    if (s->autoDelete) QTask_Delete(task);
    return;
  }
  // Index of the last animation step, or 0 when there is nothing to animate. Five steps give 4,
  // and a particle stays on step 4 once it gets there.
  const i32 steps = s->animated && s->animation && s->animation->stepCount > 0 ? i32(s->animation->stepCount) - 1 : 0;
  for (i32 i = 0; i < s->count;) {
    Particle* p = s->particles[i];
    // Velocity, gravity, spin and growth are amounts per run, with no time step. Gravity is added
    // before the move, so it already counts in a particle's first run.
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
    // The delay holds back only the fading and the removal; the particle moves, turns and grows
    // meanwhile. With a delay of 10, intensity 1 and a fade of 0.02 it lives for 10 runs at full
    // intensity and then about 50 more.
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
  // The loop may have removed the last particle, and Refile reads slot 0. Tracing comes
  // afterwards, so the box can still include particles that are hit in this run.
  if (s->count > 0) Refile(s);
  if (s->hitCallback && s->count > 0) Trace(s);
}

// Adds the first ambient colour and the full colour of each active point and spot light, without
// regard to distance, then scales the sum and adds the system's own colour.
void LitColour(const Particle2DDynCubeObjTask* s, f32 out[3]) {
  const Vec3f& ambient = Lighting_GetTables()->ambient[0];
  f32 sum[3] = {ambient.x, ambient.y, ambient.z};
  u32 count = 0;
  const u32* ids = Light_SnapshotLights(&count);
  for (u32 i = 0; i < count; ++i) {
    const Vec3f* c = nullptr;
    // The upper 16 bits of an id tell the kind of light and the lower 16 its index. Other kinds,
    // and lights the lookup does not find, add nothing.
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
  // Only the ratio of the channels survives: 254, 127, 0 becomes 127, 63.5, 0. The divisor is at
  // least 1, so a black colour does not divide by zero.
  for (int k = 0; k < 3; ++k) out[k] = out[k] * 127.0f / largest;
}

// A particle's quad on the screen: its centre and depth, the corner offsets, colour, alpha and
// sprite frame.
struct ParticleGeometry {
  f32 sx, sy, z;
  f32 cx[4], cy[4];  // top-left, top-right, bottom-left, bottom-right
  f32 red, green, blue, alpha;
  u32 frame;
};

// False when the particle's depth lies outside (near depth, draw distance).
bool Geometry(const Particle2DDynCubeObjTask* s, const Particle* p, const f32 colour[3], ParticleGeometry* g) {
  const f64 at[3] = {p->position.x, p->position.y, p->position.z};
  TransContext_ProjectPoint(&g->sx, &g->sy, &g->z, at);
  // Written as a negated range so that a depth that is not a number is rejected too.
  if (!(g->z > kParticlesNearDepth && g->z < s->drawDistance)) return false;
  f32 w = s->size[0], h = s->size[1];
  // Without growth the particle's sizeFactor does not affect its drawn size, although OnRun still
  // removes a particle whose factor is not above zero.
  if (s->growth != 0) {
    w *= p->sizeFactor;
    h *= p->sizeFactor;
  }
  TransContext_ProjectVector(&w, &h, w, h, g->z);
  // The sizes are half extents, so a distant particle still covers at least one pixel: a projected
  // 0.1 becomes 0.5, and the quad is 1 wide.
  w = std::max(w, 0.5f);
  h = std::max(h, 0.5f);
  const f32 cx[4] = {-w, w, -w, w}, cy[4] = {-h, -h, h, h};
  // The angle counts only for a spinning particle; with zero spin the quad stays upright whatever
  // angle it was added with.
  const f32 c = p->spin != 0 ? std::cos(p->angle) : 1.0f, sn = p->spin != 0 ? std::sin(p->angle) : 0.0f;
  for (int k = 0; k < 4; ++k) {
    g->cx[k] = cx[k] * c - cy[k] * sn;
    g->cy[k] = cx[k] * sn + cy[k] * c;
  }
  // In alpha mode the intensity goes into the alpha and the colour passed in is used. Otherwise
  // the system's own colour is dimmed by the intensity, so the lit colour shows only in alpha
  // mode.
  if (s->drawFlags & kParticlesDrawAlpha) {
    g->red = colour[0];
    g->green = colour[1];
    g->blue = colour[2];
    g->alpha = p->intensity;
  } else {
    g->red = s->colour.x * p->intensity;
    g->green = s->colour.y * p->intensity;
    g->blue = s->colour.z * p->intensity;
    g->alpha = 1.0f;
  }
  g->frame = 0;
  if (s->animated && s->animation && p->frame < s->animation->stepCount) {
    const u16 stored = s->animation->frames[p->frame];
    // Animation steps store frame numbers counted from one: a stored 3 selects sprite frame 2, and
    // 0 falls back to frame 0.
    g->frame = stored > 0 ? u32(stored - 1) : 0;
  }
  return true;
}

u32 DrawFlags(const Particle2DDynCubeObjTask* s) { return s->drawFlags | kParticlesQuadFlag; }

// The batched draw: the frame's quads by depth, far first (equal depths in particle order, as
// the view's sorted list would give them), drawn per run of one texture.
struct BatchRecord {
  // Must stay the first member, because the primitive path queues this header's address and
  // DrawPrimitive casts the record back to a BatchRecord.
  PrimitiveRecord header;
  // A pointer, not a copy: the particles are read when the batch is drawn, so the system must
  // still exist then.
  Particle2DDynCubeObjTask* system;
  f32 colour[3];
};

// Projects each particle again with the camera active at draw time, sorts the visible quads and
// expands them to triangles. It works in the system's own arrays, which are sized by capacity, so
// nothing is allocated here.
void DrawBatch(const BatchRecord* b) {
  Particle2DDynCubeObjTask* s = b->system;
  const Sprite* sprite = s->sprite;
  if (!sprite || !sprite->frames || !D3D_GetState()->device) return;
  const u32 flags = DrawFlags(s);
  const f32* bounds = Viewport_GetActive()->bounds;
  SortRenderList* order = s->order;
  order->count = 0;
  constexpr f32 kScale = 1.0f / 128.0f;  // the strips' colour scale
  for (i32 i = 0; i < s->count; ++i) {
    ParticleGeometry g;
    if (!Geometry(s, s->particles[i], b->colour, &g)) continue;
    if (g.frame >= sprite->frameCount) {
      // As a strip would: told once, not on every frame.
      if (!s->warnedFrame) Sys_Warning("Particles: sprite frame %u out of range", g.frame);
      s->warnedFrame = 1;
      continue;
    }
    const SpriteFrame& f = sprite->frames[g.frame];
    f32 x[4], y[4];
    u32 out = 0xF;  // the sides every corner lies beyond
    for (int k = 0; k < 4; ++k) {
      x[k] = g.sx + g.cx[k];
      y[k] = g.sy + g.cy[k];
      // Each corner gets one bit for each side it lies beyond, and the AND keeps the bits all four
      // share. Two corners to the left (1) and two above (2) give 0, so that quad is kept; four to
      // the left give 1 and it is skipped.
      out &= (x[k] < bounds[0] ? 1u : 0u) | (y[k] < bounds[1] ? 2u : 0u) | (x[k] > bounds[2] + 1 ? 4u : 0u) |
             (y[k] > bounds[3] + 1 ? 8u : 0u);
    }
    if (out) continue;
    const f32 u[4] = {f.leftU, f.rightU, f.leftU, f.rightU}, v[4] = {f.topV, f.topV, f.bottomV, f.bottomV};
    QVertex q[4];
    for (int k = 0; k < 4; ++k)
      q[k] = {x[k], y[k], g.z, u[k], v[k], g.alpha, g.red * kScale, g.green * kScale, g.blue * kScale};
    ParticleQuad& quad = s->quads[order->count];
    quad.texture = f.texture;
    D3DStrip_ToScreenVertices(q, 4, flags, f.texture, quad.corners);
    // Depths that are not negative sort the same by their bits as by their value: 1.0 is
    // 0x3F800000 and 2.0 is 0x40000000. Sorting moves only the entries, so the quad pointers stay
    // valid.
    order->entries[order->count++] = {nullptr, &quad, std::bit_cast<u32>(g.z)};
  }
  SortRender_Sort(order);
  // A quad across the viewport's edge is cut by the device viewport, which screen vertices keep.
  D3DStripRecord state{};
  state.palette = sprite->palette;
  state.flags = flags;
  state.kind = QVertexStrip_Strip;
  u32 runStart = 0, fill = 0;
  const TextureRecord* runTexture = nullptr;
  auto flush = [&] {
    // The first texture change arrives before any vertex has been written, and an empty run must
    // not count as a draw call.
    if (fill == runStart) return;
    state.texture = const_cast<TextureRecord*>(runTexture);
    D3DStrip_ApplyStates(&state);
    D3DModel_DrawScreen(HostGpuPrimitive::TriangleList, s->drawVertices + runStart, fill - runStart);
    ++g_p.stats.drawCalls;
    runStart = fill;
  };
  for (u32 n = 0; n < order->count; ++n) {
    const auto* quad = static_cast<const ParticleQuad*>(order->entries[n].data);
    // Only neighbours in depth order share a draw: textures A A B A need three calls. Merging the
    // A quads would break the far-to-near order.
    if (quad->texture != runTexture) {
      flush();
      runTexture = quad->texture;
    }
    constexpr int kTriangles[6] = {0, 1, 2, 1, 2, 3};
    // Two triangles that share the edge between corners 1 and 2, six vertices per quad, which is
    // what drawVertices is sized for.
    for (int k : kTriangles) s->drawVertices[fill++] = quad->corners[k];
  }
  flush();
  g_p.stats.quads += order->count;
}

void DrawSorted(void* data) { DrawBatch(static_cast<const BatchRecord*>(data)); }

u32 DrawPrimitive(void* record) {
  DrawBatch(static_cast<const BatchRecord*>(record));
  return 0;
}

// One entry for the whole system: in the view's sorted list at its farthest drawn particle's
// depth, or on layer 0 when no list is open (as a strip would be).
void QueueBatch(Particle2DDynCubeObjTask* s, const f32 colour[3]) {
  // Stays at -1 when no particle is in range, and then nothing is queued.
  f32 farthest = -1.0f;
  for (i32 i = 0; i < s->count; ++i) {
    const Particle* p = s->particles[i];
    const f64 at[3] = {p->position.x, p->position.y, p->position.z};
    f32 sx = 0, sy = 0, z = 0;
    TransContext_ProjectPoint(&sx, &sy, &z, at);
    if (z > kParticlesNearDepth && z < s->drawDistance) farthest = std::max(farthest, z);
  }
  if (farthest < 0) return;
  BatchRecord* b;
  if (SortRender_IsOpen() && !(DrawFlags(s) & D3DStrip_NeverSorted)) {
    b = static_cast<BatchRecord*>(SortRender_Add(DrawSorted, sizeof(BatchRecord), std::bit_cast<u32>(farthest)));
  } else {
    b = static_cast<BatchRecord*>(FrameMemory_Alloc(sizeof(BatchRecord)));
    Viewport_AddPrimitive(0, &b->header);
  }
  // The fields are set one by one after the record has been added; assigning a whole header here
  // would overwrite anything that adding it put there.
  b->header.method = g_p.primitive;
  b->header.spare = 0;
  b->system = s;
  for (int k = 0; k < 3; ++k) b->colour[k] = colour[k];
}

void Particles_OnDraw(QTask* task, void*) {
  Particle2DDynCubeObjTask* s = SystemOf(task);
  if (s->count <= 0) return;
  f32 colour[3] = {s->colour.x, s->colour.y, s->colour.z};
  if (s->lightFactor > 0) LitColour(s, colour);
  // The batch needs an active render mode with a method bound to the primitive. Otherwise the loop
  // below draws the same geometry one sprite quad at a time, in particle order.
  if (RenderMode_GetActive() != kRenderModeNone && RenderMethod_Get(g_p.primitive)) {
    QueueBatch(s, colour);
    return;
  }
  const u32 flags = DrawFlags(s);
  for (i32 i = 0; i < s->count; ++i) {
    ParticleGeometry g;
    if (!Geometry(s, s->particles[i], colour, &g)) continue;
    const f32 x = g.sx, y = g.sy;
    Draw2D_SpriteQuadAlphaDepth(s->sprite, x + g.cx[0], y + g.cy[0], x + g.cx[1], y + g.cy[1], x + g.cx[2],
                                y + g.cy[2], x + g.cx[3], y + g.cy[3], g.red, g.green, g.blue, g.z, g.alpha, g.frame,
                                flags, 0);
  }
}

void Particles_OnWorldInsert(QTask* task, void* param) {
  Particle2DDynCubeObjTask* s = SystemOf(task);
  const auto* p = static_cast<const DynCubeTreeInsertParam*>(param);
  // The skip flag leaves out only this object; its children get the event either way.
  if (!p->skip) {
    const bool none = s->boundsMin.x > s->boundsMax.x;  // never re-filed: the creation's place
    const Vec3d centre = none ? Vec3d{0, 0, 0} : (s->boundsMin + s->boundsMax) * 0.5;
    const f32 radius = none ? 4096.0f : Radius(s->boundsMin, s->boundsMax);
    DynCubeTree_Insert(p->world, &s->base, &centre, radius, kDynCubeCategoryObject);
  }
  Task_ForwardWorldInsertToChildren(task, param);
}

void Particles_OnDelete(QTask* task, void* param) {
  // The arrays are freed while the task's fields can still be read; the base type's handler runs
  // afterwards.
  FreeBlocks(SystemOf(task));
  if (QTaskHandler parent = QTask_GetHandler(DynCubeObj_GetTypeId(), QTaskEvent_Delete)) parent(task, param);
}

}  // namespace

void Particle2D_Init() {
  // Resets the state before anything is registered; DynCubeObj must already have its type, since
  // this one derives from it.
  g_p = ParticlesState{};
  g_p.type = QTaskType_Define("Particle2DDynCubeObjTask", sizeof(Particle2DDynCubeObjTask), DynCubeObj_GetTypeId(),
                              kParticlesPoolCount);
  g_p.traceFilter = QTaskEvent_Allocate(g_p.type);
  QTaskType_SetHandler(g_p.type, QTaskEvent_Create, Particles_OnCreate);
  QTaskType_SetHandler(g_p.type, QTaskEvent_Run, Particles_OnRun);
  QTaskType_SetHandler(g_p.type, QTaskEvent_Delete, Particles_OnDelete);
  QTaskType_SetHandler(g_p.type, QTaskEvent_Draw, Particles_OnDraw);
  QTaskType_SetHandler(g_p.type, DynCubeTreeEvent_WorldInsert(), Particles_OnWorldInsert);
  // A fixed seed makes the emission sequence the same after each init.
  Rand_Seed(g_p.random, 305340755u);
  g_p.primitive = Primitive_Register("Particle2DBatchPrimitive");
  // Bound only if a render mode exists at this moment; without the binding, systems draw through
  // the sprite path.
  if (D3D_GetRenderMode() != kRenderModeNone) RenderMode_SetMethod(D3D_GetRenderMode(), g_p.primitive, DrawPrimitive);
}

void Particle2D_Shutdown() {
  // Makes a second shutdown, or one without an init, do nothing.
  if (g_p.type == kQTaskTypeUndefined) return;
  if (g_p.traceFilter != 255) QTaskEvent_Free(g_p.traceFilter);
  if (g_p.primitive != kRenderMethodNone) Primitive_Unregister(g_p.primitive);
  QTaskType_Undefine(g_p.type);
  g_p = ParticlesState{};
}

u16 Particle2D_GetTypeId() { return g_p.type; }
int Particle2DEvent_TraceFilter() { return g_p.traceFilter; }
const ParticleDrawStats* Particles_GetDrawStats() { return &g_p.stats; }
void Particles_ResetDrawStats() { g_p.stats = {}; }
i32 Particles_GetDrawPrimitive() { return g_p.primitive; }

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
  // A negative capacity counts as 0; the arrays below still get one element, so no allocation has
  // size zero.
  s->capacity = capacity > 0 ? capacity : 0;
  const f64 max = 1.7976931348623157e308;
  // A reversed box, minimum above maximum, marks a system that has never been refiled.
  // Particles_OnWorldInsert tests for it, and any real position makes Refile replace it.
  s->boundsMin = {max, max, max};
  s->boundsMax = {-max, -max, -max};
  const size_t n = size_t(s->capacity) ? size_t(s->capacity) : 1;
  s->storage = static_cast<Particle*>(Mem_Alloc(sizeof(Particle) * n, alignof(Particle)));
  s->particles = static_cast<Particle**>(Mem_Alloc(sizeof(Particle*) * n, alignof(Particle*)));
  s->traceResults = static_cast<TraceResult*>(Mem_Alloc(sizeof(TraceResult) * n, alignof(TraceResult)));
  s->traceStarts = static_cast<Vec3d*>(Mem_Alloc(sizeof(Vec3d) * n, alignof(Vec3d)));
  s->traceEnds = static_cast<Vec3d*>(Mem_Alloc(sizeof(Vec3d) * n, alignof(Vec3d)));
  s->traced = static_cast<i32*>(Mem_Alloc(sizeof(i32) * n, alignof(i32)));
  s->quads = static_cast<ParticleQuad*>(Mem_Alloc(sizeof(ParticleQuad) * n, alignof(ParticleQuad)));
  s->drawVertices = static_cast<D3DScreenVertex*>(Mem_Alloc(sizeof(D3DScreenVertex) * 6 * n, alignof(D3DScreenVertex)));
  s->order = SortRender_CreateList(u32(n));
  for (i32 i = 0; i < s->capacity; ++i) s->particles[i] = &s->storage[i];
  const Vec3d origin{0, 0, 0};
  // Filed around the origin as a placeholder until the first run with live particles moves it to
  // where they are.
  DynCubeTree_Insert(world, &s->base, &origin, 4096.0f, kDynCubeCategoryObject);
  return s;
}

void Particles_SetAnimation(Particle2DDynCubeObjTask* s, const SpriteAnimation* animation) {
  // An animation without steps or frames is treated as none, so the run and draw code need not
  // handle an empty one. The pointer is kept, so the animation must outlive its use by the system.
  s->animation = animation && animation->stepCount > 0 && animation->frames ? animation : nullptr;
  s->animated = s->animation ? 1 : 0;
}

void Particles_Add(Particle2DDynCubeObjTask* s, const Vec3d& position, const f32 velocity[3], f32 intensity, f32 spin,
                   f32 angle, f32 sizeFactor, i16 delay, i32 lifetime) {
  // A full system drops the new particle silently.
  if (s->count >= s->capacity) return;
  Particle* p = s->particles[s->count];
  p->position = position;
  p->previous = position;
  p->velocity = {velocity[0], velocity[1], velocity[2]};
  // Particles added one after another start with different countdowns, which spreads their traces
  // over several runs instead of tracing a whole burst at once.
  p->traceCountdown = u16(g_p.traceStep);
  g_p.traceStep = (g_p.traceStep + 1) % kParticlesTraceSteps;
  p->delay = u16(delay);
  p->frame = 0;
  p->frameTicks = 0;
  p->spin = spin;
  p->intensity = intensity;
  // Fading per run: a lifetime of 50 gives 0.02, so intensity 1 lasts about 50 runs and intensity
  // 2 about twice that. A lifetime of 0 takes off 1 per run.
  p->fade = lifetime != 0 ? 1.0f / f32(lifetime) : 1.0f;
  p->angle = angle;
  p->sizeFactor = sizeFactor;
  ++s->count;
}

// Turns two random numbers from 0 to 1 into a unit vector within half of coneAngle around the
// direction. A zero direction gives a zero vector, so such a particle starts at rest.
Vec3f Particles_ConeDirection(const Vec3f& direction, f32 coneAngle, f32 r, f32 r2) {
  Vec3f d = direction;
  if (!Vec3f_IsZero(d)) Vec3f_Normalize(d);
  // The helper axis must not be near parallel to d, or the cross product would vanish. When x
  // dominates, y is used instead.
  const Vec3f a = std::fabs(d.x) > 0.75f ? Vec3f{0, 1, 0} : Vec3f{1, 0, 0};
  Vec3f u{}, v{};
  Vec3f_Cross(u, a, d);
  if (!Vec3f_IsZero(u)) Vec3f_Normalize(u);
  Vec3f_Cross(v, u, d);
  Mat3 m{};
  // r sets the tilt from the axis: a cone of 0.6 with r = 0.25 gives 0.3 - 0.15 = 0.15 radians. r2
  // turns that tilt through a full circle around the axis.
  Mat3_FromAngles(m, coneAngle * 0.5f - r * coneAngle, 0.0f, f32(kMathPi) - r2 * 2.0f * f32(kMathPi));
  Vec3f out = v * m.m[0][2] + u * m.m[1][2] + d * m.m[2][2];
  if (!Vec3f_IsZero(out)) Vec3f_Normalize(out);
  return out;
}

void Particles_EmitCone(Particle2DDynCubeObjTask* s, const Vec3d& position, const f32 direction[3], f32 coneAngle,
                        f32 minSpeed, f32 maxSpeed, f32 intensity, f32 spin, f32 angle, f32 sizeFactor, i16 delay,
                        i32 lifetime) {
  // Each emission takes three numbers from the shared generator, even when the system is full.
  // Changing their number or order changes all later emissions.
  const f32 r = f32(Rand_Float(g_p.random)), r2 = f32(Rand_Float(g_p.random));
  const Vec3f dir = Particles_ConeDirection({direction[0], direction[1], direction[2]}, coneAngle, r, r2);
  // Speeds 10 and 30 with a random 0.25 give 15, in units per run.
  const f32 speed = minSpeed + (maxSpeed - minSpeed) * f32(Rand_Float(g_p.random));
  const Vec3f v = dir * speed;
  const f32 velocity[3] = {v.x, v.y, v.z};
  Particles_Add(s, position, velocity, intensity, spin, angle, sizeFactor, delay, lifetime);
}

void Particles_SetAutoDelete(Particle2DDynCubeObjTask* s, u8 on) { s->autoDelete = on; }

// Restarts the fading from the given value at each particle's own rate. With zero or less,
// particles go on their next run, once their delay is over.
void Particles_SetIntensity(Particle2DDynCubeObjTask* s, f32 value) {
  for (i32 i = 0; i < s->count; ++i) s->particles[i]->intensity = value;
}

// Moves the positions only. The previous points stay, so the next trace also covers the offset,
// and the box in the tree follows on the next run.
void Particles_Translate(Particle2DDynCubeObjTask* s, const Vec3d& offset) {
  for (i32 i = 0; i < s->count; ++i) s->particles[i]->position += offset;
}
