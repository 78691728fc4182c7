// Terrains made by the terrain writer, loaded by the terrain module: the surface follows the
// heights, every node the render walk may stop at carries a cell that fits the walk's small
// records, the masks and light maps lie in their boxes in the documented order, the script
// fills the materials and tile maps, and descriptions the files cannot hold are refused.
#include <cmath>
#include <string>
#include <vector>

#include "render/terrain/terrainpatch.h"
#include "tests/support/terrain_build.h"
#include "tests/world/terrain/terrain_fixture.h"

namespace {

constexpr f64 kMetre = 4096.0;

TextureImage Plain(u32 argb) {
  TextureImage t = TextureImage_Make(3, 8, 8, 4, [](u32, u32) { return 0u; });
  for (size_t i = 0; i < t.pixels.size(); i += 4)
    for (int b = 0; b < 4; ++b) t.pixels[i + b] = u8(argb >> (8 * b));
  return t;
}

// 64 x 64 metres from (-32, -16): a meadow one metre up with one hill of 6 metres at
// (10, 20), and rock (material 1) east of x = 0.
TerrainBuildDesc Meadow() {
  TerrainBuildDesc d;
  d.cellsX = d.cellsY = 8;
  d.cornerX = -4 * 32768, d.cornerY = -2 * 32768;
  d.base = 1;
  d.hills = {{10, 20, 12, 6}};
  d.textures = {Plain(0xff20a020), Plain(0xff808080)};
  d.materials = {{0, 4, 16, 0}, {1, 2, 8, 3}};
  d.material = [](f64 x, f64) { return u32(x >= 0); };
  d.sun[0] = 0.6, d.sun[1] = 0, d.sun[2] = 0.8;
  d.ambient = 80;
  return d;
}

class TerrainBuildTest : public TerrainTest {
 protected:
  void Load(const TerrainBuildDesc& d) {
    files = TerrainBuild_Make(d);
    ASSERT_EQ(files.error, "");
    ASSERT_EQ(TerrainBuild_Write(files, "terrain/terrain"), "");
    Terrain_LoadTextures(world, kTerrainBase);
    Terrain_Load(world, kTerrainBase);
  }
  // The height of the terrain's surface under (x, y), by a trace down from above it.
  f64 Ground(f64 x, f64 y) {
    u32 hit = 0;
    const TraceResult r = Segment({x, y, 14 * kMetre}, {x, y, 0.01 * kMetre}, &hit);
    EXPECT_EQ(hit, 1u) << x / kMetre << ", " << y / kMetre;
    return hit ? r.hitPoint.z : -1;
  }
  TerrainBuildFiles files;
};

TEST_F(TerrainBuildTest, SurfaceFollowsTheHeights) {
  const TerrainBuildDesc d = Meadow();
  Load(d);
  // Grid points of the cells hold the height to half a field step (1/12 metre); between them
  // the surface is flat, within a few centimetres of the hill's curve.
  struct Case {
    f64 x, y, tolerance;
  } cases[] = {
      {-32 + 8.0 / 3, -16 + 8.0 / 3, 1.0 / 12},  // the meadow, first cell
      {10 + 2.0 / 3, 16 + 8.0 / 3, 1.0 / 12},    // a grid point near the hill's top
      {10, 20, 0.4},                             // the top itself, inside a quad
      {4, 14, 0.4},                              // the slope
      {31.9, 47.9, 1.0 / 12},                    // the far corner
      {-0.1, 7.9, 1.0 / 12},                     // where four cells meet
  };
  for (const Case& c : cases) {
    const f64 want = TerrainBuild_Height(d, c.x * kMetre, c.y * kMetre);
    EXPECT_NEAR(Ground(c.x * kMetre, c.y * kMetre), want, c.tolerance * kMetre + 1) << c.x << ", " << c.y;
  }
  // Outside the terrain there is nothing.
  u32 hit = 7;
  Segment({-33 * kMetre, 0, 14 * kMetre}, {-33 * kMetre, 0, 1}, &hit);
  EXPECT_EQ(hit, 0u);
}

TEST_F(TerrainBuildTest, AHollowBelowTheWorldsZeroLiesInTheLayerBelowWhenTheOriginLiftsTheZero) {
  // The meadow at the world's zero, eight metres above the trees' zero, with a hollow three
  // metres deep at (-12, 8) beside the hill.
  TerrainBuildDesc d = Meadow();
  d.base = 0;
  d.originZ = 32768;
  d.hills.push_back({-12, 8, 10, -3});
  Load(d);
  World_SetOrigin(world, 0, 0, i32(d.originZ));
  // Traces come from above the hill top down to the hollow's floor and below it.
  auto ground = [&](f64 x, f64 y) {
    u32 hit = 0;
    const TraceResult r = Segment({x * kMetre, y * kMetre, 14 * kMetre}, {x * kMetre, y * kMetre, -7 * kMetre}, &hit);
    EXPECT_EQ(hit, 1u) << x << ", " << y;
    return hit ? r.hitPoint.z : 99 * kMetre;
  };
  struct Case {
    f64 x, y, tolerance;
  } cases[] = {
      {-12, 8, 0.4},                             // the hollow's middle, inside a quad
      {-16, -16 + 64.0 / 3, 1.0 / 12},           // a grid point on its slope
      {-32 + 8.0 / 3, -16 + 8.0 / 3, 1.0 / 12},  // the meadow beside it
      {10, 20, 0.4},                             // the hill, in the layer above
  };
  for (const Case& c : cases)
    EXPECT_NEAR(ground(c.x, c.y), TerrainBuild_Height(d, c.x * kMetre, c.y * kMetre), c.tolerance * kMetre + 1)
        << c.x << ", " << c.y;
  EXPECT_LT(ground(-12, 8), -2.5 * kMetre);

  // The leaves under the hollow lie in the layer of cubes below the world's zero, every other
  // one in the layer above it; each column has one.
  u32 below = 0, above = 0;
  for (const TerrainBuildCell& c : files.cellList) {
    if (c.depth != kTerrainLeafDepth) continue;
    (c.centre[2] == d.originZ - 16384 ? below : above) += 1;
    EXPECT_TRUE(c.centre[2] == d.originZ - 16384 || c.centre[2] == d.originZ + 16384) << c.centre[2];
  }
  EXPECT_EQ(below + above, 64u);
  EXPECT_GE(below, 4u);
  EXPECT_LE(below, 12u);
  World_SetOrigin(world, 0, 0, 0);
}

TEST_F(TerrainBuildTest, EveryNodeTheWalkMayStopAtCarriesACellOfASmallRecord) {
  Load(Meadow());
  const WorldTerrain* t = world->terrain;
  ASSERT_NE(t->nodes, nullptr);
  ASSERT_EQ(t->nodeCount, files.nodes);
  // Depth-first from the root, centres as the walk finds them (orientation 0 throughout).
  struct Item {
    u32 node;
    i32 depth;
    f64 centre[3];
  };
  std::vector<Item> stack = {{1, 0, {0, 0, 0}}};
  u32 withCells = 0, leaves = 0;
  static TerrainPatchWork work;
  while (!stack.empty()) {
    const Item it = stack.back();
    stack.pop_back();
    const TerrainNode& n = t->nodes[it.node];
    if (it.depth >= 7) {
      ASSERT_NE(n.leaf, nullptr) << "node " << it.node << " at depth " << it.depth;
      TerrainPatchInput in{};
      std::copy(it.centre, it.centre + 3, in.centre);
      in.level = it.depth;
      in.cell = n.leaf;
      in.materials = Terrain_GetMaterials();
      in.tileMaps = Terrain_GetTileMaps();
      const u32 size = TerrainPatch_Measure(in, &work);
      ASSERT_GT(size, 0u) << "the patch build refuses the cell of node " << it.node;
      EXPECT_LE(work.vertexCount, 16u);
      // Two materials still fit the walk's small records: 2 x 2 layers and the light map.
      const u32 layer = u32((sizeof(void*) + sizeof(TerrainLayerEntry) * work.vertexCount + 7) & ~size_t(7));
      EXPECT_LT(sizeof(TerrainPatchHeader) + sizeof(TerrainPatchVertex) * work.vertexCount + 5 * layer,
                kTerrainPoolRecordSizes[0]);
      ++withCells;
    } else {
      EXPECT_EQ(n.leaf, nullptr) << "a node above the coarsest drawn depth needs no cell";
    }
    if (it.depth == kTerrainLeafDepth) {
      ++leaves;
      continue;
    }
    const f64 h = std::ldexp(1.0, 29 - it.depth);
    for (u32 g = 0; g < 8; ++g) {
      if (!(n.childBits >> g & 1u)) continue;
      Item c{n.child[g], it.depth + 1, {}};
      for (int a = 0; a < 3; ++a) c.centre[a] = it.centre[a] + ((g >> a & 1u) ? h : -h);
      stack.push_back(c);
    }
  }
  EXPECT_EQ(leaves, 64u);
  EXPECT_EQ(withCells, files.cells);
}

TEST_F(TerrainBuildTest, MasksAndLightMapsLieInTheirBoxes) {
  TerrainBuildDesc d = Meadow();
  d.boxLevel = 13;  // 64-metre boxes: x from -64 and 0, y from -64 and 0
  d.lightMapSize = 64;
  d.maskSize = 64;
  Load(d);
  ASSERT_EQ(files.boxes.size(), 4u);
  const f64 side = 64 * kMetre;
  const std::array<f64, 2> corners[] = {{-side, -side}, {0, -side}, {-side, 0}, {0, 0}};
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(files.boxes[k], corners[k]) << k;

  // Rock lies east of x = 0: in boxes 1 and 3, so mask entries 0 and 1, all of their cells
  // over the terrain set and none beyond it.
  const WorldTerrain* t = world->terrain;
  ASSERT_EQ(t->masks[0].size, 64u);
  ASSERT_EQ(t->masks[1].size, 64u);
  EXPECT_EQ(t->masks[2].size, 0u);
  auto bit = [&](u32 entry, u32 i, u32 j) { return (t->masks[entry].data[j * 8 + i / 8] >> (i & 7)) & 1; };
  EXPECT_EQ(bit(0, 0, 63), 1);   // box 1: x 0, y -1 metre
  EXPECT_EQ(bit(0, 0, 47), 0);   // y -17: south of the terrain
  EXPECT_EQ(bit(1, 31, 47), 1);  // box 3: x 31, y 47
  EXPECT_EQ(bit(1, 32, 47), 0);  // x 32: east of the terrain

  // Light maps: block k for box k. The flat meadow gets the ambient floor plus the sun's
  // height; the hill's slope toward the sun (east) is brighter, the one away darker.
  ASSERT_EQ(t->lightMapCount, 4u);
  const TerrainLightMap* maps = Terrain_GetLightMaps();
  auto texel = [&](u32 box, f64 x, f64 y) {
    const u32 i = u32((x * kMetre - corners[box][0]) / kMetre), j = u32((y * kMetre - corners[box][1]) / kMetre);
    return maps[box].data[j * 64 + i];
  };
  const int flat = int(std::lround(80 + 175 * 0.8));
  EXPECT_NEAR(texel(2, -20, 3), flat, 1);
  EXPECT_GT(texel(3, 16, 20), flat + 20);
  EXPECT_LT(texel(3, 4, 20), flat - 20);

  // A low sun in the east: west of the hill, on the flat, lies its shadow (the ambient floor);
  // further west the sun reaches the meadow again.
  d.sun[0] = 0.9, d.sun[2] = 0.3;
  const TerrainBuildFiles low = TerrainBuild_Make(d);
  ASSERT_EQ(low.error, "");
  auto lowTexel = [&](u32 box, f64 x, f64 y) {
    const u32 i = u32((x * kMetre - corners[box][0]) / kMetre), j = u32((y * kMetre - corners[box][1]) / kMetre);
    return low.lmp[box * (4 + 64 * 64) + 4 + j * 64 + i];
  };
  EXPECT_EQ(lowTexel(2, -4, 20), 80);
  EXPECT_GT(lowTexel(2, -30, 20), 80);
}

TEST_F(TerrainBuildTest, ScriptFillsTheMaterialsAndTileMaps) {
  Load(Meadow());
  const TerrainMaterial& rock = Terrain_GetMaterials()[1];
  EXPECT_EQ(rock.gameMaterial, 3u);
  // Level 16: a half edge of 4 metres holds two near repeats of 2 metres and half a far one
  // of 8 metres; every coarser level doubles the scales.
  const f32* l16 = rock.layers[16];
  EXPECT_FLOAT_EQ(l16[5], 2.0f);
  EXPECT_FLOAT_EQ(l16[3], 1.0f);
  EXPECT_FLOAT_EQ(rock.layers[12][5], 32.0f);
  EXPECT_EQ(l16[4], 1.0f);  // tile maps by material
  EXPECT_EQ(l16[6], 1.0f);
  for (u8 v : Terrain_GetTileMaps()[1].values) ASSERT_EQ(v, 1);
  for (u8 v : Terrain_GetTileMaps()[0].values) ASSERT_EQ(v, 0);
}

TEST(TerrainBuild, DescriptionsTheFilesCannotHoldAreRefused) {
  struct Case {
    const char* what;
    void (*change)(TerrainBuildDesc&);
    const char* error;
  } cases[] = {
      {"too high", [](TerrainBuildDesc& d) { d.hills.push_back({-20, -10, 10, 12}); }, "holds 0 to 10.5 metres"},
      {"below zero", [](TerrainBuildDesc& d) { d.hills.push_back({-20, -10, 10, -2}); }, "metres is -"},
      {"below the lifted zero", [](TerrainBuildDesc& d) {
         d.originZ = 32768;
         d.hills.push_back({-20, -10, 10, -10});
       }, "the terrain holds -8 to 10.5 metres"},
      {"a cell across both layers", [](TerrainBuildDesc& d) {
         // The hollow's cell reaches up the hill's slope, 2.5 metres and more above the zero.
         d.originZ = 32768;
         d.hills.push_back({12, 8, 5, -3});
       }, "one that dips below zero holds -8 to 2.5 metres"},
      {"origin", [](TerrainBuildDesc& d) { d.originZ = 1000; }, "origin's z is a multiple of 32768"},
      {"corner", [](TerrainBuildDesc& d) { d.cornerX = 1000; }, "multiple of 32768"},
      {"no material", [](TerrainBuildDesc& d) { d.materials.clear(); }, "1 to 32 materials"},
      {"texture", [](TerrainBuildDesc& d) { d.materials[1].texture = 2; }, "names a texture"},
      {"repeat", [](TerrainBuildDesc& d) { d.materials[0].nearRepeat = 0; }, "at least 0.25"},
      {"sun", [](TerrainBuildDesc& d) { d.sun[2] = 0; }, "above the horizon"},
      {"mask size", [](TerrainBuildDesc& d) { d.maskSize = 100; }, "sizes are 8"},
      {"box level", [](TerrainBuildDesc& d) { d.boxLevel = 20; }, "box level"},
      {"nodes", [](TerrainBuildDesc& d) {
         d.cellsX = d.cellsY = 256;
         d.hills.clear();
       }, "more than 65535 octree nodes"},
  };
  for (const Case& c : cases) {
    TerrainBuildDesc d = Meadow();
    c.change(d);
    const TerrainBuildFiles f = TerrainBuild_Make(d);
    EXPECT_NE(f.error.find(c.error), std::string::npos) << c.what << ": " << f.error;
    EXPECT_TRUE(f.ctr.empty() && f.cmd.empty()) << c.what;
  }
}

}  // namespace
