// The render walk's bounds: terrain cubes keep their frame data across the 16-bit frame
// number's wrap, a full frame-data hash leaves cubes uncached without stopping the walk, and a
// visible list past its 2000 entries is a fatal error.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <tuple>
#include <vector>

#include "core/task.h"
#include "render/qcube.h"
#include "tests/render/effects/effects_fixture.h"
#include "tests/render/terrain/terrain_fixture.h"
#include "tests/support/terrain_files.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/terrain.h"

namespace {

constexpr i32 kLeaf = 32768;  // side of a depth-16 terrain cell
constexpr i32 kWalkTrees[] = {0, 1, 2, 4, 5};

i32 LeafCentre(i32 index) { return kLeaf / 2 + kLeaf * index; }

class WalkTest : public EffectsFixture {
 protected:
  void TearDown() override {
    ClearObjects();
    QCube_SetViewRange(kQCubeDefaultViewRange);
    WorldTerrain* t = Terrain_Of(world);
    if (t->nodes) Mem_Free(t->nodes);
    t->nodes = nullptr;
    t->nodeCount = 0;
    EffectsFixture::TearDown();
  }

  // Terrain of a one-quad leaf at each centre (tree coordinates).
  void LoadTerrain(const std::vector<std::array<i32, 3>>& centres) {
    cell = TerrainCellBytes(TerrainWallCell(1, 48));
    TerrainOctreeBuilder b;
    const u16 leaf = b.AddLeafNode(0);
    for (const std::array<i32, 3>& c : centres) ASSERT_EQ(b.AddPath(c[0], c[1], c[2], leaf), c);
    nodes = b.Nodes();
    WorldTerrain* t = Terrain_Of(world);
    t->nodes = Terrain_ParseNodes("walk.ctr", nodes.data(), u32(nodes.size()), "walk.cmd", cell.data(), u32(cell.size()),
                                  &t->nodeCount);
    ASSERT_NE(t->nodes, nullptr);
    QCube_InitPools();
  }

  static std::vector<CubeFrameData*> Kept() {
    u32 n = 0;
    CubeFrameData* const* kept = QCube_GetKeptFrameData(&n);
    return {kept, kept + n};
  }
  static std::vector<TerrainCubeRecord> Records() {
    u32 n = 0;
    const TerrainCubeRecord* r = QCube_GetTerrainRecords(&n);
    return {r, r + n};
  }
  static u32 SlotsInUse() {
    const CubeFrameData* table = QCube_GetFrameDataTable();
    u32 n = 0;
    for (u32 i = 0; i < kQCubeHashSlots; ++i) n += table[i].stamp != kQCubeFrameFree;
    return n;
  }

