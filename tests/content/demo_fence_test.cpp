// The compound's fence in the whole program: the player who runs up to it holding Activate
// climbs over it, lands on the far side, runs on, and has the first-person weapon back in its
// ready pose (not pulled back against the fence) once the climb is over.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "humans/humanplayer.h"
#include "humans/humanview.h"
#include "tests/content/demo_play.h"
#include "tests/support/gl_pin.h"

namespace {

using namespace demo_play;

const bool g_pinned = GL_PinDrivers();

// The fence runs along x at y = -20 m; the player starts 40 m south of it, and is put 2 m east
// of the start, in the middle of one length of it.
constexpr f64 kFenceY = -20 * kMetre, kLaneX = 2 * kMetre;
constexpr i32 kTicks = 420, kActivateFrom = 150;

class DemoFenceTest : public DrivenProgramTest {
 protected:
  DemoFenceTest() : DrivenProgramTest("tolvar-demo-fence") {}
};

TEST_F(DemoFenceTest, ThePlayerClimbsOverTheFenceAndHasItsWeaponReadyAfterwards) {
  WriteRecording("fence.rec", kTicks, [](i32 t, InputFrame& f) {
    f.channels[InputChannel_MoveUp] = 1.0f;
    if (t >= kActivateFrom) f.channels[InputChannel_Activate] = 1.0f;
  });
  std::string err;
  i32 last = -1, climbFrom = -1, climbTo = -1;
  f64 lastY = 0;
  bool readyAfter = false;
  f32 pullBack = 0, pitch = 0, yaw = 0;
  const int code = PlayDemo(
      "fence.rec", kTicks, nullptr,
      [&](Human* h, i32 tick) {
        if (tick == last) return;
        last = tick;
        HumanPlayer* p = HumanPlayer_Of(h);
        if (tick == 1) {
          Human_Position(h).x = kLaneX;
          // On top of the fence the player is in the compound's sight: whether a shot kills it
          // there is chance, and this is about the climb.
          h->damage.damageLimit = 1e9f;
        }
        if (p->onFence && climbFrom < 0) climbFrom = tick;
        if (climbFrom >= 0 && !p->onFence && climbTo < 0) climbTo = tick;
        lastY = Human_Position(h).y;
        // Two seconds after the climb the eye's weapon is as it was before it.
        if (climbTo >= 0 && tick == climbTo + 60 && h->view) {
          pullBack = h->view->pullBack;
          pitch = h->view->handsPitch;
          yaw = h->view->handsYaw;
          readyAfter = !p->specialAction && p->posture != 0 && p->weaponAnimation == p->posture;
        }
      },
      &err, "Level1");
  EXPECT_EQ(code, 0) << err;

  ASSERT_GE(climbFrom, 0) << "the player never climbed";
  ASSERT_GE(climbTo, 0) << "the climb never ended";
  EXPECT_GT(lastY, kFenceY + 3 * kMetre) << "the player did not get over the fence and run on";
  EXPECT_TRUE(readyAfter) << "the weapon is not back at rest";
  EXPECT_EQ(pullBack, 0.0f) << "the weapon is pulled back as against a wall";
  EXPECT_EQ(pitch, 0.0f);
  EXPECT_EQ(yaw, 0.0f);
}

}  // namespace
