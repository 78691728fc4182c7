/*
 * Breaks glass panes into flying shards. A shot, an explosion or a physics contact marks the pane
 * broken and starts a separate shatter task, and the pane deletes itself on its next run. The
 * shatter cuts the triangles of one side of the pane's mesh recursively, finer near the impact,
 * and stores each piece as a shard with a polygon pointing into it. The finished polygons go to a
 * list object in the world, and the shatter's run then moves, turns and fades the shards until its
 * life runs out. Shards stay in the pane's own frame throughout, and the shatter's init must have
 * defined its type and filled the shared spin table first.
 */
#include "level_objects/glass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ai/aidetection.h"
#include "core/error.h"
#include "core/random.h"
#include "core/script/symbols.h"
#include "core/tasklist.h"
#include "engine_objects/physics/physicsobj.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "level/level.h"
#include "level_objects/levelobject.h"
#include "world/dyncubetree.h"
#include "world/models/mesh.h"
#include "world/models/model.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/trace.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
u16 g_shatterType = kQTaskTypeUndefined;
RandState g_random;  // the shatter's own generator
// Rotations applied once per tick, filled by GlassShatter_Init. Angles scale with the index, so
// entry 0 does not turn and later entries can turn faster.
Mat3 g_spins[kGlassSpins];

// ---- small vector helpers (pane frame, f32) ----

