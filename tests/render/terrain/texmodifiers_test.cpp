// The texture-modifier and height-map walk stacks, and the bounded reads of their grids.
#include "render/terrain/texmodifiers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fatal.h"

namespace {

class TexModifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TextureModifier_ClearStack();
    HeightMap_ClearStack();
  }
  ErrorCatcher catcher;
};

TEST_F(TexModifierTest, SizesRoundDownToThePowersOfTwo) {
  const std::pair<i32, i32> cases[] = {{100, 64}, {300, 256}, {12, 8}, {256, 256}, {255, 128},
                                       {16, 16}, {15, 8},    {-4, 8}, {32, 32}};
  for (auto [in, out] : cases) EXPECT_EQ(TerrainModifier_RoundSize(in), out) << in;
}

TEST_F(TexModifierTest, KeyHoldsTheFourMostRecentAndRefillsOnLeave) {
  for (u32 i : {3u, 7u, 9u}) TextureModifier_Enter(i);
  EXPECT_EQ(TextureModifier_GetKey(), 0x0004080Au);
  TextureModifier_Leave();
  EXPECT_EQ(TextureModifier_GetKey(), 0x00000408u);
  // Six deep: leaving brings the fourth from the new top back into the highest byte.
  for (u32 i : {9u, 10u, 11u, 12u}) TextureModifier_Enter(i);
  EXPECT_EQ(TextureModifier_GetKey(), 0x0A0B0C0Du);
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
  TextureModifier_Collect(5);
  EXPECT_EQ(TextureModifier_GetCount(), kTextureModifierStackMax);
  TextureModifier_ClearStack();
  TextureModifier_Collect(5);  // collection leaves the key alone
  EXPECT_EQ(TextureModifier_GetStack()[0], 5u);
  EXPECT_EQ(TextureModifier_GetKey(), 0u);
  EXPECT_NE(key, 0u);
}

TEST_F(TexModifierTest, HeightMapStackTracksTheTopAndIgnoresPushesWhenFull) {
  EXPECT_EQ(HeightMap_GetCurrent(), 0u);
  HeightMap_Enter(4);
  HeightMap_Enter(6);
  EXPECT_EQ(HeightMap_GetCurrent(), 7u);
  HeightMap_Leave();
  EXPECT_EQ(HeightMap_GetCurrent(), 5u);
  HeightMap_Leave();
  EXPECT_EQ(HeightMap_GetCurrent(), 0u);
  HeightMap_Leave();  // empty stays empty
  EXPECT_EQ(HeightMap_GetCount(), 0u);
  for (u32 i = 0; i < kHeightMapStackMax; ++i) ASSERT_TRUE(HeightMap_Enter(i));
  EXPECT_FALSE(HeightMap_Enter(200));
  EXPECT_EQ(HeightMap_GetCurrent(), kHeightMapStackMax);
}

TEST_F(TexModifierTest, GridReadsStayInsideTheirGrids) {
  // An 8 x 8 mask with only its corner cells set, and a 9 x 9 height grid of x + 10 y.
  std::vector<u8> mask(8, 0);
  mask[0] = 0x01;
  mask[7] = 0x80;
  struct Bit {
    i64 x, y;
    u32 v;
  } bits[] = {{0, 0, 1}, {7, 7, 1}, {1, 0, 0}, {-1, 0, 0}, {8, 7, 0}, {7, 8, 0}, {0, -1, 0}, {1 << 30, 0, 0}};
  for (const Bit& b : bits) EXPECT_EQ(TerrainModifier_MaskBit(mask.data(), 8, b.x, b.y), b.v) << b.x << "," << b.y;
  EXPECT_EQ(TerrainModifier_MaskBit(nullptr, 8, 0, 0), 0u);

  std::vector<u8> grid(81);
  for (int y = 0; y <= 8; ++y)
    for (int x = 0; x <= 8; ++x) grid[y * 9 + x] = u8(x + 10 * y);
  struct Height {
    i64 x, y;
    u8 v;
  } heights[] = {{3, 2, 23}, {8, 8, 88}, {-5, 2, 20}, {12, 2, 28}, {3, -1, 3}, {3, 100, 83}, {-9, 99, 80}};
  for (const Height& h : heights)
    EXPECT_EQ(TerrainModifier_HeightAt(grid.data(), 8, h.x, h.y), h.v) << h.x << "," << h.y;
}

TEST_F(TexModifierTest, MaterialsAndTileTexturesOutOfRange) {
  for (i32 m : {0, 31}) EXPECT_TRUE(TerrainModifier_CheckMaterial("TextureModifier", m));
  EXPECT_TRUE(catcher.Warnings().empty());
  for (i32 m : {-1, 32, 1000}) EXPECT_FALSE(TerrainModifier_CheckMaterial("TextureModifier", m));
  ASSERT_EQ(catcher.Warnings().size(), 3u);
  EXPECT_NE(catcher.Warnings()[1].find("32"), std::string::npos);
  EXPECT_EQ(TerrainTile_TextureIndex(5, 6), 5u);
  EXPECT_EQ(TerrainTile_TextureIndex(6, 6), 0u);
  EXPECT_EQ(TerrainTile_TextureIndex(0, 0), 0u);
}

}  // namespace
