// The BoneDynCubeObj type and its skinned queries, and SimBoneDynCubeObj.
#include "world/bones/bonedyncubeobj.h"

#include <cmath>
#include <cstring>

#include "core/error.h"
#include "world/collision.h"
#include "world/dyncubetree.h"
#include "world/models/mesh.h"
#include "world/models/model.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"
#include "world/rigiddyncubeobj.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
u16 g_simType = kQTaskTypeUndefined;
// 255 stands for no event allocated, and BoneDynCubeObj_UndefineType tests for it before freeing.
int g_spare = 255;

using namespace collision;

// The set of the object's level-0 mesh, or false when the object takes no part: no model, a
// mesh marked without collision (MESH word 40), no such set.
bool CollisionSetOf(const BoneDynCubeObj* o, i32 set, RigidCollisionSet* out) {
  const VirModel* m = o->model;
  if (!m || m->levelCount <= 0 || !m->lod[0] || !m->lod[0]->mesh) return false;
  return Collision_GetSet(m->lod[0]->mesh, set, out);
}

// The set's vertices moved by their bones, relative to the object's position in world axes;
// a bone's transform is reused over runs of vertices of that bone. False (the object takes no
// part) when the set is larger than the buffer or a vertex names a bone the skeleton lacks.
bool Skin(const BoneDynCubeObj* o, const RigidCollisionSet& s, f32 (*out)[3], u16* boneOut) {
  if (s.vertexCount > kBoneCollisionMaxVertices || !o->bones.bones) return false;
  u32 current = 0;
  const Bone* b = nullptr;
  for (u32 i = 0; i < s.vertexCount; ++i) {
    const u8* p = s.vertices + (size_t)i * kRigidVertexSize;
    const u32 bone = ReadU32(p + 12);
    // The bone index is checked once per run, so bones 3, 3, 3, 7 cost two lookups. The null test
    // makes a first vertex on bone 0 do its lookup too, although current already equals 0.
    if (!b || bone != current) {
      if (bone >= o->bones.boneCount) return false;
      current = bone;
      b = &o->bones.bones[bone];
    }
    const f32 x = ReadF32(p), y = ReadF32(p + 4), z = ReadF32(p + 8);
    // As posed by BoneObj_EvaluatePose, worldMatrix already holds the owner's rotation, so the
    // object's orientation must not be applied again. The result follows the last evaluated pose.
    const auto& m = b->worldMatrix.m;
    out[i][0] = m[0][0] * x + m[0][1] * y + m[0][2] * z + b->position.x;
    out[i][1] = m[1][0] * x + m[1][1] * y + m[1][2] * z + b->position.y;
    out[i][2] = m[2][0] * x + m[2][1] * y + m[2][2] * z + b->position.z;
    if (boneOut) boneOut[i] = (u16)bone;
  }
  return true;
}

V3 At(const f32 (*v)[3], u32 i) { return {v[i][0], v[i][1], v[i][2]}; }

// The quick reject of a segment a + t d against the sphere and box of the given radius around
// the origin (the box padded as the segment's).
bool Rejected(V3 a, V3 d, const Box& segBox, f64 r) {
  const f64 dd = Dot(d, d);
  const f64 ad = Dot(a, d);
  // Squared distance from the origin to the endless line through the segment. For a = (-5, 3, 0)
  // and d = (10, 0, 0) it is 34 - 2500 / 100 = 9, so a radius of 2 rejects it. A segment of zero
  // length is measured as a point, which avoids dividing by zero.
  const f64 dist2 = dd > 0.0 ? Dot(a, a) - ad * ad / dd : Dot(a, a);
  if (dist2 > r * r) return true;
  // Catches segments whose line passes through the sphere but which end before reaching it.
  return segBox.lo.x > r || segBox.hi.x < -r || segBox.lo.y > r || segBox.hi.y < -r || segBox.lo.z > r ||
         segBox.hi.z < -r;
}

