// Terrain light maps: the box on its grid, the table entry, the table's compaction with the
// copies following, the active stack and the ".lmp" files.
#include <cmath>
#include "render/terrain/lightmaps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/level/param_types.h"
#include "core/resource.h"
#include "core/task.h"
#include "platform/settings.h"
#include "tests/render/effects/effects_fixture.h"

namespace {

// Drives light map objects straight through the load, enter and leave handlers and checks what
// they leave behind. Loading snaps an object to its box and gives it a slot in a shared table.
// Entering pushes that slot on an active stack if the object has a texture, and leaving pops it
// only if the push took place. Table and stack are reached through free functions, not through the
// fixture, so a test that fills the stack by hand also empties it.
class LightMapTest : public EffectsFixture {
 protected:
  void SetUp() override {
    EffectsFixture::SetUp();
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    TerrainLightMap_Init();
    App_SetTerrainLightMaps(true);
  }
  // Objects go first, while their task type and the parameter types still exist. The rest undoes
  // SetUp.
  void TearDown() override {
    for (QTask* t : tasks) QTask_Delete(t);
    tasks.clear();
    TerrainLightMap_Shutdown();
    App_SetTerrainLightMaps(false);
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    EffectsFixture::TearDown();
  }
  // The defaults give round numbers: at level 10 a box is 2097152 units (2^21) wide, so each of 64
  // texels covers 32768 (2^15). The cast below relies on the task lying at the very start of the
  // object.
  TerrainLightMapObj* Make(Vec3d at, i32 level = 10, i32 size = 64) {
    QTask* t = QTask_New(nullptr, TerrainLightMap_GetTypeId(), nullptr);
    tasks.push_back(t);
    auto* o = reinterpret_cast<TerrainLightMapObj*>(t);
    o->position = at;
    o->level = level;
    o->textureSize = size;
    return o;
  }
  static void Apply(TerrainLightMapObj* o) { TerrainLightMap_Load(&o->base.qobj.task, nullptr); }
  // Takes the task off the list before deleting it, or TearDown would delete it a second time.
  void Delete(TerrainLightMapObj* o) {
    std::erase(tasks, &o->base.qobj.task);
    QTask_Delete(&o->base.qobj.task);
  }
  std::vector<QTask*> tasks;
  TextureRecord dummy{};
};

TEST_F(LightMapTest, BoxesAlignDownToTwiceTheHalfSizeAfterTruncation) {
  struct Case {
    f64 c;
    i32 level, origin;
    f64 min;
  } cases[] = {
      {3 * 1048576.0 + 0.5, 10, 0, 2097152}, {-0.5, 10, 0, 0},          {-1.5, 10, 0, -2097152},
      {0, 10, 100, -100},                    {2097151.9, 10, 0, 0},     {5.0, 29, 0, 4},
      {-5.0, 29, 0, -8},                     {1e9, 0, 0, 0},            {-1.0, 0, 0, -2147483648.0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(TerrainBox_AlignMin(k.c, k.level, k.origin), k.min) << k.c << " level " << k.level;
}

TEST_F(LightMapTest, AppliedObjectFilesItsBoxAndFillsItsEntry) {
  TerrainLightMapObj* o = Make({3 * 1048576.0 + 0.5, -1.5, 10.0});
  Apply(o);
  EXPECT_TRUE(o->registered);
  EXPECT_EQ(o->boxMin.x, 2097152);
  EXPECT_EQ(o->boxMax.x, 2 * 2097152);
  EXPECT_EQ(o->boxMin.y, -2097152);
  // The object is moved to the middle of its box, losing the half unit it was given.
  EXPECT_EQ(o->position.x, 2097152 + 1048576);
  // 2^21 units over 2^6 texels leave 2^15 units a texel.
  EXPECT_EQ(o->texelShift, 15);
  ASSERT_EQ(TerrainLightMap_GetCount(), 1u);
  const TerrainLightMapEntry* e = TerrainLightMap_GetEntry(0);
  EXPECT_EQ(e->shift, 13);
  EXPECT_FLOAT_EQ(e->scale, 1.0f / 8192.0f);
  EXPECT_FLOAT_EQ(e->texelFactor, 2.0f);
  EXPECT_EQ(e->originX, 2097152);
  EXPECT_EQ(e->originY, -2097152);
  EXPECT_EQ(e->texture, nullptr);  // no file: never pushed
  // Entering with no texture must leave the stack empty, even though the object holds a table
  // slot.
  TerrainLightMap_OnEnter(&o->base.qobj.task, nullptr);
  EXPECT_FALSE(o->pushed);
  EXPECT_EQ(TerrainLightMap_GetActiveTop(), kTerrainLightMapNone);
  // A second application keeps the slot.
  Apply(o);
  EXPECT_EQ(TerrainLightMap_GetCount(), 1u);
}

TEST_F(LightMapTest, WithTheOriginOffZeroTheEntryIsInTreeCoordinatesAsThePatchBuildReadsThem) {
  // The patch build places vertices at tree coordinates (world + origin); the entry's corner
  // must be the box's corner in the same coordinates, so that the map stays on its ground.
  World_SetOrigin(world, 1000, -3000, 0);
  // In x, 3145728 + 1000 aligns down to 2097152, so the box starts at world 2096152. In y, 1048576
  // - 3000 aligns down to 0, so it starts at world 3000.
  TerrainLightMapObj* o = Make({3 * 1048576.0, 1048576.0, 10.0});
  Apply(o);
  const TerrainLightMapEntry* e = TerrainLightMap_GetEntry(0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->originX, o->boxMin.x + 1000);
  EXPECT_EQ(e->originY, o->boxMin.y - 3000);
  // The box itself lies on the grid in tree coordinates.
  EXPECT_EQ(std::fmod(e->originX, 2097152.0), 0.0);
  EXPECT_EQ(std::fmod(e->originY, 2097152.0), 0.0);
  World_SetOrigin(world, 0, 0, 0);
}

TEST_F(LightMapTest, SettingOffLeavesTreesAndTableAlone) {
  App_SetTerrainLightMaps(false);
  TerrainLightMapObj* o = Make({0, 0, 0});
  Apply(o);
  EXPECT_FALSE(o->registered);
  EXPECT_FALSE(o->applied);
  EXPECT_EQ(TerrainLightMap_GetCount(), 0u);
}

// A size of 100 is no power of two, so no whole texel shift exists for it. Level 40 taken as it is
// would mean a box 2^-9 units wide; after clamping, both shifts must still be zero or more.
TEST_F(LightMapTest, BadSizesAreFatalAndBadLevelsClampedWithAWarning) {
  TerrainLightMapObj* o = Make({0, 0, 0}, 10, 100);
  EXPECT_THROW(Apply(o), FatalError);
  EXPECT_NE(catcher->LastFatal().find("Illegal shift size"), std::string::npos);
  for (i32 level : {-3, 40}) {
    // Cleared on each pass, so the single warning counted below belongs to this level.
    catcher->ClearWarnings();
    TerrainLightMapObj* p = Make({0, 0, 0}, level, 256);
    Apply(p);
    ASSERT_EQ(catcher->Warnings().size(), 1u) << level;
    EXPECT_GE(p->texelShift, 0);
    EXPECT_GE(TerrainLightMap_GetEntry(u32(p->tableIndex))->shift, 0);
  }
  catcher->ClearWarnings();
}

TEST_F(LightMapTest, DeleteMovesTheLastEntryAndItsCopiesFollow) {
  TerrainLightMapObj* a = Make({0, 0, 0});
  TerrainLightMapObj* b = Make({4194304.0, 0, 0});
  TerrainLightMapObj* c = Make({8388608.0, 0, 0});
  for (auto* o : {a, b, c}) Apply(o);
  // Set by hand after loading, since there is no file behind it; without a texture the copy below
  // could not be pushed.
  c->texture = &dummy;
  // A copy of c stacked above it, as the height sampling makes them.
  TerrainLightMapObj* copy = Make({8388608.0, 0, 2097152.0});
  copy->copy = 1;
  copy->main = c;
  // This is slot 2, which goes out of date once c moves.
  copy->tableIndex = c->tableIndex;
  copy->texture = c->texture;
  Apply(copy);
  EXPECT_EQ(TerrainLightMap_GetCount(), 3u);  // copies take no slot

  // Slots are a, b, c. Removing a moves c from slot 2 into slot 0 and leaves b in slot 1, so the
  // table stays without gaps.
  Delete(a);
  ASSERT_EQ(TerrainLightMap_GetCount(), 2u);
  EXPECT_EQ(TerrainLightMap_GetOwner(0), c);
  EXPECT_EQ(c->tableIndex, 0);
  EXPECT_EQ(TerrainLightMap_GetEntry(0)->originX, 8388608.0);
  EXPECT_EQ(TerrainLightMap_TableIndexOf(copy), 0);
  // The copy must push the slot c has now, 0, and not the 2 it was given.
  TerrainLightMap_OnEnter(&copy->base.qobj.task, nullptr);
  EXPECT_TRUE(copy->pushed);
  EXPECT_EQ(TerrainLightMap_GetActiveTop(), 0u);
  TerrainLightMap_OnLeave(&copy->base.qobj.task, nullptr);
  EXPECT_EQ(TerrainLightMap_GetActiveCount(), 0u);

  Delete(b);  // the last slot: nothing moves
  EXPECT_EQ(TerrainLightMap_GetCount(), 1u);
  EXPECT_EQ(c->tableIndex, 0);
}

// An object whose push was refused must not pop on leaving, or it would take away an entry that
// belongs to another.
TEST_F(LightMapTest, FullActiveStackIgnoresPushesAndTheirLeaves) {
  for (u32 i = 0; i < kTerrainLightMapStackMax; ++i) ASSERT_TRUE(TerrainLightMap_PushActive(i));
  TerrainLightMapObj* o = Make({0, 0, 0});
  Apply(o);
  o->texture = &dummy;
  TerrainLightMap_OnEnter(&o->base.qobj.task, nullptr);
  EXPECT_FALSE(o->pushed);
  EXPECT_EQ(TerrainLightMap_GetActiveTop(), kTerrainLightMapStackMax - 1);
  TerrainLightMap_OnLeave(&o->base.qobj.task, nullptr);  // pops nothing of the others
  EXPECT_EQ(TerrainLightMap_GetActiveCount(), kTerrainLightMapStackMax);
  // Empties what the loop above pushed, so that no later test starts with a full stack.
  TerrainLightMap_ClearActive();
  EXPECT_EQ(TerrainLightMap_GetActiveTop(), kTerrainLightMapNone);
  TerrainLightMap_PopActive();  // an empty stack stays empty
  EXPECT_EQ(TerrainLightMap_GetActiveCount(), 0u);
}

// The name gains a "lightmap/" folder before its last part and the number after it; a base without
// a folder gets just the prefix. A missing file fails silently, whereas one that is present but
// too short fails with a warning that names it.
TEST_F(LightMapTest, FileNamesAndShortOrMissingFiles) {
  struct Case {
    const char* base;
    i32 number;
    const char* name;
  } cases[] = {
      {"MISSION:terrain/terrain", 5, "MISSION:terrain/lightmap/terrain5.lmp"},
      {"LOCAL:a/b/land", 12, "LOCAL:a/b/lightmap/land12.lmp"},
      {"land", 0, "lightmap/land0.lmp"},
  };
  for (const Case& k : cases) {
    char out[256];
    TerrainLightMap_FileName(out, sizeof out, k.base, k.number);
    EXPECT_STREQ(out, k.name);
  }
  TextureRecord tex{};
  EXPECT_FALSE(TerrainLightMap_LoadFile("LOCAL:nowhere/lightmap/none1.lmp", 8, nullptr, &tex));
  EXPECT_TRUE(catcher->Warnings().empty());
  static u8 shortFile[63] = {};
  Resource_AddMemory("LOCAL:lmaps_test/lightmap/t1.lmp", sizeof shortFile, shortFile);
  EXPECT_FALSE(TerrainLightMap_LoadFile("LOCAL:lmaps_test/lightmap/t1.lmp", 8, nullptr, &tex));
  ASSERT_EQ(catcher->Warnings().size(), 1u);
  EXPECT_NE(catcher->Warnings()[0].find("LOCAL:lmaps_test/lightmap/t1.lmp"), std::string::npos);
  // Takes the name out of the resource system again, so that it does not outlast this test.
  Resource_Remove("LOCAL:lmaps_test/lightmap/t1.lmp");
  catcher->ClearWarnings();
}

}  // namespace
