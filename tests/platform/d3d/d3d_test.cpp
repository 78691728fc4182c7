// The Direct3D mode over the dummy video driver, whose device keeps its surfaces in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/winproc.h"
#include "tests/platform/d3d/d3d_fixture.h"

namespace {

// Checks the Direct3D mode where no GL context exists: first the functions that need no device,
// then device creation, fallbacks, lost surfaces, read-back, reports and window messages. The
// device tests call SetMode and then look at the state from D3D_GetState, which is updated in
// place as modes are set and unset. Callbacks are plain function pointers, so they count into
// file-level integers, which a test must zero before relying on them.
class D3DTest : public D3DFixture {
 protected:
  D3DTest() : D3DFixture("dummy") {}
};

int g_created = 0, g_released = 0, g_restored = 0;
void OnCreated() { ++g_created; }
void OnReleased() { ++g_released; }
void OnRestored() { ++g_restored; }

TEST(D3DErrorNames, NamesFollowTheTableAndEverythingElseIsUnknown) {
  // Success is not in the table either, so HostGpu_Ok gets the same fallback text as a code nobody
  // defined.
  const struct {
    u32 code;
    const char* name;
  } cases[] = {
      {HostGpu_DDERR_GENERIC, "DDERR_GENERIC"},
      {HostGpu_DDERR_INVALIDPIXELFORMAT, "DDERR_INVALIDPIXELFORMAT"},
      {HostGpu_DDERR_SURFACELOST, "DDERR_SURFACELOST"},
      {HostGpu_DDERR_NOTPAGELOCKED, "DDERR_NOTPAGELOCKED"},
      {HostGpu_D3DERR_BADMAJORVERSION, "D3DERR_BADMAJORVERSION"},
      {HostGpu_D3DERR_VIEWPORTHASNODEVICE, "D3DERR_VIEWPORTHASNODEVICE"},
      {HostGpu_Ok, "Unknown error"},
      {HostGpu_D3DERR_VBUF_CREATE_FAILED, "Unknown error"},
      {0xFFFFFFFFu, "Unknown error"},
  };
  for (const auto& c : cases) EXPECT_STREQ(D3D_GetErrorName(c.code), c.name) << c.code;
  // This test runs without the fixture, which otherwise supplies the catcher.
  ErrorCatcher catcher;
  EXPECT_EQ(CatchFatal([] { D3D_Fatal("Couldn't flip", HostGpu_DDERR_SURFACEBUSY); }),
            "Couldn't flip\n\nDirectX error message: DDERR_SURFACEBUSY");
}

TEST(D3DPure, DepthFormatIsTheDeepestPureDepthWithinTheLimit) {
  // Each pair is depth bits, then stencil bits. {24, 8} stands before {24, 0}, so a choice by
  // depth alone would return the one with stencil. A limit of 31 rules out the 32-bit entry and
  // leaves 24; at 15 the one entry that fits is {15, 1}, whose stencil bit disqualifies it, so
  // nothing is found.
  const HostGpuDepthFormat formats[] = {{16, 0}, {24, 8}, {24, 0}, {32, 0}, {15, 1}};
  const struct {
    u32 limit;
    bool found;
    u32 bits;
  } cases[] = {{~0u, true, 32}, {31, true, 24}, {24, true, 24}, {16, true, 16}, {15, false, 0}};
  for (const auto& c : cases) {
    HostGpuDepthFormat out{};
    EXPECT_EQ(D3D_ChooseDepthFormat(formats, 5, c.limit, &out), c.found) << c.limit;
    if (c.found) {
      EXPECT_EQ(out.depthBits, c.bits);
      EXPECT_EQ(out.stencilBits, 0u);
    }
  }
}

TEST(D3DPure, SoftwareOnlyAdaptersAreNotUsable) {
  HostGpuAdapter a{};
  // Starts as true to show that the answer is written even when the adapter is refused.
  bool tnl = true;
  EXPECT_FALSE(D3D_IsUsableAdapter(a, &tnl));
  EXPECT_FALSE(tnl);
  a.hasHardwareDevice = true;
  EXPECT_TRUE(D3D_IsUsableAdapter(a, &tnl));
  EXPECT_FALSE(tnl);
  a.hasHardwareTnL = true;
  EXPECT_TRUE(D3D_IsUsableAdapter(a, &tnl));
  EXPECT_TRUE(tnl);
}

TEST(D3DPure, BuildMatrixTransposesTheRotationAndPutsTheTranslationLast) {
  // A row of r ends up spread over the matrix in steps of four: 1, 2, 3 land in m[0], m[4] and
  // m[8].
  Mat3 r{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 0};
  Vec3f t{10, 11, 12};
  f32 m[16];
  D3D_BuildMatrix(m, r, &t);
  const f32 want[16] = {1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0, 10, 11, 12, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], want[i]) << i;
  // Reuses m, which still holds 10, 11, 12 from the call above, so a null translation has to write
  // zeros and not just skip the slots.
  D3D_BuildMatrix(m, r, nullptr);
  EXPECT_EQ(m[12], 0.0f);
  EXPECT_EQ(m[14], 0.0f);
  EXPECT_EQ(m[15], 1.0f);
}