// Triangle ti of the skinned set against the segment a + t d, when its corners' box meets the
// search box: its corners' indices, its material id and the crossing.
bool CrossSkinned(const RigidCollisionSet& s, const f32 (*skinned)[3], u32 ti, V3 a, V3 d, const Box& box, u16 idx[3],
                  u16* material, CollisionCrossing* x) {
  if (!TriangleOf(s, ti, idx, material)) return false;
  const V3 A = At(skinned, idx[0]), B = At(skinned, idx[1]), C = At(skinned, idx[2]);
  // The box comparison comes first because it is cheaper than the crossing and discards triangles
  // away from the segment.
  return !TriangleOutside(A, B, C, box) && Collision_CrossTriangle(A, B, C, a, d, x);
}

BoneDynCubeObj* Self(QTask* task) { return BoneDynCubeObj_Of(task); }

void OnGetBounds(QTask* task, void* param) {
  BoneDynCubeObj* o = Self(task);
  auto* b = static_cast<QObjBounds*>(param);
  b->position = o->dyn.qobj.position;
  b->words[0] = b->words[1] = b->words[2] = 0;
  b->orientation = o->orientation;
  b->radius = o->radius;
  // Twelve bytes are the eleven characters and the terminating zero, so label needs room for that
  // many.
  if (b->label) std::memcpy(b->label, "Bone Object", 12);
}

void OnSetTransform(QTask* task, void* param) {
  BoneDynCubeObj* o = Self(task);
  const auto* t = static_cast<const QObjTransform*>(param);
  DynCubeTree_Move(World_GetCurrent(), &o->dyn, &t->position, o->radius);
  // This handler stores the orientation without posing the bones again, so the skinned queries
  // keep using the matrices of the last pose.
  o->orientation = t->orientation;
}

void OnWorldInsert(QTask* task, void* param) {
  BoneDynCubeObj* o = Self(task);
  const auto* p = static_cast<const DynCubeTreeInsertParam*>(param);
  // skip holds back this object alone; the children below still receive the event.
  if (!p->skip) DynCubeTree_Insert(p->world, &o->dyn, &o->dyn.qobj.position, o->radius, p->category);
  for (QTask* child = QTask_FirstChild(task); child;) {
    // The next sibling is put aside before the call, so the loop does not read the child again
    // after its handler has run.
    const int mark = QTask_WalkPush(QTask_NextSibling(child));
    QTask_Call(child, DynCubeTreeEvent_WorldInsert(), param);
    child = QTask_WalkPop(mark);
  }
}

void OnSpare(QTask*, void*) {}

}  // namespace

