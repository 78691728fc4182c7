/*
 * Answers segment traces, vertical traces, point queries and line of sight by asking objects
 * through tree broadcasts and the terrain through its collision queries. Larger calls are cut into
 * batches that fit fixed arrays; a batch resets its records, grows one box around its points and
 * starts a single terrain query from that box. Object handlers write into the same records that
 * the terrain pass then compares against, so objects must be asked before the terrain is merged. A
 * nearer terrain hit still counts only if no volume in tree 4 takes the terrain away at that
 * point.
 */
#include "world/trace.h"

#include <cmath>
#include <cstring>

#include "world/broadcast.h"
#include "world/dyncubetree.h"
#include "world/terrain.h"
#include "world/terrain_collision.h"

namespace {

constexpr i32 kObjectTrees[4] = {0, 1, 4, 5};

struct Box {
  Vec3d min, max;
};

// std::fmin and std::fmax inline (the compiler calls the library's), with the library's answers:
// the second of two equal values, a number before a NaN, a NaN for two.
f64 Min(f64 a, f64 b) {
  if (a < b) return a;
  // Reached when a is not smaller, which includes a NaN on either side: Min(3, NaN) returns 3
  // here, and Min(NaN, 3) falls through to return 3.
  if (b != b) return a == a ? a : a + b;
  return b;
}
f64 Max(f64 a, f64 b) {
  if (a > b) return a;
  if (b != b) return a == a ? a : a + b;
  return b;
}

// The first point replaces the box; merging it into the zeroed box instead would stretch every box
// to include the world position (0, 0, 0).
void Grow(Box* b, const Vec3d& p, bool first) {
  if (first) {
    b->min = b->max = p;
    return;
  }
  b->min = {Min(b->min.x, p.x), Min(b->min.y, p.y), Min(b->min.z, p.z)};
  b->max = {Max(b->max.x, p.x), Max(b->max.y, p.y), Max(b->max.z, p.z)};
}

void Enlarge(Box* b, f64 xy, f64 z) {
  b->min = {b->min.x - xy, b->min.y - xy, b->min.z - z};
  b->max = {b->max.x + xy, b->max.y + xy, b->max.z + z};
}

// Starts a terrain query over the box, descending toward the point; false without a terrain.
bool StartTerrain(World* world, const Box& box, const Vec3d& toward, TerrainQuery* q, i32* levels) {
  if (!TerrainQuery_Init(q, world)) return false;
  // Both corners and the target go through the same clamped integer conversion as filed positions:
  // x = -3.7 with origin 100 becomes 97.
  i32 lo[3] = {World_ToTreeCoord(box.min.x, world->origin[0]), World_ToTreeCoord(box.min.y, world->origin[1]),
               World_ToTreeCoord(box.min.z, world->origin[2])};
  i32 hi[3] = {World_ToTreeCoord(box.max.x, world->origin[0]), World_ToTreeCoord(box.max.y, world->origin[1]),
               World_ToTreeCoord(box.max.z, world->origin[2])};
  i32 p[3] = {World_ToTreeCoord(toward.x, world->origin[0]), World_ToTreeCoord(toward.y, world->origin[1]),
              World_ToTreeCoord(toward.z, world->origin[2])};
  *levels = Terrain_Descend(world, q, p, Terrain_QueryDepth(lo, hi));
  return true;
}

// True when no volume of tree 4 removes the terrain at the point.
bool TerrainCounts(World* world, const Vec3d& point) {
  PointQuery pq{};
  pq.points = &point;
  pq.count = 1;
  pq.materials = nullptr;
  // The flag starts at 1 and a volume's handler clears it during the broadcast; materials is null
  // because only this flag is wanted.
  pq.terrain[0] = 1;
  pq.filterEvent = kTraceNoFilter;
  pq.filterParam = nullptr;
  DynCubeTree_BroadcastPoint(world, QTaskEvent_PointQuery, &pq, &point, kClassFlagAll, 4);
  return pq.terrain[0] == 1;
}

f64 DistSq(const Vec3d& a, const Vec3d& b) {
  const f64 x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return x * x + y * y + z * z;
}

// The caller's memo entries for the points of one batch.
struct MemoSlice {
  TraceTerrainMemoEntry* entries = nullptr;  // of the first point of the batch
  i32 count = 0;
  // Null past the end of the slice, in which case the terrain is asked without a memo.
  TraceTerrainMemoEntry* At(i32 i) const { return i < count ? entries + i : nullptr; }
};

// Only the first 22 points of a call have entries. With batches of 128 segments, the batch at 0
// gets all 22 and the batch at 128 gets an empty slice.
MemoSlice SliceOf(TraceTerrainMemoEntry* entries, i32 first) {
  if (!entries || first >= kTraceMemoEntries) return {};
  return {entries + first, kTraceMemoEntries - first};
}

void TraceBatch(World* world, TraceResult* results, const Vec3d* starts, const Vec3d* ends, i32 count,
                u8 filterEvent, void* filterParam, u32 mask, i32 collisionSet, MemoSlice memo = {}) {
  if (count <= 0) return;
  Box box{};
  // Stays true only if x and y match exactly at both ends of each segment; one slanted segment
  // sends the whole batch down the general path.
  bool vertical = true;
  for (i32 i = 0; i < count; ++i) {
    // Only these three fields are reset. After a miss the others hold whatever the caller left in
    // them, so check hit before reading them.
    results[i].hit = 0;
    results[i].task = nullptr;
    results[i].hitPoint = ends[i];
    Grow(&box, starts[i], i == 0);
    Grow(&box, ends[i], false);
    if (starts[i].x != ends[i].x || starts[i].y != ends[i].y) vertical = false;
  }
  // The box grows by 2 in x and y but by 16387 in z: a batch lying at z = 100 spans -16287 to
  // 16487.
  Enlarge(&box, kTraceBoxMarginXY, kTraceBoxMarginZ);
  // The initialiser follows the field order of TraceQuery, where boxMax comes before boxMin.
  TraceQuery q{starts, ends, count, filterEvent, filterParam, collisionSet, 0, kTraceQueryTag, results,
               box.max, box.min};
  // Bits 0-30 select object classes; a mask with only bit 31 set skips the broadcasts altogether.
  if (mask & ~kTraceMaskTerrain) {
    for (i32 tree : kObjectTrees) {
      if (vertical)
        DynCubeTree_BroadcastBox(world, QTaskEvent_TraceVerticalBatch, &q, &box.min, &box.max, mask, tree);
      else
        DynCubeTree_BroadcastSegment(world, QTaskEvent_TraceBatch, &q, starts, ends, count, mask, tree);
    }
  }
  if (!(mask & kTraceMaskTerrain)) return;
  TerrainQuery tq;
  i32 levels = 0;
  if (!StartTerrain(world, box, box.min, &tq, &levels)) return;
  for (i32 i = 0; i < count; ++i) {
    TraceResult t{};
    // The test takes its query by non-const pointer, so each segment gets a fresh copy of the
    // shared start.
    TerrainQuery q1 = tq;
    if (!Terrain_TestSegment(&t, &q1, levels, &starts[i], &ends[i], memo.At(i))) continue;
    TraceResult& r = results[i];
    // Squares are compared to avoid a root: an object hit 3 away beats terrain at 5, as 9 <= 25. A
    // tie keeps the object.
    if (r.hit && DistSq(r.hitPoint, starts[i]) <= t.distance * t.distance) continue;
    // Asked after the distance test, so the extra broadcast runs only for terrain hits that would
    // win.
    if (!TerrainCounts(world, t.hitPoint)) continue;
    // The model-space fields, bone, triangle and weights are not written for terrain; a null task
    // together with hit = 1 tells the reader so.
    r.hitPoint = t.hitPoint;
    r.worldNormal = t.worldNormal;
    r.frontMaterial = t.frontMaterial;
    r.backMaterial = t.backMaterial;
    r.distance = t.distance;
    r.hit = 1;
    r.front = t.front;
    r.task = nullptr;
  }
}

void TraceSegmentsAll(World* world, TraceResult* results, const Vec3d* starts, const Vec3d* ends, i32 count,
                      u8 filterEvent, void* filterParam, u32 mask, i32 collisionSet,
                      TraceTerrainMemo* memo = nullptr) {
  // The segment broadcast takes at most 128 segments: larger calls run in batches.
  for (i32 at = 0; at < count; at += kTraceMaxSegments) {
    // The last batch takes the remainder: 300 segments run as 128, 128 and 44.
    const i32 n = count - at < kTraceMaxSegments ? count - at : kTraceMaxSegments;
    TraceBatch(world, results + at, starts + at, ends + at, n, filterEvent, filterParam, mask, collisionSet,
               SliceOf(memo ? memo->segments : nullptr, at));
  }
}

// Traces up to 22 verticals; count must not exceed kTraceMaxVertical, the size of ends. Objects
// are delegated to TraceBatch, while the terrain uses its own vertical test.
void VerticalBatch(World* world, TraceResult* results, const Vec3d* starts, i32 count, const f64* lengths,
                   u8 filterEvent, void* filterParam, u32 mask, bool materials, i32 collisionSet,
                   MemoSlice memo) {
  Vec3d ends[kTraceMaxVertical];
  Box box{};
  for (i32 i = 0; i < count; ++i) {
    ends[i] = {starts[i].x, starts[i].y, starts[i].z + lengths[i]};
    // Reset here as well as in TraceBatch, because a terrain-only mask never calls TraceBatch.
    results[i].hit = 0;
    results[i].task = nullptr;
    results[i].hitPoint = ends[i];
    Grow(&box, starts[i], i == 0);
    Grow(&box, ends[i], false);
  }
  Enlarge(&box, kTraceBoxMarginXY, kTraceBoxMarginZ);
  TerrainQuery tq;
  i32 levels = 0;
  // The descent heads for the first start point, whereas TraceBatch heads for the box's low
  // corner.
  const bool terrain = (mask & kTraceMaskTerrain) && StartTerrain(world, box, starts[0], &tq, &levels);
  // The terrain bit is stripped so that TraceBatch stops after the objects and the terrain is not
  // tested twice.
  if (mask & ~kTraceMaskTerrain)
    TraceBatch(world, results, starts, ends, count, filterEvent, filterParam, mask & ~kTraceMaskTerrain,
               collisionSet);
  if (!terrain) return;
  for (i32 i = 0; i < count; ++i) {
    TraceResult t{};
    TerrainQuery q1 = tq;
    // The terrain is searched over whole units only: a length of -10.7 gives reach 10 downward,
    // and a length below 1 in size gives reach 0.
    const f64 reach = std::trunc(std::fabs(lengths[i]));
    // The sign of the length picks the direction; zero counts as down.
    if (!Terrain_TestVertical(&t, &q1, &starts[i], lengths[i] > 0, reach, levels, materials, memo.At(i))) continue;
    TraceResult& r = results[i];
    // The distance along z is enough, since a vertical's hits share its x and y. Ties keep the
    // object, as in TraceBatch.
    if (r.hit && std::fabs(starts[i].z - r.hitPoint.z) <= t.distance) continue;
    if (!TerrainCounts(world, t.hitPoint)) continue;
    r.task = nullptr;
    r.hitPoint = t.hitPoint;
    r.hit = 1;
    r.front = t.front;
    r.distance = std::fabs(t.hitPoint.z - starts[i].z);
    r.worldNormal = t.worldNormal;
    // Without materials both pointers stay untouched, so callers of the plain vertical trace must
    // not read them for a terrain hit.
    if (materials) {
      r.frontMaterial = t.frontMaterial;
      r.backMaterial = t.backMaterial;
    }
  }
}

void VerticalAll(World* world, TraceResult* results, const Vec3d* starts, i32 count, const f64* lengths,
                 u8 filterEvent, void* filterParam, u32 mask, bool materials, i32 collisionSet,
                 TraceTerrainMemo* memo = nullptr) {
  // The end points live in a fixed buffer of 22: larger calls run in batches.
  for (i32 at = 0; at < count; at += kTraceMaxVertical) {
    const i32 n = count - at < kTraceMaxVertical ? count - at : kTraceMaxVertical;
    VerticalBatch(world, results + at, starts + at, n, lengths + at, filterEvent, filterParam, mask, materials,
                  collisionSet, SliceOf(memo ? memo->verticals : nullptr, at));
  }
}

// Reads the float at byte offset 12 of an untyped material record; memcpy avoids alignment and
// aliasing trouble. The material must not be null.
f32 FourthField(const void* material) {
  f32 v;
  std::memcpy(&v, static_cast<const u8*>(material) + 12, sizeof v);
  return v;
}

void PointBatch(World* world, void** out, const Vec3d* points, i32 count, u8 filterEvent, void* filterParam,
                u32 mask) {
  PointQuery pq{};
  pq.points = points;
  pq.count = count;
  pq.materials = out;
  pq.filterEvent = filterEvent;
  pq.filterParam = filterParam;
  for (i32 i = 0; i < count; ++i) {
    if (out) out[i] = nullptr;
    // Each point starts with the terrain counting; handlers may clear the flag before the terrain
    // pass below reads it. Count must stay within kTraceMaxPoints.
    pq.terrain[i] = 1;
  }
  if (mask & ~kTraceMaskTerrain) DynCubeTree_BroadcastPointAll(world, QTaskEvent_PointQuery, &pq, &points[0], mask);
  // With no output array the terrain has nowhere to report, so only the objects are asked.
  if (!(mask & kTraceMaskTerrain) || !out) return;
  Box box{};
  for (i32 i = 0; i < count; ++i) Grow(&box, points[i], i == 0);
  Enlarge(&box, 2.0, 2.0);
  TerrainQuery tq;
  i32 levels = 0;
  if (!StartTerrain(world, box, points[0], &tq, &levels)) return;
  for (i32 i = 0; i < count; ++i) {
    if (!pq.terrain[i]) {
      // The terrain is taken away at this point: an object's material stands, otherwise material
      // slot 0 of the world is reported.
      if (!out[i]) out[i] = World_GetMaterial(world, 0);
    } else if (!out[i] || FourthField(out[i]) == 0.0f) {
      // The terrain answers where no object gave a material, and also overrides an object's
      // material whose fourth float is 0.
      TerrainQuery q1 = tq;
      out[i] = Terrain_ClassifyPoint(&q1, &points[i], levels);
    }
  }
}

}  // namespace

