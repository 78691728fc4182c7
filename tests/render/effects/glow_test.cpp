// Glows: the collection and its bound, the GlowTask's primitives on layer 0 in collection
// order, the disc mask and direction table, and the module's start and stop.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/memory.h"
#include "core/rendermode.h"
#include "core/task.h"
#include "render/effects/glow.h"
#include "render/screen/screen.h"
#include "tests/render/effects/effects_fixture.h"

namespace {

class GlowTest : public EffectsFixture {
 protected:
  void SetUp() override {
    EffectsFixture::SetUp();
    Screen_Init();
    GlowTask_Init();
    task = Glow_Create(nullptr);
  }
  void TearDown() override {
    QTask_Delete(task);
    GlowTask_Shutdown();
    Screen_Shutdown();
    EffectsFixture::TearDown();
  }
  void Draw() { QTask_Call(task, Screen_GetDrawEvent(), nullptr); }
  // Layer 0's records from the one that runs first, up to the bucket link.
  std::vector<const GlowInstancePrimitive*> Layer0() {
    std::vector<const GlowInstancePrimitive*> out;
    for (PrimitiveRecord* r = Viewport_GetActive()->layers[0].next; r && r->method != -1; r = r->next) {
      EXPECT_EQ(r->method, Glow_GetInstancePrimitive());
      out.push_back(reinterpret_cast<const GlowInstancePrimitive*>(r));
    }
    return out;
  }

  QTask* task = nullptr;
};

TEST_F(GlowTest, EmptyCollectionQueuesNothing) {
  const u64 allocs = Mem_GetAllocCount();
  const size_t used = FrameMemory_GetUsed();
  Draw();
  EXPECT_TRUE(Layer0().empty());
  EXPECT_EQ(FrameMemory_GetUsed(), used);
  EXPECT_EQ(Mem_GetAllocCount(), allocs);
}

// Queued in collection order, so the last added runs first; the collection is empty afterwards.
TEST_F(GlowTest, DrawQueuesTheGlowsInCollectionOrderAndEmptiesIt) {
  const int def = 0;
  const u64 allocs = Mem_GetAllocCount();
  ASSERT_TRUE(Glow_Add(&def, 10, 20, 1.0f, 0.5f, 0.25f));
  ASSERT_TRUE(Glow_Add(&def, 30, 40, 0, 0, 0));
  ASSERT_TRUE(Glow_Add(nullptr, 50, 60, 0, 0, 0));
  Draw();
  EXPECT_EQ(Glow_GetCount(), 0u);
  const auto queued = Layer0();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0]->glow.x, 50.0f);
  EXPECT_EQ(queued[1]->glow.x, 30.0f);
  EXPECT_EQ(queued[2]->glow.x, 10.0f);
  EXPECT_EQ(queued[2]->glow.y, 20.0f);
  EXPECT_EQ(queued[2]->glow.definition, &def);
  EXPECT_EQ(queued[2]->glow.green, 0.5f);
  EXPECT_NE(queued[0]->glow.depthBlock, queued[1]->glow.depthBlock);
  EXPECT_NE(queued[1]->glow.depthBlock, queued[2]->glow.depthBlock);
  EXPECT_EQ(Mem_GetAllocCount(), allocs);  // frame memory only

  // The layers run: the implementations draw nothing and the next draw queues nothing new.
  RenderLayers();
  Draw();
  EXPECT_TRUE(Layer0().empty());
}

TEST_F(GlowTest, GlowsBeyondTenInAFrameAreDropped) {
  for (u32 i = 0; i < kGlowBlocks; ++i) EXPECT_TRUE(Glow_Add(nullptr, f32(i), 0, 1, 1, 1));
  EXPECT_FALSE(Glow_Add(nullptr, 99, 0, 1, 1, 1));
  EXPECT_EQ(Glow_GetCount(), kGlowBlocks);
  Draw();
  const auto queued = Layer0();
  ASSERT_EQ(queued.size(), kGlowBlocks);
  EXPECT_EQ(queued.front()->glow.x, f32(kGlowBlocks - 1));
  // The next frame has all ten again.
  RenderLayers();
  for (u32 i = 0; i < kGlowBlocks; ++i) EXPECT_TRUE(Glow_Add(nullptr, 0, 0, 1, 1, 1));
  Draw();
}

TEST_F(GlowTest, DiscMaskAndDirections) {
  const u8* disc = Glow_GetDiscMask();
  struct Cell {
    int x, y;
    u8 set;
  };
  // Distance below 16 from (16, 16): the edge cells at exactly 16 are out.
  for (const Cell& c : {Cell{16, 16, 1}, Cell{1, 16, 1}, Cell{0, 16, 0}, Cell{16, 0, 0}, Cell{31, 16, 1},
                        Cell{0, 0, 0}, Cell{5, 5, 1}, Cell{4, 4, 0}, Cell{27, 27, 1}, Cell{28, 28, 0}})
    EXPECT_EQ(disc[c.y * 32 + c.x], c.set) << c.x << "," << c.y;

  const f32(*d)[2] = Glow_GetDirections();
  const f32 scale = 1.0f / std::cos(11.25f * 3.14159265f / 180.0f);
  EXPECT_NEAR(d[0][0], scale, 1e-6f);
  EXPECT_NEAR(d[0][1], 0.0f, 1e-6f);
  EXPECT_NEAR(d[4][0], 0.0f, 1e-6f);
  EXPECT_NEAR(d[4][1], scale, 1e-6f);
  EXPECT_NEAR(d[10][0], -scale * std::sqrt(0.5f), 1e-6f);
  // The chord between neighbours touches the unit circle: its midpoint lies at distance 1.
  const f32 mx = (d[0][0] + d[1][0]) / 2, my = (d[0][1] + d[1][1]) / 2;
  EXPECT_NEAR(std::sqrt(mx * mx + my * my), 1.0f, 1e-6f);
}

TEST_F(GlowTest, ShutdownFreesThePoolsAndBothPrimitives) {
  const i32 read = Glow_GetReadBufferPrimitive(), inst = Glow_GetInstancePrimitive();
  EXPECT_STREQ(Method_GetName(read), "GlowReadBufferPrimitive");
  EXPECT_STREQ(Method_GetName(inst), "GlowInstancePrimitive");
  EXPECT_NE(RenderMode_GetMethod(D3D_GetRenderMode(), inst), nullptr);
  const u32 blocks = Mem_GetLiveBlockCount();
  Glow_Shutdown();
  EXPECT_EQ(Method_GetName(read), nullptr);
  EXPECT_EQ(Method_GetName(inst), nullptr);
  EXPECT_LT(Mem_GetLiveBlockCount(), blocks);
  EXPECT_FALSE(Glow_Add(nullptr, 0, 0, 1, 1, 1));
  Draw();  // nothing to queue
  EXPECT_TRUE(Layer0().empty());
  Glow_Init();
  EXPECT_EQ(Mem_GetLiveBlockCount(), blocks);
}

}  // namespace
