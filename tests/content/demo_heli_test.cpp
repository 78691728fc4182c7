// The compound's helicopter in the whole program: it hovers where it is placed on its main
// rotor's lift, the rotor turning level and the tail rotor across the tail, its landing gear
// and two rocket pods on it; its pods leave the player alone while it is far, and once the
// player stands in the open ahead of and below it they fire rockets that burst near the player
// and hurt it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "level/level.h"
#include "level_objects/vehicles/helicopter.h"
#include "level_objects/vehicles/missile.h"
#include "tests/content/demo_play.h"
#include "tests/support/gl_pin.h"

namespace {

using namespace demo_play;

const bool g_pinned = GL_PinDrivers();

constexpr i32 kHeli = 110;
constexpr i32 kTicks = 330, kUnder = 150;

Heli* Helicopter() {
  QTask* t = Level_GetTaskByID(kHeli);
  return t && t->type == Heli_GetTypeId() ? QTask_As<Heli>(t) : nullptr;
}

const Vec3d& At(Heli* h) { return h->vehicle.physics.rigid.dyn.qobj.position; }

template <class T>
std::vector<T*> Parts(Heli* h, u16 type) {
  std::vector<T*> out;
  MagicObjContainer* parts = h->vehicle.physics.rigid.attachments;
  for (QTask* c = parts ? QTask_FirstChild(&parts->task) : nullptr; c; c = QTask_NextSibling(c))
    if (c->type == type) out.push_back(QTask_As<T>(c));
  return out;
}

i32 MissilesInFlight() {
  i32 n = 0;
  for (QTask* c = QTask_FirstChild(Level_GetDynamicRoot()); c; c = QTask_NextSibling(c)) n += c->type == Missile_GetTypeId();
  return n;
}

class DemoHeliTest : public DrivenProgramTest {
 protected:
  DemoHeliTest() : DrivenProgramTest("tolvar-demo-heli") {}
};

TEST_F(DemoHeliTest, ItHoversOnItsRotorsAndItsPodsFireAtThePlayerInTheOpenBelowIt) {
  WriteRecording("heli.rec", kTicks, [](i32, InputFrame&) {});
  std::string err;
  i32 last = -1, firstLaunch = -1, launchedWhileFar = 0;
  bool placed = false, levelRotor = false, tailAcross = false;
  i32 lifting = 0, tails = 0, gears = 0, pods = 0;
  f32 spinFrom = 0, spinTo = 0;
  Vec3d from{};
  f64 drift = 0;
  f32 healthBefore = 1, healthAfter = 1;
  const int code = PlayDemo(
      "heli.rec", kTicks, nullptr,
      [&](Human* player, i32 tick) {
        if (tick == last) return;
        last = tick;
        Heli* h = Helicopter();
        if (!h) return;
        if (!placed) {
          placed = true;
          from = At(h);
          for (Rotor* r : Parts<Rotor>(h, Rotor_GetTypeId())) {
            const RotorBlock* b = Rotor_GetBlock(r);
            if (!b) continue;
            const Mat3& m = r->magic.rigid.orientation;  // its x axis is the one it turns about
            if (b->lift) ++lifting, levelRotor = m.m[2][0] > 0.99f;
            if (b->tail) ++tails, tailAcross = std::fabs(m.m[2][0]) < 0.01f;
          }
          gears = i32(Parts<HeliWheel>(h, HeliWheel_GetTypeId()).size());
          pods = i32(Parts<RocketPod>(h, RocketPod_GetTypeId()).size());
        }
        const Vec3d& at = At(h);
        drift = std::fmax(drift, std::fmax(std::fabs(at.z - from.z), std::hypot(at.x - from.x, at.y - from.y)));
        for (Rotor* r : Parts<Rotor>(h, Rotor_GetTypeId())) {
          const RotorBlock* b = Rotor_GetBlock(r);
          if (!b || !b->lift) continue;
          if (tick == 1) spinFrom = r->spinAngle;
          spinTo = r->spinAngle;
        }
        const i32 flying = MissilesInFlight();
        if (tick < kUnder) launchedWhileFar += flying;
        if (tick == kUnder) {
          // In the open 30 m ahead of it on the ground, which its eye sees 25 m below.
          const Mat3& m = h->vehicle.physics.rigid.orientation;
          Human_Position(player).x = at.x + 30 * kMetre * m.m[0][1];
          Human_Position(player).y = at.y + 30 * kMetre * m.m[1][1];
          healthBefore = Human_GetHealthFraction(player);
        }
        if (tick > kUnder && firstLaunch < 0 && flying > 0) firstLaunch = tick;
        healthAfter = Human_GetHealthFraction(player);
      },
      &err, "Level1");
  EXPECT_EQ(code, 0) << err;

  ASSERT_TRUE(placed) << "the compound places no helicopter";
  EXPECT_EQ(lifting, 1);
  EXPECT_EQ(tails, 1);
  EXPECT_TRUE(levelRotor) << "the main rotor does not turn about the helicopter's up axis";
  EXPECT_TRUE(tailAcross) << "the tail rotor does not turn across the tail";
  EXPECT_EQ(gears, 4);
  EXPECT_EQ(pods, 2);
  EXPECT_GT(spinTo - spinFrom, 100.0f) << "the main rotor does not turn";
  EXPECT_LT(drift, 0.25 * kMetre) << "the helicopter does not hover where it is placed";

  EXPECT_EQ(launchedWhileFar, 0) << "the pods fired while the player was far from the helicopter";
  ASSERT_GT(firstLaunch, kUnder) << "the pods never fired at the player below the helicopter";
  EXPECT_LE(firstLaunch, kUnder + 75) << "the pods took longer than their reload time to fire";
  EXPECT_LT(healthAfter, healthBefore) << "no rocket hurt the player";
}

}  // namespace
