// Transform contexts: building, projecting, queueing, and the Direct3D mode applying them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/display/transcontext.h"
#include "tests/platform/d3d/d3d_fixture.h"

namespace {

// Checks that a transform context is built from the active viewport, projects points once active,
// can be queued like a primitive, and reaches the device as a projection and a depth range. The
// usual path is SetMode, MakeViewport, Built and then TransContext_SetActive, since building reads
// the viewport's rectangle. Activation raises a change count, which the tests use to tell when a
// context took effect.
class TransContextTest : public D3DFixture {
 protected:
  TransContextTest() : D3DFixture("dummy") {}
  void SetUp() override {
    D3DFixture::SetUp();
    TransContext_Init();
  }
  void TearDown() override {
    // The viewport goes while the display is still running, and before the base class counts live
    // memory blocks.
    if (viewportMade) Viewport_Free(&viewport);
    TransContext_Shutdown();
    D3DFixture::TearDown();
  }

  // A 640 x 480 viewport (4:3) made active.
  void MakeViewport(u32 layers = 3) {
    Viewport_Create(&viewport, layers);
    viewportMade = true;
    const f32 rect[4] = {0, 0, 640, 480};
    Viewport_SetRect(&viewport, rect);
    Viewport_Activate(&viewport, true);
  }

  // The horizontal scale is half the viewport width over fov: the default of 1 gives 320 pixels,
  // and 0.5 gives 640.
  TransContext Built(f32 fov = 1.0f) {
    Mat3 identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0};
    const f64 eye[3] = {0, 0, 0};
    TransContext c{};
    TransContext_Build(&c, identity, eye, fov);
    return c;
  }

  Viewport viewport{};
  bool viewportMade = false;
};

TEST_F(TransContextTest, BuildFollowsTheViewportAndTransposesTheOrientation) {
  SetMode(640, 480, 32);
  MakeViewport();
  Mat3 m{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 77};
  const f64 eye[3] = {10, 20, 30};
  TransContext c{};
  TransContext_Build(&c, m, eye, 0.5f);
  const f32 want[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(c.rotation[i], want[i]) << i;
  // The matrix's trailing field travels with the context unchanged.
  EXPECT_EQ(c.extra, 77u);
  EXPECT_EQ(c.position[2], 30.0);
  // 4:3: aspect 1, so both scales agree and fovY = fov x h / w.
  EXPECT_FLOAT_EQ(c.xScale, 640.0f);
  EXPECT_FLOAT_EQ(c.yScale, 640.0f);
  EXPECT_FLOAT_EQ(c.fovY, 0.5f * 480 / 640);
  EXPECT_FLOAT_EQ(c.centreX, 320.0f);
  EXPECT_FLOAT_EQ(c.centreY, 240.0f);
  EXPECT_EQ(c.worldFlag, 1u);
  // A built context starts on the world layer; a test wanting another one changes this before
  // activating or queueing it.
  EXPECT_EQ(c.depthLayer, 1u);
}

TEST_F(TransContextTest, PointsBehindTheEyeKeepTheScreenPointAndReportTheirDepth) {
  SetMode(640, 480, 32);
  MakeViewport();
  TransContext c = Built();
  u32 before = TransContext_GetChangeCount();
  EXPECT_EQ(TransContext_SetActive(&c), before + 1);
  EXPECT_TRUE(TransContext_IsActive());
  f32 sx = -1, sy = -1, z = 0;
  const f64 ahead[3] = {100, -50, 200};
  TransContext_ProjectPoint(&sx, &sy, &z, ahead);
  EXPECT_FLOAT_EQ(z, 200.0f);
  EXPECT_FLOAT_EQ(sx, 320.0f + 320.0f * 100 / 200);
  // Screen y grows downwards with camera y: 240 - 80 = 160 for a point at -50.
  EXPECT_FLOAT_EQ(sy, 240.0f - 320.0f * 50 / 200);
  const f64 behind[3] = {100, 0, -10};
  TransContext_ProjectPoint(&sx, &sy, &z, behind);
  EXPECT_FLOAT_EQ(z, -10.0f);
  // Both values are left over from the point ahead. A caller must therefore look at the sign of z
  // before using the screen position.
  EXPECT_FLOAT_EQ(sx, 480.0f);
  EXPECT_FLOAT_EQ(sy, 160.0f);
  const f32 cam[3] = {1, 1, 2};
  // The point is already relative to the camera: 320 + 320 * 1 / 2 = 480 across and 240 + 160 =
  // 400 down.
  TransContext_ProjectCameraPoint(&sx, &sy, cam);
  EXPECT_FLOAT_EQ(sx, 480.0f);
  EXPECT_FLOAT_EQ(sy, 400.0f);
  // A vector is scaled but not moved to the viewport's centre: 320 * 2 / 8 = 80 and 320 * 4 / 8 =
  // 160.
  TransContext_ProjectVector(&sx, &sy, 2, 4, 8);
  EXPECT_FLOAT_EQ(sx, 80.0f);
  EXPECT_FLOAT_EQ(sy, 160.0f);
  TransContext_ClearActive();
  EXPECT_FALSE(TransContext_IsActive());
}

std::vector<u32> g_seen;
// Notes the change count at the moment the probe is drawn, which shows whether the context had
// been applied by then.
u32 RecordChange(void*) {
  g_seen.push_back(TransContext_GetChangeCount());
  return 0;
}

TEST_F(TransContextTest, QueuedContextRunsBeforeEveryOtherPrimitiveOfItsViewport) {
  // Bound before the mode is entered: the active mode's table is taken when it is activated.
  const i32 probe = Primitive_Register("TransContextProbe");
  Primitive_SetImpl(probe, RecordChange);
  SetMode(640, 480, 32);
  MakeViewport();
  auto* early = static_cast<PrimitiveRecord*>(FrameMemory_Alloc(sizeof(PrimitiveRecord)));
  *early = {nullptr, probe, 0};
  Viewport_AddPrimitive(2, early);  // the last layer, pushed before the context
  TransContext c = Built();
  c.depthLayer = 0;
  TransContext_Queue(&c);
  g_seen.clear();
  // Read after queueing, so the single step checked below has to come from Viewport_RenderAll.
  const u32 before = TransContext_GetChangeCount();
  Viewport_RenderAll();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0], before + 1);
  // The device got the near layer's depth range.
  u32 vp[4];
  f32 depth[2];
  HostGpu_GetViewport(D3D_GetState()->device, vp, depth);
  EXPECT_EQ(vp[2], 640u);
  // The near layer's range stops at 0.05, below the 0.06 where the world layer's begins.
  EXPECT_FLOAT_EQ(depth[1], 0.05f);
  Primitive_Unregister(probe);
}

