// A started display layer over the render-mode registry, with a third render mode that
// records every display method and primitive it is asked to run.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "platform/display/display.h"
#include "platform/display/viewport.h"
#include "tests/support/fatal.h"

// What the recording mode and the message box saw, in order.
inline std::vector<std::string> g_log;

// Tests ask for modes through Request, which names the recording mode, and then compare g_log with
// the order of calls they expect.
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    Mem_Init();
    RenderMode_Init();
    Display_Init();
    Viewport_Init();
    FrameMemory_Reset();
    // Message boxes go into the same log, so their order relative to the mode calls can be
    // checked.
    App_SetMessageBoxFunction([](const char* text) { g_log.push_back(std::string("box ") + text); });
    recorder = RenderMode_Create("Recording");
    Bind(Display_GetSetModeMethod(), [](void* a) -> u32 {
      auto* m = static_cast<DisplayMode*>(a);
      *Display_GetMode() = *m;
      g_log.push_back("set " + std::to_string(m->width) + "x" + std::to_string(m->height));
      return 1;
    });
    // A null argument means that no mode follows, which is logged as a plain "unset".
    Bind(Display_GetUnsetModeMethod(), [](void* a) -> u32 {
      auto* next = static_cast<DisplayMode*>(a);
      g_log.push_back(next ? "unset to " + std::to_string(next->width) : std::string("unset"));
      return 0;
    });
    Bind(Display_GetSwapBuffersMethod(), [](void*) -> u32 {
      g_log.push_back("swap");
      return 0;
    });
    Bind(Display_GetClearMethod(), [](void*) -> u32 {
      g_log.push_back("clear");
      return 0;
    });
    catcher.emplace();
  }

  void TearDown() override {
    // Ends the catcher before the layers it was started after are shut down.
    catcher.reset();
    App_SetMessageBoxFunction(nullptr);
    Display_Shutdown();
    // Has to stand between the two shutdowns: the display must have released its blocks, and the
    // memory layer must still be there to count them. A block that a test leaves allocated fails
    // here too.
    EXPECT_EQ(Mem_GetLiveBlockCount(), 0u);
    Mem_Shutdown();
  }

  void Bind(i32 method, RenderMethodFn fn) { RenderMode_SetMethod(recorder, method, fn); }

  DisplayMode Request(u32 w, u32 h, u32 bits = 32, const char* device = "") {
    DisplayMode m{};
    m.width = w;
    m.height = h;
    m.backBufferCount = 1;
    m.bitsPerPixel = bits;
    m.requestFlag = 1;
    m.renderMode = recorder;
    // Cuts a device name that is too long and still ends it with a zero.
    std::snprintf(m.deviceId, sizeof m.deviceId, "%s", device);
    return m;
  }

  i32 recorder = -1;
  std::optional<ErrorCatcher> catcher;
};
