// The RigidDynCubeObj type.
#include "world/rigiddyncubeobj.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/script/symbols.h"
#include "world/areagrid.h"
#include "world/collision.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/models/mesh.h"
#include "world/models/model.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
// The event numbers are 255 while unallocated; RigidDynCubeObj_DefineType fills them in and
// FreeEvent puts 255 back.
int g_parseDefineArgs = 255;
int g_getDefineArgsSize = 255;
int g_drawPart = 255;
int g_createdFromModel = 255;
int g_parentMoved = 255;

RigidDynCubeObj* Rigid(QTask* task) { return QTask_As<RigidDynCubeObj>(task); }

// The mesh of the object's collision detail level, or null when the object never collides.
const Mesh* CollisionMesh(const RigidDynCubeObj* o) {
  const VirModel* m = o->model;
  // A negative level turns collision off for the object. A level at or past levelCount would read
  // a lod entry that was not linked.
  if (!m || o->collisionLevel < 0 || o->collisionLevel >= m->levelCount ||
      o->collisionLevel >= (i32)kVirModelMaxLevels)
    return nullptr;
  const ModelInstance* inst = m->lod[o->collisionLevel];
  return inst ? inst->mesh : nullptr;
}

bool CollisionSetOf(const RigidDynCubeObj* o, i32 set, RigidCollisionSet* out) {
  const Mesh* mesh = CollisionMesh(o);
  return mesh && RigidCollision_GetSet(mesh, set, out);
}

using namespace collision;
// Undoes the object's pose in reverse order: subtract the position, multiply by the transposed
// orientation, which is the inverse of a pure rotation, then divide by the scale. No scale
// component may be zero. With position x = 10, no rotation and scale 2, world x = 14 becomes model
// x = 2.
V3 ToModel(const RigidDynCubeObj* o, const Vec3d& p) {
  const Vec3d& pos = o->dyn.qobj.position;
  const f64 dx = p.x - pos.x, dy = p.y - pos.y, dz = p.z - pos.z;
  const auto& m = o->orientation.m;
  V3 r{m[0][0] * dx + m[1][0] * dy + m[2][0] * dz, m[0][1] * dx + m[1][1] * dy + m[2][1] * dz,
       m[0][2] * dx + m[1][2] * dy + m[2][2] * dz};
  r.x /= o->scale[0];
  r.y /= o->scale[1];
  r.z /= o->scale[2];
  return r;
}