void BoneDynCubeObj_TraceBatch(QTask* task, void* param) {
  BoneDynCubeObj* o = Self(task);
  auto* q = static_cast<TraceQuery*>(param);
  RigidCollisionSet s;
  if (!CollisionSetOf(o, q->collisionSet, &s)) return;
  if (!Collision_PassesFilter(task, q->filterEvent, q->filterParam)) return;
  f32 skinned[kBoneCollisionMaxVertices][3];
  u16 bones[kBoneCollisionMaxVertices];
  // Skinning is done once for the whole batch, after the set and filter tests have had their
  // chance to end the query.
  if (!Skin(o, s, skinned, bones)) return;
  const Vec3d& pos = o->dyn.qobj.position;
  const f64 r = o->radius;
  World* world = World_GetCurrent();
  for (i32 i = 0; i < q->count; ++i) {
    TraceResult& res = q->results[i];
    const V3 a{q->starts[i].x - pos.x, q->starts[i].y - pos.y, q->starts[i].z - pos.z};
    const V3 b{q->ends[i].x - pos.x, q->ends[i].y - pos.y, q->ends[i].z - pos.z};
    const V3 d = Sub(b, a);
    Box box = SegmentBox(a, b);
    if (Rejected(a, d, box, r)) continue;
    const f64 dlen = std::sqrt(Dot(d, d));
    bool have = false, bestFront = false;
    f64 best = 0.0;
    // A hit already stored by an earlier object becomes the one to beat. Its distance is measured
    // again from the segment's start, in the same units as t below.
    if (res.hit) {
      const V3 h{res.hitPoint.x - pos.x, res.hitPoint.y - pos.y, res.hitPoint.z - pos.z};
      const V3 ah = Sub(h, a);
      best = std::sqrt(Dot(ah, ah));
      bestFront = res.front != 0;
      have = true;
    }
    bool nearTie = res.nearTie != 0;
    bool won = false;
    CollisionCrossing hit{};
    u32 hitTri = 0;
    u16 hitIdx[3] = {};
    u16 hitMaterial = 0;
    for (u32 ti = 0; ti < s.triangleCount; ++ti) {
      u16 idx[3], material;
      CollisionCrossing x;
      if (!CrossSkinned(s, skinned, ti, a, d, box, idx, &material, &x)) continue;
      // x.t is a fraction of the segment: 0.25 on a segment of length 20 gives a distance of 5.
      const f64 t = x.t * dlen;
      if (!Collision_Wins(have, best, bestFront, t, x.front, &nearTie)) continue;
      have = won = true;
      best = t;
      bestFront = x.front;
      // The winner is copied out, because idx, material and x are filled afresh for the next
      // triangle.
      hit = x;
      hitTri = ti;
      std::memcpy(hitIdx, idx, sizeof idx);
      hitMaterial = material;
      // The search box shrinks to the part of the segment before the new hit, so triangles wholly
      // beyond it fail the box test.
      box = SegmentBox(a, {a.x + x.t * d.x, a.y + x.t * d.y, a.z + x.t * d.z});
    }
    // The result is left untouched when no triangle won or when the stored hit is at least as
    // near.
    if (!won || (res.hit && res.distance <= best)) continue;
    const V3 p{a.x + hit.t * d.x, a.y + hit.t * d.y, a.z + hit.t * d.z};
    const V3 n = hit.normal;
    const auto& m = o->orientation.m;
    res.task = task;
    res.hitPoint = {p.x + pos.x, p.y + pos.y, p.z + pos.z};
    res.modelPoint = {(f32)p.x, (f32)p.y, (f32)p.z};
    // Multiplying by the transposed orientation, which is the inverse of a rotation, takes the
    // normal from world axes to model axes.
    res.modelNormal = {(f32)(m[0][0] * n.x + m[1][0] * n.y + m[2][0] * n.z),
                       (f32)(m[0][1] * n.x + m[1][1] * n.y + m[2][1] * n.z),
                       (f32)(m[0][2] * n.x + m[1][2] * n.y + m[2][2] * n.z)};
    res.worldNormal = {(f32)n.x, (f32)n.y, (f32)n.z};
    const u16 b0 = bones[hitIdx[0]], b1 = bones[hitIdx[1]], b2 = bones[hitIdx[2]];
    // Picks the bone shared by two or more corners, else the first corner's: bones 4, 7, 7 give 7,
    // while 4, 7, 4 and 4, 5, 6 give 4.
    res.bone = (b1 == b2 && b1 != b0) ? b1 : b0;
    res.triangle = (i32)hitTri;
    void* material = SurfaceMaterial(world, hitMaterial);
    // The material goes to the side that was crossed, and the other side is set to null.
    res.frontMaterial = hit.front ? material : nullptr;
    res.backMaterial = hit.front ? nullptr : material;
    res.nearTie = nearTie;
    res.hit = 1;
    res.front = hit.front;
    res.distance = best;
  }
}

void BoneDynCubeObj_HitSegment(QTask* task, void* param) {
  BoneDynCubeObj* o = Self(task);
  auto* q = static_cast<SightQuery*>(param);
  // Once sight is blocked with no visibility left, further crossings cannot change the answer.
  if (q->blocked && q->visibility == 0.0f) return;
  RigidCollisionSet s;
  if (!CollisionSetOf(o, 0, &s)) return;
  if (!Collision_PassesFilter(task, q->filterEvent, q->filterParam)) return;
  const Vec3d& pos = o->dyn.qobj.position;
  const V3 a{q->from->x - pos.x, q->from->y - pos.y, q->from->z - pos.z};
  const V3 b{q->to->x - pos.x, q->to->y - pos.y, q->to->z - pos.z};
  const V3 d = Sub(b, a);
  const Box box = SegmentBox(a, b);
  // With a single segment the cheap reject can come before skinning, which is the costly step.
  if (Rejected(a, d, box, o->radius)) return;
  f32 skinned[kBoneCollisionMaxVertices][3];
  if (!Skin(o, s, skinned, nullptr)) return;
  // Triangles are taken in set order, not by distance, and the box is not shrunk: crossings
  // anywhere on the segment count until Collision_SightCrossing asks to stop.
  for (u32 ti = 0; ti < s.triangleCount; ++ti) {
    u16 idx[3], material;
    CollisionCrossing x;
    if (!CrossSkinned(s, skinned, ti, a, d, box, idx, &material, &x)) continue;
    if (Collision_SightCrossing(q, q->world, material, x.front)) return;
  }
}

