// The menu modules started headless over a recording render mode: files, resources, scripts,
// tasks, the level loader, the screen's draw event, the 2D strips and viewports, the sound
// system (without a device) and the menu window, cursor, manager, loader and background types,
// in a fresh working folder with the files every menu loads. The flow's services are recorded.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "core/level/loader.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "engine_objects/sound/soundsys.h"
#include "game/menu/menuloader.h"
#include "game/menu/menumanager.h"
#include "game/menu/menuwindow.h"
#include "game/menu/widgets/menupage.h"
#include "game/options/gameoptions.h"
#include "game/shell/loadingscreen.h"
#include "level/level.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/display/viewport.h"
#include "platform/host/window.h"
#include "platform/localfile.h"
#include "platform/settings.h"
#include "render/screen/screen.h"
#include "tests/support/bytes.h"
#include "tests/support/fatal.h"
#include "tests/support/sprite_files.h"
#include "tests/support/workdir.h"

// Builds a complete menu environment for each test and takes it apart again, so that a test only
// has to write a script, call `Load` and step the result. The recording render mode copies drawn
// strips into `g_menuStrips`, while the flow callbacks append to `g_menuPosts` and `g_menuClock`.
// These records are globals because the callbacks are captureless lambdas that cannot reach the
// fixture. `Tick` sends the run event, `Render` the draw event, and `Frame` does both in that
// order. Scripts and resources must be written before `Load`, since they are read from the working
// folder.
struct MenuStrip {
  u32 kind, flags;
  std::vector<QVertex> v;
};
inline std::vector<MenuStrip> g_menuStrips;
inline std::vector<u32> g_menuPosts;
inline std::vector<u32> g_menuClock;
// Stands in for the game's clock: the flow's setter writes it and its getter reads it back, so a
// manager sees the rate it set itself.
inline u32 g_menuTickRate = 30;

// The language files every menu loads: one entry per language of the keys given.
inline void WriteLanguageFiles(const std::vector<std::pair<std::string, std::string>>& english = {}) {
  namespace fs = std::filesystem;
  for (u32 i = 0; i < kConfigLanguageCount; ++i) {
    const std::string lang = Config_GetLanguageName(i);
    fs::create_directories("language/" + lang);
    for (const char* file : {"menusystem.res", "missions.res"}) {
      std::vector<IresEntry> entries;
      if (std::strcmp(file, "menusystem.res") == 0) {
        entries.push_back(IresWriter_Text("LOCAL:" + lang + "/title", lang + " title"));
        // Extra keys go only into the first language's file; a lookup in another language will not
        // find them.
        if (i == 0)
          for (const auto& [k, v] : english) entries.push_back(IresWriter_Text("LOCAL:" + lang + "/" + k, v));
      } else {
        entries.push_back(IresWriter_Text("LOCAL:" + lang + "/mission_1", lang + " mission"));
      }
      // A failed assertion returns from this function only, so `SetUp` would still carry on after
      // it.
      ASSERT_TRUE(Bytes_WriteFile("language/" + lang + "/" + file, IresWriter_Build(entries)));
    }
  }
}

class MenuFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the later file writes use relative paths, which must land in the fresh
    // folder.
    work = std::make_unique<WorkDir>("tolvar-menu");
    // The records outlive a test, and deleting a menu in the last `TearDown` can still add to
    // them.
    g_menuStrips.clear();
    g_menuPosts.clear();
    g_menuClock.clear();
    g_menuTickRate = 30;
    Mem_Init();
    RenderMode_Init();
    Display_Init();
    Viewport_Init();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    Palette_Init();
    Texture_Init();
    QVertex_Init();
    Script_Init();
    QTask_Init();
    ParamTypes_Init();
    Level_Init();
    Screen_Init();
    SoundSys_Init();
    MenuWindow_Init();
    Cursor_Init();
    MenuManager_DefineType();
    MenuLoader_DefineType();
    BackgroundFX_DefineType();
    DialogWindow_DefineType();
    App_SetMessageBoxFunction([](const char*) {});
    catcher.emplace();
    // The Direct3D mode that menus ask for, its device calls replaced by recorders.
    recorder = D3D_GetRenderMode();
    for (i32 method : {Display_GetUnsetModeMethod(), Display_GetClearMethod(), Display_GetSwapBuffersMethod()})
      RenderMode_SetMethod(recorder, method, [](void*) -> u32 { return 0; });
    RenderMode_SetMethod(recorder, QVertex_RegisterStripMethod, [](void* s) -> u32 {
      const auto* strip = static_cast<QVertexStrip*>(s);
      // The vertices are copied, so a test can inspect them after the caller's strip has gone.
      g_menuStrips.push_back({strip->kind, strip->flags, {strip->vertices, strip->vertices + strip->count}});
      return 0;
    });
    // Accepts whatever mode is asked for and stores it as the current one, which lets a test read
    // the requested width from `Display_GetMode()`.
    RenderMode_SetMethod(recorder, Display_GetSetModeMethod(), [](void* a) -> u32 {
      *Display_GetMode() = *static_cast<DisplayMode*>(a);
      return 1;
    });
    RenderMode_Activate(recorder);
    static const MenuFlowFunctions flow{[](u32 r) { g_menuPosts.push_back(r); },
                                        [](u32 rate) { g_menuClock.push_back(rate), g_menuTickRate = rate; },
                                        []() { return g_menuTickRate; }};
    // `flow` is static because its address is handed over here and stays in use until `TearDown`
    // passes null.
    MenuManager_SetFlowFunctions(&flow);
    // Without this reset, a load in an earlier test would make this test's first menu count as a
    // later one and start at screen 900.
    MenuManager_ResetLoadedFlag();
    MenuStates_Reset();
    KeyQueue_Clear();
    App_SetRunning(true);
    root = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
    std::filesystem::create_directories("menusystem/sound");
    WriteLanguageFiles();
    // These two are valid but empty resource files; a test that needs entries overwrites
    // `menu.res` before loading.
    ASSERT_TRUE(Bytes_WriteFile("menusystem/missionsprites.res", IresWriter_Build({})));
    ASSERT_TRUE(Bytes_WriteFile("menusystem/menu.res", IresWriter_Build({})));
  }

  void TearDown() override {
    // The tasks go first, while the flow functions are still set, because a main menu gives its
    // tick rate back through them when it is deleted.
    if (root) QTask_Delete(root);
    App_SetRunning(false);
    MenuManager_SetFlowFunctions(nullptr);
    MenuManager_SetGameFunctions(nullptr);
    RenderMode_Deactivate();
    DialogWindow_Shutdown();
    BackgroundFX_Shutdown();
    MenuLoader_Shutdown();
    MenuManager_Shutdown();
    Cursor_Shutdown();
    MenuWindow_Shutdown();
    SoundSys_Shutdown();
    Screen_Shutdown();
    Level_Shutdown();
    ParamTypes_Shutdown();
    QTask_Shutdown();
    Script_Shutdown();
    QVertex_Shutdown();
    Texture_Shutdown();
    Palette_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    Display_Shutdown();
    // Checked after the modules have shut down and before the memory system does, so a block that
    // any of them leaked fails the test that leaked it.
    EXPECT_EQ(Mem_GetLiveBlockCount(), 0u);
    Mem_Shutdown();
    catcher.reset();
    App_SetMessageBoxFunction(nullptr);
    work.reset();
  }

  static void WriteScript(const char* name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before anything loads it.
    std::ofstream(name) << text;
  }

  // A menu of plain windows: screens 100, 200, 300 (a popup) and 900, each with `focusable`
  // windows 101.., 201.., 301.. and 901.. inside.
  static std::string MenuScript(int focusable = 3, const char* extra = "") {
    // With `focusable` 1, screen 100 becomes `Task_New(100, "MenuWindow", "screen100",
    // Task_New(101, "MenuWindow", "w101"))`. The manager's own call stays open until the return,
    // so `extra` lands inside it and needs a leading comma to add another child.
    std::string s = "Task_New(1, \"MenuManager\", \"menu\", 100, \"LOCAL:menusystem/menu.res\", 0";
    for (int screen : {100, 200, 300, 900}) {
      s += ",\n  Task_New(" + std::to_string(screen) + ", \"MenuWindow\", \"screen" + std::to_string(screen) + "\"";
      for (int i = 1; i <= focusable; ++i)
        s += ", Task_New(" + std::to_string(screen + i) + ", \"MenuWindow\", \"w" + std::to_string(screen + i) + "\")";
      s += ")";
    }
    return s + extra + ");\n";
  }

  // The defaults load a shown menu that is not the main menu; `displayMode` 1 makes it the main
  // menu, and `shown` 0 leaves it idle. A null result from the manager's load is passed on for the
  // test to check.
  MenuManager* Load(const char* path = "LOCAL:menu.qsc", u32 displayMode = 0, u32 shown = 1, u32 idle = 0) {
    QTask* t = MenuManager_Load(root, path, displayMode, shown, idle);
    return t ? QTask_As<MenuManager>(t) : nullptr;
  }

  static MenuWindow* Win(i32 id) { return QTask_As<MenuWindow>(Level_GetTaskByID(id)); }
  static void Tick(MenuManager* m) { QTask_Call(&m->header, QTaskEvent_Run, nullptr); }
  static void Render(MenuManager* m) { QTask_Call(&m->header, Screen_GetDrawEvent(), nullptr); }
  static void Frame(MenuManager* m) {
    Tick(m);
    Render(m);
  }
  // Ticks with a render after each until the state is reached (at most `limit` ticks).
  static int FramesUntil(MenuManager* m, i32 state, int limit = 100) {
    // The state is looked at only after a frame, so a state already reached still counts as 1. The
    // result is the number of frames run, or -1 once the limit is used up.
    for (int i = 1; i <= limit; ++i) {
      Frame(m);
      if (m->state == state) return i;
    }
    return -1;
  }
  static i32 Eval(const char* text) { return Script_EvalIntString(text); }
  // Only queues the key; the menu reacts to it in a later `Tick`.
  static void Key(u32 virtualKey) { KeyQueue_OnMessage(nullptr, HostMsg_KeyDown, virtualKey, 0); }

  std::unique_ptr<WorkDir> work;
  std::optional<ErrorCatcher> catcher;
  // Kept so that a test which activates another mode can return to this one.
  i32 recorder = -1;
  QTask* root = nullptr;
};
