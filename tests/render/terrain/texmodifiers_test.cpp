// The texture-modifier and height-map walk stacks, and the bounded reads of their grids.
#include "render/terrain/texmodifiers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/level/param_types.h"
#include "core/task.h"
#include "render/qcube.h"
#include "tests/render/effects/effects_fixture.h"
#include "tests/support/fatal.h"
#include "world/terrain.h"

namespace {

class TexModifierTest : public ::testing::Test {
 protected:
  // Both stacks are global and keep their entries from one test to the next.
  void SetUp() override {
    TextureModifier_ClearStack();
    HeightMap_ClearStack();
  }
  ErrorCatcher catcher;
};

TEST_F(TexModifierTest, SizesRoundDownToThePowersOfTwo) {
  // Results stay between 8 and 256: anything smaller, even a negative size, becomes 8, and
  // anything larger 256. In between a size rounds down, so 255 gives 128.
  const std::pair<i32, i32> cases[] = {{100, 64}, {300, 256}, {12, 8}, {256, 256}, {255, 128},
                                       {16, 16}, {15, 8},    {-4, 8}, {32, 32}};
  for (auto [in, out] : cases) EXPECT_EQ(TerrainModifier_RoundSize(in), out) << in;
}

TEST_F(TexModifierTest, KeyHoldsTheFourMostRecentAndRefillsOnLeave) {
  // Each byte of the key is an index plus one, the newest lowest, so that 0 can mean an empty
  // place: 3, 7, 9 become 04, 08, 0A.
  for (u32 i : {3u, 7u, 9u}) TextureModifier_Enter(i);
  EXPECT_EQ(TextureModifier_GetKey(), 0x0004080Au);
  TextureModifier_Leave();
  EXPECT_EQ(TextureModifier_GetKey(), 0x00000408u);
  // Six deep: leaving brings the fourth from the new top back into the highest byte.
  for (u32 i : {9u, 10u, 11u, 12u}) TextureModifier_Enter(i);
  EXPECT_EQ(TextureModifier_GetKey(), 0x0A0B0C0Du);
  // The stack is now 3, 7, 9, 10, 11. The key moves down a byte and loses 0D, and index 7, fourth
  // from the top, returns as 08 in the highest byte. Without that refill the key would forget
  // entries still on the stack.
  TextureModifier_Leave();
  EXPECT_EQ(TextureModifier_GetKey(), 0x080A0B0Cu);
  TextureModifier_Leave();
  EXPECT_EQ(TextureModifier_GetKey(), 0x04080A0Bu);
  EXPECT_EQ(TextureModifier_GetCount(), 4u);
}

TEST_F(TexModifierTest, TwentyFirstEntryIsFatalAndCollectionStopsQuietly) {
  for (u32 i = 0; i < kTextureModifierStackMax; ++i) TextureModifier_Enter(i);
  EXPECT_THROW(TextureModifier_Enter(99), FatalError);
  EXPECT_NE(catcher.LastFatal().find("Too many items in texture modifier stack!"), std::string::npos);
  const u32 key = TextureModifier_GetKey();
  // Unlike Enter, collecting onto a full stack is ignored without an error.
  TextureModifier_Collect(5);
  EXPECT_EQ(TextureModifier_GetCount(), kTextureModifierStackMax);
  TextureModifier_ClearStack();
  TextureModifier_Collect(5);  // collection leaves the key alone
  // The stack itself holds plain indices; only the key adds one.
  EXPECT_EQ(TextureModifier_GetStack()[0], 5u);
  EXPECT_EQ(TextureModifier_GetKey(), 0u);
  EXPECT_NE(key, 0u);
}

TEST_F(TexModifierTest, HeightMapStackTracksTheTopAndIgnoresPushesWhenFull) {
  EXPECT_EQ(HeightMap_GetCurrent(), 0u);
  HeightMap_Enter(4);
  HeightMap_Enter(6);
  // The current height map is the top index plus one, and 0 means none.
  EXPECT_EQ(HeightMap_GetCurrent(), 7u);
  HeightMap_Leave();
  EXPECT_EQ(HeightMap_GetCurrent(), 5u);
  HeightMap_Leave();
  EXPECT_EQ(HeightMap_GetCurrent(), 0u);
  HeightMap_Leave();  // empty stays empty
  EXPECT_EQ(HeightMap_GetCount(), 0u);
  for (u32 i = 0; i < kHeightMapStackMax; ++i) ASSERT_TRUE(HeightMap_Enter(i));
  // A full height-map stack refuses the push and returns false, where the texture stack is fatal.
  // The top stays the last accepted index plus one, not 201.
  EXPECT_FALSE(HeightMap_Enter(200));
  EXPECT_EQ(HeightMap_GetCurrent(), kHeightMapStackMax);
}

TEST_F(TexModifierTest, GridReadsStayInsideTheirGrids) {
  // An 8 x 8 mask with only its corner cells set, and a 9 x 9 height grid of x + 10 y.
  std::vector<u8> mask(8, 0);
  // Each row of eight cells is one byte, with x counted from the lowest bit: 0x01 in byte 0 is (0,
  // 0) and 0x80 in byte 7 is (7, 7).
  mask[0] = 0x01;
  mask[7] = 0x80;
  struct Bit {
    i64 x, y;
    u32 v;
  } bits[] = {{0, 0, 1}, {7, 7, 1}, {1, 0, 0}, {-1, 0, 0}, {8, 7, 0}, {7, 8, 0}, {0, -1, 0}, {1 << 30, 0, 0}};
  for (const Bit& b : bits) EXPECT_EQ(TerrainModifier_MaskBit(mask.data(), 8, b.x, b.y), b.v) << b.x << "," << b.y;
  EXPECT_EQ(TerrainModifier_MaskBit(nullptr, 8, 0, 0), 0u);

  // A grid for size 8 has 9 samples a side, one more than it has cells, so rows are 9 apart.
  std::vector<u8> grid(81);
  for (int y = 0; y <= 8; ++y)
    for (int x = 0; x <= 8; ++x) grid[y * 9 + x] = u8(x + 10 * y);
  struct Height {
    i64 x, y;
    u8 v;
  } heights[] = {{3, 2, 23}, {8, 8, 88}, {-5, 2, 20}, {12, 2, 28}, {3, -1, 3}, {3, 100, 83}, {-9, 99, 80}};
  // Outside the grid a height takes the nearest border sample, where a mask reads 0: (-9, 99)
  // clamps to (0, 8) and gives 80.
  for (const Height& h : heights)
    EXPECT_EQ(TerrainModifier_HeightAt(grid.data(), 8, h.x, h.y), h.v) << h.x << "," << h.y;
}

TEST_F(TexModifierTest, MaterialsAndTileTexturesOutOfRange) {
  for (i32 m : {0, 31}) EXPECT_TRUE(TerrainModifier_CheckMaterial("TextureModifier", m));
  EXPECT_TRUE(catcher.Warnings().empty());
  for (i32 m : {-1, 32, 1000}) EXPECT_FALSE(TerrainModifier_CheckMaterial("TextureModifier", m));
  ASSERT_EQ(catcher.Warnings().size(), 3u);
  EXPECT_NE(catcher.Warnings()[1].find("32"), std::string::npos);
  // An index at or past the count falls back to 0. That includes a count of 0, so a result of 0
  // does not promise that a texture exists.
  EXPECT_EQ(TerrainTile_TextureIndex(5, 6), 5u);
  EXPECT_EQ(TerrainTile_TextureIndex(6, 6), 0u);
  EXPECT_EQ(TerrainTile_TextureIndex(0, 0), 0u);
}

// The level objects over a world without terrain geometry (no copies are stacked).
class ModifierObjectTest : public EffectsFixture {
 protected:
  // The base fixture goes first because it makes the world, and the parameter types are defined
  // before the two modifier types are set up.
  void SetUp() override {
    EffectsFixture::SetUp();
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    TextureModifier_Init();
    HeightMap_Init();
    terrain = Terrain_Of(world);
  }
  // Tasks are deleted while their types still exist; the set-up is then undone in reverse order.
  void TearDown() override {
    for (QTask* t : tasks) QTask_Delete(t);
    tasks.clear();
    HeightMap_Shutdown();
    TextureModifier_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    EffectsFixture::TearDown();
  }
  TerrainModifierObj* Make(u16 type, Vec3d at, i32 bank, i32 size, i32 level = 10, i32 value = 0) {
    QTask* t = QTask_New(nullptr, type, nullptr);
    // The task is listed before anything else happens to it, so TearDown deletes it whatever the
    // test does afterwards.
    tasks.push_back(t);
    auto* o = reinterpret_cast<TerrainModifierObj*>(t);
    o->position = at;
    o->bank = bank;
    o->size = size;
    o->level = level;
    o->value = value;
    // Apply may change what was asked for, such as the bank or the size, so callers read these
    // back from the object.
    TerrainModifier_Apply(t, nullptr);
    return o;
  }
  void Delete(TerrainModifierObj* o) {
    // It leaves the list first, or TearDown would delete the same task a second time.
    std::erase(tasks, &o->base.qobj.task);
    QTask_Delete(&o->base.qobj.task);
  }
  static QTask* T(TerrainModifierObj* o) { return &o->base.qobj.task; }
  static void Send(TerrainModifierObj* o, int event) {
    QTask_GetHandler(o->base.qobj.task.type, event)(T(o), nullptr);
  }
  WorldTerrain* terrain = nullptr;
  std::vector<QTask*> tasks;
};

TEST_F(ModifierObjectTest, TextureModifiersShareBankEntriesAndPublishTheirMask) {
  TerrainModifierObj* a = Make(TextureModifier_GetTypeId(), {3 * 1048576.0 + 0.5, -1.5, 0}, 7, 100, 10, 5);
  EXPECT_EQ(a->bank, 0);  // entry 7 had no data: the first free one is taken
  EXPECT_EQ(a->size, 64);
  ASSERT_NE(terrain->masks[0].data, nullptr);
  EXPECT_EQ(terrain->masks[0].size, 64u);
  EXPECT_EQ(a->texelShift, 15);
  EXPECT_EQ(a->shiftMinus2, 3);
  TerrainModifierObj* b = Make(TextureModifier_GetTypeId(), {0, 0, 0}, 0, 64, 10, 6);
  EXPECT_EQ(b->bank, 0);
  const TerrainTextureModifier* ra = TextureModifier_GetRecord(0);
  const TerrainTextureModifier* rb = TextureModifier_GetRecord(1);
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->mask, rb->mask);
  EXPECT_EQ(ra->material, 5);
  EXPECT_EQ(ra->shift, 3u);
  // Level 10 has a half-edge of 2 ^ 20 and so an edge of 2 ^ 21 = 2097152. The expected origins
  // are the lower borders of the spans of that width that hold 3145728.5 and -1.5. Rounding
  // towards zero would put y at 0.
  EXPECT_EQ(ra->originX, 2097152);
  EXPECT_EQ(ra->originY, -2097152);
  // One cell is 2097152 / 64 = 32768 wide. The factor 63 / 64 makes the far edge land on 63, the
  // last cell, instead of 64, which is outside the mask.
  EXPECT_FLOAT_EQ(ra->scale, f32(63.0 / 64.0 / 32768.0));