void DynCubeTree_TraceSegments(World* world, TraceResult* results, const Vec3d* starts, const Vec3d* ends, i32 count,
                               u8 filterEvent, void* filterParam, u32 mask) {
  TraceSegmentsAll(world, results, starts, ends, count, filterEvent, filterParam, mask, 0);
}

void DynCubeTree_TraceSegmentsMemo(World* world, TraceResult* results, const Vec3d* starts, const Vec3d* ends,
                                   i32 count, u8 filterEvent, void* filterParam, u32 mask, TraceTerrainMemo* memo) {
  TraceSegmentsAll(world, results, starts, ends, count, filterEvent, filterParam, mask, 0, memo);
}

void DynCubeTree_TraceSegmentsMesh(World* world, TraceResult* results, const Vec3d* starts, const Vec3d* ends,
                                   i32 count, u8 filterEvent, void* filterParam, u32 mask, i32 collisionSet) {
  TraceSegmentsAll(world, results, starts, ends, count, filterEvent, filterParam, mask, collisionSet);
}

void DynCubeTree_TraceVertical(World* world, TraceResult* results, const Vec3d* starts, i32 count,
                               const f64* lengths, u8 filterEvent, void* filterParam, u32 mask) {
  // Passes materials as false, unlike the other vertical entry points.
  VerticalAll(world, results, starts, count, lengths, filterEvent, filterParam, mask, false, 0);
}

