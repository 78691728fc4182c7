// The menu widgets inside a loaded menu: the menu modules of the menu suites, the widget types,
// one player profile on one display device, a script function that counts its calls (the
// widgets' change and action expressions call it) and a variable "Test_Enabled".
#pragma once
#include <string>

#include "game/menu/widgets/controlsmenu.h"
#include "game/menu/widgets/menubutton.h"
#include "game/menu/widgets/menulist.h"
#include "game/menu/widgets/menutext.h"
#include "game/menu/widgets/menuwidget.h"
#include "game/options/gameoptions.h"
#include "platform/assets2d/text.h"
#include "render/screen/terradraw.h"
#include "render/screen/viewporttask.h"
#include "tests/game/menu/menu_fixture.h"

inline int g_widgetCalls = 0;
inline i32 g_enabled = 0;  // "Test_Enabled"

class WidgetFixture : public MenuFixture {
 protected:
  SpriteFrame fontFrames[2]{};  // the glyph, then the metrics entry
  TextGrid* fontTable = nullptr;
  MenuManager* fontOwner = nullptr;

  void SetUp() override {
    MenuFixture::SetUp();
    GameOptions_Define();
    DisplayDeviceEntry device{};
    std::snprintf(device.deviceId, sizeof device.deviceId, "%s", "{A}");
    DisplayMode mode{};
    GameOptions_FillDevices(&device, 1, &mode, 0);
    Config_Load("LOCAL:config.qsc");
    ViewportQTask_Init();
    TerraDraw_Init();
    MenuWidgets_Define();
    g_widgetCalls = 0;
    Script_RegisterIntFunction(
        "Test_Count", [](ScriptValue* out, ScriptUserData, const ScriptArgs*) {
          ++g_widgetCalls;
          ScriptValue_SetInt(out, 0);
          return out;
        },
        0, 0);
    g_enabled = 0;
    Script_BindLong("Test_Enabled", &g_enabled);
  }
  void TearDown() override {
    if (fontOwner) fontOwner->fontCount--;
    if (root) QTask_Delete(root);
    if (fontTable) TextGrid_Free(fontTable);
    root = nullptr;
    Script_UnregisterSymbol("Test_Count");
    Script_Unbind("Test_Enabled");
    MenuWidgets_Shutdown();
    TerraDraw_Shutdown();
    ViewportQTask_Shutdown();
    GameOptions_Shutdown();
    MenuFixture::TearDown();
  }

  // A menu whose screen 100 holds the given Task_New calls.
  MenuManager* LoadWidgets(const std::string& widgets) {
    WriteScript("widgets.qsc", "Task_New(1, \"MenuManager\", \"menu\", 100, \"LOCAL:menusystem/menu.res\", 0,\n"
                               "  Task_New(100, \"MenuWindow\", \"screen\",\n" +
                                   widgets + "),\n  Task_New(900, \"MenuWindow\", \"other\"));\n");
    return Load("LOCAL:widgets.qsc");
  }

  // Gives the menu a "font1.fnt" whose printable characters are one glyph 8 pixels wide and
  // 10 high, and sends the widgets the level-loaded event again so that they take it. The
  // fixture takes the font out of the table before the menu goes.
  void AddFont(MenuManager* m, std::initializer_list<i32> widgets) {
    for (SpriteFrame& f : fontFrames) {
      f = {};
      f.width = f.advance = 8;
      f.height = 10;
    }
    MenuSpriteEntry& e = m->fonts[m->fontCount++];
    std::snprintf(e.name, sizeof e.name, "%s", "font1.fnt");
    e.sprite = {};
    e.sprite.frames = fontFrames;
    e.sprite.frameCount = 1;
    fontTable = TextGrid_Create(256, 1, &e.sprite);
    for (int c = 32; c < 127; ++c) TextGrid_SetCell(fontTable, c, 0, 1);
    e.sprite.grid = fontTable;
    fontOwner = m;
    for (i32 id : widgets) QTask_Call(Level_GetTaskByID(id), ParamEvent_LevelLoaded(), nullptr);
  }

  static void Run(i32 id) { QTask_Call(Level_GetTaskByID(id), QTaskEvent_Run, nullptr); }
  static void Update(i32 id) { QTask_Call(Level_GetTaskByID(id), MenuWindowEvent_Update(), nullptr); }
  static void Leave(i32 id) { QTask_Call(Level_GetTaskByID(id), MenuWindowEvent_Leave(), nullptr); }
  static void Press(i32 id, i32 key) {
    Win(id)->pendingKey = key;
    Run(id);
  }
  // A click at (x, y): the button goes down in one tick and up in the next.
  static void Click(MenuManager* m, i32 id, i32 x, i32 y) {
    m->input = {};
    m->input.x = x;
    m->input.y = y;
    m->input.button = m->input.pressed = 1;
    Run(id);
    m->input.button = m->input.pressed = 0;
    m->input.released = 1;
    Run(id);
    m->input = {};
  }
};