// Turns a model-space vector into world axes. Scale and position are left to the caller, which
// must scale before rotating and add the position afterwards.
V3 Rotate(const RigidDynCubeObj* o, V3 v) {
  const auto& m = o->orientation.m;
  return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

using Crossing = CollisionCrossing;
bool CrossTriangle(V3 a, V3 b, V3 c, V3 start, V3 d, Crossing* out) {
  return Collision_CrossTriangle(a, b, c, start, d, out);
}

// An object in a world moves through the tree, so its filing follows the new position, with the
// radius worked out afresh from the model and scale. Without a world there is no tree to update
// and the position is simply stored.
void OnSetTransform(QTask* task, void* param) {
  RigidDynCubeObj* o = Rigid(task);
  const auto* t = static_cast<const QObjTransform*>(param);
  if (o->world) DynCubeTree_Move(o->world, &o->dyn, &t->position, RigidDynCubeObj_GetRadius(o));
  else o->dyn.qobj.position = t->position;
  o->orientation = t->orientation;
}

// The label is optional; a buffer that is given must hold at least 13 bytes, the text and its
// terminator.
void OnGetBounds(QTask* task, void* param) {
  RigidDynCubeObj* o = Rigid(task);
  auto* b = static_cast<QObjBounds*>(param);
  b->position = o->dyn.qobj.position;
  b->words[0] = b->words[1] = b->words[2] = 0;
  b->orientation = o->orientation;
  b->radius = o->dyn.qobj.radius;
  if (b->label) std::strcpy(b->label, "Rigid Object");
}

// Answers true for every task except the one the filter names.
void OnTraceExclude(QTask* task, void* param) {
  auto* f = static_cast<TraceFilterRecord*>(param);
  f->answer = f->exclude != task;
}

// Marks the object's collision triangles in a 2D grid, seen along the z axis. The object can opt
// out by clearing the flag passed with the OccupiesArea event, which starts at 1 so that an object
// not handling the event still counts.
void OnRasterize(QTask* task, void* param) {
  RigidDynCubeObj* o = Rigid(task);
  const auto* g = static_cast<const AreaGridRasterizeParam*>(param);
  u32 occupies = 1;
  QTask_Call(task, DynCubeObjEvent_OccupiesArea(), &occupies);
  if (!occupies || !g || !g->grid || g->halfSize <= 0.0f) return;
  const Mesh* mesh = CollisionMesh(o);
  if (!mesh) return;
  const f64 ox = g->centre->x - g->halfSize, oy = g->centre->y - g->halfSize;
  // Grid cells per world unit. For n = 100, halfSize 50 and a centre at x = 200, ox is 150 and k
  // is 1, so world x = 175 lands at cell coordinate 25.
  const f64 k = (f64)g->n / (2.0 * g->halfSize);
  const auto& m = o->orientation.m;
  for (i32 set = 0; set < 2; ++set) {
    RigidCollisionSet s;
    if (!RigidCollision_GetSet(mesh, set, &s)) continue;
    for (u32 i = 0; i < s.triangleCount; ++i) {
      const u8* tri = s.triangles + (size_t)i * kRigidTriangleSize;
      f32 cx[3], cy[3];
      bool ok = true;
      for (int j = 0; j < 3; ++j) {
        const u16 vi = ReadU16(tri + 2 * j);
        // One bad vertex index drops the whole triangle, because a partly filled set of corners
        // must not be drawn.
        if (vi >= s.vertexCount) {
          ok = false;
          break;
        }
        V3 v = Vertex(s, vi);
        v = {v.x * o->scale[0], v.y * o->scale[1], v.z * o->scale[2]};
        const f64 wx = m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z + o->dyn.qobj.position.x;
        const f64 wy = m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z + o->dyn.qobj.position.y;
        cx[j] = (f32)((wx - ox) * k);
        cy[j] = (f32)((wy - oy) * k);
      }
      if (ok) AreaGrid_FillTriangle(g->grid, cx[0], cy[0], cx[1], cy[1], cx[2], cy[2]);
    }
  }
}

// Files the object unless the parameter says to skip it, then passes the same event to the
// children in either case, so attached objects enter the world along with their parent.
void OnWorldInsert(QTask* task, void* param) {
  RigidDynCubeObj* o = Rigid(task);
  const auto* p = static_cast<const DynCubeTreeInsertParam*>(param);
  if (!p->skip)
    DynCubeTree_Insert(p->world, &o->dyn, &o->dyn.qobj.position, RigidDynCubeObj_GetRadius(o), p->category);
  for (QTask* child = QTask_FirstChild(task); child;) {
    // The next sibling is fetched before the call and taken back from the walk stack after it, so
    // the loop does not read the child once its handler has run.
    const int mark = QTask_WalkPush(QTask_NextSibling(child));
    QTask_Call(child, DynCubeTreeEvent_WorldInsert(), param);
    child = QTask_WalkPop(mark);
  }
}

// Takes the number by reference and resets it to 255, so freeing the same event again does
// nothing.
void FreeEvent(int& event) {
  if (event != 255) QTaskEvent_Free(event);
  event = 255;
}

}  // namespace

bool RigidCollision_GetSet(const Mesh* mesh, i32 set, RigidCollisionSet* out) {
  if (!mesh || !mesh->mesh) return false;
  // A light-mapped mesh is a rigid mesh with a second set of texture coordinates: its walls stop
  // bullets, sight and bodies like any other. Only the skinned sets need their bones.
  const u32 format = Mesh_GetFormat(mesh);
  return (format == MeshFormat_Rigid || format == MeshFormat_LightMapped) && Collision_GetSet(mesh, set, out);
}

