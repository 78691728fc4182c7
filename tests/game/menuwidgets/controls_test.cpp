#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/script/expr.h"
#include "platform/input/keyboard.h"
#include "tests/game/menuwidgets/widget_fixture.h"

namespace {

constexpr i32 kFire = 4, kAlternateFire = 5, kJump = 9;
constexpr u32 kKeyboard = 1, kMouse = 3;
constexpr u32 kCodeA = 30, kCodeB = 48;

class ControlsMenuTest : public WidgetFixture {
 protected:
  MenuManager* LoadControls() {
    MenuManager* m = LoadWidgets("Task_New(110, \"ControlsMenu\", \"controls\")");
    EXPECT_NE(m, nullptr);
    menu = QTask_As<ControlsMenu>(Level_GetTaskByID(110));
    return m;
  }
  static const char* KeyNameOf(i32 keyIndex) {
    const char* name = "-";
    if (keyIndex >= 0) Config_GetKeyEntry((u32)keyIndex, nullptr, &name);
    return name;
  }
  std::string Row(i32 row) const { return KeyNameOf(menu->keyIndex[row]); }
  static const InputBinding& Binding(i32 row) { return Config_GetBindings()[ControlsMenu_FindBinding(row)]; }

  ControlsMenu* menu = nullptr;
};

TEST_F(ControlsMenuTest, BindingAKeyTakesItFromTheActionThatHadIt) {
  InputBinding* bindings = Config_GetBindings();
  bindings[ControlsMenu_FindBinding(kFire)] = {256, kKeyboard, kCodeA};
  LoadControls();
  Update(110);
  ASSERT_EQ(Row(kFire), "KEY_A");
  ASSERT_EQ(Row(kJump), "KEY_NUMPAD0");

  // Each step: the row clicked (by its place, with the offset), the key then taken, and what
  // Fire and Jump show afterwards.
  struct Step {
    i32 offset, clickY, row;
    u32 device, code;
    const char* fire;
    const char* jump;
  } steps[] = {
      {0, 9 * 20 + 5, kJump, kKeyboard, kCodeA, "KEY_NUMPAD0", "KEY_A"},  // swapped
      {0, 9 * 20 + 5, kJump, kKeyboard, kCodeB, "KEY_NUMPAD0", "KEY_B"},  // nobody had B
      {3, 45, kAlternateFire + 0, kMouse, 0x100, "KEY_NUMPAD0", "KEY_B"},  // offset 3, 45 below: row 5
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.row);
    menu->offset = s.offset;
    ControlsMenu_SelectAt(&menu->window.header, menu->window.y + s.clickY);
    EXPECT_EQ(menu->selectedRow, s.row);
    EXPECT_EQ(menu->waiting, 1);
    ControlsMenu_TakeKey(&menu->window.header, ControlsMenu_FindKey(s.device, s.code));
    EXPECT_EQ(menu->waiting, 0);
    EXPECT_EQ(menu->selectedRow, -1);
    EXPECT_EQ(Row(kFire), s.fire);
    EXPECT_EQ(Row(kJump), s.jump);
  }
  EXPECT_EQ(Row(kAlternateFire), "MOUSE_WHEEL_UP");

  // The profile keeps its keys until Leave stores the rows.
  EXPECT_EQ(Binding(kFire).code, kCodeA);
  Leave(110);
  EXPECT_EQ(Binding(kFire).device, kKeyboard);
  EXPECT_EQ(Binding(kFire).code, 82u);  // keypad 0
  EXPECT_EQ(Binding(kJump).code, kCodeB);
  EXPECT_EQ(Binding(kAlternateFire).device, kMouse);
  EXPECT_EQ(Binding(kAlternateFire).code, 0x100u);

  // And the options file carries them through a save and a load.
  App_SetPrecompiledScripts(true);
  ASSERT_TRUE(Config_WriteSource("LOCAL:config.qsc"));
  std::stringstream text;
  text << std::ifstream("config.qsc").rdbuf();
  EXPECT_NE(text.str().find("GOInRemap(Jump,INPUTPORT_DEVICE_KEYBOARD,KEY_B);\n"), std::string::npos);
  EXPECT_NE(text.str().find("GOInRemap(Fire,INPUTPORT_DEVICE_KEYBOARD,KEY_NUMPAD0);\n"), std::string::npos);
  Config_Save("LOCAL:config.qsc");
  Config_MakeDefaultProfile();
  Config_Load("LOCAL:config.qsc");
  App_SetPrecompiledScripts(false);
  Update(110);
  EXPECT_EQ(Row(kJump), "KEY_B");
  EXPECT_EQ(Row(kFire), "KEY_NUMPAD0");
  EXPECT_EQ(Row(kAlternateFire), "MOUSE_WHEEL_UP");
}