void BoneDynCubeObj_Init(World*, BoneDynCubeObj* o, i16 hierarchyType, VirModel* model) {
  DynCubeObj_ClearDrawParam(&o->dyn.qobj.task);
  // The cast through u16 keeps a negative type within 16 bits: -1 becomes 65535, not 4294967295.
  BoneObj_Create(&o->bones, (u32)(u16)hierarchyType);
  o->model = model;
  Mat3_Identity(o->orientation);
  o->orientation.counter = 0;
  o->radius = Model_GetRadius(model);
  o->scale[0] = o->scale[1] = o->scale[2] = 1.0f;
  o->factor = 1.0f;
  std::memset(o->words, 0, sizeof o->words);
  o->wordOne = 1;
  o->wordZero = 0;
  o->normalView = 1;
}

void BoneDynCubeObj_DestroyBones(BoneDynCubeObj* o) { BoneObj_Destroy(&o->bones); }

void BoneDynCubeObj_SetModel(BoneDynCubeObj* o, VirModel* model) {
  if (!model) Sys_Fatal("VirModel is null");
  o->model = model;
  // The radius must follow the model, since the quick rejects depend on it. No tree call is made
  // here; the insert and transform handlers pass the radius on.
  o->radius = Model_GetRadius(model);
}

void BoneDynCubeObj_DefineType() {
  // The base type must already be defined, as its id is read here. The ids of the spare and
  // world-insert events are likewise known at run time, not fixed constants.
  g_type = QTaskType_Define("BoneDynCubeObj", sizeof(BoneDynCubeObj), DynCubeObj_GetTypeId(), 0);
  g_spare = QTaskEvent_Allocate(g_type);
  QTaskType_SetHandler(g_type, g_spare, OnSpare);
  QTaskType_SetHandler(g_type, QTaskEvent_GetBounds, OnGetBounds);
  QTaskType_SetHandler(g_type, QTaskEvent_TraceBatch, BoneDynCubeObj_TraceBatch);
  QTaskType_SetHandler(g_type, QTaskEvent_HitSegment, BoneDynCubeObj_HitSegment);
  QTaskType_SetHandler(g_type, DynCubeTreeEvent_WorldInsert(), OnWorldInsert);
  QTaskType_SetHandler(g_type, QTaskEvent_SetTransform, OnSetTransform);
}

void BoneDynCubeObj_UndefineType() {
  // Makes a repeated call do nothing, as the id is reset below.
  if (g_type == kQTaskTypeUndefined) return;
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
  if (g_spare != 255) QTaskEvent_Free(g_spare);
  g_spare = 255;
}

u16 BoneDynCubeObj_GetTypeId() { return g_type; }
int BoneDynCubeObjEvent_Spare() { return g_spare; }

void SimBoneDynCubeObj_Init() {
  // Needs BoneDynCubeObj_DefineType to have run, because g_type is the parent. The size is the
  // same, so the derived type adds no fields of its own.
  g_simType = QTaskType_Define("SimBoneDynCubeObj", sizeof(BoneDynCubeObj), g_type, 0);
}

void SimBoneDynCubeObj_Shutdown() {
  if (g_simType == kQTaskTypeUndefined) return;
  QTaskType_Undefine(g_simType);
  g_simType = kQTaskTypeUndefined;
}

u16 SimBoneDynCubeObj_GetTypeId() { return g_simType; }