// Fills in the pointers and counts of one collision set after checking the header and every needed
// chunk against its size. The set is built in a local and copied at the end, so out stays
// untouched on failure. Index values inside the triangles are not checked here; the loops that
// read them do that.
bool Collision_GetSet(const Mesh* mesh, i32 set, RigidCollisionSet* out) {
  if (!mesh || set < 0 || set > 1 || !mesh->image || !mesh->mesh) return false;
  // A mesh marked in MESH word 40 takes no part in collision, whatever its format.
  if (ReadU32(mesh->mesh + MeshHeader_Reserved) != 0) return false;
  const MeshPayload cmsh = Mesh_FindPayload(mesh, kMeshChunkCMSH);
  // The headers lie one after the other, so set 1 needs room for both.
  if (!cmsh.data || cmsh.size < kRigidCollisionHeaderSize * (u32)(set + 1)) return false;
  const u8* h = cmsh.data + kRigidCollisionHeaderSize * set;
  RigidCollisionSet s{};
  s.triangleCount = ReadU32(h);
  s.vertexCount = ReadU32(h + 4);
  s.sphereCount = ReadU32(h + 12);
  if (s.triangleCount == 0) return false;
  // The set's chunks: set 1's follow set 0's of the same id.
  const u32 ids[4] = {kMeshChunkCFCE, kMeshChunkCVTX, kMeshChunkCMAT, kMeshChunkCSPH};
  MeshPayload found[4];
  for (int k = 0; k < 4; ++k) {
    const u8* chunk = nullptr;
    found[k] = Mesh_FindPayload(mesh, ids[k], nullptr, &chunk);
    // For set 1 the first chunk only marks where the second search starts. If no further chunk
    // exists, the data is null and the tests below refuse the set rather than mixing in set 0's
    // data.
    if (set == 1 && found[k].data) found[k] = Mesh_FindPayload(mesh, ids[k], chunk);
  }
  // The product is taken in 64 bits: in 32, a count of 0x80000000 times any even size would wrap
  // to 0 and seem to fit.
  const auto fits = [](const MeshPayload& p, u32 count, u32 size) { return (u64)count * size <= p.size; };
  if (!found[0].data || !found[1].data || !found[2].data) return false;
  if (!fits(found[0], s.triangleCount, kRigidTriangleSize) || !fits(found[1], s.vertexCount, kRigidVertexSize))
    return false;
  // The surface count has no header field here; it is the number of whole records in the chunk,
  // and readers compare surface indices with it.
  s.surfaceCount = found[2].size / kRigidSurfaceSize;
  // Spheres are optional: with a count of 0 the chunk may be missing and the pointer null.
  if (s.sphereCount && (!found[3].data || !fits(found[3], s.sphereCount, kRigidSphereSize))) return false;
  s.triangles = found[0].data;
  s.vertices = found[1].data;
  s.surfaces = found[2].data;
  s.spheres = found[3].data;
  *out = s;
  return true;
}

// Uses the largest scale component so the sphere still covers the model when the axes are scaled
// differently: a model radius of 4 with scale (1, 3, 2) gives 12.
f32 RigidDynCubeObj_GetRadius(const RigidDynCubeObj* o) {
  const f32 big = std::fmax(o->scale[0], std::fmax(o->scale[1], o->scale[2]));
  return Model_GetRadius(o->model) * big;
}

void RigidDynCubeObj_SetColours(RigidDynCubeObj* o, const f32 colourA[3], const f32 colourB[3]) {
  for (int i = 0; i < 3; ++i) {
    o->colourA[i] = colourA[i];
    o->colourB[i] = colourB[i];
  }
}

// Only the pointer changes; the radius the object is filed with is not recomputed here.
void RigidDynCubeObj_SetModel(QTask* obj, VirModel* model) { Rigid(obj)->model = model; }

// Gives the object its world, model and default drawing and collision values. It neither sets the
// position nor files the object in the tree; RigidDynCubeObj_Create does both afterwards.
void RigidDynCubeObj_InitTransform(World* world, QTask* obj, VirModel* model) {
  RigidDynCubeObj* o = Rigid(obj);
  DynCubeObj_ClearDrawParam(obj);
  o->world = world;
  o->model = model;
  Mat3_Identity(o->orientation);
  o->scale[0] = o->scale[1] = o->scale[2] = 1.0f;
  o->collisionLevel = 0;
  o->colourA[0] = o->colourA[1] = o->colourA[2] = 1.0f;
  o->colourB[0] = o->colourB[1] = o->colourB[2] = 0.0f;
  o->category = kDynCubeCategoryObject;
  o->drawWordA = 1;
  o->lightMaps = nullptr;
  o->drawWordB = 1;
  o->drawWordC = 0;
  o->attachments = nullptr;
  o->normalView = 1;
}

