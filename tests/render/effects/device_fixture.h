// The engine's layers up to the screen types with the Direct3D mode on a device of a video
// driver: "dummy" by default (its surfaces and vertex buffers are memory, its draws are counted
// but paint nothing), or "offscreen" (real frames through Mesa), a 640 x 480 display mode, a world, an active viewport over the whole mode with an
// open sorted list, and a camera looking along +y.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/display/sortrender.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "platform/host/gpu_model.h"
#include "platform/host/window.h"
#include "platform/settings.h"
#include "tests/support/fatal.h"
#include "world/world.h"

class DeviceFixture : public ::testing::Test {
 protected:
  explicit DeviceFixture(const char* videoDriver = "dummy") : driver_(videoDriver) {}

  void SetUp() override {
    setenv("SDL_VIDEODRIVER", driver_, 1);
    EngineLayer2_Init();
    App_SetMessageBoxFunction([](const char*) {});
    catcher.emplace();
    ASSERT_TRUE(HostWindow_RegisterClass("EffectsDevice", HostWindow_DefProc));
    window = HostWindow_Create("EffectsDevice", "Effects", HostStyle_Caption, 0, 0, 640, 480);
    ASSERT_NE(window, nullptr);
    App_SetWindow(window);
    App_SetFullScreen(false);
    DisplayMode m{};
    m.width = 640;
    m.height = 480;
    m.backBufferCount = 1;
    m.bitsPerPixel = 32;
    m.requestFlag = 1;
    m.renderMode = D3D_GetRenderMode();
    Display_SetMode(&m);
    ASSERT_NE(D3D_GetState()->device, nullptr);
    world = World_Create(512);
    World_SetCurrent(world);
    Viewport_Create(&viewport, 256);
    const f32 rect[4] = {0, 0, 640, 480};
    Viewport_SetRect(&viewport, rect);
    Viewport_Activate(&viewport, false);
    sortList = SortRender_CreateList(5000);
    SortRender_SetList(sortList);
    Mat3 look{};
    look.m[0][0] = 1;
    look.m[2][1] = -1;
    look.m[1][2] = 1;
    const f64 at[3] = {0, 0, 0};
    TransContext_Build(&camera, look, at, 1.0f);
    TransContext_SetActive(&camera);
  }

  void TearDown() override {
    SortRender_SetList(nullptr);
    if (sortList) Mem_Free(sortList);
    FrameMemory_Reset();
    World_SetCurrent(nullptr);
    if (world) World_Destroy(world);
    Viewport_Free(&viewport);
    Display_UnsetMode(nullptr);
    App_SetWindow(nullptr);
    if (window) HostWindow_Destroy(window);
    HostWindow_UnregisterClass("EffectsDevice");
    HostWindow_ClearQueue();
    const std::vector<std::string> warnings = catcher->Warnings();
    catcher.reset();
    EngineLayer2_Shutdown();
    HostWindow_Shutdown();
    App_SetMessageBoxFunction(nullptr);
    EXPECT_EQ(warnings, std::vector<std::string>{});
  }

  static u32 Draws() { return HostGpu_GetModelDrawCount(D3D_GetState()->device); }
  // Runs the sorted entries queued so far.
  void RunSorted() {
    SortRenderPrimitive p{{nullptr, SortRender_GetPrimitive(), 0}, sortList};
    SortRender_Render(&p);
  }

  const char* driver_;
  std::optional<ErrorCatcher> catcher;
  HostWindow* window = nullptr;
  World* world = nullptr;
  Viewport viewport{};
  SortRenderList* sortList = nullptr;
  TransContext camera{};
};
