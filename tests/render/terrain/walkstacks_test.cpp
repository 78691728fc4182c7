// The render walk hands each new terrain cube the light map, height map and texture modifiers
// whose boxes it is inside, and the patch build takes them from there.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/level/param_types.h"
#include "core/task.h"
#include "platform/settings.h"
#include "render/qcube.h"
#include "render/terrain/lightmaps.h"
#include "render/terrain/terrainpatch.h"
#include "render/terrain/texmodifiers.h"
#include "render/terrainmesh.h"
#include "tests/render/effects/effects_fixture.h"
#include "tests/render/terrain/terrain_fixture.h"
#include "tests/support/terrain_files.h"
#include "world/terrain.h"

namespace {

// Leaves of 32768 units; the boxes of level 15 cover 2 x 2 x 2 of them, of level 14 4 x 4 x 4.
constexpr i32 kLeafA[3] = {16384, 49152, 49152};   // light map and height map
constexpr i32 kLeafB[3] = {-16384, 49152, 49152};  // two texture modifiers
constexpr i32 kLeafC[3] = {16384, 49152, 81920};   // none

class WalkStacksTest : public EffectsFixture {
 protected:
  void SetUp() override {
    EffectsFixture::SetUp();
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    TerrainLightMap_Init();
    TextureModifier_Init();
    HeightMap_Init();
    App_SetTerrainLightMaps(true);
  }
  void TearDown() override {
    for (QTask* t : tasks) QTask_Delete(t);
    tasks.clear();
    App_SetTerrainLightMaps(false);
    HeightMap_Shutdown();
    TextureModifier_Shutdown();
    TerrainLightMap_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    Terrain_GetLightMaps()[0].hasTexture = 0;
    WorldTerrain* t = Terrain_Of(world);
    t->lightMapFile[0] = 0;
    t->lightMapCount = 0;
    if (t->nodes) Mem_Free(t->nodes);
    t->nodes = nullptr;
    t->nodeCount = 0;
    EffectsFixture::TearDown();
  }

  static Vec3d At(const i32 c[3]) { return {f64(c[0]), f64(c[1]), f64(c[2])}; }
  QTask* New(u16 type) {
    QTask* t = QTask_New(nullptr, type, nullptr);
    tasks.push_back(t);
    return t;
  }
  // Number 0 is the bank's one light map; -1 none.
  TerrainLightMapObj* LightMap(const i32 c[3], i32 level, i32 number) {
    auto* o = reinterpret_cast<TerrainLightMapObj*>(New(TerrainLightMap_GetTypeId()));
    o->position = At(c);
    o->level = level;
    o->textureSize = 64;
    o->lightMapNumber = number;
    TerrainLightMap_Load(&o->base.qobj.task, nullptr);
    return o;
  }
  // A light-map bank of one entry, as if loaded with the terrain.
  void MakeBank() {
    WorldTerrain* t = Terrain_Of(world);
    std::strcpy(t->lightMapFile, "walk.lmp");
    t->lightMapCount = 1;
    Terrain_GetLightMaps()[0].hasTexture = 1;
  }
  TerrainModifierObj* Modifier(u16 type, const i32 c[3], i32 level, i32 bank) {
    auto* o = reinterpret_cast<TerrainModifierObj*>(New(type));
    o->position = At(c);
    o->bank = bank;
    o->size = 8;
    o->level = level;
    o->value = 3;
    TerrainModifier_Apply(&o->base.qobj.task, nullptr);
    return o;
  }
  // Terrain of the three leaves, each a flat square; laid after the boxes, so that their
  // placement finds no ground to move to.
  void LoadTerrain() {
    TerrainCellDesc d;
    d.base = {TerrainWord(0, 48, 24), TerrainWord(48, 48, 24), TerrainWord(0, 0, 24), TerrainWord(48, 0, 24)};
    d.strips = {TerrainStripWord(1, 2, 0, false), TerrainStripWord(3, 1, 2, true)};
    cell = TerrainCellBytes(d);
    TerrainOctreeBuilder b;
    const u16 leaf = b.AddLeafNode(0);
    for (const i32* c : {kLeafA, kLeafB, kLeafC}) {
      const std::array<i32, 3> centre = b.AddPath(c[0], c[1], c[2], leaf);
      ASSERT_EQ(centre, (std::array<i32, 3>{c[0], c[1], c[2]}));
    }
    nodes = b.Nodes();
    WorldTerrain* t = Terrain_Of(world);
    t->nodes = Terrain_ParseNodes("walk.ctr", nodes.data(), u32(nodes.size()), "walk.cmd", cell.data(), u32(cell.size()),
                                  &t->nodeCount);
    QCube_InitPools();
  }
  // This frame's record of the cube with that centre, null when it has none.
  static const TerrainCubeRecord* RecordAt(const i32 c[3]) {
    u32 n = 0;
    const TerrainCubeRecord* r = QCube_GetTerrainRecords(&n);
    for (u32 i = 0; i < n; ++i)
      if (r[i].centre[0] == c[0] && r[i].centre[1] == c[1] && r[i].centre[2] == c[2]) return &r[i];
    return nullptr;
  }

