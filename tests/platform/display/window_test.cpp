// The display layer with a real host window and the stand-in Direct3D mode over the host's
// GPU services (SDL's dummy video driver unless the environment picks another).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/display/d3d.h"
#include "platform/host/gpu.h"
#include "platform/host/window.h"
#include "platform/settings.h"
#include "tests/platform/display/display_fixture.h"

namespace {

constexpr char kPrimary[] = "{00000000-0000-0000-0000-000000000000}";

class DisplayWindowTest : public DisplayTest {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    DisplayTest::SetUp();
    ASSERT_TRUE(HostWindow_RegisterClass("DisplayTest", HostWindow_DefProc));
    window = HostWindow_Create("DisplayTest", "Display", HostStyle_Caption, 0, 0, 640, 480);
    ASSERT_NE(window, nullptr);
    App_SetWindow(window);
    App_SetFullScreen(false);
  }
  void TearDown() override {
    DisplayTest::TearDown();  // leaves the mode while the window still exists
    App_SetWindow(nullptr);
    HostWindow_Destroy(window);
    HostWindow_UnregisterClass("DisplayTest");
    HostWindow_ClearQueue();
    HostWindow_Shutdown();
  }

  DisplayMode D3DRequest(u32 w, u32 h) {
    DisplayMode m = Request(w, h, 32);
    m.renderMode = D3D_GetRenderMode();
    return m;
  }

  HostWindow* window = nullptr;
};

TEST_F(DisplayWindowTest, WindowedModeCentresTheWindowAtTheModeSize) {
  DisplayMode m = D3DRequest(320, 240);
  Display_SetMode(&m);
  i32 w = 0, h = 0, x = 0, y = 0;
  HostWindow_GetClientSize(window, &w, &h);
  HostWindow_GetPosition(window, &x, &y);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(x, (HostWindow_GetScreenWidth() - 320) / 2);
  EXPECT_EQ(y, (HostWindow_GetScreenHeight() - 240) / 2);
  // An empty device id before any mode reaches the driver empty: it takes the primary one.
  EXPECT_STREQ(Display_GetMode()->deviceId, kPrimary);
  EXPECT_EQ(RenderMode_GetActive(), D3D_GetRenderMode());
  EXPECT_EQ(HostGpu_GetCooperativeLevel(window), HostGpuCooperativeLevel::Normal);

  // The primary device is now the current one: an empty id asks for the same mode.
  DisplayMode again = D3DRequest(320, 240);
  Display_SetMode(&again);
  EXPECT_STREQ(again.deviceId, kPrimary);
}

TEST_F(DisplayWindowTest, FullScreenTakesTheScreenUntilTheModeIsLeft) {
  App_SetFullScreen(true);
  DisplayMode m = D3DRequest(640, 480);
  Display_SetMode(&m);
  EXPECT_EQ(HostGpu_GetCooperativeLevel(window), HostGpuCooperativeLevel::FullScreenExclusive);
  Display_UnsetMode(nullptr);
  EXPECT_EQ(HostGpu_GetCooperativeLevel(window), HostGpuCooperativeLevel::Normal);
  App_SetFullScreen(false);
}

TEST_F(DisplayWindowTest, EnumerationListsTheHostAdaptersAndTheirModes) {
  int adapters = HostGpu_GetAdapterCount();
  ASSERT_GE(adapters, 1);
  HostGpuAdapter a;
  ASSERT_TRUE(HostGpu_GetAdapter(0, &a));
  EXPECT_FALSE(a.hasGuid);
  EXPECT_FALSE(HostGpu_GetAdapter(adapters, &a));

  DisplayMode m = D3DRequest(640, 480);
  Display_SetMode(&m);
  DisplayDeviceEntry devices[1] = {};
  EXPECT_EQ(Display_EnumDevices(devices, 1), u32(adapters));
  EXPECT_STREQ(devices[0].deviceId, kPrimary);
  EXPECT_NE(devices[0].deviceName[0], 0);
  u32 count = Display_GetModeCount();
  ASSERT_GT(count, 0u);
  EXPECT_EQ(count % 2, 0u);  // every resolution at 16 and at 32 bits
  for (u32 i = 0; i < count; ++i) {
    const DisplayMode* e = Display_GetModeEntry(i);
    EXPECT_EQ(e->backBufferCount, 2u);
    EXPECT_EQ(e->requestFlag, 0);
    EXPECT_EQ(e->renderMode, D3D_GetRenderMode());
    EXPECT_TRUE(e->bitsPerPixel == 16 || e->bitsPerPixel == 32);
    EXPECT_STREQ(e->deviceId, kPrimary);
  }
  // Capacity 0 writes nothing and lists no modes, but still counts the devices.
  EXPECT_EQ(Display_EnumDevices(nullptr, 0), u32(adapters));
  EXPECT_EQ(Display_GetModeCount(), count);
}

}  // namespace
