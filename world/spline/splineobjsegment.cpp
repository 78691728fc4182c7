// The SplineObjSegment type: its geometry, its bent collision trees and its traces.
#include "world/spline/splineobjsegment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "world/areagrid.h"
#include "world/collision.h"
#include "world/dyncubetree.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/spline/cubicsegment.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

using namespace collision;

u16 g_type = kQTaskTypeUndefined;
const SplineObjSegment* g_cacheKey = nullptr;  // nothing sets it: the vertices are bent afresh
// One buffer serves every segment and both collision sets: each call of
// SplineObjSegment_TransformVertices overwrites it, so a returned pointer must be used up before
// anything else is bent.
Vec3f g_bent[kSplineMaxBentVertices];

SplineObjSegment* Self(QTask* task) { return SplineObjSegment_Of(task); }

f32 Length(Vec3f v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
Vec3f Turn(const Mat3& m, Vec3f v) { return Mat3_Transform(m, v); }

const Mesh* LevelMesh(const VirModel* model, i32 level) {
  // A level outside the model's range, or one without an instance, gives null, so callers may pass
  // a level without checking it first.
  if (!model || level < 0 || level >= model->levelCount || level >= (i32)kVirModelMaxLevels) return nullptr;
  const ModelInstance* inst = model->lod[level];
  return inst ? inst->mesh : nullptr;
}

// The x extent of the rigid render vertices of every level, both ends starting from 0.
void FindExtent(SplineObjSegment* seg, const VirModel* model) {
  // Starting from 0 keeps the model's origin inside the extent: vertices from x = 2 to 10 give 0
  // to 10, not 2 to 10.
  f32 lo = 0.0f, hi = 0.0f;
  for (i32 level = 0; level < model->levelCount && level < (i32)kVirModelMaxLevels; ++level) {
    const Mesh* mesh = LevelMesh(model, level);
    if (!mesh || !mesh->image || Mesh_GetFormat(mesh) != MeshFormat_Rigid || !mesh->render.vertices) continue;
    for (u32 i = 0; i < mesh->render.vertexCount; ++i) {
      const f32 x = ReadF32(mesh->render.vertices + (size_t)i * mesh->render.stride);
      lo = std::fmin(lo, x);
      hi = std::fmax(hi, x);
    }
  }
  seg->extentStart = lo;
  seg->extentEnd = hi;
}

f32 LargestModelRadius(const VirModel* model) {
  f32 r = 0.0f;
  for (i32 level = 0; level < model->levelCount && level < (i32)kVirModelMaxLevels; ++level)
    if (const Mesh* mesh = LevelMesh(model, level)) r = std::fmax(r, Mesh_GetModelRadius(mesh));
  return r;
}

// Clearing the record along with the storage lets a tree be freed again, or found empty by the
// next build.
void FreeTree(SplineObjSegmentTree& t) {
  if (t.nodes) Mem_Free(t.nodes);
  t = {};
}

// A node's bytes as read here: centre at 0, radius at 12, first triangle at 16, triangle count at
// 18, first child at 20, next sibling at 22. A child or sibling of 0 means none.
Vec3f NodeCentre(const u8* node) { return {ReadF32(node), ReadF32(node + 4), ReadF32(node + 8)}; }
void PutF32(u8* p, f32 v) { std::memcpy(p, &v, 4); }  // the copies are little-endian like the mesh

// A segment created without a world was never filed, so only the trees are left to free.
void OnDelete(QTask* task, void*) {
  SplineObjSegment* seg = Self(task);
  if (seg->world && seg->rigid.dyn.node) DynCubeTree_Remove(seg->world, &seg->rigid.dyn);
  FreeTree(seg->trees[0]);
  FreeTree(seg->trees[1]);
}

void OnTraceExclude(QTask*, void* param) { static_cast<TraceFilterRecord*>(param)->answer = 1; }

void OnRasterize(QTask* task, void* param) {
  SplineObjSegment* seg = Self(task);
  const auto* g = static_cast<const AreaGridRasterizeParam*>(param);
  // The answer starts as yes, so an object whose type does not handle the event still occupies its
  // area.
  u32 occupies = 1;
  QTask_Call(task, DynCubeObjEvent_OccupiesArea(), &occupies);
  if (!occupies || !seg->rigid.model || !g || !g->grid || g->halfSize <= 0.0f) return;
  const Vec3d& pos = seg->rigid.dyn.qobj.position;
  const f64 ox = g->centre->x - g->halfSize, oy = g->centre->y - g->halfSize;
  // Cells per world unit. With n = 64 and halfSize = 32 this is 1, and a corner at the grid's
  // centre falls on cell coordinate 32.
  const f64 k = (f64)g->n / (2.0 * g->halfSize);
  const Mesh* mesh = LevelMesh(seg->rigid.model, seg->rigid.collisionLevel);
  for (i32 set = 0; set < 2; ++set) {
    RigidCollisionSet s;
    u32 count = 0;
    if (!RigidCollision_GetSet(mesh, set, &s)) continue;
    // The bent vertices are relative to the object's position, which is why pos is added below.
    // The triangles of one set are filled before the next set reuses the buffer.
    const Vec3f* bent = SplineObjSegment_TransformVertices(seg, seg->rigid.collisionLevel, set, &count);
    if (!bent) continue;
    for (u32 ti = 0; ti < s.triangleCount; ++ti) {
      u16 idx[3], material;
      if (!TriangleOf(s, ti, idx, &material)) continue;
      f32 cx[3], cy[3];
      for (int j = 0; j < 3; ++j) {
        cx[j] = (f32)((bent[idx[j]].x + pos.x - ox) * k);
        cy[j] = (f32)((bent[idx[j]].y + pos.y - oy) * k);
      }
      AreaGrid_FillTriangle(g->grid, cx[0], cy[0], cx[1], cy[1], cx[2], cy[2]);
    }
  }
}

}  // namespace

