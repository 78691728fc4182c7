// The compound's jeep, field terminal and medipack by the fence in the whole program: the jeep's
// driver takes it north along the road; the player, put on the medipack, picks it up into its
// pouch; put before the terminal's screen, facing it, has the terminal offered for use.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/weapons/ammopouch.h"
#include "humans/humanuse.h"
#include "level_objects/vehicles/car.h"
#include "level_objects/vehicles/carai.h"
#include "tests/content/demo_play.h"
#include "tests/support/gl_pin.h"

namespace {

using namespace demo_play;

const bool g_pinned = GL_PinDrivers();

constexpr i32 kTerminal = 86, kMedipack = 87, kMedipackAmmo = 5, kJeep = 88, kDriver = 89;
constexpr i32 kTicks = 240, kToTerminal = 40;
constexpr f64 kRoadX = 44 * kMetre;

// The jeep its driver holds, none when the driver or its car is missing.
Car* DrivenJeep() {
  QTask* t = Level_GetTaskByID(kDriver);
  if (!t || t->type != CarAI_GetTypeId()) return nullptr;
  Car* car = CarAI_GetCar(QTask_As<CarAI>(t));
  return car && reinterpret_cast<QTask*>(car) == Level_GetTaskByID(kJeep) ? car : nullptr;
}

class DemoYardTest : public DrivenProgramTest {
 protected:
  DemoYardTest() : DrivenProgramTest("tolvar-demo-yard") {}
};

TEST_F(DemoYardTest, TheJeepDrivesTheRoadTheMedipackIsPickedUpAndTheTerminalIsOffered) {
  WriteRecording("yard.rec", kTicks, [](i32, InputFrame&) {});
  std::string err;
  i32 last = -1, pickedAt = -1, offeredAt = -1;
  bool medipackPlaced = false, terminalPlaced = false;
  Vec3d jeepFrom{}, jeepTo{};
  f64 offRoad = 0;
  bool driven = false;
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
        if (Car* jeep = DrivenJeep()) {
          const Vec3d& at = jeep->vehicle.physics.rigid.dyn.qobj.position;
          if (tick == 1) jeepFrom = at, driven = true;
          jeepTo = at;
          offRoad = std::fmax(offRoad, std::fabs(at.x - kRoadX));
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
  ASSERT_TRUE(driven) << "the compound places no jeep with its driver";
  EXPECT_GT(jeepTo.y - jeepFrom.y, 10 * kMetre) << "the jeep did not drive north along the road";
  EXPECT_LT(offRoad, 3 * kMetre) << "the jeep left the road";
  EXPECT_GE(pickedAt, 1) << "the medipack was not picked up into the pouch";
  EXPECT_GT(offeredAt, kToTerminal) << "the terminal was not offered to the player before it";
}

}  // namespace
