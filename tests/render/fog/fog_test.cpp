// Fog layers: the fog amount along a segment, the point value, the active stack through the
// region and draw events, snapshots, and the layer volumes in tree 4.
#include <cmath>

#include "platform/display/transcontext.h"
#include "render/fog.h"
#include "tests/world/world_fixture.h"

namespace {

// A bare record, not a task in the world: the segment functions are handed their layers directly.
// Its colour stays black.
Hazinglayers Layer(f64 bottom, f64 top, f32 density) {
  Hazinglayers h{};
  h.bottom = bottom;
  h.top = top;
  h.density = density;
  return h;
}

f32 Amount(const Hazinglayers& layer, Vec3d from, Vec3d to) {
  Hazinglayers* list[] = {const_cast<Hazinglayers*>(&layer)};
  // Both outputs start at values that the results cannot have, so a call that failed to write them
  // would show. The black layer has to replace the white passed in.
  Vec3f colour{1, 1, 1};
  f32 amount = -1.0f;
  Fog_AccumulateSegment(&colour, &amount, &from, &to, list, 1);
  EXPECT_EQ(colour.x, 0.0f);
  return amount;
}

TEST(FogSegmentTest, Table) {
  // The slab is 100 high, so its outer 30 % is 30 deep at each face. A segment from 180 up to 300
  // has 20 inside and starts 20 below the top, so 20 x 0.01 is scaled by 20 / 30 to 0.133.
  // Starting at 150, 50 deep, it keeps the full density.
  const Hazinglayers layer = Layer(100.0, 200.0, 0.01f);
  // For the slanted row the whole length is about 158.1, of which 50 / 150 lies in the slab: 52.7
  // x 0.01 = 0.527.
  struct Case {
    Vec3d from, to;
    f32 want;
    const char* what;
  } cases[] = {
      {{0, 0, 150}, {300, 400, 150}, 500 * 0.01f, "horizontal inside: L x density"},
      {{0, 0, 0}, {0, 0, 300}, 100 * 0.01f, "crossing upward from far below"},
      {{0, 0, 300}, {0, 0, 0}, 100 * 0.01f, "crossing downward from far above"},
      {{0, 0, 180}, {0, 0, 300}, 20 * 0.01f * (20.0f / 30.0f), "leaving through the top from its outer 30 %"},
      {{0, 0, 120}, {0, 0, 0}, 20 * 0.01f * (20.0f / 30.0f), "leaving through the bottom from its outer 30 %"},
      {{0, 0, 150}, {0, 0, 300}, 50 * 0.01f, "leaving through the top from deep inside"},
      {{0, 0, 0}, {0, 0, 150}, 50 * 0.01f, "entering from below, ending inside"},
      {{0, 0, 0}, {30, 40, 150}, 50 * 0.01f * (std::sqrt(30.f * 30 + 40 * 40 + 150 * 150) / 150), "slanted"},
      {{0, 0, 250}, {500, 0, 300}, 0.0f, "entirely above"},
      {{0, 0, 0}, {500, 0, 50}, 0.0f, "entirely below"},
      {{0, 0, 100}, {500, 0, 100}, 0.0f, "along the bottom face"},
      {{5, 5, 150}, {5, 5, 150}, 0.0f, "length 0"},
  };
  for (const Case& c : cases) EXPECT_NEAR(Amount(layer, c.from, c.to), c.want, 1e-5f) << c.what;
}

TEST(FogSegmentTest, LayersAddAndThinSlabsHoldNothing) {
  // The segment runs at height 60, between the two swapped faces of the last layer. Were that
  // layer counted, its density of 5 over 100 units would add 500 and swamp the expected 1 + 2 = 3.
  Hazinglayers a = Layer(0, 100, 0.01f), b = Layer(50, 150, 0.02f), flat = Layer(70, 70, 5.0f),
               inverted = Layer(90, 10, 5.0f);
  Hazinglayers* list[] = {&a, &b, &flat, &inverted};
  Vec3d from{0, 0, 60}, to{100, 0, 60};
  Vec3f colour;
  f32 amount;
  Fog_AccumulateSegment(&colour, &amount, &from, &to, list, 4);
  EXPECT_NEAR(amount, 100 * 0.01f + 100 * 0.02f, 1e-5f);
  // Without layers the amount must still be written, since it holds the 3 of the call before.
  Fog_AccumulateSegment(&colour, &amount, &from, &to, list, 0);
  EXPECT_EQ(amount, 0.0f);
}

// Eight steps for each doubling: 1024 is 2^10 and gives 80. Values of 1 and less, negative ones
// included, give 0.
TEST(FogMathTest, FloatLogIndex) {
  const std::pair<f32, u32> cases[] = {{1.0f, 0}, {0.5f, 0}, {-8.0f, 0}, {2.0f, 8}, {4.0f, 16}, {1024.0f, 80}};
  for (auto [x, want] : cases) EXPECT_EQ(Math_FloatLogIndex(x), want) << x;
}

TEST(FogPointTest, LimitedToZeroToOne) {
  TransContext* context = TransContext_GetActive();
  // The active context is shared by the whole program, so it is copied here and put back at the
  // end. The checks use EXPECT, which does not leave the test early and skip that.
  const TransContext saved = *context;
  // The fog is measured from this position, so the far point has 5000 units of thick fog in front
  // of it and the near one 0.001.
  context->position[0] = context->position[1] = context->position[2] = 0.0;
  context->fov = 1.0f;
  Hazinglayers thick = Layer(-1000, 1000, 1000.0f);
  Hazinglayers* list[] = {&thick};
  Vec3d far{5000, 0, 0}, near{0.001, 0, 0};
  f32 amount = -1;
  Fog_ForPoint(&amount, &far, 1.0f, 0.0f, list, 1);
  EXPECT_EQ(amount, 1.0f);
  Fog_ForPoint(&amount, &near, 1.0f, 1.0f, list, 1);  // (0 - 130) x g pulls it below 0
  EXPECT_EQ(amount, 0.0f);
  // 2^20 has log index 160: (160 - 130) x 65536 / 30 / 65536 = 1 without fog.
  Fog_ForPoint(&amount, &near, 1048576.0f, 65536.0f / 60.0f, nullptr, 0);
  // With no layers only the depth term is left: 30 x (65536 / 60) / 65536 = 0.5.
  EXPECT_NEAR(amount, 0.5f, 1e-4f);
  // A narrow field of view scales v down: 0.3 x 0.83 + 0.17 = 0.419.
  context->fov = 0.3f;
  Fog_ForPoint(&amount, &near, 1048576.0f, 65536.0f / 60.0f, nullptr, 0);
  // 0.419 x 2^20 lies between 2^18, index 144, and 2^19, index 152, so the result falls from 0.5
  // to somewhere between 14 / 60 and 22 / 60.
  EXPECT_NEAR(amount, f32(Math_FloatLogIndex(1048576.0f * 0.419f) - 130) / 60.0f, 1e-4f);
  *context = saved;
}

// The layer type is defined once the world exists and shut down before the world goes. Resetting
// the frame first keeps snapshots of an earlier test out of this one.
class FogLayerTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    Hazinglayers_DefineType();
    Fog_ResetFrame();
  }
  void TearDown() override {
    Hazinglayers_Shutdown();
    WorldFixture::TearDown();
  }
};