// Turns a model x into sub-segment k and the fraction f within it. With an extent of 0 to 10 and n
// = 5, x = 7 gives u = 3.5, so k = 3 and f = 0.5. Reversed, counting starts from 10 and u = 1.5,
// so k = 1 and f = 0.5. x = 12 gives k = 4 and f = 1, the end of the curve.
void SplineObjSegment_Locate(const SplineObjSegment* seg, f32 x, i32* k, f32* f) {
  const f32 span = seg->extentEnd - seg->extentStart;
  *k = 0;
  *f = 0.0f;
  // A model without x extent is not stretched: it stays at the start of the curve.
  if (span == 0.0f) return;
  const f32 x0 = seg->reversed ? seg->extentEnd : seg->extentStart;
  const f32 s = (f32)seg->n / span * (seg->reversed ? -1.0f : 1.0f);
  const f32 u = (x - x0) * s;
  // Points beyond the extent stay on the end sub-segments.
  const i32 last = std::max(seg->n, 1) - 1;
  // The comparison is made on floats before the cast, because converting a float outside the range
  // of i32 is undefined.
  const f32 truncated = std::trunc(u);
  const i32 sub = truncated <= 0.0f ? 0 : truncated >= (f32)last ? last : (i32)truncated;
  *k = sub;
  *f = std::clamp(u - (f32)sub, 0.0f, 1.0f);
}

// The result is relative to the object's position, in world axes. A straight segment puts the
// middle of the extent on that position and leaves the rest to the orientation. A curved one drops
// x from the point, places the remaining y and z in the frames at both ends of the sub-segment,
// and blends the two places linearly. Since k is at most n - 1, frame k + 1 exists.
Vec3f SplineObjSegment_BendPoint(const SplineObjSegment* seg, const Vec3f& p) {
  if (seg->straight) return Turn(seg->rigid.orientation, {p.x - (seg->extentStart + seg->extentEnd) * 0.5f, p.y, p.z});
  i32 k;
  f32 f;
  SplineObjSegment_Locate(seg, p.x, &k, &f);
  const Vec3f a = Turn(seg->frames[k], {0.0f, p.y, p.z}) + seg->points[k];
  const Vec3f b = Turn(seg->frames[k + 1], {0.0f, p.y, p.z}) + seg->points[k + 1];
  return a + (b - a) * f;
}

