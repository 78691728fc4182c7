// The engine's layers up to the world and renderer types, the Direct3D mode active without a
// device (its strip method records the strips instead of drawing them), a 640 x 480 display
// mode, a world, an active viewport with an open sorted list, and a camera.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/display/sortrender.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "tests/support/fatal.h"
#include "world/world.h"

struct EffectsStrip {
  QVertexStrip strip;
  std::vector<QVertex> v;
};
inline std::vector<EffectsStrip> g_effectsStrips;
inline u32 Effects_CaptureStrip(void* a) {
  auto* s = static_cast<QVertexStrip*>(a);
  g_effectsStrips.push_back({*s, std::vector<QVertex>(s->vertices, s->vertices + s->count)});
  return 0;
}

class EffectsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_effectsStrips.clear();
    EngineLayer3_Init();
    catcher.emplace();
    DisplayMode* mode = Display_GetMode();
    mode->width = 640;
    mode->height = 480;
    RenderMode_SetMethod(D3D_GetRenderMode(), QVertex_RegisterStripMethod, Effects_CaptureStrip);
    RenderMode_Activate(D3D_GetRenderMode());
    world = World_Create(512);
    World_SetCurrent(world);
    Viewport_Create(&viewport, 256);
    const f32 rect[4] = {0, 0, 640, 480};
    Viewport_SetRect(&viewport, rect);
    Viewport_Activate(&viewport, false);
    sortList = SortRender_CreateList(5000);
    SortRender_SetList(sortList);
    LookAlongY({0, 0, 0});
  }
  void TearDown() override {
    SortRender_SetList(nullptr);
    Mem_Free(sortList);
    FrameMemory_Reset();
    World_SetCurrent(nullptr);
    World_Destroy(world);
    Viewport_Free(&viewport);
    RenderMode_Deactivate();
    const std::vector<std::string> warnings = catcher->Warnings();
    catcher.reset();
    EngineLayer3_Shutdown();
    EXPECT_EQ(warnings, std::vector<std::string>{});
  }

  // Looking horizontally along +y: x to the right, world z up (camera y down).
  void LookAlongY(Vec3d p) {
    Mat3 m{};
    m.m[0][0] = 1;
    m.m[2][1] = -1;
    m.m[1][2] = 1;
    const f64 at[3] = {p.x, p.y, p.z};
    TransContext_Build(&camera, m, at, 1.0f);
    TransContext_SetActive(&camera);
  }
  // Runs the sorted entries queued so far.
  void RunSorted() {
    SortRenderPrimitive p{{nullptr, SortRender_GetPrimitive(), 0}, sortList};
    SortRender_Render(&p);
  }
  // Renders the viewport's layers as the frame's end does and starts the next frame.
  void RenderLayers() {
    Viewport_Activate(&viewport, true);
    Viewport_RenderAll();
    FrameMemory_Reset();
    Viewport_Activate(&viewport, false);
    TransContext_SetActive(&camera);
  }

  std::optional<ErrorCatcher> catcher;
  World* world = nullptr;
  Viewport viewport{};
  SortRenderList* sortList = nullptr;
  TransContext camera{};
};
