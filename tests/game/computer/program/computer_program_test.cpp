// The map computer in the running demo mission: its files load with the mission, the device
// opens on its carrier, page requests wait while the game is paused, and closing it gives the
// rain back as it was.
#include <gtest/gtest.h>

#include <functional>

#include "app/flow.h"
#include "game/computer/computer.h"
#include "game/computer/computermap.h"
#include "game/computer/computermenu.h"
#include "game/computer/computerpages.h"
#include "game/computer/objectives.h"
#include "game/game.h"
#include "render/effects/rain.h"
#include "world/trace.h"
#include "tests/app/driven_program.h"
#include "tests/support/gl_pin.h"

namespace {

const bool g_pinned = GL_PinDrivers();

class ComputerProgramTest : public DrivenProgramTest {
 protected:
  ComputerProgramTest() : DrivenProgramTest("tolvar-computer") {}
};

TEST_F(ComputerProgramTest, TheDeviceOpensInTheMissionAndPagesWaitWhilePaused) {
  auto& actions = g_drivenActions;
  bool opened = false, pending = false, switched = false, closed = false;
  u8 rainBefore = 2, rainOpen = 2, rainAfter = 3;
  std::string objective;
  actions[150] = [&] {
    if (!Game_GetTask()) return;
    ComputerResources* r = Computer_GetResources();
    ASSERT_NE(r->font3, nullptr);
    ASSERT_NE(r->pointer.frames, nullptr);
    if (ComputerObjective* o = ComputerObjective_Get(0)) objective = o->name;
    if (Rain* rain = Rain_GetCurrent()) rainBefore = rain->active;
    Computer_SetMapEnabled(1);
    Computer_New(Game_GetTask());
    if (Rain* rain = Rain_GetCurrent()) rainOpen = rain->active;
    opened = ComputerMap_GetCurrent() != nullptr && Computer_GetViewport() != nullptr;
  };
  // The menu manager lifts a pause that its in-game menu did not make at its next tick: the
  // pause is set again at every clock read.
  // The page's first ticks put the camera 225 m above the terrain under it.
  f64 aboveGround = 0;
  actions[155] = [&] {
    const Vec3d camera = *ComputerMap_GetCameraPosition();
    TraceResult hit{};
    const f64 down = -4096.0 * 1000;
    DynCubeTree_TraceVerticalMaterial(Game_GetWorld(), &hit, &camera, 1, &down, 255, nullptr, 0x80000000u);
    aboveGround = hit.hit ? camera.z - hit.hitPoint.z : -1;
  };
  actions[160] = [&] { ComputerMenu_RequestPage(2); };
  for (u32 read = 160; read < 200; ++read) {
    auto request = actions.count(read) ? actions[read] : std::function<void()>{};
    actions[read] = [request] {
      if (request) request();
      Game_SetPaused(1);
    };
  }
  actions[200] = [&] {
    pending = ComputerMap_GetCurrent() != nullptr && ComputerMenu_GetCurrent() &&
              ComputerMenu_GetCurrent()->requestedPage == 2;
    Game_SetPaused(0);
  };
  actions[205] = [&] {
    switched = !ComputerMap_GetCurrent() && ComputerMenu_GetCurrent() &&
               QTask_FindChild(&ComputerMenu_GetCurrent()->header, ComputerObjectives_GetTypeId());
    Computer_DeleteCurrent();
    if (Rain* rain = Rain_GetCurrent()) rainAfter = rain->active;
    closed = !Computer_GetCurrent() && !ComputerMenu_GetCurrent();
  };
  actions[215] = [] { Flow_PostEvent(FLOW_EVENT_QUIT); };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(objective, "DEMO_OBJ_PLATFORM");
  EXPECT_TRUE(opened);
  EXPECT_NEAR(aboveGround, kComputerMapHeight, 1.0);
  EXPECT_TRUE(pending) << "a page requested while paused waits";
  EXPECT_TRUE(switched);
  EXPECT_TRUE(closed);
  EXPECT_EQ(rainOpen, 0);
  EXPECT_EQ(rainAfter, rainBefore);
}

}  // namespace
