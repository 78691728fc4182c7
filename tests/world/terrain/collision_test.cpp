#include <cmath>
#include <vector>

#include "tests/world/terrain/terrain_fixture.h"

namespace {

using TerrainCollisionTest = TerrainTest;

TEST(TerrainOrientation, TablesComposeAsTheSymmetriesOfTheSquare) {
  // Octant 4-7 add 4; the z bit passes through.
  EXPECT_EQ(Terrain_StoredOctant(1, 0), 2u);
  EXPECT_EQ(Terrain_StoredOctant(1, 4), 6u);
  EXPECT_EQ(Terrain_StoredOctant(6, 7), 5u);
  // Each orientation maps the four x-y octants one to one.
  for (u32 o = 0; o < 8; ++o) {
    u32 seen = 0;
    for (u32 g = 0; g < 4; ++g) seen |= 1u << Terrain_StoredOctant(o, g);
    EXPECT_EQ(seen, 0xfu) << o;
  }
  EXPECT_EQ(Terrain_ChildOrientation(1, 2), 3u);
  EXPECT_EQ(Terrain_ChildOrientation(3, 6), 5u);
  EXPECT_EQ(Terrain_ChildOrientation(5, 1), 4u);
  EXPECT_EQ(Terrain_ChildOrientation(5, 4), 1u);
}

TEST(TerrainQueryDepth, IsTheSmallestCommonNode) {
  const i32 a[3] = {100, 100, 100}, b[3] = {200, 30000, 100};
  EXPECT_EQ(Terrain_QueryDepth(a, a), 16);
  EXPECT_EQ(Terrain_QueryDepth(a, b), 16);  // one 32768-unit leaf cell holds both
  const i32 c[3] = {100, 100, 40000};
  EXPECT_EQ(Terrain_QueryDepth(a, c), 15);
  const i32 d[3] = {-1, 100, 100};
  EXPECT_EQ(Terrain_QueryDepth(a, d), 0);  // the two root halves
}

TEST_F(TerrainCollisionTest, SegmentHitsTheLeafPlaneFromAbove) {
  const auto c = FlatTerrain(100, 100, 100);
  ASSERT_EQ(c[2], 16384);
  u32 hit = 0;
  TraceResult r = Segment({1000, 2000, 40000}, {1000, 2000, 0}, &hit);
  ASSERT_EQ(hit, 1u);
  EXPECT_EQ(r.hit, 1u);
  EXPECT_EQ(r.task, nullptr);
  EXPECT_NEAR(r.hitPoint.z, 16384, 1e-6);
  EXPECT_NEAR(r.hitPoint.x, 1000, 1e-6);
  EXPECT_NEAR(r.distance, 40000 - 16384, 1e-6);
  EXPECT_FLOAT_EQ(r.worldNormal.z, 1.0f);
  EXPECT_EQ(r.frontMaterial, &materials[1]);
  EXPECT_EQ(r.backMaterial, &materials[0]);

  // From below the plane it meets the back.
  r = Segment({1000, 2000, 1000}, {1000, 2000, 30000}, &hit);
  ASSERT_EQ(hit, 1u);
  EXPECT_EQ(r.frontMaterial, &materials[0]);
  EXPECT_EQ(r.backMaterial, &materials[1]);

  // A slanted segment.
  r = Segment({0, 0, 20000}, {3616, 3616, 12768}, &hit);
  ASSERT_EQ(hit, 1u);
  EXPECT_NEAR(r.hitPoint.x, 1808, 1e-6);
}

TEST_F(TerrainCollisionTest, SegmentsThatMissReportNothing) {
  FlatTerrain(100, 100, 100);
  const Vec3d cases[][2] = {
      {{1000, 1000, 90000}, {20000, 1000, 90000}},  // far above the highest cell
      {{1000, 1000, 40000}, {1000, 1000, 20000}},   // ends above the plane
      {{40000, 1000, 40000}, {40000, 1000, 0}},     // beside the only leaf
      {{-1000, 1000, 40000}, {-1000, 1000, 0}},     // in the other root half
  };
  for (const auto& s : cases) {
    u32 hit = 7;
    Segment(s[0], s[1], &hit);
    EXPECT_EQ(hit, 0u) << s[0].x << " " << s[0].z;
  }
}

TEST_F(TerrainCollisionTest, SharedSubtreesSeenMirroredAndRotatedStillFaceUp) {
  // One leaf: a slope rising along +x; shared by two neighbouring cells, the second mirrored
  // on x (orientation 4), where it must rise along -x and still face up.
  TerrainLeafDesc slope;
  slope.vertices = {{0, 0, 0}, {48, 0, 48}, {48, 48, 48}, {0, 48, 0}};
  slope.triangles = {{0, 1, 2}, {0, 2, 3}};
  TerrainOctreeBuilder b;
  const u16 leaf = b.AddLeafNode(0);
  const auto c0 = b.AddPath(100, 100, 100, leaf, 0);
  const auto c1 = b.AddPath(40000, 100, 100, leaf, 4);
  const auto c2 = b.AddPath(100, 40000, 100, leaf, 1);  // rotated a quarter turn
  PutTerrain(TerrainFile_Leaf(slope), b.Nodes());
  Terrain_Load(world, kTerrainBase);
  EXPECT_EQ(world->terrain->nodeCount, b.NodeList().size());

  u32 hit = 0;
  const f64 q = 8192;  // a quarter of the cell from its low x side
  TraceResult r0 = Segment({c0[0] - 16384 + q, 100, 60000}, {c0[0] - 16384 + q, 100, -20000}, &hit);
  ASSERT_EQ(hit, 1u);
  TraceResult r1 = Segment({c1[0] - 16384 + q, 100, 60000}, {c1[0] - 16384 + q, 100, -20000}, &hit);
  ASSERT_EQ(hit, 1u);
  TraceResult r2 = Segment({100, c2[1] - 16384 + q, 60000}, {100, c2[1] - 16384 + q, -20000}, &hit);
  ASSERT_EQ(hit, 1u);
  // Low side of the slope in the plain copy, high side in the mirrored one.
  EXPECT_NEAR(r0.hitPoint.z, c0[2] - 16384 + 0.25 * 32768, 1e-3);
  EXPECT_NEAR(r1.hitPoint.z, c1[2] - 16384 + 0.75 * 32768, 1e-3);
  EXPECT_NEAR(r2.hitPoint.z, c2[2] - 16384 + 0.25 * 32768, 1e-3);  // rises along +y after the turn
  EXPECT_GT(r0.worldNormal.z, 0);
  EXPECT_GT(r1.worldNormal.z, 0);
  EXPECT_GT(r2.worldNormal.z, 0);
  EXPECT_LT(r0.worldNormal.x, 0);
  EXPECT_GT(r1.worldNormal.x, 0);
  EXPECT_LT(r2.worldNormal.y, 0);
  EXPECT_EQ(r1.frontMaterial, &materials[1]);
  // The vertical trace agrees on the mirrored copy.
  TraceResult v = Vertical({c1[0] - 16384 + q, 100, 40000}, false, 40000, &hit);
  ASSERT_EQ(hit, 1u);
  EXPECT_NEAR(v.hitPoint.z, r1.hitPoint.z, 1e-3);
  EXPECT_GT(v.worldNormal.z, 0);
}

TEST_F(TerrainCollisionTest, HeightModifierRaisesAndLowersTheLeaves) {
  const auto c = FlatTerrain(100, 100, 100);
  // A grid of shift 0 (9 x 9 samples) over the leaf's cell, one step above 64, then two below.
  for (i8 value : {(i8)65, (i8)62}) {
    std::vector<i8> grid(81, value);
    TerrainHeightModifier m{0, 8.0f / 32768.0f, (f64)c[0] - 16384, (f64)c[1] - 16384, grid.data()};
    // The walk keeps what the volumes push while it runs: push from an enter handler.
    static TerrainHeightModifier s_mod;
    s_mod = m;
    u16 vol = QTaskType_Define("HeightVolume", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(vol, kTerrainEventEnterRegion,
                         [](QTask*, void*) { Terrain_PushHeightModifier(&s_mod); });
    QTask* task = QTask_New(nullptr, vol, nullptr);
    const Vec3d pos = {(f64)c[0], (f64)c[1], (f64)c[2]};
    const Vec3d mn = {-16384, -16384, -16384}, mx = {16383, 16383, 16383};
    DynCubeTree_InsertBox(world, DynCubeObj_Of(task), &pos, &mn, &mx, kDynCubeCategoryVolume);
    Terrain_SetModifierWalk(1);
    u32 hit = 0;
    TraceResult r = Segment({1000, 2000, 60000}, {1000, 2000, -30000}, &hit);
    ASSERT_EQ(hit, 1u);
    EXPECT_NEAR(r.hitPoint.z, 16384 + 256.0 * (value - 64), 1e-6) << (int)value;
    r = Vertical({1000, 2000, 30000}, false, 40000, &hit);
    ASSERT_EQ(hit, 1u);
    EXPECT_NEAR(r.hitPoint.z, 16384 + 256.0 * (value - 64), 1e-6);
    // The segment test restores the counters; without the switch nothing is pushed.
    Terrain_SetModifierWalk(0);
    r = Segment({1000, 2000, 60000}, {1000, 2000, -30000}, &hit);
    EXPECT_NEAR(r.hitPoint.z, 16384, 1e-6);
    QTask_Delete(task);
    QTaskType_Undefine(vol);
  }
}

TEST_F(TerrainCollisionTest, VerticalTraceFindsTheGroundWithinReach) {
  FlatTerrain(100, 100, 100);
  World_SetMaterial(world, 5, &materials[5]);
  Terrain_GetMaterials()[0].gameMaterial = 5;
  u32 hit = 0;
  TraceResult r = Vertical({500, 600, 20000}, false, 5000, &hit);
  ASSERT_EQ(hit, 1u);
  EXPECT_NEAR(r.hitPoint.z, 16384, 1e-6);
  EXPECT_NEAR(r.distance, 20000 - 16384, 1e-6);
  EXPECT_GT(r.worldNormal.z, 0);
  EXPECT_EQ(r.frontMaterial, &materials[5]);
  EXPECT_EQ(r.backMaterial, &materials[0]);

  Vertical({500, 600, 20000}, false, 3000, &hit);  // the ground lies farther than the reach
  EXPECT_EQ(hit, 0u);

  // Slightly below the ground, a downward trace still finds it (the search starts above).
  r = Vertical({500, 600, 16000}, false, 1000, &hit);
  ASSERT_EQ(hit, 1u);
  EXPECT_NEAR(r.hitPoint.z, 16384, 1e-6);

  // Upward from below: meets the back.
  r = Vertical({500, 600, 10000}, true, 10000, &hit);
  ASSERT_EQ(hit, 1u);
  EXPECT_EQ(r.frontMaterial, &materials[0]);
  EXPECT_EQ(r.backMaterial, &materials[5]);
}

TEST_F(TerrainCollisionTest, PointsBelowTheSurfaceAreInside) {
  FlatTerrain(100, 100, 100);
  EXPECT_EQ(Classify({3000, 5000, 10000}), &materials[1]);
  EXPECT_EQ(Classify({3000, 5000, 20000}), &materials[0]);
  EXPECT_EQ(Classify({-3000, 5000, 10000}), &materials[0]);  // no leaf there
}

// A surface at its cell's floor (the usual flat ground at z = 0) leaves the points just under
// it in a cell of their own without a leaf: the surface nearest along their column decides.
// The flat leaf's height field: 0 the cell's floor, 48 its top, 63 above the cell.
class TerrainColumnTest : public TerrainTest, public testing::WithParamInterface<int> {};

TEST_P(TerrainColumnTest, PointsInCellsWithoutALeafTakeTheSurfaceOfTheirColumn) {
  const u8 field = u8(GetParam());
  const f64 surface = (field - 24) * 16384.0 / 24 + 16384;
  FlatTerrain(100, 100, 100, field);
  for (const f64 dz : {-10.0, -400.0, -30000.0, -5.0e6, 10.0, 400.0, 50000.0}) {
    SCOPED_TRACE(testing::Message() << "field " << int(field) << ", " << dz << " from the surface");
    EXPECT_EQ(Classify({3000, 5000, surface + dz}), &materials[dz < 0 ? 1 : 0]);
    EXPECT_EQ(Classify({-3000, 5000, surface + dz}), &materials[0]);  // a column without terrain
  }
}

INSTANTIATE_TEST_SUITE_P(Heights, TerrainColumnTest, testing::Values(0, 48, 63));

// A leaf whose first triangle lies low on one side and whose upper plane covers the point from
// above: the line through the point and that triangle crosses the upper plane behind the point,
// nearer than the triangle ahead, and the point is under it.
TEST_F(TerrainCollisionTest, ACrossingBehindThePointCountsFromItsOwnSide) {
  TerrainLeafDesc leaf;
  leaf.vertices = {{0, 0, 0}, {8, 0, 0}, {0, 8, 0}, {24, 0, 30}, {48, 0, 30}, {48, 48, 30}, {24, 48, 30}};
  leaf.triangles = {{0, 1, 2}, {3, 4, 5}, {3, 5, 6}};
  TerrainOctreeBuilder b;
  const u16 node = b.AddLeafNode(0);
  b.AddPath(100, 100, 100, node);
  PutTerrain(TerrainFile_Leaf(leaf), b.Nodes());
  Terrain_Load(world, kTerrainBase);
  const f64 field = 16384.0 / 24;  // the cell spans fields 0 to 48 from 0 on every axis
  EXPECT_EQ(Classify({40 * field, 24 * field, 28 * field}), &materials[1]);
  EXPECT_EQ(Classify({40 * field, 24 * field, 32 * field}), &materials[0]);
}

// A volume that lowers the floor-level ground below z = 0 lowers it for the points of the
// empty cell under it too; the caller's modifier stacks are left as its descent left them.
TEST_F(TerrainCollisionTest, PointsUnderTheCellSeeTheModifiedSurface) {
  const auto c = FlatTerrain(100, 100, 100, 0);
  std::vector<i8> grid(81, i8(62));  // 512 units down
  static TerrainHeightModifier s_mod;
  s_mod = {0, 8.0f / 32768.0f, (f64)c[0] - 16384, (f64)c[1] - 16384, grid.data()};
  u16 vol = QTaskType_Define("LoweringVolume", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(vol, kTerrainEventEnterRegion, [](QTask*, void*) { Terrain_PushHeightModifier(&s_mod); });
  QTask* task = QTask_New(nullptr, vol, nullptr);
  const Vec3d pos = {(f64)c[0], (f64)c[1], (f64)c[2]};
  const Vec3d mn = {-16384, -16384, -16384}, mx = {16383, 16383, 16383};
  DynCubeTree_InsertBox(world, DynCubeObj_Of(task), &pos, &mn, &mx, kDynCubeCategoryVolume);
  Terrain_SetModifierWalk(1);
  TerrainModifierStacks* stacks = Terrain_GetModifierStacks();
  stacks->height[0] = {3, 1.0f, 0, 0, nullptr};
  stacks->heightCount = 1;
  TerrainQuery q;
  ASSERT_TRUE(TerrainQuery_Init(&q, world));
  for (const auto& [z, inside] : {std::pair{-300.0, false}, std::pair{-800.0, true}}) {
    const Vec3d p{3000, 5000, z};
    EXPECT_EQ(Terrain_ClassifyPoint(&q, &p, 0), &materials[inside ? 1 : 0]) << z;
    EXPECT_EQ(stacks->heightCount, 1u);
    EXPECT_EQ(stacks->height[0].shift, 3u);
  }
  Terrain_SetModifierWalk(0);
  DynCubeTree_ResetTerrainModifiers();
  QTask_Delete(task);
  QTaskType_Undefine(vol);
}

TEST_F(TerrainCollisionTest, GroundMaterialComesFromTheTopMaskAboveThreshold) {
  FlatTerrain(100, 100, 100);
  Terrain_GetMaterials()[3].gameMaterial = 0x107;  // only the first byte is the answer
  Terrain_GetMaterials()[4].gameMaterial = 9;
  // 16 x 16 bits (shift 1) over [0, 16): the left half set.
  static u8 mask[32];
  for (int row = 0; row < 16; ++row) mask[row * 2] = 0xff, mask[row * 2 + 1] = 0;
  static u8 empty[32];
  static TerrainTextureModifier mods[2];
  mods[0] = {4, 1, 1.0f, 0, 0, empty};
  mods[1] = {3, 1, 1.0f, 0, 0, mask};
  // Collected by event 13 from a volume filed at the point.
  u16 vol = QTaskType_Define("TextureVolume", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(vol, kTerrainEventCollectModifiers, [](QTask*, void*) {
    Terrain_PushTextureModifier(&mods[0]);
    Terrain_PushTextureModifier(&mods[1]);
  });
  QTask* task = QTask_New(nullptr, vol, nullptr);
  const Vec3d pos = {8, 8, 0};
  DynCubeTree_Insert(world, DynCubeObj_Of(task), &pos, 20, kDynCubeCategoryVolume);
  Vec3d p = {2, 5, 0};
  EXPECT_EQ(Terrain_GroundMaterial(world, &p), 7);
  p = {7.5, 5, 0};  // halfway between a set and a clear bit: 0.5
  EXPECT_EQ(Terrain_GroundMaterial(world, &p), 7);
  p = {7.8, 5, 0};  // 0.2 of a set bit
  EXPECT_EQ(Terrain_GroundMaterial(world, &p), 0);
  p = {12, 5, 0};
  EXPECT_EQ(Terrain_GroundMaterial(world, &p), 0);
  Terrain_GetMaterials()[0].gameMaterial = 2;
  EXPECT_EQ(Terrain_GroundMaterial(world, &p), 2);
  QTask_Delete(task);
  QTaskType_Undefine(vol);
}

}  // namespace