void DynCubeTree_TraceVerticalMaterial(World* world, TraceResult* results, const Vec3d* starts, i32 count,
                                       const f64* lengths, u8 filterEvent, void* filterParam, u32 mask) {
  VerticalAll(world, results, starts, count, lengths, filterEvent, filterParam, mask, true, 0);
}

void DynCubeTree_TraceVerticalMaterialMemo(World* world, TraceResult* results, const Vec3d* starts, i32 count,
                                           const f64* lengths, u8 filterEvent, void* filterParam, u32 mask,
                                           TraceTerrainMemo* memo) {
  VerticalAll(world, results, starts, count, lengths, filterEvent, filterParam, mask, true, 0, memo);
}

void DynCubeTree_TraceVerticalMesh(World* world, TraceResult* results, const Vec3d* starts, i32 count,
                                   const f64* lengths, u8 filterEvent, void* filterParam, u32 mask,
                                   i32 collisionSet) {
  VerticalAll(world, results, starts, count, lengths, filterEvent, filterParam, mask, true, collisionSet);
}

void DynCubeTree_QueryPoints(World* world, void** out, const Vec3d* points, i32 count, u8 filterEvent,
                             void* filterParam, u32 mask) {
  // The terrain flags have room for 128 points: larger calls run in batches.
  for (i32 at = 0; at < count; at += kTraceMaxPoints) {
    const i32 n = count - at < kTraceMaxPoints ? count - at : kTraceMaxPoints;
    // A null out must stay null for later batches too, rather than become an offset from null.
    PointBatch(world, out ? out + at : nullptr, points + at, n, filterEvent, filterParam, mask);
  }
}