TEST_F(D3DTest, CreatedModeHasItsDepthRangesAndClippingEntries) {
  EXPECT_EQ(D3D_GetRenderMode(), 0);
  const D3DDriverState* s = D3D_GetState();
  EXPECT_FLOAT_EQ(s->depthScale, 0.001f);
  EXPECT_FLOAT_EQ(s->worldLayer.minZ, 0.06f);
  EXPECT_GT(s->worldLayer.farPlane, 409600.0f);
  // Together with the line above this pins the far plane to exactly one float step past 409600.
  EXPECT_EQ(std::nextafter(s->worldLayer.farPlane, 0.0f), 409600.0f);
  // The far layer begins where the world layer ends, leaving neither gap nor overlap.
  EXPECT_EQ(s->farLayer.nearPlane, s->worldLayer.farPlane);
  EXPECT_FLOAT_EQ(s->nearPlane, 409.6f);
  EXPECT_EQ(s->zEnable, 1u);
  EXPECT_EQ(s->clippingSet->count, 2u);
  // Starting the display registers the mode; the device comes with the first mode set.
  EXPECT_EQ(s->device, nullptr);
}

TEST_F(D3DTest, ModeSetBuildsTheDeviceAndUnsetReleasesIt) {
  g_created = g_released = 0;
  D3D_AddCreateCallback(OnCreated);
  D3D_AddReleaseCallback(OnReleased);
  SetMode(320, 240, 32);
  // The state outlives the device, so this pointer is still good for the checks after the mode is
  // unset.
  const D3DDriverState* s = D3D_GetState();
  ASSERT_NE(s->device, nullptr);
  EXPECT_FALSE(HostGpu_HasGL(s->device));
  EXPECT_EQ(s->deviceWidth, 320u);
  EXPECT_EQ(s->deviceHeight, 240u);
  EXPECT_STREQ(Display_GetMode()->deviceId, kD3DPrimaryDeviceId);
  // Any depth: the 32-bit format, which is not shallow.
  EXPECT_EQ(s->zBufferFormat.depthBits, 32u);
  EXPECT_EQ(s->shallowZBuffer, 0u);
  EXPECT_EQ(s->hasHardwareTnL, 1u);
  EXPECT_EQ(s->modelVertexBuffer.capacity, kD3DModelVertexCount);
  EXPECT_EQ(s->litVertexBuffer.capacity, kD3DLitVertexCount);
  EXPECT_EQ(s->screenVertexBuffer.capacity, kD3DScreenVertexCount);
  EXPECT_NE(s->screenVertexBuffer.vertices, nullptr);
  EXPECT_EQ(g_created, 1);
  f32 clip[6];
  // No transform context has been activated yet, so these limits come from the mode set itself:
  // the full surface and the world layer's near plane.
  HostGpu_GetClipStatus(s->device, clip);
  EXPECT_EQ(clip[1], 320.0f);
  EXPECT_EQ(clip[3], 240.0f);
  EXPECT_EQ(clip[4], s->worldLayer.nearPlane);

  // The clipping entries switch the device's clipping state.
  RenderStateSet_Apply(s->clippingSet, i32(s->clippingOffEntry));
  EXPECT_EQ(HostGpu_GetRenderState(s->device, HostGpuRenderState::Clipping), 0u);
  RenderStateSet_Apply(s->clippingSet, i32(s->clippingOnEntry));
  EXPECT_EQ(HostGpu_GetRenderState(s->device, HostGpuRenderState::Clipping), 1u);

  Display_UnsetMode(nullptr);
  EXPECT_EQ(s->device, nullptr);
  EXPECT_EQ(s->directDraw, -1);
  EXPECT_EQ(s->screenVertexBuffer.vertices, nullptr);
  EXPECT_EQ(g_released, 1);
}