  // Bank 400 is entry 255, here a mask that came with the terrain files.
  static u8 fileMask[8 * 8 / 8] = {};
  terrain->masks[255] = {fileMask, 0, 8};
  terrain->maskFromFile[255] = 1;
  TerrainModifierObj* c = Make(TextureModifier_GetTypeId(), {0, 0, 0}, 400, 8);
  EXPECT_EQ(c->bank, 255);
  EXPECT_EQ(TextureModifier_GetRecord(2)->mask, fileMask);

  // Entering: the key gets index + 1; leaving takes it out.
  TextureModifier_ClearStack();
  Send(b, QTaskEvent_EnterRegion);
  Send(c, QTaskEvent_EnterRegion);
  // b has table index 1 and c index 2, so the bytes are 02 and 03, with c lowest as the latest to
  // enter.
  EXPECT_EQ(TextureModifier_GetKey(), 0x0203u);
  Send(c, QTaskEvent_LeaveRegion);
  Send(b, QTaskEvent_LeaveRegion);
  EXPECT_EQ(TextureModifier_GetCount(), 0u);

  // Deleting the first moves the last into its slot.
  Delete(a);
  EXPECT_EQ(TextureModifier_GetObjectCount(), 2u);
  // Table indices are not stable: c drops from 2 to 0, and its object has to be told, or it would
  // go on naming a slot that is no longer its own.
  EXPECT_EQ(c->tableIndex, 0);
  EXPECT_EQ(TextureModifier_GetRecord(0)->mask, fileMask);
  EXPECT_NE(terrain->masks[0].data, nullptr);  // texture modifiers leave their block
}

