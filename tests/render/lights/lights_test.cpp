// Light lists: the directional pool's order of use, the per-frame point and spot limits, the
// add counter that pairs removals with adds, and snapshots.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/memory.h"
#include "render/lights.h"

namespace {

class LightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Light_InitDirectionalPool();
    Light_ResetFrame();
  }
  void TearDown() override {
    while (Light_GetAddCounter() > 0) Light_Remove();
    Light_FreeDirectionalPool();
  }
  static std::vector<u32> Snapshot() {
    u32 n = 99;
    const u32* ids = Light_SnapshotLights(&n);
    return std::vector<u32>(ids, ids + n);
  }
  Vec3d pos{1.0, 2.0, 3.0};
  Vec3f col{0.5f, 0.25f, 1.0f};
  Vec3f dir{0.0f, 0.0f, -1.0f};
};

TEST_F(LightsTest, DirectionalRemovalFromTheMiddleKeepsTheOthers) {
  DirectionalLight* l[3];
  for (int i = 0; i < 3; ++i) {
    Vec3f d{f32(i), 0.0f, 0.0f}, c{0.0f, f32(i), 0.0f}, v{0.0f, 0.0f, f32(i)};
    l[i] = Light_AddDirectional(&d, &c, &v, u8(i), u8(i + 10));
    ASSERT_NE(l[i], nullptr);
  }
  Vec3f z{};
  EXPECT_EQ(Light_AddDirectional(&z, &z, &z, 0, 0), nullptr);  // the pool holds three
  Light_RemoveDirectional(l[0]);
  ASSERT_EQ(Light_GetDirectionalCount(), 2u);
  // The last in use takes the removed one's place in the order.
  EXPECT_EQ(Light_GetDirectional(0), l[2]);
  EXPECT_EQ(Light_GetDirectional(1), l[1]);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(l[i]->direction.x, f32(i));
    EXPECT_EQ(l[i]->colour.y, f32(i));
    EXPECT_EQ(l[i]->vector.z, f32(i));
    EXPECT_EQ(l[i]->flags[0], u8(i));
    EXPECT_EQ(l[i]->flags[1], u8(i + 10));
  }
}

TEST_F(LightsTest, SnapshotInsidePointAndSpotHoldsBothInOrder) {
  Light_AddPoint(&pos, &col, 100.0f);
  Light_AddSpot(&pos, &col, 50.0f, &dir, 1.0f);
  EXPECT_EQ(Snapshot(), (std::vector<u32>{0x10000, 0x20000}));
  ASSERT_NE(Light_GetSpot(0), nullptr);
  EXPECT_FLOAT_EQ(Light_GetSpot(0)->coneCos, std::cos(0.5f));
  EXPECT_EQ(Light_GetPoint(0)->range, 100.0f);
  Light_Remove();
  EXPECT_EQ(Snapshot(), (std::vector<u32>{0x10000}));
  Light_Remove();
  EXPECT_EQ(Snapshot(), std::vector<u32>{});
}

TEST_F(LightsTest, EleventhPointIsNotRecordedAndItsRemovalChangesNothing) {
  for (int i = 0; i < 10; ++i) Light_AddPoint(&pos, &col, 1.0f);
  EXPECT_EQ(Light_GetActiveCount(), 10u);
  Light_AddPoint(&pos, &col, 1.0f);
  EXPECT_EQ(Light_GetActiveCount(), 10u);
  EXPECT_EQ(Light_GetAddCounter(), 11u);
  Light_Remove();
  EXPECT_EQ(Light_GetActiveCount(), 10u);
  EXPECT_EQ(Light_GetAddCounter(), 10u);
  Light_Remove();
  EXPECT_EQ(Light_GetActiveCount(), 9u);
  // The next point of the frame still finds no record: the frame's ten are used.
  Light_AddPoint(&pos, &col, 1.0f);
  EXPECT_EQ(Light_GetActiveCount(), 9u);
  Light_Remove();
  // Spots have their own ten.
  Light_AddSpot(&pos, &col, 1.0f, &dir, 0.5f);
  EXPECT_EQ(Snapshot().back(), 0x20000u);
}

TEST_F(LightsTest, ResetFrameKeepsTheStackAndCounter) {
  Light_AddPoint(&pos, &col, 1.0f);
  Light_AddSpot(&pos, &col, 1.0f, &dir, 0.5f);
  u32 n = 0;
  const u32* first = Light_SnapshotLights(&n);
  Light_ResetFrame();
  EXPECT_EQ(Light_GetActiveCount(), 2u);
  EXPECT_EQ(Light_GetAddCounter(), 2u);
  // The pool starts over, and new points of the frame take index 0 again.
  EXPECT_EQ(Light_SnapshotLights(&n), first);
  Light_AddPoint(&pos, &col, 1.0f);
  EXPECT_EQ(Snapshot(), (std::vector<u32>{0x10000, 0x20000, 0x10000}));
}

TEST_F(LightsTest, ActiveStackHoldsTwentyThreeAndRemovalsPair) {
  // 10 points and 10 spots fill the frame's records; the stack never exceeds 23 entries.
  for (int i = 0; i < 10; ++i) Light_AddPoint(&pos, &col, 1.0f);
  for (int i = 0; i < 10; ++i) Light_AddSpot(&pos, &col, 1.0f, &dir, 0.5f);
  EXPECT_EQ(Light_GetActiveCount(), 20u);
  for (int i = 0; i < 20; ++i) Light_Remove();
  EXPECT_EQ(Light_GetActiveCount(), 0u);
  EXPECT_EQ(Light_GetAddCounter(), 0u);
  Light_Remove();  // an unmatched removal does not wrap the counter
  EXPECT_EQ(Light_GetAddCounter(), 0u);
}

TEST_F(LightsTest, RestartBeginsLikeAFirstStart) {
  // A run that ends with lights still pushed, as when a level stops in the middle of a draw.
  Vec3f z{};
  Light_AddDirectional(&z, &z, &z, 0, 0);
  Light_AddPoint(&pos, &col, 1.0f);
  Light_AddSpot(&pos, &col, 1.0f, &dir, 0.5f);
  u32 n = 0;
  Light_SnapshotLights(&n);
  Light_FreeDirectionalPool();
  Light_InitDirectionalPool();
  EXPECT_EQ(Light_GetDirectionalCount(), 0u);
  EXPECT_EQ(Light_GetActiveCount(), 0u);
  EXPECT_EQ(Light_GetAddCounter(), 0u);
  EXPECT_EQ(Light_GetPoint(0), nullptr);
  EXPECT_EQ(Light_GetSpot(0), nullptr);
  EXPECT_EQ(Snapshot(), std::vector<u32>{});
  Light_AddPoint(&pos, &col, 1.0f);
  EXPECT_EQ(Snapshot(), std::vector<u32>{0x10000});
}

TEST_F(LightsTest, SnapshotPoolExhaustionGivesEmptySnapshots) {
  Light_AddPoint(&pos, &col, 1.0f);
  u32 n = 0;
  for (u32 i = 0; i < kLightSnapshotPool; ++i) Light_SnapshotLights(&n);
  EXPECT_EQ(n, 1u);
  Light_SnapshotLights(&n);
  EXPECT_EQ(n, 0u);
  Light_ResetFrame();
  Light_SnapshotLights(&n);
  EXPECT_EQ(n, 1u);
}

}  // namespace