TEST_F(D3DTest, RefusedRequestsFallBack) {
  // A render depth the adapter lacks: 16 bits at the size asked for.
  SetMode(200, 100, 24);
  HostGpuPixelFormat f;
  // Asks the device for the depth it really has, since the 24 bits requested were not granted.
  ASSERT_EQ(HostGpu_GetPixelFormat(D3D_GetState()->device, HostGpuSurface::BackBuffer, &f), HostGpu_Ok);
  EXPECT_EQ(f.bitsPerPixel, 16u);
  EXPECT_EQ(D3D_GetState()->deviceWidth, 200u);
  // Falling back in colour depth alone does not limit the depth buffer, unlike the size fallback
  // below.
  EXPECT_EQ(D3D_GetState()->zBufferFormat.depthBits, 32u);

  // A size the device refuses: 640 x 480 at 16 bits with a depth buffer of at most 16 bits.
  SetMode(20000, 20000, 32);
  const D3DDriverState* s = D3D_GetState();
  ASSERT_EQ(HostGpu_GetPixelFormat(s->device, HostGpuSurface::BackBuffer, &f), HostGpu_Ok);
  EXPECT_EQ(f.bitsPerPixel, 16u);
  EXPECT_EQ(s->deviceWidth, 640u);
  EXPECT_EQ(s->deviceHeight, 480u);
  // The stored mode is rewritten to the size granted, so code that reads it sees 640 and not
  // 20000.
  EXPECT_EQ(Display_GetMode()->width, 640u);
  EXPECT_EQ(Display_GetMode()->height, 480u);
  EXPECT_EQ(s->zBufferFormat.depthBits, 16u);
  EXPECT_EQ(s->shallowZBuffer, 1u);
}

TEST_F(D3DTest, UnknownDeviceIdIsFatal) {
  DisplayMode m = Request(320, 240, 32, "{12345678-0000-0000-0000-000000000000}");
  // A refused size or colour depth has a fallback, but a device that cannot be matched does not:
  // the primary one is not used in its place.
  EXPECT_EQ(CatchFatal([&] { Display_SetMode(&m); }), "Direct3D device not found");
}

TEST_F(D3DTest, LostSurfacesDropFramesUntilRestored) {
  g_restored = 0;
  D3D_AddRestoreCallback(OnRestored);
  SetMode(64, 48, 32);
  D3DDriverState* s = D3D_GetState();
  // Makes an entry current, so that finding none current after the restore proves it was reset.
  RenderStateSet_Apply(s->clippingSet, i32(s->clippingOnEntry));

  // The 2 is how many restore attempts fail before one succeeds.
  HostGpu_LoseSurfaces(s->device, 2);
  for (int i = 0; i < 2; ++i) {
    // Stands for vertices still waiting to be drawn. They must be dropped with the lost frame, or
    // they would leak into a later one.
    s->litVertexBuffer.fill = 7;
    Display_SwapBuffers();
    EXPECT_EQ(s->litVertexBuffer.fill, 0u);
    EXPECT_EQ(g_restored, 0) << i;
    EXPECT_TRUE(HostGpu_IsLost(s->device));
  }
  // The swaps began no new scene, so the next end fails again; the third restore succeeds.
  Display_SwapBuffers();
  EXPECT_FALSE(HostGpu_IsLost(s->device));
  EXPECT_EQ(g_restored, 1);
  // The restored device need not hold the states last applied, so no entry may count as current;
  // otherwise the next apply could be skipped as redundant.
  EXPECT_EQ(s->clippingSet->current, kRenderStateNone);
  EXPECT_NE(s->litVertexBuffer.vertices, nullptr);
  // Frames go on as usual.
  Display_SwapBuffers();
  // A swap on a healthy device must not run the restore callbacks again.
  EXPECT_EQ(g_restored, 1);
}