TEST_F(FogLayerTest, CreateFilesTheBoxInTreeFourAndDeleteRemovesIt) {
  Vec3d min{0, 0, 0}, max{8000, 8000, 200};
  const f32 colour[3] = {0.1f, 0.2f, 0.3f};
  // The box and the fog heights are separate: the box, 0 to 200 in z, decides the filing and its
  // centre, while the fog itself reaches from 10 to 150.
  QTask* task = Hazinglayers_Create(&min, &max, colour, 0.5f, 10.0, 150.0);
  auto* h = QTask_As<Hazinglayers>(task);
  EXPECT_EQ(h->world, world);
  EXPECT_EQ(h->density, 0.5f);
  EXPECT_EQ(h->bottom, 10.0);
  EXPECT_EQ(h->top, 150.0);
  EXPECT_EQ(h->colour.z, 0.3f);
  EXPECT_EQ(h->pushed, 0u);
  ASSERT_NE(h->filing.node, nullptr);
  EXPECT_EQ(h->filing.qobj.position.x, 4000.0);
  EXPECT_EQ(h->filing.qobj.position.z, 100.0);
  const f32 r0 = h->filing.qobj.radius;
  // Growing symmetrically keeps the centre and refiles for the larger box; no colour is black.
  Vec3d min2{-4000, -4000, -100}, max2{12000, 12000, 300};
  // The x range -4000 to 12000 still has its middle at 4000, but half of it is now 8000 instead of
  // 4000, so only the radius changes.
  Hazinglayers_Update(task, &min2, &max2, nullptr, 0.25f, 0.0, 300.0);
  EXPECT_EQ(h->filing.qobj.position.x, 4000.0);
  EXPECT_GT(h->filing.qobj.radius, r0);
  EXPECT_EQ(h->colour.x, 0.0f);
  EXPECT_EQ(h->density, 0.25f);
  Hazinglayers_Delete(task);
  EXPECT_EQ(QTask_GetLiveCount(), 0u);
}

