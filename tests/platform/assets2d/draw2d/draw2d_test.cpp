/*
 * Checks what the Draw2D calls hand on as vertex strips: each is read back from g_strips with its
 * texture, palette and vertices. The fixture's sprite has a frame with non-zero offsets and
 * partial texture coordinates, so a dropped offset or a full-texture default shows in the numbers.
 * Strips pile up in call order, and a test that draws a second batch to count clears the list
 * first. Upright shapes arrive as two opposite corners, free quads and gradients as four.
 */
#include <gtest/gtest.h>

#include "tests/platform/assets2d/sprites/sprites_fixture.h"
#include "tests/support/fatal.h"

namespace {

// One drawable frame: 10 x 8 at offsets (-3, 2), uv (0.25, 0.5)-(0.75, 1).
class Draw2DTest : public SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    Sprite_Alloc(&sprite_, 3, 10, 8, 10, 0, &palette_, 1, 1);
    Sprite_SetFrame(&sprite_, 0, 0, 10, 8, -3, 2, 10, 0, 0.25f, 0.5f, 0.75f, 1.0f);
    liveBlocks_ = Mem_GetLiveBlockCount();
  }
  void TearDown() override {
    // Sprite_Unload releases the palette a sprite points to, but palette_ is a member of the
    // fixture, so the pointer is dropped first.
    sprite_.palette = nullptr;  // not the loader's
    Sprite_Unload(&sprite_);
    SpriteTest::TearDown();
  }

  // A wrong count lets the test run on, and at(0) then throws on an empty list. The reference
  // holds only until g_strips is cleared.
  const StripCall& Only() {
    EXPECT_EQ(g_strips.size(), 1u);
    return g_strips.at(0);
  }

  Sprite sprite_{};
  PaletteRecord palette_{};
};

void ExpectVertex(const QVertex& v, f32 x, f32 y, f32 z, f32 u, f32 vv, f32 alpha) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
  EXPECT_FLOAT_EQ(v.u, u);
  EXPECT_FLOAT_EQ(v.v, vv);
  EXPECT_FLOAT_EQ(v.alpha, alpha);
}

TEST_F(Draw2DTest, RectFamilyBuildsTwoUntexturedCorners) {
  // The rectangle call must reset both globals, or it would be drawn with the last sprite's
  // texture and palette.
  QVertex_StripTexture = sprite_.frames[0].texture;  // a leftover from an earlier strip
  QVertex_StripPalette = &palette_;
  Draw2D_Rect(10, 20, 5, 6, 128, 255, 0, 7, 3);
  const StripCall& c = Only();
  EXPECT_EQ(c.strip.kind, QVertexStrip_Strip);
  EXPECT_EQ(c.strip.flags, 7u);
  EXPECT_EQ(c.strip.layer, 3);
  EXPECT_EQ(c.texture, nullptr);
  EXPECT_EQ(c.palette, nullptr);
  ASSERT_EQ(c.vertices.size(), 2u);
  // The far corner is position plus size: 10 + 5 = 15 and 20 + 6 = 26.
  ExpectVertex(c.vertices[0], 10, 20, 1, 0, 0, 1);
  ExpectVertex(c.vertices[1], 15, 26, 1, 1, 1, 1);
  // Colour 128 is full strength 1.0, so 255 becomes 255 / 128 = 1.9921875 and isn't clamped.
  EXPECT_FLOAT_EQ(c.vertices[0].red, 1.0f);
  EXPECT_FLOAT_EQ(c.vertices[1].green, 1.9921875f);
  EXPECT_FLOAT_EQ(c.vertices[1].blue, 0.0f);

  g_strips.clear();
  // RectDepth takes its depth last, while RectAlpha takes its alpha before the flags and
  // RectAlphaDepth takes alpha, then depth, there. Unequal values make a swap show.
  Draw2D_RectDepth(0, 0, 1, 1, 128, 128, 128, 0, -1, 0.25f);
  Draw2D_RectAlpha(0, 0, 1, 1, 128, 128, 128, 0.5f, 0, -1);
  Draw2D_RectAlphaDepth(0, 0, 1, 1, 128, 128, 128, 0.5f, 0.25f, 0, -1);
  ASSERT_EQ(g_strips.size(), 3u);
  const f32 want[3][2] = {{0.25f, 1.0f}, {1.0f, 0.5f}, {0.25f, 0.5f}};  // depth, alpha
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(g_strips[i].vertices[1].z, want[i][0]) << i;
    EXPECT_FLOAT_EQ(g_strips[i].vertices[1].alpha, want[i][1]) << i;
    EXPECT_EQ(g_strips[i].strip.layer, -1) << i;
  }
}