TEST_F(D3DTest, AFullCallbackPoolIsFatal) {
  // The restore list already holds the vertex-buffer re-creation.
  for (u32 i = 1; i < kD3DCallbackPoolSize; ++i) D3D_AddCreateCallback(OnCreated);
  // The lists share one pool: it was filled with create callbacks, yet the release callback is the
  // one refused.
  EXPECT_EQ(CatchFatal([] { D3D_AddReleaseCallback(OnReleased); }), "No more Direct3D callbacks available.");
}

TEST_F(D3DTest, SnapshotOf565KeepsLowBitsZero) {
  SetMode(8, 4, 16);
  Display_SetClearColor(255, 255, 255);
  Display_Clear();
  std::vector<u8> px = Grab();
  ASSERT_EQ(px.size(), 8u * 4 * 3);
  for (size_t i = 0; i < px.size(); i += 3) {
    // The low bits are left at zero and not filled from the high ones, so full white reads back as
    // 0xF8 and not 0xFF.
    EXPECT_EQ(px[i], 0xF8);      // blue, 5 bits
    EXPECT_EQ(px[i + 1], 0xFC);  // green, 6 bits
    EXPECT_EQ(px[i + 2], 0xF8);
  }
  // A blit converts to 5-6-5: the top bits of each channel.
  const u32 image[2] = {0x00123456, 0xFFFF8040};
  Blit(1, 2, 2, 1, image);
  px = Grab();
  // Pixel (1, 2) of an 8-wide frame is number 17, at byte 51. Its source 0x123456 has blue 0x56,
  // which loses its low three bits to become 0x50; green 0x34 has its low two bits clear already,
  // and red 0x12 becomes 0x10.
  const size_t at = (2 * 8 + 1) * 3;
  EXPECT_EQ(px[at], 0x50);
  EXPECT_EQ(px[at + 1], 0x34);
  EXPECT_EQ(px[at + 2], 0x10);
  EXPECT_EQ(px[at + 3], 0x40);
  EXPECT_EQ(px[at + 4], 0x80);
  EXPECT_EQ(px[at + 5], 0xF8);
}

TEST_F(D3DTest, BlitOn32BitsKeepsColoursWhateverTheAlphaAndCutsAtTheEdge) {
  SetMode(8, 4, 32);
  Display_SetClearColor(1, 2, 3);
  Display_Clear();
  // The top byte of the first pixel is zero, so blending or an alpha test would lose it.
  const u32 image[4] = {0x00A0B0C0, 0x7F010203, 0xFFFFFFFF, 0x12345678};
  Blit(6, 3, 2, 2, image);  // only the top row's pair lands
  std::vector<u8> px = Grab();
  auto at = [&](int x, int y) { return &px[size_t(y * 8 + x) * 3]; };
  EXPECT_EQ(at(6, 3)[0], 0xC0);
  EXPECT_EQ(at(6, 3)[1], 0xB0);
  EXPECT_EQ(at(6, 3)[2], 0xA0);
  EXPECT_EQ(at(7, 3)[0], 0x03);
  EXPECT_EQ(at(7, 3)[2], 0x01);
  // Just left of the blit the clear colour must survive. It was given as red, green, blue but is
  // read back blue first, hence 3 before 1.
  EXPECT_EQ(at(5, 3)[0], 3);
  EXPECT_EQ(at(5, 3)[2], 1);
  EXPECT_EQ(at(0, 0)[1], 2);
}