// Takes the frame at the start of the sub-segment without blending, so the normal is constant
// along it. A straight segment hands the normal back in model axes.
Vec3f SplineObjSegment_BendNormal(const SplineObjSegment* seg, f32 x, const Vec3f& normal) {
  if (seg->straight) return normal;
  i32 k;
  f32 f;
  SplineObjSegment_Locate(seg, x, &k, &f);
  return Turn(seg->frames[k], normal);
}

// Null means that the level lacks this set or that the set does not fit the buffer. count is then
// left untouched, so callers set it to 0 beforehand.
const Vec3f* SplineObjSegment_TransformVertices(const SplineObjSegment* seg, i32 level, i32 set, u32* count) {
  RigidCollisionSet s;
  if (!RigidCollision_GetSet(LevelMesh(seg->rigid.model, level), set, &s) || s.vertexCount > kSplineMaxBentVertices)
    return nullptr;
  for (u32 i = 0; i < s.vertexCount; ++i) {
    const V3 v = Vertex(s, i);
    g_bent[i] = SplineObjSegment_BendPoint(seg, {(f32)v.x, (f32)v.y, (f32)v.z});
  }
  if (count) *count = s.vertexCount;
  return g_bent;
}

void SplineObjSegment_InvalidateVertexCache(const SplineObjSegment* seg) {
  if (g_cacheKey == seg) g_cacheKey = nullptr;
}
void SplineObjSegment_ResetVertexCache() { g_cacheKey = nullptr; }

// Moves the centres in place and leaves the radii as they were. The nodes must be fresh copies of
// the model's, since a second pass would bend them twice, and SplineObjSegment_RefitNode must
// follow to make the radii fit.
void SplineObjSegment_BendNodes(SplineObjSegment* seg, SplineObjSegmentTree* tree) {
  for (u32 i = 0; i < tree->count; ++i) {
    u8* node = tree->nodes + (size_t)i * kRigidSphereSize;
    const Vec3f c = SplineObjSegment_BendPoint(seg, NodeCentre(node));
    PutF32(node, c.x);
    PutF32(node + 4, c.y);
    PutF32(node + 8, c.z);
  }
}

// Depth first from node 0 with the path of entered nodes: each node's radius becomes the
// largest distance from its centre to the bent vertices of the triangles in its subtree. Each
// node is entered once at most, so a malformed tree cannot loop; the path is bounded.
void SplineObjSegment_RefitNode(SplineObjSegmentTree* tree, const RigidCollisionSet& set, const Vec3f* bent) {
  if (!tree->nodes || tree->count == 0) return;
  constexpr int kMaxDepth = 64;
  u16 path[kMaxDepth];
  f32 radius[kMaxDepth];
  int depth = 0;
  // One entry for each node of the tree: if the links form a cycle, the budget runs out and the
  // walk backs out.
  u32 budget = tree->count;
  auto at = [&](u16 node) { return tree->nodes + (size_t)node * kRigidSphereSize; };
  // The radius is written only once the whole subtree has been measured. The measuring reads
  // centres alone, so the old radii do not disturb it.
  auto leave = [&]() {
    --depth;
    PutF32(at(path[depth]) + 12, radius[depth]);
  };
  u16 node = 0;
  bool entering = true;
  while (true) {
    if (entering && node < tree->count && budget > 0 && depth < kMaxDepth) {
      --budget;
      path[depth] = node;
      radius[depth] = 0.0f;
      ++depth;
      const u8* p = at(node);
      const u32 first = ReadU16(p + 16), n = ReadU16(p + 18);
      for (u32 ti = first; ti < first + n && ti < set.triangleCount; ++ti) {
        u16 idx[3], material;
        if (!TriangleOf(set, ti, idx, &material)) continue;
        // A vertex widens every node on the path, not just the one holding its triangle. If it
        // lies 3 from the child's centre and 7 from the root's, the child's radius becomes at
        // least 3 and the root's at least 7.
        for (u16 v : idx)
          for (int a = 0; a < depth; ++a)
            radius[a] = std::fmax(radius[a], Length(bent[v] - NodeCentre(at(path[a]))));
      }
      // Node 0 is the root and nobody's child, so 0 can stand for no child.
      const u16 child = ReadU16(p + 20);
      if (child) {
        node = child;
        continue;
      }
    }
    // Leave nodes until one has a next sibling (the root has none).
    entering = false;
    while (depth > 1) {
      // Read before leaving, because leave shortens the path and the same index would then name
      // the parent.
      const u16 next = ReadU16(at(path[depth - 1]) + 22);
      leave();
      if (next) {
        node = next;
        entering = true;
        break;
      }
    }
    if (entering) continue;
    if (depth == 1) leave();
    return;
  }
}

