// The demo player's hand grenades in the whole program: thrown level and aimed up, each leaves
// the eye along the eye's forward axis at the speed the held ticks give (counted from the pin to
// the throw) times the grenade's throw speed factor, and flies under gravity and the air's drag
// to where that speed takes it; the player, turned away from the wall, outlives the blasts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine_objects/physics/physicsobj.h"
#include "game/weapons/weapondef.h"
#include "humans/humandamage.h"
#include "humans/humanview.h"
#include "humans/humanweapon.h"
#include "tests/content/demo_play.h"
#include "tests/support/gl_pin.h"
#include "weapons/grenade.h"

namespace {

using namespace demo_play;

const bool g_pinned = GL_PinDrivers();

constexpr char kRecording[] = "throw.rec";
constexpr i32 kGrenadeId = 10;
// The recording, tick by tick: the grenade in the hand; a half turn (two ticks of 0.5 of the
// turn channel: pi) away from the wall; a level throw; the eye raised by 0.2 of the look
// channel for one tick (0.2 pi, 36 degrees); a second throw.
constexpr i32 kSelectTicks = 6, kTurnAt = 8, kLevelThrowAt = 40, kLookUpAt = 130, kUpThrowAt = 170;
constexpr i32 kFireTicks = 3, kTicks = 300;

struct Throw {
  bool seen = false;
  i32 heldTicks = -1;
  Vec3d eye{};
  Vec3f forward{};
  Vec3d start{};
  Vec3f velocity{};  // as it left the eye
  bool landed = false;
  Vec3d landing{};  // where it first touched something
  f32 pitch = 0;
};

// Where a grenade thrown from `start` at `velocity` (units per tick) first comes down to the
// height `z`, by the grenade's own rules: each tick gravity, the move, then the air's drag.
Vec3d FlightTo(Vec3d p, Vec3f v, f64 z) {
  for (int tick = 0; tick < 600; ++tick) {
    v.z -= kPhysicsGravity;
    const Vec3d next{p.x + v.x, p.y + v.y, p.z + v.z};
    if (next.z <= z) {
      const f64 s = (p.z - z) / (p.z - next.z);
      return {p.x + (next.x - p.x) * s, p.y + (next.y - p.y) * s, z};
    }
    p = next;
    v = v * 0.985f;
  }
  return p;
}

f64 Horizontal(const Vec3d& a, const Vec3d& b) { return std::hypot(a.x - b.x, a.y - b.y); }

class DemoThrowTest : public DrivenProgramTest {
 protected:
  DemoThrowTest() : DrivenProgramTest("tolvar-demo-throw") {}
};

TEST_F(DemoThrowTest, AGrenadeFliesAsFarAsItsHeldTicksThrowItLevelAndAimedUp) {
  ASSERT_TRUE(g_pinned);
  WriteRecording(kRecording, kTicks, [](i32 t, InputFrame& f) {
    if (t < kSelectTicks) f.channels[InputChannel_WeaponSelect] = kGrenadeId;
    if (t == kTurnAt || t == kTurnAt + 1) f.channels[InputChannel_AnalogX] = 0.5f;
    if (t == kLookUpAt) f.channels[InputChannel_AnalogY] = 0.2f;
    if ((t >= kLevelThrowAt && t < kLevelThrowAt + kFireTicks) || (t >= kUpThrowAt && t < kUpThrowAt + kFireTicks))
      f.channels[InputChannel_Fire] = 1.0f;
  });

  Throw throws[2];
  QTask* flying[2] = {};
  QTaskHandle handles[2] = {};
  f32 throwSpeed = 0, damageTaken = -1, damageLimit = 0;
  bool killed = false;
  i32 lastTick = -1;
  std::string err;
  const int code = PlayDemo(
      kRecording, kTicks, nullptr,
      [&](Human* h, i32 tick) {
        if (tick == lastTick) return;
        lastTick = tick;
        // The grenade leaves the hand in the tick its throw event fires: the held ticks then are
        // those it was thrown with.
        QTaskList* ordnance = Game_GetOrdnanceList();
        for (u32 i = 0; ordnance && i < ordnance->count; ++i) {
          QTask* t = ordnance->tasks[i];
          if (t->type != Grenade_GetTypeId() || t == flying[0] || t == flying[1]) continue;
          const int k = throws[0].seen ? 1 : 0;
          if (throws[k].seen) continue;
          Throw& w = throws[k];
          const Grenade* g = QTask_As<Grenade>(t);
          w.seen = true;
          flying[k] = t;
          handles[k] = QTaskHandle_New(t);
          w.heldTicks = h->throwState.grenadeHeldTicks;
          HumanView_GetPosition(&w.eye, h->view);
          HumanView_GetForward(&w.forward, h->view);
          w.pitch = h->view->pitch;
          w.velocity = g->physics.body.velocity;
          w.start = g->physics.rigid.dyn.qobj.position;
          // When it has flown its first step already, that step took gravity and the drag off
          // the throw's velocity.
          if (Vec3d_Distance(w.start, w.eye) > 1.0)
            w.velocity = {w.velocity.x / 0.985f, w.velocity.y / 0.985f, w.velocity.z / 0.985f + kPhysicsGravity};
          if (g->definition) throwSpeed = g->definition->throwSpeed;
        }
        for (int k = 0; k < 2; ++k) {
          QTask* t = handles[k] ? QTaskHandle_Get(handles[k]) : nullptr;
          // The handles go back before the program ends, with their grenades at the latest.
          if (handles[k] && (!t || tick >= kTicks - 3)) {
            QTaskHandle_Release(handles[k]);
            handles[k] = nullptr;
            continue;
          }
          if (!t || throws[k].landed) continue;
          const Grenade* g = QTask_As<Grenade>(t);
          if (g->physics.groundContacts != 0) {
            throws[k].landed = true;
            throws[k].landing = g->physics.rigid.dyn.qobj.position;
          }
        }
        damageTaken = h->damage.damageTaken;
        damageLimit = h->damage.damageLimit;
        killed = killed || h->dead;
      },
      &err);
  EXPECT_EQ(code, 0) << err;

  EXPECT_FLOAT_EQ(throwSpeed, 20.0f) << "the demo grenade's throw speed factor";
  for (int k = 0; k < 2; ++k) {
    const Throw& w = throws[k];
    SCOPED_TRACE(k == 0 ? "level throw" : "aimed up");
    ASSERT_TRUE(w.seen) << "no grenade left the hand";
    // From the pin's event to the throw's: the rest of the pin's animation (0.35 s) and the
    // throw's up to its event (0.3 s), about 20 ticks.
    EXPECT_GE(w.heldTicks, 17);
    EXPECT_LE(w.heldTicks, 23);
    const f32 speed = Human_GrenadeThrowSpeed(w.heldTicks) * throwSpeed;
    const Vec3f thrown = w.velocity;
    EXPECT_NEAR(Vec3f_Length(thrown), speed, 0.02 * speed);
    const Vec3f dir = thrown * (1.0f / Vec3f_Length(thrown));
    EXPECT_GT(dir.x * w.forward.x + dir.y * w.forward.y + dir.z * w.forward.z, 0.999f) << "along the eye's forward axis";
    ASSERT_TRUE(w.landed) << "it never came down";
    // Where the Part's flight brings it down to the height at which it first touched.
    const Vec3d expected = FlightTo(w.eye, thrown, w.landing.z);
    const f64 flown = Horizontal(w.landing, w.eye), predicted = Horizontal(expected, w.eye);
    EXPECT_NEAR(flown, predicted, 0.1 * predicted) << "flew " << flown / kMetre << " m of " << predicted / kMetre;
  }
  // About 20 held ticks give some 18.5 m/s: a level throw from the eye comes down some 9.5 m
  // ahead, one 36 degrees up some 20 m ahead (the drag takes a third of the speed each second).
  const f64 level = Horizontal(throws[0].landing, throws[0].eye), up = Horizontal(throws[1].landing, throws[1].eye);
  EXPECT_NEAR(throws[0].pitch, 0.0f, 0.01f);
  EXPECT_NEAR(throws[1].pitch, 0.2f * 3.14159265f, 0.01f);
  EXPECT_GT(level, 8.0 * kMetre);
  EXPECT_GT(up, 1.8 * level);
  // Both blasts went off beyond their 5 m: the player is unhurt.
  EXPECT_FALSE(killed);
  EXPECT_LT(damageTaken, 0.5f * damageLimit);
}

}  // namespace
