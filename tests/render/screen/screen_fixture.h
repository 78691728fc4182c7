// The screen-space renderer started headless over a recording render mode: the display in a
// 640 x 480 mode of that mode, viewports, transforms, the sorted list, 2D strips, scripts,
// tasks and the level loader, and the screen, viewport, overlay, grab and LOD modules, in a
// fresh working folder. The recording mode logs what the draw pass asks of it, in order.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "platform/display/display.h"
#include "platform/display/viewport.h"
#include "platform/settings.h"
#include "tests/render/screen/screen_modules.h"
#include "tests/support/fatal.h"
#include "tests/support/workdir.h"

using Log = std::vector<std::string>;
inline Log g_log;

// A primitive that logs its tag when it runs.
struct TagPrimitive {
  PrimitiveRecord header;
  char tag[24];
};
inline i32 g_tagPrimitive = -1;

// Queues a tag on a layer of the active viewport.
inline void PushTag(u32 layer, const char* tag) {
  auto* r = static_cast<TagPrimitive*>(FrameMemory_Alloc(sizeof(TagPrimitive)));
  r->header.method = g_tagPrimitive;
  std::snprintf(r->tag, sizeof r->tag, "%s", tag);
  Viewport_AddPrimitive(layer, &r->header);
}

// Files a tag in the open sorted list under a depth.
inline void SortTag(f32 depth, const char* tag) {
  u32 key;
  std::memcpy(&key, &depth, sizeof key);
  auto* text = static_cast<char*>(SortRender_Add([](void* d) { g_log.push_back(static_cast<char*>(d)); }, 24, key));
  std::snprintf(text, 24, "%s", tag);
}

class ScreenFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    Mem_Init();
    RenderMode_Init();
    Display_Init();
    Viewport_Init();
    ScreenModules_Start();
    App_SetMessageBoxFunction([](const char*) {});
    catcher.emplace();
    recorder = RenderMode_Create("Recording");
    Bind(Display_GetSetModeMethod(), [](void* a) -> u32 {
      auto* m = static_cast<DisplayMode*>(a);
      *Display_GetMode() = *m;
      g_log.push_back("set " + std::to_string(m->width) + "x" + std::to_string(m->height));
      return 1;
    });
    Bind(Display_GetSwapBuffersMethod(), [](void*) -> u32 { return g_log.push_back("swap"), 0; });
    Bind(Display_GetClearMethod(), [](void*) -> u32 { return g_log.push_back("clear"), 0; });
    Bind(Display_GetClipWindowPrimitive(), [](void* r) -> u32 {
      const auto* c = static_cast<ClipWindowPrimitive*>(r);
      g_log.push_back("clip " + Rect(c->x, c->y, c->width, c->height));
      return 0;
    });
    Bind(TransContext_GetPrimitive(), [](void*) -> u32 { return g_log.push_back("transform"), 0; });
    Bind(SortRender_GetPrimitive(), [](void* r) -> u32 {
      g_log.push_back("sorted");
      return SortRender_Render(r);
    });
    Bind(QVertex_RegisterStripMethod, [](void* s) -> u32 {
      const auto* strip = static_cast<QVertexStrip*>(s);
      const QVertex& a = strip->vertices[0];
      const QVertex& b = strip->vertices[strip->count - 1];
      const f32* bounds = Viewport_GetActive()->bounds;
      g_log.push_back("strip " + Rect(a.x, a.y, b.x - a.x, b.y - a.y) + " rgb " + Num(a.red * 128) + "," +
                      Num(a.green * 128) + "," + Num(a.blue * 128) + " flags " + Num(f32(strip->flags)) +
                      " in " + Rect(bounds[0], bounds[1], bounds[2] - bounds[0], bounds[3] - bounds[1]));
      return 0;
    });
    Bind(Display_GetSnapshotPrimitive(), [](void* r) -> u32 {
      // {header, destination}: every pixel blue 1, green 2, red 3 plus its index.
      u8* out = *reinterpret_cast<u8**>(static_cast<u8*>(r) + sizeof(PrimitiveRecord));
      const DisplayMode* m = Display_GetMode();
      for (u32 i = 0; i < m->width * m->height; ++i) {
        out[3 * i] = u8(1 + i);
        out[3 * i + 1] = 2;
        out[3 * i + 2] = 3;
      }
      return 0;
    });
    g_tagPrimitive = Primitive_Register("Tag");
    RenderMode_SetMethod(recorder, g_tagPrimitive, [](void* r) -> u32 {
      return g_log.push_back(static_cast<TagPrimitive*>(r)->tag), 0;
    });
    SetMode(640, 480);
    g_log.clear();
  }

  void TearDown() override {
    catcher.reset();
    Primitive_Unregister(g_tagPrimitive);
    ScreenModules_Stop();
    Display_Shutdown();
    App_SetMessageBoxFunction(nullptr);
    EXPECT_EQ(Mem_GetLiveBlockCount(), 0u);
    Mem_Shutdown();
  }

  static std::string Num(f32 v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
  }
  static std::string Rect(f32 x, f32 y, f32 w, f32 h) {
    return Num(x) + "," + Num(y) + " " + Num(w) + "x" + Num(h);
  }

  void Bind(i32 method, RenderMethodFn fn) { RenderMode_SetMethod(recorder, method, fn); }

  DisplayMode Request(u32 w, u32 h) {
    DisplayMode m{};
    m.width = w;
    m.height = h;
    m.backBufferCount = 1;
    m.bitsPerPixel = 32;
    m.requestFlag = 1;
    m.renderMode = recorder;
    return m;
  }
  void SetMode(u32 w, u32 h) {
    DisplayMode m = Request(w, h);
    Display_SetMode(&m);
  }

  // One render as the Flow does it: the draw event to the screen.
  void Render(QTask* screen) { QTask_Call(screen, Screen_GetDrawEvent(), nullptr); }

  static void Put(const std::string& name, const std::string& text) { std::ofstream(name) << text; }

  WorkDir work{"tolvar-screen"};
  i32 recorder = -1;
  std::optional<ErrorCatcher> catcher;
};