u32 DynCubeTree_LineOfSight(World* world, const Vec3d* from, const Vec3d* to, i32 filterEvent, void* filterParam,
                            i32 classMask, u32 treeMask, f32* visibility) {
  // Starts unblocked and fully visible; the object handlers lower visibility or set blocked.
  SightQuery q{from, to, filterEvent, filterParam, world, 0, 1.0f};
  for (i32 tree : kObjectTrees)
    if (DynCubeTree_TreeMask(tree) & treeMask)
      DynCubeTree_BroadcastSegment(world, QTaskEvent_HitSegment, &q, from, to, 1, (u32)classMask, tree);
  // The terrain is chosen by bit 31 of classMask, not by treeMask, and is skipped once visibility
  // has reached 0.
  if (q.visibility != 0.0f && ((u32)classMask & kTraceMaskTerrain)) {
    TraceResult r{};
    // The terrain-only trace needs no event filter, and it still honours the volumes of tree 4
    // that remove terrain.
    DynCubeTree_TraceSegments(world, &r, from, to, 1, kTraceNoFilter, nullptr, kTraceMaskTerrain);
    if (r.hit) {
      q.visibility = 0.0f;
      q.blocked = 1;
    }
  }
  if (visibility) *visibility = q.visibility;
  // Decided by blocked alone: a line left with visibility 0.5 and blocked 0 still returns 1.
  return q.blocked == 0 ? 1u : 0u;
}
