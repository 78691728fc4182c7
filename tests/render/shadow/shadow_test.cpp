// The blob shadow: where its square lands, how strong it is, and its polygon list.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/task.h"
#include "render/blobshadow.h"
#include "render/effects/polylist.h"
#include "tests/support/fatal.h"
#include "world/areagrid.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/rigiddyncubeobj.h"

namespace {

std::vector<QTask*> g_drawn;
void RecordDraw(QTask* t, void*) { g_drawn.push_back(t); }

class ShadowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_drawn.clear();
    QTask_Init();
    QObj_DefineType();
    DynCubeObj_DefineType();
    DynCubeTree_InitEvents();
    AreaGrid_Init();
    RigidDynCubeObj_DefineType();
    PolyListDynCubeObj_Init();
    QTaskType_SetHandler(PolyListDynCubeObj_GetTypeId(), QTaskEvent_Draw, RecordDraw);
    Shadow_DefineType();
  }
  void TearDown() override {
    if (shadow) QTask_Delete(&shadow->task);
    Shadow_UndefineType();
    PolyListDynCubeObj_Shutdown();
    RigidDynCubeObj_UndefineType();
    AreaGrid_Shutdown();
    DynCubeTree_ShutdownEvents();
    DynCubeObj_UndefineType();
    QObj_UndefineType();
    QTask_Shutdown();
    EXPECT_EQ(QTask_GetLiveCount(), 0u);
  }

  void Make() {
    shadow = Shadow_Create(nullptr, &position, &visibleA, &visibleB, &height, &ground, 4096.0f, 200.0f, texture);
  }
  void Draw() { QTask_Call(&shadow->task, RigidDynCubeObjEvent_DrawPart(), nullptr); }

  Vec3d position{1000, -2000, 300};
  u32 visibleA = 1, visibleB = 1;
  f32 height = 0;
  Vec3f ground{0, 0, 1};
  TextureRecord* texture = reinterpret_cast<TextureRecord*>(&textureStandIn);
  Shadow* shadow = nullptr;
  u32 textureStandIn = 0;
};

TEST_F(ShadowTest, StrengthFallsWithHeightBetweenItsLimits) {
  struct Case {
    f32 height, grey;
  } cases[] = {
      {0, 0.72f},        // on the ground: 0.8
      {2048, 0.36f},     // half way: 0.4
      {3000, 0.27f},     // 0.21 is raised to the lower limit 0.3
      {100000, 0.27f},   // far above the maximum still 0.3
      {-8192, 0.9f},     // below the ground: 1.6 limited to 1
  };
  Make();
  for (const Case& c : cases) {
    height = c.height;
    Draw();
    for (f32 k : shadow->colour) EXPECT_NEAR(k, c.grey, 1e-5f) << c.height;
  }
  // Without a maximum height the strength is the lower limit, never NaN.
  EXPECT_FLOAT_EQ(Shadow_Strength(0, 0), 0.3f);
  EXPECT_FLOAT_EQ(Shadow_Strength(5, 0), 0.3f);
}

TEST_F(ShadowTest, SquareLiesTenUnitsAboveTheGroundPlaneAcrossTheDirection) {
  Make();
  // Flat ground: the corners are fixed by the basis of the up direction.
  Draw();
  const f32 flat[4][3] = {{200, 200, 10}, {-200, 200, 10}, {200, -200, 10}, {-200, -200, 10}};
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(shadow->corners[c][k], flat[c][k], 1e-3f) << c << "," << k;
  // A slope: every corner 10 units along the normal, at half a diagonal from its foot.
  ground = {0.6f, 0, 0.8f};
  Draw();
  for (const auto& c : shadow->corners) {
    const Vec3f v{c[0], c[1], c[2]};
    EXPECT_NEAR(Vec3f_Dot(v, ground), 10.0f, 1e-3f);
    EXPECT_NEAR(Vec3f_Length(v - ground * 10.0f), 200.0f * std::sqrt(2.0f), 1e-2f);
  }
  // The two triangles cover the square: (0, 1, 2) and (1, 3, 2), with their texture corners.
  const PolyListPolygon& a = shadow->polygons[0];
  const PolyListPolygon& b = shadow->polygons[1];
  EXPECT_EQ(a.vertices[0], shadow->corners[0]);
  EXPECT_EQ(a.vertices[1], shadow->corners[1]);
  EXPECT_EQ(a.vertices[2], shadow->corners[2]);
  EXPECT_EQ(b.vertices[0], shadow->corners[1]);
  EXPECT_EQ(b.vertices[1], shadow->corners[3]);
  EXPECT_EQ(b.vertices[2], shadow->corners[2]);
  EXPECT_EQ(b.uv[1][0], 1.0f);
  EXPECT_EQ(b.uv[1][1], 1.0f);
  EXPECT_EQ(a.texture, texture);
  EXPECT_EQ(a.colours[0], shadow->colour);
}

TEST_F(ShadowTest, DrawFollowsTheBodyHidesWithEitherFlagAndDeleteTakesTheList) {
  Make();
  ASSERT_NE(shadow->polyList, nullptr);
  Draw();
  ASSERT_EQ(g_drawn.size(), 1u);
  EXPECT_EQ(g_drawn[0], &shadow->polyList->dyn.qobj.task);
  position = {5, 6, 7};
  Draw();
  EXPECT_EQ(shadow->polyList->dyn.qobj.position.x, 5);
  EXPECT_EQ(shadow->polyList->dyn.qobj.position.z, 7);
  for (u32* flag : {&visibleA, &visibleB}) {
    g_drawn.clear();
    *flag = 0;
    Draw();
    EXPECT_TRUE(g_drawn.empty());
    *flag = 1;
  }
  const u32 live = QTask_GetLiveCount();
  QTask_Delete(&shadow->task);
  shadow = nullptr;
  EXPECT_EQ(QTask_GetLiveCount(), live - 2);  // the shadow and its list
}

}  // namespace