TEST_F(ModifierObjectTest, MaterialOutsideTheTableIsRefused) {
  TerrainModifierObj* o = Make(TextureModifier_GetTypeId(), {0, 0, 0}, 3, 32, 10, 40);
  ASSERT_EQ(catcher->Warnings().size(), 1u);
  EXPECT_NE(catcher->Warnings()[0].find("40"), std::string::npos);
  catcher->ClearWarnings();
  EXPECT_EQ(TextureModifier_GetRecord(0), nullptr);
  TextureModifier_ClearStack();
  Send(o, QTaskEvent_EnterRegion);
  // The object remembers whether it was pushed. A refused one has no record, so entering leaves
  // both the flag and the stack alone.
  EXPECT_FALSE(o->pushed);
  EXPECT_EQ(TextureModifier_GetCount(), 0u);
}

TEST_F(ModifierObjectTest, HeightMapsMakeFlatGridsFreeThemAndCheckTheirLevel) {
  TerrainModifierObj* h = Make(HeightMap_GetTypeId(), {0, 0, 0}, 255, 128, 12);
  ASSERT_GE(h->bank, 0);
  const TerrainModifierEntry& e = terrain->heights[h->bank];
  ASSERT_NE(e.data, nullptr);
  EXPECT_EQ(e.data[0], kHeightMapFlat);
  // Size 128 means 129 x 129 samples, so this is the last one, and the whole grid starts out flat.
  EXPECT_EQ(e.data[129 * 129 - 1], kHeightMapFlat);
  const TerrainHeightModifier* r = HeightMap_GetRecord(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->shift, 4u);
  // A level-12 cube has an edge of 2 ^ 19, and 128 steps across it are 2 ^ 12 each. The grid has a
  // sample on the far border too, so the scale needs no reduction as it does for masks.
  EXPECT_FLOAT_EQ(r->scale, f32(std::ldexp(1.0, -(30 - 12 - 6))));
  HeightMap_ClearStack();
  Send(h, QTaskEvent_EnterRegion);
  EXPECT_EQ(HeightMap_GetCurrent(), 1u);
  Send(h, QTaskEvent_LeaveRegion);
  EXPECT_EQ(HeightMap_GetCurrent(), 0u);
  // The bank is copied first because the object is gone after Delete.
  const i32 bank = h->bank;
  Delete(h);
  EXPECT_EQ(terrain->heights[bank].data, nullptr);

  // For level 31 a half-edge of 2 ^ (30 - level) would need a negative exponent. Each bad level
  // gives one warning, and the shift that results is still usable.
  for (i32 level : {-1, 31}) {
    TerrainModifierObj* bad = Make(HeightMap_GetTypeId(), {0, 0, 0}, 255, 8, level);
    EXPECT_EQ(catcher->Warnings().size(), 1u) << level;
    catcher->ClearWarnings();
    EXPECT_GE(bad->texelShift, 0);
  }
}

