// The compound's field terminal and the medipack by the fence in the whole program: the player,
// put on the medipack, picks it up into its pouch; put before the terminal's screen, facing it,
// has the terminal offered for use.
#include <gtest/gtest.h>

#include <string>

#include "game/weapons/ammopouch.h"
#include "humans/humanuse.h"
#include "tests/content/demo_play.h"
#include "tests/support/gl_pin.h"

namespace {

using namespace demo_play;

const bool g_pinned = GL_PinDrivers();

constexpr i32 kTerminal = 86, kMedipack = 87, kMedipackAmmo = 5;
constexpr i32 kTicks = 150, kToTerminal = 40;

class DemoYardTest : public DrivenProgramTest {
 protected:
  DemoYardTest() : DrivenProgramTest("tolvar-demo-yard") {}
};

TEST_F(DemoYardTest, TheMedipackByTheFenceIsPickedUpAndTheTerminalIsOffered) {
  WriteRecording("yard.rec", kTicks, [](i32, InputFrame&) {});
  std::string err;
  i32 last = -1, pickedAt = -1, offeredAt = -1;
  bool medipackPlaced = false, terminalPlaced = false;
  const int code = PlayDemo(
      "yard.rec", kTicks, nullptr,
      [&](Human* h, i32 tick) {
        if (tick == last) return;
        last = tick;
        if (tick == 1) {
          medipackPlaced = Level_GetTaskByID(kMedipack) != nullptr;
          terminalPlaced = Level_GetTaskByID(kTerminal) != nullptr;
          Human_Position(h).x = 10 * kMetre;  // on the medipack, 2 m south of the fence
          Human_Position(h).y = -22 * kMetre;
        }
        const AmmoPouchEntry* e = AmmoPouch_Find(&h->ammo, kMedipackAmmo);
        if (pickedAt < 0 && e && e->rounds > 0 && !Level_GetTaskByID(kMedipack)) pickedAt = tick;
        if (tick == kToTerminal) {  // 1.2 m south of the terminal, facing its screen
          Human_Position(h).x = 7 * kMetre;
          Human_Position(h).y = 5.8 * kMetre;
          Human_SetHeading(h, 0.0f);
        }
        if (tick > kToTerminal && offeredAt < 0 && Human_GetUseCandidate(h) == Level_GetTaskByID(kTerminal) &&
            Human_GetUseAction(Human_GetUseCandidate(h)) == UseAction_Terminal)
          offeredAt = tick;
      },
      &err, "Level1");
  EXPECT_EQ(code, 0) << err;

  ASSERT_TRUE(medipackPlaced && terminalPlaced) << "the compound places no medipack by the fence or no terminal";
  EXPECT_GE(pickedAt, 1) << "the medipack was not picked up into the pouch";
  EXPECT_GT(offeredAt, kToTerminal) << "the terminal was not offered to the player before it";
}

}  // namespace
