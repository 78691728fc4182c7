// The running game in the whole program (offscreen OpenGL, demo content, driven clock) where
// something goes from under another owner: the in-game menu deleted outside the level, and the
// display mode left and set again by a warning's message box after the models were loaded.
// Under the sanitizers a touch of anything freed ends the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/flow.h"
#include "core/error.h"
#include "core/task.h"
#include "game/game.h"
#include "game/menu/menumanager.h"
#include "game/shell/levelflow.h"
#include "render/modelrender.h"
#include "tests/app/driven_program.h"
#include "tests/support/gl_pin.h"

namespace {

const bool g_pinned = GL_PinDrivers();

class GameSafetyTest : public DrivenProgramTest {
 protected:
  GameSafetyTest() : DrivenProgramTest("tolvar-game-safety") {}
};

// The level holds its in-game menu weakly: deleted elsewhere, the level sees none, ends without
// touching it (a restart deletes the level), and the next level loads a menu of its own.
TEST_F(GameSafetyTest, InGameMenuDeletedElsewhereIsNeverTouched) {
  bool hadMenu = false, goneAfterDelete = false, newMenu = false;
  g_drivenActions[150] = [&] {
    QTask* menu = LevelFlow_GetMenu();
    hadMenu = menu != nullptr;
    MenuManager_DeleteTask(menu);
    goneAfterDelete = LevelFlow_GetMenu() == nullptr;
  };
  g_drivenActions[250] = [] { Flow_PostEvent(FLOW_EVENT_RESTART_GAME); };
  g_drivenActions[450] = [&] {
    newMenu = LevelFlow_GetMenu() != nullptr;
    Flow_PostEvent(FLOW_EVENT_QUIT);
  };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  EXPECT_TRUE(hadMenu) << "the demo level loads its in-game menu";
  EXPECT_TRUE(goneAfterDelete);
  EXPECT_TRUE(newMenu);
  EXPECT_EQ(LevelFlow_GetMenu(), nullptr);
  EXPECT_EQ(err, "");
  EXPECT_EQ(QTask_GetLiveCount(), 0u);
}

// A warning in a window keeps the display mode under its box: the device, the models' static
// buffers and the textures made on it stay, and the mission draws on. (In full screen the mode
// is left and set again; tests/render/modelbuffers follows the buffers through that.)
TEST_F(GameSafetyTest, WarningInAWindowKeepsTheModeAndTheModels) {
  u32 buffers = 0, kept = 0, drawnBefore = 0, drawnAfter = 0;
  g_drivenActions[200] = [&] {
    if (!Game_GetTask()) return;
    drawnBefore = Game_GetView()->submissions;
    buffers = ModelRender_GetBufferCount();
    std::vector<const D3DModelBuffer*> before;
    for (u32 i = 0; i < buffers; ++i) before.push_back(ModelRender_GetBuffer(i)->buffer);
    Sys_Warning("A warning while the mission runs");
    for (u32 i = 0; i < buffers && i < ModelRender_GetBufferCount(); ++i)
      if (ModelRender_GetBuffer(i)->buffer == before[i]) ++kept;
  };
  g_drivenActions[500] = [&] {
    drawnAfter = Game_GetTask() ? Game_GetView()->submissions : 0;
    Flow_PostEvent(FLOW_EVENT_QUIT);
  };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  ASSERT_GT(buffers, 0u) << "the demo mission's models are in static buffers";
  EXPECT_EQ(kept, buffers);
  EXPECT_GT(drawnAfter, drawnBefore) << "the mission ran on";
  EXPECT_EQ(err, "Warning:\n\nA warning while the mission runs\n");
  EXPECT_EQ(QTask_GetLiveCount(), 0u);
}

}  // namespace