TEST_F(D3DTest, CapsReportListsTheDepthFormatsAndResources) {
  SetMode(64, 48, 32);
  D3D_GetState()->texturesCreated = 3;
  // That is 1572864 bytes, one and a half times 1048576, printed as 1.50 mb.
  D3D_GetState()->textureBytes = 3 * 1048576 / 2;
  // Filled with a letter and not zeros, so the string built from it ends correctly only if the
  // report writes its own terminator.
  std::vector<char> text(kD3DGfxCapsBufferSize, 'x');
  u32 result = 0;
  ASSERT_TRUE(RenderMethod_Call(Display_GetGFXCapsMethod(), text.data(), &result));
  std::string report(text.data());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(report.rfind("Direct3D hardware caps\n----------------------\n\nRasterization caps\n  ZBuffer formats:\n"
                         "    16 bits z\n    24 bits z\n    32 bits z\n    24 bits z and stencil\n"
                         "  WBuffer                No\n",
                         0),
            0u)
      << report;
  EXPECT_NE(report.find("  Subpixel rasterizing   Yes\n\nTexture caps\n"), std::string::npos);
  EXPECT_NE(report.find("  Textures created       3\n  Texture footprint      1.50 mb\n"), std::string::npos);
  EXPECT_NE(report.find("  VRAM usage             0.00 mb\n"), std::string::npos);
}

TEST_F(D3DTest, EnumerationListsTheUsableAdaptersAndTheirModes) {
  SetMode(64, 48, 32);
  DisplayDeviceEntry devices[4] = {};
  u32 n = Display_EnumDevices(devices, 4);
  ASSERT_GE(n, 1u);
  EXPECT_STREQ(devices[0].deviceId, kD3DPrimaryDeviceId);
  ASSERT_GT(Display_GetModeCount(), 0u);
  for (u32 i = 0; i < Display_GetModeCount(); ++i) {
    const DisplayMode* m = Display_GetModeEntry(i);
    // Listed modes carry two back buffers, whatever the mode in force asked for; the fixture
    // requests one.
    EXPECT_EQ(m->backBufferCount, 2u);
    EXPECT_EQ(m->renderMode, 0);
  }
  EXPECT_TRUE(App_IsFpuChop());
}

TEST_F(D3DTest, ActivationHookFollowsTheWindow) {
  SetMode(64, 48, 32);
  // Starts active so that the first message has something to change.
  App_SetActive(true);
  D3D_WinProc(window, HostMsg_Activate, 0, 0);
  EXPECT_FALSE(App_IsActive());
  D3D_WinProc(window, HostMsg_Activate, 1, 0);
  EXPECT_TRUE(App_IsActive());
  // The low word still says activated, but the minimised flag in the high word wins.
  D3D_WinProc(window, HostMsg_Activate, 1 | (1 << 16), 0);  // minimised
  EXPECT_FALSE(App_IsActive());
  // Back to active, so the last check can tell an ignored message from one that was handled.
  App_SetActive(true);
  HostMinMaxInfo info{};
  D3D_WinProc(window, HostMsg_GetMinMaxInfo, 0, reinterpret_cast<HostLParam>(&info));
  EXPECT_EQ(info.minTrackSize.x, 100);
  // The upper tracking limit is the size of the device, 64 x 48.
  EXPECT_EQ(info.maxTrackSize.x, 64);
  EXPECT_EQ(info.maxTrackSize.y, 48);
  // Without the mode set the hook leaves everything alone.
  Display_UnsetMode(nullptr);
  D3D_WinProc(window, HostMsg_Activate, 0, 0);
  EXPECT_TRUE(App_IsActive());
}

}  // namespace

namespace {

// A mode is set in the middle of a frame (a movie choosing its display): a close box pressed
// just then must wait for the main loop, not destroy the window under the frame.
TEST_F(D3DTest, SettingAModeLeavesCloseAndDestroyForTheMainLoop) {
  for (u32 message : {HostMsg_Close, HostMsg_Destroy}) {
    SCOPED_TRACE(message);
    // Posted first, so the message is already waiting while the mode is being set.
    ASSERT_TRUE(HostWindow_PostMessage(window, message, 0, 0));
    SetMode(64, 48, 32);
    EXPECT_TRUE(HostWindow_IsWindow(window));
    HostMessage m{};
    // Passing true takes the message off the queue, so the second pass does not find the first
    // one's message.
    ASSERT_TRUE(HostWindow_PeekMessage(&m, true));
    EXPECT_EQ(m.message, message);
    // Makes the second pass set its mode from nothing again.
    Display_UnsetMode(nullptr);
  }
}

}  // namespace