void RigidDynCubeObj_Create(QTask* task, void* param) {
  DynCubeObj_Init(task);
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  // Without a record only the DynCubeObj part is initialised, and the caller has to supply the
  // rest.
  if (!rec) return;
  // VirModel_Find already falls back to the model "missing", so for a non-empty name the fatal
  // error means that neither model could be found.
  VirModel* model = VirModel_Find(rec->modelName);
  if (!model) Sys_Fatal("VirModel \"%s\" not available", rec->modelName ? rec->modelName : "");
  RigidDynCubeObj* o = Rigid(task);
  RigidDynCubeObj_InitTransform(rec->world, task, model);
  // This must follow RigidDynCubeObj_InitTransform, because the radius needs the model and scale
  // and the insertion needs the category.
  if (rec->world) DynCubeTree_Insert(rec->world, &o->dyn, &rec->position, RigidDynCubeObj_GetRadius(o), o->category);
  else o->dyn.qobj.position = rec->position;
  // Set after RigidDynCubeObj_InitTransform, which would otherwise replace it with the identity.
  o->orientation = rec->orientation;
  MagicObj_CreateFromModel(task, task, task);
  std::memset(o->cleared, 0, sizeof(o->cleared));
}

// Tests a batch of segments against one collision set and keeps the nearest hit of each across all
// objects traced so far. A segment is moved into model space, where the triangles can be read as
// stored, and only the winning crossing is turned back into world space. A result is written only
// if this object beats what it already holds.
void RigidDynCubeObj_TraceBatch(QTask* task, void* param) {
  RigidDynCubeObj* o = Rigid(task);
  auto* q = static_cast<TraceQuery*>(param);
  RigidCollisionSet s;
  if (!CollisionSetOf(o, q->collisionSet, &s)) return;
  if (!Collision_PassesFilter(task, q->filterEvent, q->filterParam)) return;
  const Vec3d& pos = o->dyn.qobj.position;
  const f64 r = o->dyn.qobj.radius;
  const bool unitScale = o->scale[0] == 1.0f && o->scale[1] == 1.0f && o->scale[2] == 1.0f;
  for (i32 i = 0; i < q->count; ++i) {
    const Vec3d& ws = q->starts[i];
    const Vec3d& we = q->ends[i];
    TraceResult& res = q->results[i];
    // A cheap test with the filed position and radius, made before any point is transformed.
    if (OutsideCube(ws, we, pos, r)) continue;
    const V3 start = ToModel(o, ws);
    V3 end = ToModel(o, we);
    f64 best = 0.0;
    bool bestFront = false;
    bool have = false;
    if (res.hit) {
      // An earlier hit, perhaps on another object, becomes the end of the segment, so only
      // triangles up to that point can compete. Its distance is measured again in this object's
      // model units to be comparable with t below.
      end = ToModel(o, res.hitPoint);
      best = Len(Sub(end, start));
      bestFront = res.front != 0;
      have = true;
    }
    const V3 d = Sub(end, start);
    const f64 dlen = Len(d);
    Box box = SegmentBox(start, end);
    bool won = false;
    bool nearTie = res.nearTie != 0;
    Crossing hit{};
    u32 hitTri = 0;
    // The box is handed over through a function so that the walk gets its current value, which
    // shrinks with each winning hit.
    WalkSpheres(s, start, d, [&] { return box; }, [&](u32 first, u32 count) {
      for (u32 ti = first; ti < first + count; ++ti) {
        const u8* tri = s.triangles + (size_t)ti * kRigidTriangleSize;
        const u16 ia = ReadU16(tri), ib = ReadU16(tri + 2), ic = ReadU16(tri + 4), si = ReadU16(tri + 6);
        if (ia >= s.vertexCount || ib >= s.vertexCount || ic >= s.vertexCount || si >= s.surfaceCount) continue;
        const i16 flag = (i16)ReadU16(s.surfaces + (size_t)si * kRigidSurfaceSize + 2);
        // A surface whose flag is not -1 takes part only when the query asks for flagged surfaces.
        if (flag != -1 && !q->includeFlagged) continue;
        const V3 a = Vertex(s, ia), b = Vertex(s, ib), c = Vertex(s, ic);
        if (TriangleOutside(a, b, c, box)) continue;
        Crossing x;
        if (!CrossTriangle(a, b, c, start, d, &x)) continue;
        // x.t is a fraction of d, so the product is a model-space length. If an earlier hit
        // shortened the segment to length 6, a crossing at 0.5 lies at 3 and competes with a best
        // of 6.
        const f64 t = x.t * dlen;
        if (!Collision_Wins(have, best, bestFront, t, x.front, &nearTie)) continue;
        have = true;
        won = true;
        best = t;
        bestFront = x.front;
        hit = x;
        hitTri = ti;
        const V3 p{start.x + x.t * d.x, start.y + x.t * d.y, start.z + x.t * d.z};
        // Only the box is shortened. d keeps its length, so fractions from later triangles stay
        // comparable and hit.t still gives the right point after the walk.
        box = SegmentBox(start, p);
      }
    });
    if (!won) continue;
    const V3 mp{start.x + hit.t * d.x, start.y + hit.t * d.y, start.z + hit.t * d.z};
    const V3 scaled{mp.x * o->scale[0], mp.y * o->scale[1], mp.z * o->scale[2]};
    f64 dist = best;
    // Model length differs from world length once the object is scaled, so the offset is scaled
    // per axis before it is measured. With scale (2, 1, 1), an offset of (3, 4, 0) is 5 in model
    // units but about 7.2 in the world.
    if (!unitScale) {
      const V3 sd{(mp.x - start.x) * o->scale[0], (mp.y - start.y) * o->scale[1], (mp.z - start.z) * o->scale[2]};
      dist = Len(sd);
    }
    // Results of different objects are compared by world distance; at an equal distance the
    // earlier hit stays.
    if (res.hit && dist >= res.distance) continue;
    const V3 wp = Rotate(o, scaled);
    const V3 wn = Rotate(o, hit.normal);
    res.task = task;
    res.hitPoint = {wp.x + pos.x, wp.y + pos.y, wp.z + pos.z};
    res.modelPoint = {(f32)mp.x, (f32)mp.y, (f32)mp.z};
    res.modelNormal = {(f32)hit.normal.x, (f32)hit.normal.y, (f32)hit.normal.z};
    res.worldNormal = {(f32)wn.x, (f32)wn.y, (f32)wn.z};
    res.triangle = (i32)hitTri;
    // This index needs no second range check, since the walk skipped triangles whose surface index
    // was too large.
    const u16 si = ReadU16(s.triangles + (size_t)hitTri * kRigidTriangleSize + 6);
    void* material = SurfaceMaterial(o->world, ReadU16(s.surfaces + (size_t)si * kRigidSurfaceSize + 8));
    // Only the side that was struck gets the material; the other is set to null so nothing remains
    // from an earlier hit.
    res.frontMaterial = hit.front ? material : nullptr;
    res.backMaterial = hit.front ? nullptr : material;
    res.nearTie = nearTie;
    res.hit = 1;
    res.front = hit.front;
    res.distance = dist;
    res.weightThird = (f32)hit.w3;
    res.weightSecond = (f32)hit.w2;
  }
}