TEST_F(FogLayerTest, RegionAndDrawEventsNestOnTheStack) {
  Vec3d min{0, 0, 0}, max{100, 100, 100};
  QTask* a = Hazinglayers_Create(&min, &max, nullptr, 1.0f, 0.0, 100.0);
  QTask* b = Hazinglayers_Create(&min, &max, nullptr, 1.0f, 0.0, 100.0);
  Hazinglayers* const* list;
  // Starts at a value no snapshot would give, so the 0 below must have been written.
  u32 count = 99;
  Fog_SnapshotLayers(&list, &count);
  EXPECT_EQ(count, 0u);  // and takes no room
  Hazinglayers* const* again;
  Fog_SnapshotLayers(&again, &count);
  EXPECT_EQ(again, list);

  QTask_Call(a, QTaskEvent_PushLayer, nullptr);
  EXPECT_EQ(QTask_As<Hazinglayers>(a)->pushed, 1u);
  QTask_Call(a, QTaskEvent_Draw, nullptr);  // already pushed: the draw adds nothing
  QTask_Call(b, QTaskEvent_Draw, nullptr);
  Fog_SnapshotLayers(&list, &count);
  // The snapshot keeps the order of pushing, with the region's layer first.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[0], QTask_As<Hazinglayers>(a));
  EXPECT_EQ(list[1], QTask_As<Hazinglayers>(b));
  QTask_Call(b, QTaskEvent_DrawEnd, nullptr);
  QTask_Call(a, QTaskEvent_DrawEnd, nullptr);
  // The end of a's draw takes nothing off, because its draw added nothing: a stays until its
  // region pops it.
  EXPECT_EQ(Fog_GetActiveCount(), 1u);
  QTask_Call(a, QTaskEvent_PopLayer, nullptr);
  EXPECT_EQ(Fog_GetActiveCount(), 0u);
  EXPECT_EQ(QTask_As<Hazinglayers>(a)->pushed, 0u);
  // The earlier snapshot stays as it was until the frame is reset.
  EXPECT_EQ(list[1], QTask_As<Hazinglayers>(b));

  // Pushes past the stack's ten places are matched by their pops without losing the ten.
  for (int i = 0; i < 12; ++i) QTask_Call(b, QTaskEvent_Draw, nullptr);
  // Ten of the twelve pushes are stored and two only counted. The first two ends use up those two,
  // so the count stays at 10 until the next ten empty the stack.
  EXPECT_EQ(Fog_GetActiveCount(), 10u);
  for (int i = 0; i < 2; ++i) QTask_Call(b, QTaskEvent_DrawEnd, nullptr);
  EXPECT_EQ(Fog_GetActiveCount(), 10u);
  for (int i = 0; i < 10; ++i) QTask_Call(b, QTaskEvent_DrawEnd, nullptr);
  EXPECT_EQ(Fog_GetActiveCount(), 0u);
  QTask_Call(b, QTaskEvent_DrawEnd, nullptr);  // an unmatched pop is ignored
  EXPECT_EQ(Fog_GetActiveCount(), 0u);
  Hazinglayers_Delete(a);
  Hazinglayers_Delete(b);
}

TEST_F(FogLayerTest, RestartBeginsLikeAFirstStart) {
  // A run that stops with a layer still pushed.
  Vec3d min{0, 0, 0}, max{100, 100, 100};
  QTask* a = Hazinglayers_Create(&min, &max, nullptr, 1.0f, 0.0, 100.0);
  QTask_Call(a, QTaskEvent_PushLayer, nullptr);
  Hazinglayers* const* list;
  u32 count = 0;
  Fog_SnapshotLayers(&list, &count);
  ASSERT_EQ(count, 1u);
  // Deleted without a pop, so the stack has to be cleared by the shutdown that follows.
  Hazinglayers_Delete(a);
  Hazinglayers_Shutdown();
  EXPECT_EQ(Fog_GetActiveCount(), 0u);
  EXPECT_EQ(Hazinglayers_GetTypeId(), kQTaskTypeUndefined);
  // Pairs with the second shutdown, the one in TearDown.
  Hazinglayers_DefineType();
  Fog_SnapshotLayers(&list, &count);
  // The count still held 1 from the first run, so 0 shows that neither the stack nor the old
  // snapshot was carried over.
  EXPECT_EQ(count, 0u);
}

}  // namespace