  void ClearObjects() {
    for (QTask* t : objects) {
      DynCubeTree_Remove(world, DynCubeObj_Of(t));
      QTask_Delete(t);
    }
    objects.clear();
    if (drawnType) QTaskType_Undefine(drawnType);
    drawnType = 0;
  }
  // `count` objects that draw, filed in tree 0 at one point in front of the camera.
  void DrawnObjects(u32 count, const Vec3d& at) {
    drawnType = QTaskType_Define("WalkDrawn", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(drawnType, QTaskEvent_Draw, [](QTask*, void*) {});
    for (u32 i = 0; i < count; ++i) {
      QTask* t = QTask_New(nullptr, drawnType, nullptr);
      DynCubeTree_Insert(world, DynCubeObj_Of(t), &at, 1.0f, kDynCubeCategoryFixed);
      objects.push_back(t);
    }
  }

  std::vector<u8> cell;
  Bytes nodes;
  std::vector<QTask*> objects;
  u16 drawnType = 0;
};

TEST_F(WalkTest, AKeptCubeKeepsItsDataAcrossTheFrameNumbersWrap) {
  const std::array<i32, 3> leaf = {LeafCentre(0), LeafCentre(1), LeafCentre(1)};
  LoadTerrain({leaf});
  const u32 poolFree = QCube_GetPoolFreeCount(CubeFrameKind_Pool0);
  // The first frame drawn is the start + 1; the pairs cross 0xFFFF -> 0 and 0 -> 1 as well.
  for (u16 start : {u16(0xFFFD), u16(0xFFFE), u16(0xFFFF)}) {
    SCOPED_TRACE(start);
    QCube_FlushFrameData();
    QCube_SetFrameNumber(start);
    LookAlongY({0, 0, 65536});

    QCube_BeginFrame(world);
    std::vector<TerrainCubeRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    CubeFrameData* e = records[0].frameData;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->stamp, u32(u16(start + 1)));
    EXPECT_EQ(Kept(), std::vector<CubeFrameData*>{});
    void* data = QCube_AllocCubeData(e, CubeFrameKind_Pool0);  // as the terrain mesh builds it
    ASSERT_NE(data, nullptr);

    // The same view again: the cube is kept with its data, not handed over as new.
    QCube_BeginFrame(world);
    EXPECT_EQ(QCube_GetFrameNumber(), u16(start + 2));
    EXPECT_EQ(Records().size(), 0u);
    EXPECT_EQ(Kept(), std::vector<CubeFrameData*>{e});
    EXPECT_EQ(e->stamp, u32(u16(start + 2)));
    EXPECT_EQ(e->data, data);
    EXPECT_EQ(e->kind, CubeFrameKind_Pool0);

    // Looking away, the cube is not seen: its data goes back to the pool.
    LookAlongY({0, 4 * kLeaf, 65536});
    QCube_BeginFrame(world);
    EXPECT_EQ(Kept(), std::vector<CubeFrameData*>{});
    EXPECT_EQ(e->stamp, kQCubeFrameFree);
    EXPECT_EQ(e->data, nullptr);
    EXPECT_EQ(QCube_GetPoolFreeCount(CubeFrameKind_Pool0), poolFree);
  }
}

TEST_F(WalkTest, AFullHashLeavesTheRestUncachedAndTheWalkEnds) {
  // A wall of 46 x 46 leaves ahead of the camera, more cubes than the hash has slots; the view
  // range reaches every one of them at leaf depth.
  constexpr i32 kSide = 46;
  std::vector<std::array<i32, 3>> leaves;
  for (i32 z = 1; z <= kSide; ++z)
    for (i32 x = -kSide / 2; x < kSide / 2; ++x) leaves.push_back({LeafCentre(x), LeafCentre(40), LeafCentre(z)});
  ASSERT_GT(leaves.size(), kQCubeHashSlots);
  ASSERT_LT(leaves.size(), kQCubeTerrainRecords);
  LoadTerrain(leaves);
  QCube_SetViewRange(1 << 16);
  LookAlongY({0, 0, f64(LeafCentre(kSide / 2))});
  const u32 poolFree = QCube_GetPoolFreeCount(CubeFrameKind_Pool0);
  ASSERT_GT(poolFree, 0u);

  auto split = [](const std::vector<TerrainCubeRecord>& records) {
    u32 cached = 0;
    std::set<std::tuple<f64, f64, f64>> centres;
    for (const TerrainCubeRecord& r : records) {
      cached += r.frameData != nullptr;
      centres.insert({r.centre[0], r.centre[1], r.centre[2]});
      EXPECT_EQ(r.depth, 16);
    }
    EXPECT_EQ(centres.size(), records.size()) << "a cube recorded twice";
    return cached;
  };

  QCube_BeginFrame(world);
  std::vector<TerrainCubeRecord> records = Records();
  ASSERT_EQ(records.size(), leaves.size());
  EXPECT_EQ(QCube_GetTerrainCubeCount(), leaves.size());
  EXPECT_EQ(split(records), kQCubeHashSlots);
  EXPECT_EQ(SlotsInUse(), kQCubeHashSlots);
  // The mesh gets data for as many cached cubes as the pool holds.
  std::vector<CubeFrameData*> built;
  for (const TerrainCubeRecord& r : records)
    if (r.frameData && QCube_AllocCubeData(r.frameData, CubeFrameKind_Pool0)) built.push_back(r.frameData);
  EXPECT_EQ(built.size(), std::min<size_t>(poolFree, kQCubeHashSlots));

  // Next frame: the built ones are kept, every other cube is new again, cached or not.
  QCube_BeginFrame(world);
  std::vector<CubeFrameData*> kept = Kept();
  EXPECT_EQ(std::set<CubeFrameData*>(kept.begin(), kept.end()), std::set<CubeFrameData*>(built.begin(), built.end()));
  EXPECT_EQ(kept.size(), built.size());
  records = Records();
  EXPECT_EQ(records.size(), leaves.size() - built.size());
  EXPECT_EQ(split(records), kQCubeHashSlots - built.size());
  EXPECT_EQ(SlotsInUse(), kQCubeHashSlots);

  // Looking away, the whole table is free again and the pool whole.
  LookAlongY({0, f64(LeafCentre(41)), f64(LeafCentre(kSide / 2))});
  QCube_BeginFrame(world);
  EXPECT_EQ(Records().size(), 0u);
  EXPECT_EQ(SlotsInUse(), 0u);
  EXPECT_EQ(QCube_GetPoolFreeCount(CubeFrameKind_Pool0), poolFree);
}

TEST_F(WalkTest, TheVisibleListHoldsTwoThousandEntriesAndNoMore) {
  struct Case {
    u32 objects;
    const char* fatal;
  } cases[] = {
      {kQCubeVisibleMax, "<no fatal error>"},
      {kQCubeVisibleMax + 1, "QCube: the visible list is full (2000 entries)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.objects);
    DrawnObjects(k.objects, {0, 100000, 0});
    EXPECT_EQ(CatchFatalAbandoning([&] { QCube_BeginFrame(world); }), k.fatal);
    u32 count = 0;
    QCube_GetVisible(&count);
    EXPECT_EQ(count, kQCubeVisibleMax);
    if (k.objects > kQCubeVisibleMax)  // the walk stopped inside the trees
      for (i32 tree : kWalkTrees) DynCubeTree_EndWalk(world, tree);
    ClearObjects();
  }
}

}  // namespace