TEST_F(TransContextTest, Direct3DAppliesProjectionAndView) {
  SetMode(640, 480, 32);
  MakeViewport();
  TransContext c = Built(0.5f);
  TransContext_SetActive(&c);
  const TransContext* a = TransContext_GetActive();
  const D3DDriverState* s = D3D_GetState();
  // With w = z, the depth is q * (z - n) / z, which gives 0 at the near plane n and 1 at the far
  // plane f.
  const f32 n = s->worldLayer.nearPlane, f = s->worldLayer.farPlane, q = f / (f - n);
  EXPECT_FLOAT_EQ(a->projection[0], 2.0f);
  // The minus turns the context's downward y into the device's upward one.
  EXPECT_FLOAT_EQ(a->projection[5], -1.0f / a->fovY);
  EXPECT_FLOAT_EQ(a->projection[10], q);
  EXPECT_EQ(a->projection[11], 1.0f);
  EXPECT_FLOAT_EQ(a->projection[14], -q * n);
  f32 device[16];
  HostGpu_GetTransform(s->device, HostGpuTransform::Projection, device);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(device[i], a->projection[i]) << i;
  u32 vp[4];
  f32 depth[2];
  HostGpu_GetViewport(s->device, vp, depth);
  EXPECT_FLOAT_EQ(depth[0], 0.06f);
  EXPECT_FLOAT_EQ(depth[1], 1.0f);

  // The near plane moves the world layer's near and answers whether the depth buffer is shallow.
  NearPlaneArgs args{1000.0f, 99};
  // The 99 is a filler that the method must overwrite. The distance is scaled by 0.001 on its way
  // to the layer, so 1000 becomes a near plane of 1.
  ASSERT_TRUE(RenderMethod_Call(TransContext_GetNearPlaneMethod(), &args));
  EXPECT_EQ(args.result, 0u);  // 32-bit depth
  EXPECT_FLOAT_EQ(s->nearPlane, 1000.0f);
  EXPECT_FLOAT_EQ(s->worldLayer.nearPlane, 1.0f);
  // The active context's projection is rebuilt at once, without another activation; with n = 1 the
  // term is just -q.
  EXPECT_FLOAT_EQ(TransContext_GetActive()->projection[14], -(f / (f - 1.0f)));
}

TEST_F(TransContextTest, LayerPastTheFarOneIsFatalOnlyWhereTheModeAppliesIt) {
  SetMode(640, 480, 32);
  MakeViewport();
  TransContext c = Built();
  // Layers 0 to 2 are near, world and far, so 3 is the first invalid one.
  c.depthLayer = 3;
  EXPECT_EQ(CatchFatal([&] { TransContext_SetActive(&c); }), "Invalid layer");
  Display_UnsetMode(nullptr);
  // With no mode set nothing looks at the layer, so the same context activates without complaint.
  EXPECT_EQ(CatchFatal([&] { TransContext_SetActive(&c); }), "<no fatal error>");
  EXPECT_TRUE(TransContext_IsActive());
}

// What the module answers about itself, as one text to compare.
std::string Describe() {
  // The method and primitive numbers are part of the text, so a restart that registered them
  // afresh under other numbers would show up as a difference.
  const TransContext* a = TransContext_GetActive();
  std::string out = "active " + std::to_string(TransContext_IsActive()) + " changes " +
                    std::to_string(TransContext_GetChangeCount()) + " adaptive " +
                    std::to_string(TransContext_GetAdaptiveNearPlane()) + " ids " +
                    std::to_string(TransContext_GetSetActiveMethod()) + " " +
                    std::to_string(TransContext_GetNearPlaneMethod()) + " " +
                    std::to_string(TransContext_GetPrimitive()) + " context";
  for (f32 v : a->rotation) out += " " + std::to_string(v);
  for (f64 v : a->position) out += " " + std::to_string(v);
  return out + " " + std::to_string(a->fov) + " " + std::to_string(a->depthLayer);
}

TEST_F(TransContextTest, RestartBeginsLikeAFirstStart) {
  const std::string first = Describe();
  SetMode(640, 480, 32);
  MakeViewport();
  TransContext c = Built(0.5f);
  TransContext_SetActive(&c);
  // A second activation takes the count past 1, so the answer of 1 at the end proves that the
  // restart cleared it.
  TransContext_SetActive(&c);
  TransContext_Shutdown();
  TransContext_Init();
  EXPECT_EQ(Describe(), first);
  EXPECT_EQ(TransContext_SetActive(&c), 1u);
}

}  // namespace