TEST_F(ModifierObjectTest, SharedGridsOutliveOneOwnerAndFollowAResize) {
  TerrainModifierObj* a = Make(HeightMap_GetTypeId(), {0, 0, 0}, 255, 32, 12);
  TerrainModifierObj* b = Make(HeightMap_GetTypeId(), {0, 0, 0}, a->bank, 32, 12);
  ASSERT_EQ(a->bank, b->bank);
  // a is resized: b's record takes the new block at its size.
  a->size = 64;
  // Applying a again replaces the shared block. b's record must follow in pointer and shift
  // together, since rows go from 33 to 65 samples and the old shift would read the new grid at the
  // wrong places.
  TerrainModifier_Apply(T(a), nullptr);
  const TerrainModifierEntry& e = terrain->heights[a->bank];
  EXPECT_EQ(e.size, 64u);
  const TerrainHeightModifier* rb = HeightMap_GetRecord(u32(b->tableIndex));
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb->grid, reinterpret_cast<const i8*>(e.data));
  EXPECT_EQ(rb->shift, 3u);
  EXPECT_EQ(b->size, 64);
  // Deleting a leaves the grid that b still reads.
  const i32 bank = a->bank;
  Delete(a);
  EXPECT_NE(terrain->heights[bank].data, nullptr);
  // With a gone, b's record has moved down to slot 0.
  ASSERT_NE(HeightMap_GetRecord(0), nullptr);
  // 64 x 65 + 64 = 4224 is the last of the 65 x 65 samples.
  EXPECT_EQ(HeightMap_GetRecord(0)->grid[64 * 65 + 64], i8(kHeightMapFlat));
  // b was the last object using the grid, so now the block is freed and the entry cleared.
  Delete(b);
  EXPECT_EQ(terrain->heights[bank].data, nullptr);
}

}  // namespace