TEST_F(Draw2DTest, GradientCornersComeInImageOrder) {
  // Colours are given per corner, then four alphas, then one depth shared by the corners. The far
  // edges are 1 + 10 = 11 and 2 + 20 = 22.
  Draw2D_RectGradient(1, 2, 10, 20, 0, 0, 0, 128, 0, 0, 0, 128, 0, 0, 0, 128, 0.1f, 0.2f, 0.3f,
                      0.4f, 0.5f, 9, 2);
  const StripCall& c = Only();
  ASSERT_EQ(c.vertices.size(), 4u);
  EXPECT_EQ(c.texture, nullptr);
  ExpectVertex(c.vertices[0], 1, 2, 0.5f, 0, 0, 0.1f);
  ExpectVertex(c.vertices[1], 11, 2, 0.5f, 1, 0, 0.2f);
  ExpectVertex(c.vertices[2], 1, 22, 0.5f, 0, 1, 0.3f);
  ExpectVertex(c.vertices[3], 11, 22, 0.5f, 1, 1, 0.4f);
  EXPECT_FLOAT_EQ(c.vertices[1].red, 1.0f);
  EXPECT_FLOAT_EQ(c.vertices[2].green, 1.0f);
  EXPECT_FLOAT_EQ(c.vertices[3].blue, 1.0f);
  EXPECT_FLOAT_EQ(c.vertices[0].red + c.vertices[0].green + c.vertices[0].blue, 0.0f);
}

TEST_F(Draw2DTest, SpriteAppliesOffsetsAndDrawsWithFrameTextureAndPalette) {
  Draw2D_Sprite(&sprite_, 100, 50, 128, 128, 128, 0, 4, 1);
  Draw2D_SpriteDepth(&sprite_, 100, 50, 128, 128, 128, 0, 4, 1, 0.3f);
  Draw2D_SpriteAlphaDepth(&sprite_, 100, 50, 128, 128, 128, 0.6f, 0.3f, 0, 4, 1);
  ASSERT_EQ(g_strips.size(), 3u);
  const f32 want[3][2] = {{1.0f, 1.0f}, {0.3f, 1.0f}, {0.3f, 0.6f}};  // depth, alpha
  for (int i = 0; i < 3; ++i) {
    const StripCall& c = g_strips[i];
    EXPECT_EQ(c.texture, sprite_.frames[0].texture);
    EXPECT_EQ(c.palette, &palette_);
    ASSERT_EQ(c.vertices.size(), 2u);
    // The frame's offsets give 100 - 3 = 97 and 50 + 2 = 52; adding its 10 x 8 size gives 107 and
    // 60.
    ExpectVertex(c.vertices[0], 97, 52, want[i][0], 0.25f, 0.5f, want[i][1]);
    ExpectVertex(c.vertices[1], 107, 60, want[i][0], 0.75f, 1.0f, want[i][1]);
  }
}

TEST_F(Draw2DTest, SpriteQuadsTakeTheirPointsAndDepthBeforeAlpha) {
  Draw2D_SpriteQuad(&sprite_, 0, 0, 4, 0, 0, 4, 4, 4, 128, 128, 128, 0, 0, 0);
  Draw2D_SpriteQuadAlphaDepth(&sprite_, 0, 0, 4, 0, 0, 4, 4, 4, 128, 128, 128, 0.2f, 0.7f, 0, 0,
                              0);
  Draw2D_SpriteQuadUV(&sprite_, 0, 0, 4, 0, 0, 4, 4, 4, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f,
                      0.8f, 128, 128, 128, 0.2f, 0.7f, 0, 0, 0);
  ASSERT_EQ(g_strips.size(), 3u);
  const f32 xy[4][2] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}};  // offsets not applied
  const f32 frameUV[4][2] = {{0.25f, 0.5f}, {0.75f, 0.5f}, {0.25f, 1.0f}, {0.75f, 1.0f}};
  const f32 givenUV[4][2] = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}, {0.7f, 0.8f}};
  const f32 depthAlpha[3][2] = {{1.0f, 1.0f}, {0.2f, 0.7f}, {0.2f, 0.7f}};
  for (int s = 0; s < 3; ++s) {
    const StripCall& c = g_strips[s];
    EXPECT_EQ(c.texture, sprite_.frames[0].texture);
    EXPECT_EQ(c.palette, &palette_);
    ASSERT_EQ(c.vertices.size(), 4u);
    const auto& uv = s == 2 ? givenUV : frameUV;
    for (int i = 0; i < 4; ++i)
      ExpectVertex(c.vertices[i], xy[i][0], xy[i][1], depthAlpha[s][0], uv[i][0], uv[i][1],
                   depthAlpha[s][1]);
  }
}