// Passes a sight line's crossings with this object to Collision_SightCrossing, which keeps the
// running answer in the query. Unlike a trace it looks for no nearest hit: crossings are reported
// in walk order until that function says to stop. Only set 0 is used, and flagged surfaces are
// ignored.
void RigidDynCubeObj_HitSegment(QTask* task, void* param) {
  RigidDynCubeObj* o = Rigid(task);
  auto* q = static_cast<SightQuery*>(param);
  // Once the line is blocked with no visibility left, this object cannot change the answer.
  if (q->blocked && q->visibility == 0.0f) return;
  RigidCollisionSet s;
  if (!CollisionSetOf(o, 0, &s)) return;
  if (!Collision_PassesFilter(task, q->filterEvent, q->filterParam)) return;
  const V3 start = ToModel(o, *q->from);
  const V3 end = ToModel(o, *q->to);
  const V3 d = Sub(end, start);
  const Box box = SegmentBox(start, end);
  // The query's own world takes precedence for the surface lookup; the object's world is used when
  // the query has none.
  World* world = q->world ? q->world : o->world;
  bool done = false;
  WalkSpheres(s, start, d, [&] { return box; }, [&](u32 first, u32 count) {
    for (u32 ti = first; ti < first + count && !done; ++ti) {
      const u8* tri = s.triangles + (size_t)ti * kRigidTriangleSize;
      const u16 ia = ReadU16(tri), ib = ReadU16(tri + 2), ic = ReadU16(tri + 4), si = ReadU16(tri + 6);
      if (ia >= s.vertexCount || ib >= s.vertexCount || ic >= s.vertexCount || si >= s.surfaceCount) continue;
      const u8* surface = s.surfaces + (size_t)si * kRigidSurfaceSize;
      if ((i16)ReadU16(surface + 2) != -1) continue;
      Crossing x;
      if (!CrossTriangle(Vertex(s, ia), Vertex(s, ib), Vertex(s, ic), start, d, &x)) continue;
      if (Collision_SightCrossing(q, world, ReadU16(surface + 8), x.front)) {
        // Returning ends only this range of triangles. The flag keeps the loop from starting on
        // any range the walk still hands over.
        done = true;
        return;
      }
    }
  });
}

