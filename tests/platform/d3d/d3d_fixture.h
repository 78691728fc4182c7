// A started display layer with the Direct3D mode over a real host window.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/error.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/display/viewport.h"
#include "platform/host/window.h"
#include "platform/settings.h"
#include "tests/support/fatal.h"

// Brings up memory, render modes, the display, viewports and a small host window before each test,
// and takes them down again afterwards. The derived class names the SDL video driver, which goes
// into the environment before anything starts. No mode is set here, so a test calls SetMode first,
// then draws with Blit and reads the result with Grab.
class D3DFixture : public ::testing::Test {
 protected:
  explicit D3DFixture(const char* videoDriver) : driver_(videoDriver) {}

  void SetUp() override {
    setenv("SDL_VIDEODRIVER", driver_, 1);
    Mem_Init();
    RenderMode_Init();
    Display_Init();
    Viewport_Init();
    FrameMemory_Reset();
    App_SetMessageBoxFunction([](const char*) {});
    catcher.emplace();
    ASSERT_TRUE(HostWindow_RegisterClass("D3DTest", HostWindow_DefProc));
    window = HostWindow_Create("D3DTest", "D3D", HostStyle_Caption, 0, 0, 64, 48);
    ASSERT_NE(window, nullptr);
    App_SetWindow(window);
    App_SetFullScreen(false);
  }

  void TearDown() override {
    catcher.reset();
    Display_Shutdown();
    App_SetMessageBoxFunction(nullptr);
    App_SetWindow(nullptr);
    HostWindow_Destroy(window);
    HostWindow_UnregisterClass("D3DTest");
    HostWindow_ClearQueue();
    HostWindow_Shutdown();
    // Counted once the display and the window are gone but before the allocator stops, so a block
    // left behind fails the test that leaked it.
    EXPECT_EQ(Mem_GetLiveBlockCount(), 0u);
    Mem_Shutdown();
  }

  static DisplayMode Request(u32 w, u32 h, u32 bits, const char* device = "") {
    DisplayMode m{};
    m.width = w;
    m.height = h;
    m.backBufferCount = 1;
    m.bitsPerPixel = bits;
    m.requestFlag = 1;
    m.renderMode = D3D_GetRenderMode();
    std::snprintf(m.deviceId, sizeof m.deviceId, "%s", device);
    return m;
  }

  void SetMode(u32 w, u32 h, u32 bits) {
    DisplayMode m = Request(w, h, bits);
    Display_SetMode(&m);
  }

  // The back buffer as blue, green, red bytes.
  std::vector<u8> Grab() {
    const D3DDriverState* s = D3D_GetState();
    // Three bytes a pixel with no padding between rows: 64 x 48 takes 9216 bytes.
    std::vector<u8> out(size_t(s->deviceWidth) * s->deviceHeight * 3);
    Display_Snapshot(out.data());
    return out;
  }

  void Blit(i32 x, i32 y, u32 w, u32 h, const u32* pixels) {
    // Rows are tightly packed, w * 4 bytes each.
    BlitPrimitive b{{nullptr, Display_GetBlitPrimitive(), 0}, w * 4, x, y, w, h, pixels, 0};
    Display_DrawPrimitive(&b.header);
  }

  const char* driver_;
  HostWindow* window = nullptr;
  // Optional so that TearDown can end the catching before the display shuts down.
  std::optional<ErrorCatcher> catcher;
};