TEST_F(Draw2DTest, FrameOutsideTheSpriteDrawsNothing) {
  ErrorCatcher catcher;
  // Frame 1 is the metrics entry, not a drawable frame.
  Draw2D_Sprite(&sprite_, 0, 0, 128, 128, 128, 1, 0, 0);
  Draw2D_SpriteQuad(&sprite_, 0, 0, 1, 0, 0, 1, 1, 1, 128, 128, 128, 70000, 0, 0);
  EXPECT_TRUE(g_strips.empty());
  EXPECT_EQ(catcher.Warnings().size(), 2u);
  // Drawn again in later frames, the same sprite and frames warn no more; another frame index
  // or another sprite warns once.
  for (int frame = 0; frame < 3; ++frame) {
    Draw2D_Sprite(&sprite_, 0, 0, 128, 128, 128, 1, 0, 0);
    // Frame 70000 was first refused by SpriteQuad and stays silent in SpriteQuadUV, so the memory
    // of past warnings is shared between these calls and goes by sprite and frame.
    Draw2D_SpriteQuadUV(&sprite_, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 0, 1, 1, 1, 128, 128, 128, 1, 1, 70000, 0, 0);
  }
  EXPECT_EQ(catcher.Warnings().size(), 2u);
  Sprite other{};
  // Frame 2 of the first sprite and frame 1 of the other are new pairs, the repeat is not: 2 + 2 =
  // 4 warnings.
  Draw2D_Sprite(&sprite_, 0, 0, 128, 128, 128, 2, 0, 0);
  Draw2D_Sprite(&other, 0, 0, 128, 128, 128, 1, 0, 0);
  Draw2D_Sprite(&other, 0, 0, 128, 128, 128, 1, 0, 0);
  EXPECT_TRUE(g_strips.empty());
  EXPECT_EQ(catcher.Warnings().size(), 4u);
}

TEST_F(Draw2DTest, LineMovesOntoPixelCentresWithAColourPerEnd) {
  Draw2D_Line(0, 0, 0.25f, 10, 0, 0.75f, 128, 0, 0, 0, 0, 256, 0.5f, 3, -1);
  const StripCall& c = Only();
  EXPECT_EQ(c.strip.kind, QVertexStrip_Line);
  EXPECT_EQ(c.texture, nullptr);
  ASSERT_EQ(c.vertices.size(), 2u);
  // Half a pixel is taken off each coordinate: 0 gives -0.5 and 10 gives 9.5. Depth and colour
  // belong to each end, while one alpha serves both.
  ExpectVertex(c.vertices[0], -0.5f, -0.5f, 0.25f, 0, 0, 0.5f);
  ExpectVertex(c.vertices[1], 9.5f, -0.5f, 0.75f, 0, 0, 0.5f);
  EXPECT_FLOAT_EQ(c.vertices[0].red, 1.0f);
  EXPECT_FLOAT_EQ(c.vertices[1].red, 0.0f);
  EXPECT_FLOAT_EQ(c.vertices[1].blue, 2.0f);
}

TEST_F(Draw2DTest, PolyLineScalesRotatesThenOffsetsEachOpenSegment) {
  const f32 points[] = {0, 0, 1, 0, 1, 1};
  // A single point has no segment; n points give n - 1.
  Draw2D_PolyLine(points, 1, 0, 0, 0, 128, 128, 128, 1, 0, 1, 1, 0, 0);
  EXPECT_TRUE(g_strips.empty());

  Draw2D_PolyLine(points, 3, 10, 20, 0.5f, 128, 128, 128, 1, 0, 2, 3, 0, 0);
  ASSERT_EQ(g_strips.size(), 2u);  // not closed
  ExpectVertex(g_strips[0].vertices[0], 9.5f, 19.5f, 0.5f, 0, 0, 1);
  // (1, 0) scaled by (2, 3) is (2, 0); the offset (10, 20) and the half pixel give (11.5, 19.5).
  // The last point goes from (2, 3) to (11.5, 22.5).
  ExpectVertex(g_strips[0].vertices[1], 11.5f, 19.5f, 0.5f, 0, 0, 1);
  ExpectVertex(g_strips[1].vertices[1], 11.5f, 22.5f, 0.5f, 0, 0, 1);

  // A quarter turn: (2, 0) -> (0, 2).
  g_strips.clear();
  Draw2D_PolyLine(points, 2, 10, 20, 0, 128, 128, 128, 1, 1.57079632679f, 2, 3, 0, 0);
  ASSERT_EQ(g_strips.size(), 1u);
  // Scaled first, (1, 0) becomes (2, 0), turns to (0, 2) and lands on (9.5, 21.5). Turning first
  // would bring in the scale of 3 and give y 22.5.
  EXPECT_NEAR(g_strips[0].vertices[1].x, 9.5f, 1e-5);
  EXPECT_NEAR(g_strips[0].vertices[1].y, 21.5f, 1e-5);
}

TEST_F(Draw2DTest, ShutdownFreesTheStripMethod) {
  EXPECT_NE(QVertex_RegisterStripMethod, kRenderMethodNone);
  QVertex_Shutdown();
  EXPECT_EQ(QVertex_RegisterStripMethod, kRenderMethodNone);
  QVertex_Init();  // for the fixture's own shutdown
}

}  // namespace