TEST_F(ControlsMenuTest, TheFirstKeyDownInTableOrderIsTaken) {
  struct Case {
    std::vector<u8> keys;
    u32 buttons;
    const char* taken;
  } cases[] = {
      {{kCodeB, kCodeA}, 0, "KEY_A"},     // A comes before B in the table
      {{219}, 0, "-"},                    // a Windows key never counts
      {{220, kCodeB}, 0, "KEY_B"},
      {{}, 1 | 2, "-"},                   // two buttons held: neither
      {{}, 2, "MOUSE_BUTTON_2"},
      {{}, 0x200, "MOUSE_WHEEL_DOWN"},
      {{}, 0, "-"},
      {{1}, 0, "KEY_ESC"},                // the scan sees it; the tick cancels on it first
  };
  for (const Case& c : cases) {
    KeyStateTable keys{};
    for (u8 k : c.keys) keys.key[k] = 0x80;
    EXPECT_STREQ(KeyNameOf(ControlsMenu_ScanKeys(keys, c.buttons)), c.taken) << c.taken;
  }
}

TEST_F(ControlsMenuTest, AClickWaitsForAKeyAndResetShowsTheDefaults) {
  MenuManager* m = LoadControls();
  Update(110);
  menu->window.x = 0;
  menu->window.y = 0;
  // A click 25 pixels down picks row 1 and captures the input.
  Click(m, 110, 50, 25);
  EXPECT_EQ(menu->selectedRow, 1);
  EXPECT_EQ(menu->waiting, 1);
  EXPECT_EQ(m->state, MenuState_InputCaptured);
  Run(110);  // nothing down: still waiting
  EXPECT_EQ(menu->waiting, 1);
  ControlsMenu_TakeKey(&menu->window.header, ControlsMenu_FindKey(kKeyboard, kCodeA));
  EXPECT_EQ(m->state, MenuState_Active);

  // A row past the table (a script scrolled too far) is not selected.
  menu->offset = 25;
  Click(m, 110, 50, 65);
  EXPECT_EQ(menu->waiting, 0);
  EXPECT_EQ(menu->selectedRow, -1);
  menu->offset = 0;

  // Reset shows the defaults; Leave stores them, an Update instead brings the profile's back.
  EXPECT_EQ(Row(1), "KEY_A");
  Script_EvalIntString("ControlsMenu_110.isReset = 1");
  Run(110);
  EXPECT_EQ(menu->resetRequest, 0);
  EXPECT_EQ(Row(1), "KEY_RIGHT");
  EXPECT_EQ(Row(kFire), "MOUSE_BUTTON_1");
}

TEST_F(ControlsMenuTest, ABindingOutsideTheKeyTableIsKept) {
  // A joypad button is no key of the table: the row shows none and Leave leaves it.
  InputBinding* bindings = Config_GetBindings();
  bindings[ControlsMenu_FindBinding(kJump)] = {4096, 2, 5};
  LoadControls();
  Update(110);
  EXPECT_EQ(menu->keyIndex[kJump], -1);
  Leave(110);
  EXPECT_EQ(Binding(kJump).device, 2u);
  EXPECT_EQ(Binding(kJump).code, 5u);
}

TEST_F(ControlsMenuTest, OffsetAndBarValueConvert) {
  struct Case {
    const char* call;
    i32 integer;
    f64 real;
  } cases[] = {
      {"ControlsMenu_ConvertOffsetFromFloat(0.0)", 0, 0.5},
      {"ControlsMenu_ConvertOffsetFromFloat(0.5)", 9, 9.0},
      {"ControlsMenu_ConvertOffsetFromFloat(1.0)", 17, 17.5},
      {"ControlsMenu_ConvertFloatFromOffset(17)", 1, 1.0},
      {"ControlsMenu_ConvertFloatFromOffset(9)", 0, 9.0 / 17},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Script_EvalIntString(c.call), c.integer) << c.call;
    ScriptExprNode* tree = Script_ParseExpressionText(c.call);
    ASSERT_NE(tree, nullptr);
    EXPECT_NEAR(Script_EvalRealExpr(tree), c.real, 1e-6) << c.call;
    Script_FreeExpr(tree);
  }
}

}  // namespace