// Derives everything from the two ends, and may be repeated on a segment already built. The order
// matters: the samples and the extent must be ready before any vertex is bent, the radius is
// measured from bent vertices, and the trees are bent and refitted last.
void SplineObj_Build(SplineObjSegment* seg, const Vec3d& p0, const Vec3d& p1, const Mat3& frame0, const Mat3& frame1,
                     u8 straight, u8 reversed, i32 n, i32, const char* modelName) {
  seg->straight = straight;
  seg->reversed = reversed;
  seg->rigid.collisionLevel = 0;
  // A straight segment needs only its two ends. The clamp also bounds the arrays, which are
  // written below up to index n + 1.
  seg->n = straight ? 1 : std::clamp(n, 1, kSplineMaxSubSegments);
  const Vec3d dp{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  const f64 L = std::sqrt(dp.x * dp.x + dp.y * dp.y + dp.z * dp.z);
  CubicSegment axis[3];
  const f64 e0[3] = {p0.x, p0.y, p0.z}, e1[3] = {p1.x, p1.y, p1.z};
  // Each end tangent is the x axis of its frame (column 0) scaled by the distance between the
  // ends. For ends 100 apart with both axes along the line between them, the cubic and quadratic
  // terms vanish and the samples are evenly spaced.
  for (int k = 0; k < 3; ++k) CubicSegment_Init(&axis[k], e0[k], e1[k], L * frame0.m[k][0], L * frame1.m[k][0]);
  f32 a0, a1, unused0, unused1;
  // Only the roll is taken from the end frames; inner samples get pitch and heading from the curve
  // itself. Rolls of 3.0 and -3.0 differ by -6.0, so the second becomes about 3.28 and the turn is
  // 0.28.
  Mat3_ToAngles(frame0, a0, unused0, unused1);
  Mat3_ToAngles(frame1, a1, unused0, unused1);
  // The roll turns the short way between the ends.
  while (a1 - a0 > (f32)M_PI) a0 += 2.0f * (f32)M_PI;
  while (a1 - a0 < -(f32)M_PI) a1 += 2.0f * (f32)M_PI;
  // The samples are stored relative to this midpoint, so they stay small and keep their precision
  // as f32 even far from the world's origin.
  const Vec3d c{(p0.x + p1.x) * 0.5, (p0.y + p1.y) * 0.5, (p0.z + p1.z) * 0.5};
  seg->length = 0.0f;
  f32 heading = 0.0f;
  if (straight && L > 0.0) {
    f32 pitch;
    Vec3f_GetAngles({(f32)dp.x, (f32)dp.y, (f32)dp.z}, pitch, heading);
  }
  for (i32 i = 0; i <= seg->n; ++i) {
    const f64 t = (f64)i / seg->n;
    if (straight) {
      seg->points[i] = {(f32)(p0.x + t * dp.x - c.x), (f32)(p0.y + t * dp.y - c.y), (f32)(p0.z + t * dp.z - c.z)};
      // These frames carry the heading only. Bending a straight segment reads rigid.orientation
      // instead.
      Mat3_RotationZ(seg->frames[i], heading);
      if (i >= 1) {
        seg->chords[i] = (f32)(L / seg->n);
        seg->length += seg->chords[i];
      }
      continue;
    }
    seg->points[i] = {(f32)(CubicSegment_Eval(&axis[0], t) - c.x), (f32)(CubicSegment_Eval(&axis[1], t) - c.y),
                      (f32)(CubicSegment_Eval(&axis[2], t) - c.z)};
    if (i == 0) {
      // The ends take the given frames unchanged, so two segments that share an end point and its
      // frame meet there exactly.
      seg->frames[i] = frame0;
    } else if (i == seg->n) {
      seg->frames[i] = frame1;
    } else {
      const Vec3f d{(f32)CubicSegment_EvalDerivative(&axis[0], t), (f32)CubicSegment_EvalDerivative(&axis[1], t),
                    (f32)CubicSegment_EvalDerivative(&axis[2], t)};
      f32 pitch = 0.0f, h = 0.0f;
      // A zero derivative has no direction; pitch and heading then stay 0 and only the roll is
      // applied.
      if (d.x != 0.0f || d.y != 0.0f || d.z != 0.0f) Vec3f_GetAngles(d, pitch, h);
      Mat3_FromAngles(seg->frames[i], a0 + (a1 - a0) * (f32)t, pitch, h);
    }
    if (i >= 1) {
      // Chord i runs from sample i - 1 to sample i. The length is the sum of chords, so for a
      // curve it is slightly less than the true arc.
      seg->chords[i] = Length(seg->points[i] - seg->points[i - 1]);
      seg->length += seg->chords[i];
    }
  }
  seg->chords[seg->n + 1] = 0.0f;

  VirModel* model = VirModel_Find(modelName);
  seg->rigid.model = model;
  if (!model) {
    // Nothing to bend, but the samples stay relative to where the ends now are.
    const f32 radius = f32(L * 0.5) > 1.0f ? f32(L * 0.5) : 1.0f;
    DynCubeTree_Move(seg->world, &seg->rigid.dyn, &c, radius);
    seg->radius = radius;
    return;
  }
  FindExtent(seg, model);

  f32 radius = 1.0f;
  if (straight) {
    // The model's x axis spans p0 to p1 (reversed: p1 to p0); y and z keep frame0's axes. A
    // model without x extent is not stretched.
    seg->rigid.orientation = frame0;
    const f32 span = seg->extentEnd - seg->extentStart;
    f32 largest = 1.0f;
    if (L > 0.0 && span != 0.0f) {
      // Column 0 becomes the whole step between the ends divided by the extent: a model 10 long
      // between ends 40 apart is stretched by 4. Reversed, the sign flips and the start of the
      // extent lands on p1.
      const f32 s = (reversed ? -1.0f : 1.0f) / span;
      Mat3& m = seg->rigid.orientation;
      m.m[0][0] = (f32)dp.x * s;
      m.m[1][0] = (f32)dp.y * s;
      m.m[2][0] = (f32)dp.z * s;
      largest = 0.0f;
      for (int col = 0; col < 3; ++col)
        largest = std::fmax(largest, Length({m.m[0][col], m.m[1][col], m.m[2][col]}));
    }
    // SplineObjSegment_TraceBatch uses the inverse to bring traces into model space.
    Mat3_Invert(seg->inverse, seg->rigid.orientation);
    // Estimated from the model's radius, the longest axis of the orientation and a tenth on top;
    // no vertex is visited.
    radius = 1.1f * LargestModelRadius(model) * largest;
  } else {
    // Bent vertices are already in world axes, so a curved segment must not be turned again.
    Mat3_Identity(seg->rigid.orientation);
    for (i32 set = 0; set < 2; ++set) {
      u32 count = 0;
      const Vec3f* bent = SplineObjSegment_TransformVertices(seg, 0, set, &count);
      for (u32 i = 0; bent && i < count; ++i) radius = std::fmax(radius, Length(bent[i]));
    }
  }
  // Files the object at the midpoint that the samples are relative to; bent geometry is placed
  // correctly only with this position.
  DynCubeTree_Move(seg->world, &seg->rigid.dyn, &c, radius);
  seg->radius = radius;
  SplineObjSegment_InvalidateVertexCache(seg);

  // Tree storage is kept only for a segment that stays curved with the same model. A straight one
  // is traced against the model's own spheres and needs no copies.
  if (model != seg->treeModel || straight) {
    FreeTree(seg->trees[0]);
    FreeTree(seg->trees[1]);
  }
  seg->treeModel = model;
  if (straight) return;
  const Mesh* mesh = LevelMesh(model, seg->rigid.collisionLevel);
  for (i32 set = 0; set < 2; ++set) {
    RigidCollisionSet s;
    if (!RigidCollision_GetSet(mesh, set, &s) || s.sphereCount == 0) continue;
    SplineObjSegmentTree& tree = seg->trees[set];
    if (tree.nodes && tree.count != s.sphereCount) FreeTree(tree);
    if (!tree.nodes) {
      tree.nodes = static_cast<u8*>(Mem_Alloc((size_t)s.sphereCount * kRigidSphereSize, 4));
      tree.count = s.sphereCount;
    }
    // Copied afresh on every build, as the nodes from an earlier build are already bent. The
    // centres move first, because the refit measures its radii from them.
    std::memcpy(tree.nodes, s.spheres, (size_t)s.sphereCount * kRigidSphereSize);
    SplineObjSegment_BendNodes(seg, &tree);
    u32 count = 0;
    if (const Vec3f* bent = SplineObjSegment_TransformVertices(seg, seg->rigid.collisionLevel, set, &count))
      SplineObjSegment_RefitNode(&tree, s, bent);
  }
}

SplineObjSegment* SplineObjSegment_Create(QTask* parent, World* world, const Vec3d& p0, const Vec3d& p1,
                                          const Mat3& frame0, const Mat3& frame1, u8 straight, u8 reversed, i32 n,
                                          i32 ignored, const char* modelName) {
  QTask* task = QTask_New(parent, g_type, nullptr);
  SplineObjSegment* seg = Self(task);
  RigidDynCubeObj_InitTransform(world, task, VirModel_Find(modelName));
  // The build compares treeModel and frees what the trees hold, so these must be cleared before it
  // runs.
  seg->trees[0] = seg->trees[1] = {};
  seg->treeModel = nullptr;
  seg->world = world;
  seg->n = straight ? 1 : std::clamp(n, 1, kSplineMaxSubSegments);
  seg->straight = seg->reversed = 0;
  const Vec3d c{(p0.x + p1.x) * 0.5, (p0.y + p1.y) * 0.5, (p0.z + p1.z) * 0.5};
  // The full distance between the ends is only a first radius for filing; the build then moves the
  // object with the one it works out.
  const f64 dx = p1.x - p0.x, dy = p1.y - p0.y, dz = p1.z - p0.z;
  // A level read without a running world (the content tools) builds the curve but files nothing.
  if (world)
    DynCubeTree_Insert(world, &seg->rigid.dyn, &c, (f32)std::sqrt(dx * dx + dy * dy + dz * dz), kDynCubeCategoryFixed);
  SplineObj_Build(seg, p0, p1, frame0, frame1, straight, reversed, n, ignored, modelName);
  return seg;
}

// Tests a batch of traces in one of two ways. For a straight segment each trace is taken back into
// model space and meets the model's own triangles and spheres. For a curved one the vertices are
// bent once for the whole batch and the traces are only shifted by the position.
void SplineObjSegment_TraceBatch(QTask* task, void* param) {
  SplineObjSegment* seg = Self(task);
  auto* q = static_cast<TraceQuery*>(param);
  RigidCollisionSet s;
  if (!RigidCollision_GetSet(LevelMesh(seg->rigid.model, seg->rigid.collisionLevel), q->collisionSet, &s)) return;
  // One answer covers the whole batch, and a refused object is never bent.
  if (!Collision_PassesFilter(task, q->filterEvent, q->filterParam)) return;
  const bool straight = seg->straight;
  const Vec3f* bent = nullptr;
  if (!straight) {
    bent = SplineObjSegment_TransformVertices(seg, seg->rigid.collisionLevel, q->collisionSet, nullptr);
    if (!bent) return;
    const SplineObjSegmentTree& tree = seg->trees[q->collisionSet];
    // The model's spheres enclose the unbent triangles, so the tree bent by SplineObj_Build
    // replaces them. Its nodes keep the same triangle ranges.
    s.spheres = tree.nodes;
    s.sphereCount = tree.nodes ? tree.count : 0;
  }
  const Vec3d& pos = seg->rigid.dyn.qobj.position;
  const f64 r = seg->radius;
  const Mat3& m = seg->rigid.orientation;
  // SplineObjSegment_BendPoint takes this middle off x before turning, so local adds it back after
  // the inverse.
  const f64 mid = (seg->extentStart + seg->extentEnd) * 0.5;
  // Into the space of the triangles: relative to the position, and for a straight segment
  // back through the orientation onto the model.
  auto local = [&](const Vec3d& p) {
    const Vec3d rel{p.x - pos.x, p.y - pos.y, p.z - pos.z};
    if (!straight) return V3{rel.x, rel.y, rel.z};
    const Vec3d v = Mat3_TransformVec3d(seg->inverse, rel);
    return V3{v.x + mid, v.y, v.z};
  };
  auto corner = [&](u16 i) {
    if (!straight) return V3{bent[i].x, bent[i].y, bent[i].z};
    return Vertex(s, i);
  };
  // The face normal of the triangle as it stands in the world, turned outwards for a
  // reversed segment (whose bending mirrors the model).
  auto worldNormal = [&](V3 a, V3 b, V3 c) {
    if (straight) {
      const auto turn = [&](V3 v) {
        const Vec3d w = Mat3_TransformVec3d(m, {v.x, v.y, v.z});
        return V3{w.x, w.y, w.z};
      };
      // The corners are turned rather than the finished normal: the stretch along x would tilt a
      // normal turned by the same matrix away from its face.
      a = turn(a), b = turn(b), c = turn(c);
    }
    V3 n = Cross(Sub(b, a), Sub(c, a));
    if (seg->reversed) n = {-n.x, -n.y, -n.z};
    return n;
  };
  for (i32 i = 0; i < q->count; ++i) {
    const Vec3d& ws = q->starts[i];
    const Vec3d& we = q->ends[i];
    TraceResult& res = q->results[i];
    // Compared in world space, before the trace is converted, so a trace that misses the bounds
    // costs little.
    if (OutsideCube(ws, we, pos, r)) continue;
    const V3 worldD{we.x - ws.x, we.y - ws.y, we.z - ws.z};
    const f64 worldLen = Len(worldD);
    const V3 a = local(ws), d = Sub(local(we), a);
    bool have = false, bestFront = false, nearTie = res.nearTie != 0, won = false;
    f64 best = 0.0, hitT = 0.0;
    V3 hitNormal{};
    u32 hitTri = 0;
    u16 hitMaterial = 0;
    // A hit already in the result, from an earlier object, is the one to beat. Its distance is
    // measured again from this trace's start.
    if (res.hit) {
      have = true;
      best = Len({res.hitPoint.x - ws.x, res.hitPoint.y - ws.y, res.hitPoint.z - ws.z});
      bestFront = res.front != 0;
    }
    Box box = SegmentBox(a, {a.x + d.x, a.y + d.y, a.z + d.z});
    WalkSpheres(s, a, d, [&] { return box; }, [&](u32 first, u32 count) {
      for (u32 ti = first; ti < first + count; ++ti) {
        u16 idx[3], material;
        if (!TriangleOf(s, ti, idx, &material)) continue;
        const V3 A = corner(idx[0]), B = corner(idx[1]), C = corner(idx[2]);
        if (TriangleOutside(A, B, C, box)) continue;
        CollisionCrossing x;
        if (!Collision_CrossTriangle(A, B, C, a, d, &x)) continue;
        const V3 n = worldNormal(A, B, C);
        // Front means that the trace runs against the normal: with a normal of (0, 0, 1) and a
        // trace of (0, 0, -10) the product is -10.
        const bool front = Dot(n, worldD) < 0.0;
        // The fraction t is the same in both spaces because the mapping is affine. A trace 200
        // long that crosses at t = 0.25 hits at 50, however far the model is stretched.
        const f64 dist = x.t * worldLen;
        if (!Collision_Wins(have, best, bestFront, dist, front, &nearTie)) continue;
        have = won = true;
        best = dist;
        bestFront = front;
        hitT = x.t;
        hitNormal = n;
        hitTri = ti;
        hitMaterial = material;
        // The box shrinks to the part of the trace before the hit. The sphere walk asks for it
        // through its callback, so triangles lying wholly beyond the hit can be dropped early.
        box = SegmentBox(a, {a.x + x.t * d.x, a.y + x.t * d.y, a.z + x.t * d.z});
      }
    });
    // The result is written only when this segment won, and an earlier hit at an equal or smaller
    // stored distance stays.
    if (!won || (res.hit && res.distance <= best)) continue;
    res.task = task;
    res.hitPoint = {ws.x + hitT * worldD.x, ws.y + hitT * worldD.y, ws.z + hitT * worldD.z};
    // For both kinds of segment this is the offset from the object's position in world axes, not a
    // coordinate of the unbent model.
    res.modelPoint = {(f32)(res.hitPoint.x - pos.x), (f32)(res.hitPoint.y - pos.y), (f32)(res.hitPoint.z - pos.z)};
    // The normal is the plain cross product, so its length is twice the area of the triangle.
    res.modelNormal = res.worldNormal = {(f32)hitNormal.x, (f32)hitNormal.y, (f32)hitNormal.z};
    res.triangle = (i32)hitTri;
    void* material = SurfaceMaterial(seg->world, hitMaterial);
    // Only the side that was struck gets a material; the other is null.
    res.frontMaterial = bestFront ? material : nullptr;
    res.backMaterial = bestFront ? nullptr : material;
    res.nearTie = nearTie;
    res.hit = 1;
    res.front = bestFront;
    res.distance = best;
  }
}

void SplineObjSegment_DefineType() {
  // The parent's type id is read here, so RigidDynCubeObj must be defined first, and this must run
  // before any segment is created.
  g_type = QTaskType_Define("SplineObjSegment", sizeof(SplineObjSegment), RigidDynCubeObj_GetTypeId(), 0);
  QTaskType_SetClassFlags(g_type, kSplineObjSegmentClassFlag);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, OnDelete);
  QTaskType_SetHandler(g_type, QTaskEvent_TraceBatch, SplineObjSegment_TraceBatch);
  // Vertical traces share the general handler, which makes no assumption about direction.
  QTaskType_SetHandler(g_type, QTaskEvent_TraceVerticalBatch, SplineObjSegment_TraceBatch);
  QTaskType_SetHandler(g_type, QTaskEvent_PointQuery, QTask_NullHandler);
  QTaskType_SetHandler(g_type, QTaskEvent_TraceExclude, OnTraceExclude);
  QTaskType_SetHandler(g_type, AreaGridEvent_Rasterize(), OnRasterize);
}

void SplineObjSegment_UndefineType() {
  // Makes a second call, or one without a definition, harmless.
  if (g_type == kQTaskTypeUndefined) return;
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 SplineObjSegment_GetTypeId() { return g_type; }
