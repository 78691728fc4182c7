// The wiring test's level in the whole program: it places one of every level object type, and
// it runs 300 ticks with the player and the soldiers in it, with every hook installed, under
// the sanitizers and without a single warning.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/level/param_decl.h"
#include "core/task.h"
#include "game/game.h"
#include "humans/human.h"
#include "core/level/loader.h"
#include "level/level.h"
#include "platform/display/d3d.h"
#include "tests/app/wiring/wiring_checks.h"
#include "tests/app/wiring/wiring_level.h"
#include "tests/support/gl_pin.h"

namespace {

const bool g_pinned = GL_PinDrivers();

// Types with level parameters that levels do not place: the menus' widgets (menu scripts make
// them) and the definition trees the flow loads at start-up.
const std::set<std::string> kNotLevelObjects = {
    "MenuManager", "ControlsMenu", "ModelViewBox", "MenuFrame", "MenuScreen", "MenuButton", "MenuText",
    "MenuTextConditional", "SlideBar", "ListBox", "ToggleBox", "InputBox", "AsciiBox", "ScrollListBox",
    "PictureBox", "TextBox", "TypeWriterBox", "DialogWindow", "MenuLoader", "WeaponConfigContainer",
    "WeaponConfig", "HumanAIConfig", "HumanAIConfigItem", "LODSettings", "ModelLODSettings"};

void CollectTypes(QTask* task, std::set<u16>* out) {
  out->insert(task->type);
  for (QTask* c = QTask_FirstChild(task); c; c = QTask_NextSibling(c)) CollectTypes(c, out);
}

// The level object types (those a level file can give parameters) that the level holds none of.
std::string Unplaced() {
  std::set<u16> placed;
  if (QTask* level = Level_GetTask()) CollectTypes(level, &placed);
  std::string out;
  const int declarations = ParamEvent_GetDeclarations();
  for (int t = 0; t < kQTaskMaxTypes; ++t) {
    const QTaskTypeRecord& r = g_QTaskTypes[t];
    if (!r.defined || !QTask_GetHandler(u16(t), declarations) || kNotLevelObjects.count(r.name)) continue;
    if (!placed.count(u16(t))) out += std::string(out.empty() ? "" : " ") + r.name;
  }
  return out;
}

struct Seen {
  std::string unplaced = "?";
  std::string problems = "?";
  u32 freeCallbacks = 0;
  i32 lastTick = -1;
  bool playerAlive = false;
  u32 soldiers = 0;
};

TEST_F(WiringLevelTest, EveryLevelObjectTypeRunsThreeHundredTicksWithThePlayerAndTheSoldiers) {
  Seen s;
  std::string err;
  const int code = RunLevel(
      [&](i32 tick) {
        if (s.lastTick < 0) {
          s.unplaced = Unplaced();
          s.problems = wiring_checks::Problems();
          s.freeCallbacks = D3D_GetFreeCallbackCount();
        }
        s.lastTick = tick;
        if (tick < 300) return false;
        QTask* player = Game_GetPlayer(0);
        s.playerAlive = player && !Human_IsDead(Human_Of(player));
        for (i32 id : {110, 114, 117, 120})
          if (Level_GetTaskByID(id)) ++s.soldiers;
        return true;
      },
      &err);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(s.unplaced, "") << "level object types the level does not place";
  EXPECT_EQ(s.problems, "") << "in the running game";
  EXPECT_GT(s.freeCallbacks, 0u) << "the device-callback pool is full";
  EXPECT_GE(s.lastTick, 300);
  EXPECT_TRUE(s.playerAlive);
  EXPECT_EQ(s.soldiers, 4u);
  EXPECT_EQ(err, "") << "no warning, no leak report";
}

}  // namespace