struct V3 {
  f32 x, y, z;
};
V3 Of(const f32 (&p)[3]) { return V3{p[0], p[1], p[2]}; }
void Put(f32 (&out)[3], V3 v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}
V3 Sub(V3 a, V3 b) { return V3{a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Add(V3 a, V3 b) { return V3{a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 Scale(V3 a, f32 s) { return V3{a.x * s, a.y * s, a.z * s}; }
f32 Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
f32 Length(V3 a) { return std::sqrt(Dot(a, a)); }
V3 Turn(const Mat3& m, V3 v) {
  return V3{m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z, m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z,
            m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z};
}
// World to the pane's frame: Mᵀ × v.
V3 ToPane(const Mat3& m, Vec3d v) {
  // The caller subtracts the pane's position in f64 first, so narrowing to f32 here loses little
  // even far from the world's origin.
  const Vec3d l = Mat3_TransposeTransformVec3d(m, v);
  return V3{f32(l.x), f32(l.y), f32(l.z)};
}
f32 Rand01() { return f32(Rand_Float(g_random)); }

// ---- splitting ----

struct ShatterContext {
  GlassShatter* shatter;
  // The impact decides how small the pieces get and the origin decides which way they fly. Both
  // public shatter functions set them to the same point, in the pane's frame.
  V3 impact;  // P
  V3 normal;  // N
  V3 origin;  // Q
  f32 speed;  // S
};

f32 SegmentDistance(V3 p, V3 a, V3 b) {
  const V3 ab = Sub(b, a);
  const f32 len2 = Dot(ab, ab);
  // A segment of zero length gives t = 0, so the result is the distance to a and nothing is
  // divided by zero. Past an end, the clamp measures to that end: for a segment from 0 to 10 on
  // one axis and p at (12, 5), t = 1.2 becomes 1 and the distance is sqrt(4 + 25), about 5.4.
  f32 t = len2 > 0.0f ? Dot(Sub(p, a), ab) / len2 : 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  return Length(Sub(p, Add(a, Scale(ab, t))));
}

// P inside the triangle, in the coordinate plane most nearly across N.
bool Inside(V3 p, V3 a, V3 b, V3 c, V3 n) {
  auto pick = [&](V3 v, f32& s, f32& t) {
    // Dropping the axis where N is largest keeps the projected triangle from collapsing to a line.
    // Just the relative sizes matter, so N need not be of unit length.
    const f32 ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (ay >= ax && ay >= az) s = v.x, t = v.z;
    else if (az > ax) s = v.x, t = v.y;
    else s = v.y, t = v.z;
  };
  f32 e1s, e1t, e2s, e2t, ps, pt;
  pick(Sub(b, a), e1s, e1t);
  pick(Sub(c, a), e2s, e2t);
  pick(Sub(p, a), ps, pt);
  // Solves p - a = u·(b - a) + v·(c - a) by Cramer's rule. With a = (0, 0), b = (4, 0), c = (0, 4)
  // and p = (1, 1), det is 16 and u = v = 0.25, which is inside. A triangle with no projected area
  // has det 0 and counts as not containing P.
  const f32 det = e1s * e2t - e2s * e1t;
  if (det == 0.0f) return false;
  const f32 u = (ps * e2t - e2s * pt) / det;
  const f32 v = (e1s * pt - ps * e1t) / det;
  return u >= 0.0f && u <= 1.0f && v >= 0.0f && u + v <= 1.0f;
}

void EmitShard(ShatterContext& c, V3 a, V3 b, V3 cc, f32 nearest) {
  GlassShatter* s = c.shatter;
  if (s->shardCount >= kGlassMaxShards) return;
  // A shard and its polygon share the index i, and OnShatterRun relies on that pairing.
  const i32 i = s->shardCount++;
  GlassShard& sh = s->shards[i];
  Put(sh.a, a);
  Put(sh.b, b);
  Put(sh.c, cc);
  const V3 g = Scale(Add(Add(a, b), cc), 1.0f / 3.0f);
  Put(sh.centre, g);
  for (int k = 0; k < 3; ++k) sh.baseColour[k] = sh.colour[k] = 0.7f;
  // Shards near the impact spin faster.
  sh.spin = std::clamp(i32(((1.0f - nearest) + Rand01()) * 0.5f * f32(kGlassSpins)), 0, kGlassSpins - 1);
  V3 v{0.0f, 0.0f, 0.0f};
  const V3 away = Sub(g, c.origin);
  const f32 len = Length(away);
  // A centre lying exactly on the origin has no direction, so it gets just the random part below.
  if (c.speed > 0.0f && len > 0.0f) v = Scale(away, c.speed / len);
  // Adds up to 68.3 units a tick either way on each axis, which is half a metre per second at 4096
  // units to the metre and 30 ticks a second.
  v.x += (4096.0f * Rand01() - 2048.0f) / 30.0f;
  v.y += (4096.0f * Rand01() - 2048.0f) / 30.0f;
  v.z += (4096.0f * Rand01() - 2048.0f) / 30.0f;
  Put(sh.velocity, v);
  sh.spare = 0.0f;
  sh.active = 1;
  PolyListPolygon& poly = s->polygons[i];
  std::memset(&poly, 0, sizeof poly);
  // The polygon points at the shard's own corners and colour, so OnShatterRun moves the polygon by
  // writing the shard. The shard array must therefore stay in place as long as the polygons are
  // used.
  poly.vertices[0] = sh.a;
  poly.vertices[1] = sh.b;
  poly.vertices[2] = sh.c;
  for (f32*& colour : poly.colours) colour = sh.colour;
  for (f32& fade : poly.alpha) fade = 1.0f;
  const V3 n = Cross(Sub(b, a), Sub(cc, a));
  const f32 nl = Length(n);
  // The creator field carries the unit normal here, and OnShatterRun turns it along with the
  // shard. A shard with no area keeps the zero vector left by the memset.
  if (nl > 0.0f) Put(poly.creator, Scale(n, 1.0f / nl));
}

void Split(ShatterContext& c, V3 a, V3 b, V3 cc) {
  // Once the shards are all used, the rest of the pane is left out.
  if (c.shatter->shardCount >= kGlassMaxShards) return;
  // When P lies inside the triangle, the three factors stay 0 and every edge must be no longer
  // than kGlassFineEdge. Otherwise they rise with the distance from P to the edges and reach 1 at
  // kGlassSizeDistance, which allows kGlassEdgeGrowth more.
  f32 tCA = 0.0f, tAB = 0.0f, tBC = 0.0f;
  if (!Inside(c.impact, a, b, cc, c.normal)) {
    tCA = std::clamp(SegmentDistance(c.impact, cc, a) / kGlassSizeDistance, 0.0f, 1.0f);
    tAB = std::clamp(SegmentDistance(c.impact, a, b) / kGlassSizeDistance, 0.0f, 1.0f);
    tBC = std::clamp(SegmentDistance(c.impact, b, cc) / kGlassSizeDistance, 0.0f, 1.0f);
  }
  const f32 ab = Length(Sub(b, a)), bc = Length(Sub(cc, b)), ca = Length(Sub(a, cc));
  const bool tooLong = ab > tCA * kGlassEdgeGrowth + kGlassFineEdge || bc > tAB * kGlassEdgeGrowth + kGlassFineEdge ||
                       ca > tBC * kGlassEdgeGrowth + kGlassFineEdge;
  if (!tooLong) {
    EmitShard(c, a, b, cc, std::min({tCA, tAB, tBC}));
    return;
  }
  // The longest edge X→Y (ties: AB, BC, CA) with Z the corner across it.
  V3 x = a, y = b, z = cc;
  f32 xy = ab, yz = bc, zx = ca;
  // Each swap rotates the corners in cyclic order and never mirrors them, so the winding, and with
  // it the normal found in EmitShard, is kept. The second test compares with the already updated
  // longest edge.
  if (bc > xy) x = b, y = cc, z = a, xy = bc, yz = ca, zx = ab;
  if (ca > xy) x = cc, y = a, z = b, xy = ca, yz = ab, zx = bc;
  // Cuts nearer the end with the shorter neighbouring edge, so slivers are shortened rather than
  // split lengthwise. With xy = 5, yz = 1 and zx = 4.5, t starts at 0.8 and the random part brings
  // it to between 0.7 and 0.8. With yz and zx exchanged it lies between 0.2 and 0.3.
  const f32 t = yz <= zx ? std::max(1.0f - yz / xy, 0.5f) - 0.1f * Rand01() : std::min(zx / xy, 0.5f) + 0.1f * Rand01();
  const V3 m = Add(x, Scale(Sub(y, x), t));
  // Both halves keep the winding of the parent triangle and share the new corner m, so no gap
  // opens between them.
  Split(c, y, z, m);
  Split(c, m, z, x);
}

// The first mesh of the model, when it holds a triangle list.
const Mesh* PaneMesh(VirModel* model) {
  if (!model || model->levelCount <= 0 || !model->lod[0] || !model->lod[0]->mesh) return nullptr;
  const Mesh* mesh = model->lod[0]->mesh;
  // VertexAt reads three f32 from the start of a vertex, hence the minimum stride of 12 bytes.
  if (!mesh->render.vertices || !mesh->render.parts || mesh->render.stride < 12) return nullptr;
  return mesh;
}

V3 VertexAt(const Mesh* mesh, u32 index) {
  f32 p[3];
  std::memcpy(p, mesh->render.vertices + size_t(index) * mesh->render.stride, sizeof p);
  return V3{p[0], p[1], p[2]};
}

// Splits every triangle of the pane whose face is turned away along d.
void SplitFacesAway(ShatterContext& c, const Mesh* mesh, V3 d) {
  for (u32 p = 0; p < mesh->render.partCount; ++p) {
    const MeshRenderPart& part = mesh->render.parts[p];
    // One or two indices left over at the end of a part are ignored.
    for (u32 i = 0; i + 2 < part.indexCount; i += 3) {
      V3 corner[3];
      bool ok = true;
      for (u32 k = 0; k < 3; ++k) {
        // Indices are 16-bit, low byte first, and relative to the part's first vertex. Reading
        // them by bytes needs no alignment.
        const u8* at = part.indices + 2 * (i + k);
        const u32 index = u32(part.firstVertex) + u32(at[0] | (at[1] << 8));
        ok = ok && index < mesh->render.vertexCount;
        if (ok) corner[k] = VertexAt(mesh, index);
      }
      // A triangle with an index out of range is skipped whole. One with no area, or edge-on to d,
      // gives 0 and is skipped too. Taking one side keeps a pane with a front and a back from
      // being shattered twice.
      if (ok && Dot(Cross(Sub(corner[1], corner[0]), Sub(corner[2], corner[0])), d) > 0.0f)
        Split(c, corner[0], corner[1], corner[2]);
    }
  }
}

GlassShatter* NewShatter(VirModel* model, const Vec3d* position, const Mat3* orientation) {
  // The parent is the level's dynamic root and not the pane, because the pane is deleted on its
  // next run while the shards must live on.
  QTask* t = QTask_New(Level_GetDynamicRoot(), g_shatterType, nullptr);
  if (!t) return nullptr;
  GlassShatter* s = QTask_As<GlassShatter>(t);
  s->model = model;
  s->position = *position;
  s->orientation = *orientation;
  s->life = kGlassShatterLife;
  s->shardCount = 0;
  return s;
}

void Finish(GlassShatter* s) {
  // Must follow the splitting, since the list is given the final shard count. Without a world
  // there is no list, but the sound still plays.
  if (World* world = LevelObject_GetWorld()) {
    PolyListDynCubeObj* list = PolyListDynCubeObj_Create(world, nullptr, &s->position, &s->orientation, s->polygons,
                                                         s->shardCount, 0, 1, 0, 0, 0);
    // The handle lets OnShatterDelete remove the list object together with the shatter.
    if (list) LevelObject_SetHandle(&s->polygonObject, &list->dyn.qobj.task);
  }
  char name[16];
  RandState* r = Game_GetRandom();
  std::snprintf(name, sizeof name, "glass_crush_%u", unsigned(Rand_Int(r ? *r : g_random, 3) + 1));
  if (QTask* sound = SoundSys_CreateSound(Level_GetDynamicRoot(), name)) SoundSys_SetPosition(sound, &s->position.x);
}

// ---- GlassShatter handlers ----

void OnShatterCreate(QTask* task, void*) {
  GlassShatter* s = QTask_As<GlassShatter>(task);
  // Clears everything after the QTask header, which belongs to the task system. A field added to
  // GlassShatter thus starts at zero.
  std::memset(reinterpret_cast<u8*>(s) + sizeof(QTask), 0, sizeof(GlassShatter) - sizeof(QTask));
}

void OnShatterRun(QTask* task, void*) {
  GlassShatter* s = QTask_As<GlassShatter>(task);
  // Starts at 1 and falls by 1 / kGlassShatterLife each run, so the last run before deletion still
  // draws a faint shard.
  const f32 fade = f32(s->life) / f32(kGlassShatterLife);
  // The third row of the orientation is the world's up axis seen in the pane's frame. Shards move
  // in that frame, so gravity must be turned into it or a tilted pane's pieces would fall
  // sideways.
  const V3 up{s->orientation.m[2][0], s->orientation.m[2][1], s->orientation.m[2][2]};
  for (i32 i = 0; i < s->shardCount; ++i) {
    PolyListPolygon& poly = s->polygons[i];
    for (f32& a : poly.alpha) a = fade;
    GlassShard& sh = s->shards[i];
    if (!sh.active) continue;
    const Mat3& r = g_spins[sh.spin];
    Put(poly.creator, Turn(r, Of(poly.creator)));
    for (int k = 0; k < 3; ++k) sh.colour[k] = sh.baseColour[k];
    const V3 g = Of(sh.centre);
    const V3 moved = Add(g, Of(sh.velocity));
    // Corners are turned about the old centre and then set around the moved one, so this has to
    // come before the centre is overwritten. The rotation builds up from tick to tick because the
    // turned corners are stored back.
    for (f32(*corner)[3] : {&sh.a, &sh.b, &sh.c}) Put(*corner, Add(moved, Turn(r, Sub(Of(*corner), g))));
    Put(sh.centre, moved);
    Put(sh.velocity, Sub(Of(sh.velocity), Scale(up, kGlassGravity)));
  }
  if (--s->life <= 0) QTask_Delete(task);
}

void OnShatterDelete(QTask* task, void*) {
  GlassShatter* s = QTask_As<GlassShatter>(task);
  LevelObject_DeleteHandled(&s->polygonObject);
}

// ---- Glass handlers ----

Glass* Pane(QTask* t) { return QTask_As<Glass>(t); }
VirModel* ModelOf(Glass* g) { return g->magic.rigid.model; }

void OnCreate(QTask* task, void* param) {
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  const char* name = rec && rec->modelName ? rec->modelName : "";
  if (!VirModel_Find(name)) Sys_Fatal("VirModel \"%s\" not available", name);
  // Being in this list lets explosions find the pane. OnDelete takes it out again, so the two must
  // stay paired.
  if (QTaskList* targets = Game_GetExplosionTargetList()) QTaskList_Add(targets, task);
  MagicObj_Create(task, param);
  Glass* g = Pane(task);
  g->localPosition = rec->localOffset;
  g->localOrientation = rec->localOrientation;
  g->damage = 0.0f;
  RandState* r = Game_GetRandom();
  // Each pane gets its own strength from 0.75 to 1.5, so identical panes do not all break at the
  // same damage. A random value of 0.5 gives 1.125.
  g->threshold = 0.75f + 0.75f * f32(Rand_Float(r ? *r : g_random));
  g->broken = 0;
}

void OnRun(QTask* task, void*) {
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  // Deletion waits for the run because the pane is marked broken inside event handlers, where its
  // task is still in use.
  if (Pane(task)->broken) QTask_Delete(task);
}

void OnDelete(QTask* task, void* param) {
  // Leaves the target list before the base class tears the object down, so the list does not keep
  // a deleted pane.
  if (QTaskList* targets = Game_GetExplosionTargetList()) QTaskList_Remove(targets, task);
  MagicObj_Delete(task, param);
}

void Break(Glass* g, const Vec3d& origin, f32 speed) {
  // Marks the pane first, so the handlers that test this flag start no second shatter before the
  // pane is gone.
  g->broken = 1;
  GlassShatter_ShatterByBlast(ModelOf(g), &g->magic.rigid.orientation, &g->magic.rigid.dyn.qobj.position, &origin,
                              speed);
}

void OnBulletHit(QTask* task, void* param) {
  Glass* g = Pane(task);
  const auto* hit = static_cast<const HitRecord*>(param);
  if (!hit) return;
  // Damage adds up over several shots: with a threshold of 1.1, two hits of 0.6 break the pane on
  // the second. A hit without a trace still counts but cannot break it, as there is no point to
  // shatter from.
  g->damage += hit->damage;
  if (g->damage < g->threshold || g->broken || !hit->trace) return;
  g->broken = 1;
  GlassShatter_ShatterAtPoint(ModelOf(g), hit->segment, &g->magic.rigid.dyn.qobj.position, &g->magic.rigid.orientation,
                              hit->trace);
}

void OnExplosion(QTask* task, void* param) {
  Glass* g = Pane(task);
  const auto* blast = static_cast<const BlastRecord*>(param);
  if (!blast || !blast->centre) return;
  const RigidDynCubeObj& r = g->magic.rigid;
  Vec3d centre = r.dyn.qobj.position;
  // Measures from the centre of the mesh's bounding sphere, turned into the world, since the
  // model's origin need not be in the middle of the pane. Without a usable mesh the object's
  // position serves.
  if (const Mesh* mesh = PaneMesh(ModelOf(g))) {
    const Vec3f c = Mesh_GetSphereCentre(mesh);
    const Vec3d off = Mat3_TransformVec3d(r.orientation, Vec3d{c.x, c.y, c.z});
    centre = Vec3d{centre.x + off.x, centre.y + off.y, centre.z + off.z};
  }
  const f64 at[3] = {centre.x, centre.y, centre.z};
  const f32 damage = Game_GetExplosionDamage(blast, task, at, Model_GetRadius(ModelOf(g)));
  g->damage += damage;
  // Any blast damage other than 0 breaks the pane, whatever its threshold.
  if (damage != 0.0f && !g->broken) Break(g, Vec3d{blast->centre[0], blast->centre[1], blast->centre[2]}, kGlassBlastSpeed);
}

// A physics object's touch passes through and breaks the pane.
void OnContact(QTask* task, void* param) {
  Glass* g = Pane(task);
  auto* contact = static_cast<PhysicsContactEvent*>(param);
  if (!contact) return;
  // Answered before the broken test, so a pane already broken but not yet deleted does not stop
  // the object either.
  contact->answer = 1;
  if (g->broken) return;
  g->damage = g->threshold;
  const Vec3d origin = contact->object ? QTask_As<DynCubeObj>(contact->object)->qobj.position : g->magic.rigid.dyn.qobj.position;
  Break(g, origin, kGlassContactSpeed);
}

// Keeps glass from blocking the sight rays of the AI.
void SeeThrough(QTask*, void* param) { static_cast<SightRayRecord*>(param)->blocks = 0; }
void DefineArgsSize(QTask*, void* out) { *static_cast<u32*>(out) = 4; }

}  // namespace

u16 Glass_GetTypeId() { return g_type; }
u16 GlassShatter_GetTypeId() { return g_shatterType; }
// An index out of range gives the first or last spin.
const Mat3& GlassShatter_GetSpin(i32 k) { return g_spins[std::clamp(k, 0, kGlassSpins - 1)]; }

GlassShatter* GlassShatter_ShatterAtPoint(VirModel* model, Vec3f direction, const Vec3d* position,
                                          const Mat3* orientation, const TraceResult* hit) {
  const Mesh* mesh = PaneMesh(model);
  // Without a usable mesh, a hit or a defined shatter type there are no shards and no sound, yet a
  // pane that called this is still removed.
  if (!mesh || !hit || g_shatterType == kQTaskTypeUndefined) return nullptr;
  GlassShatter* s = NewShatter(model, position, orientation);
  if (!s) return nullptr;
  ShatterContext c{};
  c.shatter = s;
  // The hole is both the centre of the finest pieces and the point from which the shards fly.
  c.impact = c.origin = ToPane(*orientation, Vec3d{hit->hitPoint.x - position->x, hit->hitPoint.y - position->y,
                                                   hit->hitPoint.z - position->z});
  c.normal = ToPane(*orientation, Vec3d{hit->worldNormal.x, hit->worldNormal.y, hit->worldNormal.z});
  c.speed = kGlassShotSpeed;
  SplitFacesAway(c, mesh, ToPane(*orientation, Vec3d{direction.x, direction.y, direction.z}));
  Finish(s);
  return s;
}

GlassShatter* GlassShatter_ShatterByBlast(VirModel* model, const Mat3* orientation, const Vec3d* position,
                                          const Vec3d* origin, f32 speed) {
  const Mesh* mesh = PaneMesh(model);
  if (!mesh || g_shatterType == kQTaskTypeUndefined) return nullptr;
  GlassShatter* s = NewShatter(model, position, orientation);
  if (!s) return nullptr;
  const Vec3d away{position->x - origin->x, position->y - origin->y, position->z - origin->z};
  ShatterContext c{};
  c.shatter = s;
  // The shard sizes are taken from the blast's origin, as from a shot's hole, across the way it
  // comes.
  c.impact = c.origin = ToPane(*orientation, Vec3d{-away.x, -away.y, -away.z});
  const V3 d = ToPane(*orientation, away);
  c.normal = d;
  // The distance is in world units, so the factor is 1 unless the origin lies within one unit of
  // the pane's position, and 0 when they coincide. EmitShard normalises the direction itself, so
  // distance does not otherwise change the speed.
  c.speed = f32(std::min(std::sqrt(away.x * away.x + away.y * away.y + away.z * away.z), 1.0)) * speed;
  SplitFacesAway(c, mesh, d);
  Finish(s);
  return s;
}

void GlassShatter_Init() {
  g_shatterType = QTaskType_Define("GlassShatter", sizeof(GlassShatter), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_shatterType, QTaskEvent_Create, OnShatterCreate);
  QTaskType_SetHandler(g_shatterType, QTaskEvent_Run, OnShatterRun);
  QTaskType_SetHandler(g_shatterType, QTaskEvent_Delete, OnShatterDelete);
  // The reset must precede the loop, which draws from this generator. It makes the spin table
  // start from the same generator state on each init.
  Rand_Reset(g_random);
  for (i32 k = 0; k < kGlassSpins; ++k) {
    const f32 a = 40.0f * Rand01() - 20.0f;
    const f32 b = 40.0f * Rand01() - 20.0f;
    const f32 c = 40.0f * Rand01() - 20.0f;
    // Angles grow with k: a draw of 20 gives 0.2 at k = 9 and 0.4 at k = 18. EmitShard depends on
    // this order to make near shards spin faster.
    Mat3_FromAngles(g_spins[k], f32(k) * a / 900.0f, f32(k) * b / 900.0f, f32(k) * c / 900.0f);
  }
}

void GlassShatter_Shutdown() {
  // Makes a second call, or one without an init, do nothing.
  if (g_shatterType == kQTaskTypeUndefined) return;
  QTaskType_Undefine(g_shatterType);
  g_shatterType = kQTaskTypeUndefined;
}

void Glass_Init() {
  // Glass extends the MagicObj type, which must already be defined when this runs.
  g_type = QTaskType_Define("Glass", sizeof(Glass), MagicObj_GetTypeId(), 0);
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, OnCreate},
      {QTaskEvent_Run, OnRun},
      {QTaskEvent_Delete, OnDelete},
      {GameEvent_BulletHit(), OnBulletHit},
      {GameEvent_Explosion(), OnExplosion},
      {PhysicsObjEvent_Contact(), OnContact},
      {AIDetection_GetSightRayEventId(), SeeThrough},
      {RigidDynCubeObjEvent_ParseDefineArgs(), QTask_NullHandler},
      {RigidDynCubeObjEvent_GetDefineArgsSize(), DefineArgsSize},
  };
  LevelObject_SetHandlers(g_type, handlers, sizeof handlers / sizeof handlers[0]);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_GLASS", g_type);
}

void Glass_Shutdown() {
  if (g_type == kQTaskTypeUndefined) return;
  // The script constant holds the type id, so it is withdrawn before the type is undefined.
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_GLASS");
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}