  std::vector<QTask*> tasks;
  std::vector<u8> cell;
  Bytes nodes;
};

TEST_F(WalkStacksTest, EachCubeCarriesTheBoxesAroundIt) {
  MakeBank();
  // C's light map has no texture: its box is entered but pushes nothing. Being first, it also
  // keeps A's index off 0.
  LightMap(kLeafC, 15, -1);
  const TerrainLightMapObj* lm = LightMap(kLeafA, 15, 0);
  ASSERT_EQ(lm->texture, &Terrain_GetLightMaps()[0].texture);
  const TerrainModifierObj* hm = Modifier(HeightMap_GetTypeId(), kLeafA, 15, 0);
  const TerrainModifierObj* outer = Modifier(TextureModifier_GetTypeId(), kLeafB, 14, 0);
  const TerrainModifierObj* inner = Modifier(TextureModifier_GetTypeId(), kLeafB, 15, 1);
  ASSERT_NE(outer->bank, inner->bank);
  ASSERT_EQ(TerrainLightMap_TableIndexOf(lm), 1);
  LoadTerrain();

  // Whatever a previous walk left on the stacks is gone when this one starts.
  TerrainLightMap_PushActive(7);
  TextureModifier_Enter(5);
  HeightMap_Enter(9);

  LookAlongY({0, 0, 65536});
  QCube_BeginFrame(world);

  struct Case {
    const char* name;
    const i32* centre;
    u32 modifiers, key;
  } cases[] = {
      {"A", kLeafA, u32(hm->tableIndex + 1) << 16 | u32(lm->tableIndex), 0},
      // The outer box is entered first: the inner one is the more recent, in the low byte.
      {"B", kLeafB, kTerrainLightMapNone, u32(outer->tableIndex + 1) << 8 | u32(inner->tableIndex + 1)},
      {"C", kLeafC, kTerrainLightMapNone, 0},
  };
  for (const Case& k : cases) {
    const TerrainCubeRecord* r = RecordAt(k.centre);
    ASSERT_NE(r, nullptr) << k.name;
    EXPECT_EQ(r->depth, 16) << k.name;
    EXPECT_EQ(r->modifiers, k.modifiers) << k.name;
    EXPECT_EQ(r->textureKey, k.key) << k.name;
  }
  // Every box was left again.
  EXPECT_EQ(TerrainLightMap_GetActiveCount(), 0u);
  EXPECT_EQ(TextureModifier_GetCount(), 0u);
  EXPECT_EQ(HeightMap_GetCount(), 0u);

  // The patch build gives A its light-map layer, and neither of the others one.
  TerrainMesh_BuildPatches(world);
  u32 count = 0;
  TerrainPatchHeader* const* list = TerrainMesh_GetRenderList(&count);
  ASSERT_EQ(count, 3u);
  u32 lit = 0;
  for (u32 i = 0; i < count; ++i) {
    const bool isA = list[i]->origin[0] == kLeafA[0] && list[i]->origin[2] == kLeafA[2];
    EXPECT_EQ(list[i]->lightMap, isA ? lm->texture : nullptr) << "patch " << i;
    lit += isA;
  }
  EXPECT_EQ(lit, 1u);
}

}  // namespace
