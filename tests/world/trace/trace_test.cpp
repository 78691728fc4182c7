/*
 * Traces segments, vertical probes, sight lines and points through a world with a flat terrain and
 * a few test objects, and checks how the answers of the two are combined. The objects are tasks of
 * types defined in SetUp, whose handlers answer the tree's events with a preset distance or simple
 * geometry, writing into the query record and into the globals below. A test usually loads the
 * terrain first, with its ground at z = 16384, then files its objects and asks its questions. The
 * longest test changes the world step by step and compares remembered terrain answers with fresh
 * ones.
 */
#include <cmath>
#include <string>
#include <vector>

#include "tests/world/terrain/terrain_fixture.h"
#include "world/collision.h"
#include "world/geometry.h"
#include "world/trace.h"

namespace {

// SetUp does not reset this, so a test that files a wall sets it before tracing.
f64 g_hitDist = 0;             // where the wall type reports its hit along every segment
std::vector<int> g_events;     // the trace events the wall type received
constexpr f32 kGlassFactor = 0.5f;

// Gives segments a hit at g_hitDist from their start, whatever the wall's own position or size, so
// that a test can place the hit exactly. The normal and the materials are left untouched.
void WallHits(QTask* t, void* p) {
  auto* q = static_cast<TraceQuery*>(p);
  EXPECT_EQ(q->tag, kTraceQueryTag);
  for (i32 i = 0; i < q->count; ++i) {
    const Vec3d s = q->starts[i], e = q->ends[i];
    const Vec3d d = {e.x - s.x, e.y - s.y, e.z - s.z};
    const f64 len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    TraceResult& r = q->results[i];
    // A segment shorter than the distance is missed. A hit already in the result stays if it is as
    // near or nearer, so on a tie the first one reported wins.
    if (g_hitDist > len || (r.hit && r.distance <= g_hitDist)) continue;
    // The fraction of the segment at which the hit lies: from z = 32768 down to 0 with distance
    // 10000 it is about 0.305, which gives z = 22768.
    const f64 f = g_hitDist / len;
    r.hit = 1;
    r.task = t;
    r.distance = g_hitDist;
    r.hitPoint = {s.x + d.x * f, s.y + d.y * f, s.z + d.z * f};
  }
}
void WallBatch(QTask* t, void* p) {
  g_events.push_back(QTaskEvent_TraceBatch);
  WallHits(t, p);
}
u8 g_lastFilterEvent = 0;           // the filter of the last vertical query the wall type received
QTask* g_lastExcluded = nullptr;  // and the task its filter record leaves out
void WallVertical(QTask* t, void* p) {
  g_events.push_back(QTaskEvent_TraceVerticalBatch);
  const auto* q = static_cast<TraceQuery*>(p);
  g_lastFilterEvent = q->filterEvent;
  // The cast holds only while callers that pass a filter parameter pass a TraceFilterRecord.
  // Without a parameter the excluded task is recorded as null.
  g_lastExcluded = q->filterParam ? static_cast<const TraceFilterRecord*>(q->filterParam)->exclude : nullptr;
  WallHits(t, p);
}
// A pane: a sphere that the line crosses when it passes within its radius.
void GlassSight(QTask* t, void* p) {
  auto* q = static_cast<SightQuery*>(p);
  // A pane that the caller's filter rejects leaves the query as it was, so it neither blocks nor
  // dims.
  if (!Collision_PassesFilter(t, q->filterEvent, q->filterParam)) return;
  const QObj& o = DynCubeObj_Of(t)->qobj;
  const Vec3d a = *q->from, b = *q->to;
  const Vec3d d = {b.x - a.x, b.y - a.y, b.z - a.z};
  // Projects the pane's centre onto the line, as a fraction of its length. The divisor is the
  // squared length, so from and to must differ.
  f64 u = ((o.position.x - a.x) * d.x + (o.position.y - a.y) * d.y + (o.position.z - a.z) * d.z) /
          (d.x * d.x + d.y * d.y + d.z * d.z);
  // Clamped to the segment, so a pane behind the start or past the end is measured from the nearer
  // end.
  u = u < 0 ? 0 : u > 1 ? 1 : u;
  const f64 x = a.x + u * d.x - o.position.x, y = a.y + u * d.y - o.position.y, z = a.z + u * d.z - o.position.z;
  if (x * x + y * y + z * z > (f64)o.radius * o.radius) return;
  // blocked is set by the first pane already, while the factor multiplies what earlier panes left:
  // two of them give 0.25.
  q->blocked = 1;
  q->visibility *= kGlassFactor;
}
void RemoveTerrain(QTask*, void* p) {
  // Clears the terrain flag for the whole batch without looking at positions. The volume's place
  // and radius count only through the tree's choice of which tasks to ask.
  auto* q = static_cast<PointQuery*>(p);
  for (i32 i = 0; i < q->count; ++i) q->terrain[i] = 0;
}

class TraceTest : public TerrainTest {
 protected:
  void SetUp() override {
    TerrainTest::SetUp();
    g_events.clear();
    // The three types extend DynCubeObj, so that DynCubeObj_Of can reach the part of their tasks
    // that is filed in the tree.
    wall = QTaskType_Define("Wall", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(wall, QTaskEvent_TraceBatch, WallBatch);
    QTaskType_SetHandler(wall, QTaskEvent_TraceVerticalBatch, WallVertical);
    glass = QTaskType_Define("Glass", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(glass, QTaskEvent_HitSegment, GlassSight);
    remover = QTaskType_Define("Remover", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(remover, QTaskEvent_PointQuery, RemoveTerrain);
  }
  void TearDown() override {
    // Tasks are deleted while their types still exist, and the list is emptied so that
    // TerrainTest::TearDown does not delete them a second time.
    for (QTask* t : tasks) QTask_Delete(t);
    tasks.clear();
    for (u16 t : {wall, glass, remover}) QTaskType_Undefine(t);
    TerrainTest::TearDown();
  }
  // The fixture keeps the task and deletes it in TearDown, so a test uses the returned pointer
  // without owning it.
  QTask* File(u16 type, Vec3d p, f32 radius, u32 category) {
    QTask* t = QTask_New(nullptr, type, nullptr);
    tasks.push_back(t);
    DynCubeTree_Insert(world, DynCubeObj_Of(t), &p, radius, category);
    return t;
  }
  TraceResult Trace(Vec3d s, Vec3d e, u32 mask = kTraceMaskAll) {
    TraceResult r{};
    // Junk in hit and task shows that the trace resets both itself, even when it meets nothing.
    r.hit = 9;
    r.task = reinterpret_cast<QTask*>(&r);
    DynCubeTree_TraceSegments(world, &r, &s, &e, 1, kTraceNoFilter, nullptr, mask);
    return r;
  }
  u16 wall = kQTaskTypeUndefined, glass = kQTaskTypeUndefined, remover = kQTaskTypeUndefined;
};

TEST_F(TraceTest, SegmentThatHitsNothingKeepsItsEnd) {
  FlatTerrain(100, 100, 100);
  // Both ends lie above the ground. A miss still writes hitPoint, which then tells how far the
  // trace came.
  const TraceResult r = Trace({1000, 1000, 60000}, {9000, 1000, 50000});
  EXPECT_EQ(r.hit, 0u);
  EXPECT_EQ(r.task, nullptr);
  EXPECT_EQ(r.hitPoint.x, 9000);
  EXPECT_EQ(r.hitPoint.z, 50000);
}

TEST_F(TraceTest, NearerOfObjectAndTerrainWinsAndATieKeepsTheObject) {
  FlatTerrain(100, 100, 100);
  QTask* w = File(wall, {1000, 2000, 20000}, 30000, kDynCubeCategoryFixed);
  const Vec3d s = {1000, 2000, 32768}, e = {1000, 2000, 0};  // the terrain lies 16384 below
  struct Case {
    f64 object;
    bool objectWins;
  };
  // With the terrain 16384 away, an object at 10000 is nearer, one at 20000 loses, and one at
  // exactly 16384 keeps its hit.
  for (const Case c : {Case{10000, true}, Case{20000, false}, Case{16384, true}}) {
    g_hitDist = c.object;
    const TraceResult r = Trace(s, e);
    ASSERT_EQ(r.hit, 1u) << c.object;
    EXPECT_EQ(r.task, c.objectWins ? w : nullptr) << c.object;
    EXPECT_EQ(r.distance, c.objectWins ? c.object : 16384.0) << c.object;
    if (!c.objectWins) {
      EXPECT_EQ(r.hitPoint.z, 16384);
      EXPECT_FLOAT_EQ(r.worldNormal.z, 1.0f);
      EXPECT_EQ(r.frontMaterial, &materials[1]);
    }
  }
  // Without the terrain bit the terrain takes no part; without class bits no object does.
  g_hitDist = 20000;
  // This mask lacks the top bit, so the wall at 20000 answers although the ground is nearer.
  EXPECT_EQ(Trace(s, e, 0x7fffffff).task, w);
  g_hitDist = 10000;
  // The terrain bit alone leaves the wall out, though at 10000 it would be the nearer hit.
  EXPECT_EQ(Trace(s, e, kTraceMaskTerrain).task, nullptr);
  EXPECT_EQ(Trace(s, e, kTraceMaskTerrain).distance, 16384);
}

TEST_F(TraceTest, VerticalBatchesReachObjectsThroughTheBoxBroadcast) {
  File(wall, {1000, 2000, 40000}, 100, kDynCubeCategoryFixed);
  g_hitDist = 50;
  Vec3d s[2] = {{1000, 2000, 40020}, {1000, 2010, 40020}}, e[2] = {{1000, 2000, 39000}, {1000, 2010, 39000}};
  TraceResult r[2] = {};
  DynCubeTree_TraceSegments(world, r, s, e, 2, kTraceNoFilter, nullptr, kTraceMaskAll);
  // The list holds a single entry: both segments reach the wall in one event.
  EXPECT_EQ(g_events, std::vector<int>{QTaskEvent_TraceVerticalBatch});
  EXPECT_EQ(r[0].hit, 1u);
  EXPECT_EQ(r[1].hit, 1u);
  g_events.clear();
  // Moving one end by a single unit makes that segment slanted, and then the whole batch goes out
  // as ordinary segments.
  e[1].x = 1001;
  DynCubeTree_TraceSegments(world, r, s, e, 2, kTraceNoFilter, nullptr, kTraceMaskAll);
  EXPECT_EQ(g_events, std::vector<int>{QTaskEvent_TraceBatch});
}

TEST_F(TraceTest, HeightProbeFindsAnObjectBelowThroughTheGamesFilter) {
  // self is both the prober and the object it finds, since nothing leaves it out without a filter.
  // The hit lies 30 below 40020, so z becomes 39990.
  QTask* self = File(wall, {1000, 2000, 40000}, 100, kDynCubeCategoryFixed);
  g_hitDist = 30;
  Vec3d p{1000, 2000, 40020};
  World_ProbeHeight(self, &p);
  EXPECT_EQ(p.z, 39990);
  EXPECT_EQ(g_lastFilterEvent, kTraceNoFilter);
  // The filter the game hands over reaches the objects, with the prober as the one left out.
  World_SetProbeFilterEvent(40);
  World_ProbeHeight(self, &p);
  // The filter event is set for later probes as well, not for one call, so it is put back here.
  World_SetProbeFilterEvent(kTraceNoFilter);
  EXPECT_EQ(g_lastFilterEvent, 40);
  EXPECT_EQ(g_lastExcluded, self);
}

TEST_F(TraceTest, TerrainInsideARemovingVolumeIsPassedThrough) {
  FlatTerrain(100, 100, 100);
  // The volume is centred where the first trace meets the ground. With a radius of 500 it does not
  // touch the trace at x = 5000, which passes 4000 away.
  File(remover, {1000, 2000, 16384}, 500, kDynCubeCategoryVolume);
  TraceResult r = Trace({1000, 2000, 30000}, {1000, 2000, 0});
  EXPECT_EQ(r.hit, 0u);
  r = Trace({5000, 2000, 30000}, {5000, 2000, 0});  // outside the volume
  EXPECT_EQ(r.hit, 1u);
  Vec3d p = {1000, 2000, 20000};
  // A negative length goes down: from 20000 to 10000, across the ground at 16384.
  f64 len = -10000;
  DynCubeTree_TraceVertical(world, &r, &p, 1, &len, kTraceNoFilter, nullptr, kTraceMaskAll);
  EXPECT_EQ(r.hit, 0u);
  // Preset to a material that is not the expected answer, so a query that wrote nothing would
  // fail.
  void* m = &materials[7];
  p.z = 16000;  // below the surface, but the volume removed the terrain here
  DynCubeTree_QueryPoints(world, &m, &p, 1, kTraceNoFilter, nullptr, kTraceMaskAll);
  EXPECT_EQ(m, &materials[0]);
}

TerrainHeightModifier g_raise;  // pushed by the height volume below while a modifier walk runs

// Traces that keep the terrain's answers give what fresh traces give, asked once to keep and
// again to take the kept answers, whatever changed in between.
TEST_F(TraceTest, KeptTerrainAnswersGiveWhatFreshTracesGive) {
  const auto c = FlatTerrain(100, 100, 100);
  // The first goes straight down through the ground, the second stops above it, the third crosses
  // it at a slant, and the fourth lies at x = 60000, beside the only leaf.
  std::vector<Vec3d> starts = {{1000, 2000, 30000}, {5000, 9000, 40000}, {3000, 3000, 20000}, {60000, 3000, 20000}};
  std::vector<Vec3d> ends = {{1000, 2000, 0}, {5000, 9000, 30000}, {9000, 5000, 10000}, {60000, 3000, 0}};
  std::vector<f64> lengths = {-20000, -3000, -8000, -30000};
  const i32 n = (i32)starts.size();
  // One memo serves the segment and the vertical calls through the whole test, so an answer kept
  // before a change is still there to be wrongly reused after it.
  TraceTerrainMemo memo{};
  auto same = [](const TraceResult& a, const TraceResult& b) {
    // The points are compared bit by bit, so a kept answer may not differ even by rounding. The
    // normal, distance and materials are compared only on a hit, since a miss need not fill them.
    if (a.hit != b.hit || a.task != b.task || std::memcmp(&a.hitPoint, &b.hitPoint, sizeof a.hitPoint) != 0)
      return false;
    return !a.hit || (std::memcmp(&a.worldNormal, &b.worldNormal, sizeof a.worldNormal) == 0 && a.front == b.front &&
                      a.distance == b.distance && a.frontMaterial == b.frontMaterial &&
                      a.backMaterial == b.backMaterial);
  };
  std::vector<TraceResult> kept(n), fresh(n);
  auto check = [&](const std::string& what) {
    // After a change, round 0 would show answers left over from before it, and round 1 those that
    // round 0 has just kept.
    for (int round = 0; round < 2; ++round) {
      DynCubeTree_TraceSegmentsMemo(world, kept.data(), starts.data(), ends.data(), n, kTraceNoFilter, nullptr,
                                    kTraceMaskAll, &memo);
      DynCubeTree_TraceSegments(world, fresh.data(), starts.data(), ends.data(), n, kTraceNoFilter, nullptr,
                                kTraceMaskAll);
      for (i32 i = 0; i < n; ++i) EXPECT_TRUE(same(kept[i], fresh[i])) << what << ": segment " << i << " " << round;
      DynCubeTree_TraceVerticalMaterialMemo(world, kept.data(), starts.data(), n, lengths.data(), kTraceNoFilter,
                                            nullptr, kTraceMaskAll, &memo);
      // Overwrites the segment results, so the expectations on fresh that follow a call of check
      // are about the vertical traces.
      DynCubeTree_TraceVerticalMaterial(world, fresh.data(), starts.data(), n, lengths.data(), kTraceNoFilter,
                                        nullptr, kTraceMaskAll);
      for (i32 i = 0; i < n; ++i) EXPECT_TRUE(same(kept[i], fresh[i])) << what << ": vertical " << i << " " << round;
    }
  };
  check("first");
  EXPECT_EQ(fresh[0].hit, 1u);
  // From 40000 a length of 3000 reaches 37000, well above the ground.
  EXPECT_EQ(fresh[1].hit, 0u);
  EXPECT_EQ(fresh[3].hit, 0u);
  // The start stays the same while the end moves below the ground, so the miss kept for the
  // shorter trace must not answer the longer one.
  ends[1].z = 0;
  lengths[1] = -40000;
  check("the same starts reaching further");
  EXPECT_EQ(fresh[1].hit, 1u);
  // With gameMaterial still zero the ground takes the world's material 1, so a kept hit must not
  // bring back the old pointer.
  World_SetMaterial(world, 1, &materials[5]);
  check("the world's materials");
  Terrain_GetMaterials()[0].gameMaterial = 3;
  check("the ground's material");
  File(remover, {1000, 2000, 16384}, 500, kDynCubeCategoryVolume);
  // On the third segment, about 11832 long, the ground is met after about 4278, so the wall at
  // 4000 comes first. On the vertical trace from the same start the ground is only 3616 away and
  // wins.
  g_hitDist = 4000;
  File(wall, {3000, 3000, 20000}, 3000, kDynCubeCategoryFixed);
  check("a volume taking the terrain away and a wall");
  // The terrain is placed relative to the origin, so answers kept under the old one no longer hold
  // for the same points.
  World_SetOrigin(world, 4096, -8192, 2048);
  check("another origin");
  World_SetOrigin(world, 0, 0, 0);
  check("the origin back");
  // A height volume deforms the terrain while a modifier walk runs.
  std::vector<i8> grid(81, 70);
  // The grid's 81 samples, 9 by 9, span the 32768-unit cell from its low corner. g_raise keeps a
  // pointer into grid, so grid must live as long as the walk can push it.
  g_raise = {0, 8.0f / 32768.0f, (f64)c[0] - 16384, (f64)c[1] - 16384, grid.data()};
  u16 vol = QTaskType_Define("HeightVolume", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(vol, kTerrainEventEnterRegion, [](QTask*, void*) { Terrain_PushHeightModifier(&g_raise); });
  QTask* raise = File(vol, {(f64)c[0], (f64)c[1], (f64)c[2]}, 30000, kDynCubeCategoryVolume);
  Terrain_SetModifierWalk(1);
  check("a modifier walk");
  // A sample of 70 is 6 steps above the neutral 64, at 256 units a step, which raises the ground
  // to 17920.
  EXPECT_EQ(fresh[2].hitPoint.z, 16384 + 256.0 * 6);
  Terrain_SetModifierWalk(0);
  check("the walk over");
  // Another terrain loaded in its place, its ground higher: the same questions meet the new ground.
  TerrainOctreeBuilder b;
  b.AddPath(100, 100, 100, b.AddLeafNode(0));
  // The new base gets its own texture set too, since SetUp wrote one only under terrain/.
  for (const auto& [ext, bytes] : {std::pair<std::string, Bytes>{"tex", TextureSetFile_Write(7, {}, 0, std::nullopt)},
                                   {"bit", TerrainFile_ModifierTable({}, {})},
                                   {"cmd", TerrainFile_Leaf(TerrainFile_FlatLeaf(30))},
                                   {"ctr", b.Nodes()},
                                   {"qsc", Bytes{}}})
    Put("higher/terrain." + ext, bytes);
  Terrain_Load(world, "LOCAL:higher/terrain");
  check("a new terrain");
  // Field 30 puts the ground at 20480, which is 480 above this trace's start at 20000. It is still
  // found because a downward search begins somewhat above the start.
  EXPECT_EQ(fresh[2].hitPoint.z, 16384 + 4096);
  // Taken out of the list so that TearDown does not delete it again. The task then has to go
  // before its type is undefined.
  std::erase(tasks, raise);
  QTask_Delete(raise);
  QTaskType_Undefine(vol);
}

TEST_F(TraceTest, VerticalTracesFindGroundAndMaterialsInBatchesOf22) {
  FlatTerrain(100, 100, 100);
  World_SetMaterial(world, 4, &materials[4]);
  Terrain_GetMaterials()[0].gameMaterial = 4;
  // More points than one batch of 22 holds, so the results of the second batch must land at their
  // own indices too. The last start is at x = 21300, still over the leaf.
  constexpr int kCount = 30;
  std::vector<Vec3d> starts;
  std::vector<f64> lengths;
  for (int i = 0; i < kCount; ++i) {
    starts.push_back({1000.0 + 700 * i, 3000, 20000});
    lengths.push_back(i == 5 ? -3000 : -8000);  // point 5 stops short of the ground
  }
  std::vector<TraceResult> r(kCount);
  DynCubeTree_TraceVerticalMaterial(world, r.data(), starts.data(), kCount, lengths.data(), kTraceNoFilter, nullptr,
                                    kTraceMaskAll);
  for (int i = 0; i < kCount; ++i) {
    if (i == 5) {
      EXPECT_EQ(r[i].hit, 0u);
      // The end of the trace, 20000 - 3000, which is still above the ground at 16384.
      EXPECT_EQ(r[i].hitPoint.z, 17000);
      continue;
    }
    ASSERT_EQ(r[i].hit, 1u) << i;
    EXPECT_EQ(r[i].hitPoint.z, 16384) << i;
    EXPECT_EQ(r[i].distance, 20000 - 16384) << i;
    EXPECT_EQ(r[i].frontMaterial, &materials[4]) << i;
    EXPECT_EQ(r[i].backMaterial, &materials[0]) << i;
  }
  // The plain form leaves the materials alone.
  TraceResult plain{};
  plain.frontMaterial = &materials[6];
  DynCubeTree_TraceVertical(world, &plain, starts.data(), 1, lengths.data(), kTraceNoFilter, nullptr, kTraceMaskAll);
  EXPECT_EQ(plain.hit, 1u);
  EXPECT_EQ(plain.frontMaterial, &materials[6]);
}

TEST_F(TraceTest, LineOfSightThroughGlassAndOverTheTerrain) {
  FlatTerrain(100, 100, 100);
  const Vec3d from = {1000, 1000, 30000}, to = {20000, 1000, 30000};
  f32 vis = -1;
  EXPECT_EQ(DynCubeTree_LineOfSight(world, &from, &to, -1, nullptr, -1, kTraceMaskAll, &vis), 1u);
  EXPECT_EQ(vis, 1.0f);
  File(glass, {5000, 1000, 30000}, 10, kDynCubeCategoryFixed);
  File(glass, {9000, 1000, 30000}, 10, kDynCubeCategoryFixed);
  // The answer is 0 as soon as a pane lies in the way, while vis still tells how much gets
  // through: 0.5 * 0.5 = 0.25.
  EXPECT_EQ(DynCubeTree_LineOfSight(world, &from, &to, -1, nullptr, -1, kTraceMaskAll, &vis), 0u);
  EXPECT_FLOAT_EQ(vis, kGlassFactor * kGlassFactor);
  // Through the ground: blocked with the terrain bit, seen without it.
  const Vec3d low = {20000, 1000, 10000};
  EXPECT_EQ(DynCubeTree_LineOfSight(world, &from, &low, -1, nullptr, -1, kTraceMaskAll, &vis), 0u);
  EXPECT_EQ(vis, 0.0f);
  // The visibility pointer may be null when only the answer is wanted.
  EXPECT_EQ(DynCubeTree_LineOfSight(world, &from, &low, -1, nullptr, 0x7fffffff, kTraceMaskAll, nullptr), 1u);
}

// The program's events run well past 127 (a sight filter is allocated late at start-up): a
// line of sight asks the objects through the filter it is given, whatever its number.
TEST_F(TraceTest, LineOfSightAsksThroughAFilterOfAnyEventNumber) {
  File(glass, {5000, 1000, 30000}, 10, kDynCubeCategoryFixed);
  std::vector<int> events;
  while (events.empty() || events.back() < 140) events.push_back(QTaskEvent_Allocate(QTask_GetBaseType()));
  const Vec3d from = {1000, 1000, 30000}, to = {20000, 1000, 30000};
  for (int event : {events.front(), events.back()}) {
    SCOPED_TRACE(event);
    // Clearing the byte is how the filter turns the pane down, so the line is open and the
    // visibility stays 1. A number lost on the way would leave the pane blocking.
    QTaskType_SetHandler(glass, event, [](QTask*, void* record) { *static_cast<u8*>(record) = 0; });
    // Set afresh for each event, because the handler leaves it at 0.
    u8 record = 1;
    f32 vis = -1;
    EXPECT_EQ(DynCubeTree_LineOfSight(world, &from, &to, event, &record, -1, kTraceMaskAll, &vis), 1u);
    EXPECT_EQ(vis, 1.0f);
  }
  // Gives the event numbers back, so that later tests find them free.
  for (int event : events) QTaskEvent_Free(event);
}

TEST_F(TraceTest, PointQueriesClassifyAgainstTheTerrain) {
  FlatTerrain(100, 100, 100);
  const Vec3d points[3] = {{3000, 5000, 10000}, {3000, 5000, 20000}, {30000, 5000, 1000}};
  // Preset to a material none of the points should get, so an entry that was never written stands
  // out.
  void* out[3] = {&materials[5], &materials[5], &materials[5]};
  DynCubeTree_QueryPoints(world, out, points, 3, kTraceNoFilter, nullptr, kTraceMaskAll);
  EXPECT_EQ(out[0], &materials[1]);
  EXPECT_EQ(out[1], &materials[0]);
  EXPECT_EQ(out[2], &materials[1]);
  // Null differs from materials[0], the answer for a point the terrain was asked about and found
  // outside.
  DynCubeTree_QueryPoints(world, out, points, 3, kTraceNoFilter, nullptr, 0x7fffffff);
  EXPECT_EQ(out[0], nullptr);  // cleared, and no terrain asked
}

}  // namespace