// DynCubeObj, the area grid and the cube tree must have set up their type and event numbers first,
// because those are read here once and used as they are.
void RigidDynCubeObj_DefineType() {
  g_type = QTaskType_Define("RigidDynCubeObj", sizeof(RigidDynCubeObj), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, RigidDynCubeObj_Create);
  QTaskType_SetHandler(g_type, QTaskEvent_SetTransform, OnSetTransform);
  QTaskType_SetHandler(g_type, QTaskEvent_GetBounds, OnGetBounds);
  QTaskType_SetHandler(g_type, QTaskEvent_HitSegment, RigidDynCubeObj_HitSegment);
  QTaskType_SetHandler(g_type, QTaskEvent_TraceBatch, RigidDynCubeObj_TraceBatch);
  // Vertical traces share the general batch handler, which makes no assumption about a segment's
  // direction.
  QTaskType_SetHandler(g_type, QTaskEvent_TraceVerticalBatch, RigidDynCubeObj_TraceBatch);
  // The null handler is set on purpose, so point queries have their own entry on this type.
  QTaskType_SetHandler(g_type, QTaskEvent_PointQuery, QTask_NullHandler);
  QTaskType_SetHandler(g_type, QTaskEvent_TraceExclude, OnTraceExclude);
  QTaskType_SetHandler(g_type, AreaGridEvent_Rasterize(), OnRasterize);
  QTaskType_SetHandler(g_type, DynCubeTreeEvent_WorldInsert(), OnWorldInsert);
  g_parseDefineArgs = QTaskEvent_Allocate(g_type);
  g_getDefineArgsSize = QTaskEvent_Allocate(g_type);
  g_drawPart = QTaskEvent_Allocate(g_type);
  g_createdFromModel = QTaskEvent_Allocate(g_type);
  g_parentMoved = QTaskEvent_Allocate(g_type);
  QTaskType_SetClassFlags(g_type, kRigidDynCubeObjClassFlag);
  if (Script_IsInitialised()) Script_RegisterFunction("DefineMagicObj", MagicObj_ScriptDefine, 0, -1);
}

// Safe to call twice, as the type check returns early the second time. The script function and the
// type table go while the type still exists, and the event numbers are freed after it.
void RigidDynCubeObj_UndefineType() {
  if (g_type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("DefineMagicObj");
  MagicObj_FreeTypeTable();
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
  FreeEvent(g_parseDefineArgs);
  FreeEvent(g_getDefineArgsSize);
  FreeEvent(g_drawPart);
  FreeEvent(g_createdFromModel);
  FreeEvent(g_parentMoved);
}

// Before the type is defined (in tests that define a stand-in of that name) the id of the type
// of that name, else undefined, so that no task is a RigidDynCubeObj.
u16 RigidDynCubeObj_GetTypeId() {
  if (g_type != kQTaskTypeUndefined) return g_type;
  return QTaskType_Exists("RigidDynCubeObj") ? QTaskType_FindByName("RigidDynCubeObj") : kQTaskTypeUndefined;
}

// These numbers are valid only between RigidDynCubeObj_DefineType and
// RigidDynCubeObj_UndefineType; outside that span they read 255, so callers should fetch them when
// needed rather than keep a copy.
int RigidDynCubeObjEvent_ParseDefineArgs() { return g_parseDefineArgs; }
int RigidDynCubeObjEvent_GetDefineArgsSize() { return g_getDefineArgsSize; }
int RigidDynCubeObjEvent_DrawPart() { return g_drawPart; }
int RigidDynCubeObjEvent_CreatedFromModel() { return g_createdFromModel; }
int RigidDynCubeObjEvent_ParentMoved() { return g_parentMoved; }
