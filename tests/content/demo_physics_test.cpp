// The demo mission's loose crate, played headless in the whole program on the test's clock: it
// falls from three metres onto the demo terrain, bounces, comes to rest, never sinks below the
// ground, and a second run ends in the same pose bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/level/loader.h"
#include "engine_objects/animation/levelcontrol.h"
#include "game/game.h"
#include "level_objects/physicsobjects.h"
#include "tests/app/driven_program.h"
#include "tests/support/gl_pin.h"

namespace {

const bool g_pinned = GL_PinDrivers();

constexpr i32 kCrate = 163;
constexpr i32 kTicks = 240;  // eight seconds

i32 LevelTick() {
  QTask* t = Game_GetTask() ? Level_GetTaskByID(61) : nullptr;
  return t ? QTask_As<LevelTimer>(t)->tickCount : -1;
}

struct Observed {
  i32 lastTick = -1;
  bool quitPosted = false;
  bool typed = false, hasType = false;
  i32 firstTick = -1;
  f64 firstZ = 0, lowestCorner = 1e30, lowestCentre = 1e30;
  i32 firstContactTick = -1, restTick = -1;
  Vec3d last{};
  Vec3d position{};
  Mat3 orientation{};
};

// The lowest of the crate's eight corners (its model points at z 0 and 1 m around its origin).
f64 LowestCorner(const PhysicsObj* o) {
  f64 lowest = 1e30;
  const Mat3& m = o->rigid.orientation;
  for (int i = 0; i < 8; ++i) {
    const f64 x = (i & 1) ? 2048 : -2048, y = (i & 2) ? 2048 : -2048, z = (i & 4) ? 4096 : 0;
    lowest = std::min(lowest, o->rigid.dyn.qobj.position.z + m.m[2][0] * x + m.m[2][1] * y + m.m[2][2] * z);
  }
  return lowest;
}

void Watch(Observed* o, u32 read) {
  g_drivenActions[read + 1] = [o, read] { Watch(o, read + 1); };
  if (o->quitPosted) return;
  const i32 tick = LevelTick();
  if (tick == o->lastTick || tick < 1) return;
  o->lastTick = tick;
  QTask* t = Level_GetTaskByID(kCrate);
  if (!t) return;
  const PhysicsObj* c = QTask_As<PhysicsObj>(t);
  o->typed = t->type == GenericPhysicsObj_GetTypeId();
  o->hasType = c->physicsType != nullptr;
  const Vec3d& p = c->rigid.dyn.qobj.position;
  if (o->firstTick < 0) {
    o->firstTick = tick;
    o->firstZ = p.z;
  }
  o->lowestCorner = std::min(o->lowestCorner, LowestCorner(c));
  o->lowestCentre = std::min(o->lowestCentre, p.z);
  if (o->firstContactTick < 0 && c->groundContacts > 0) o->firstContactTick = tick;
  const bool still = p.x == o->last.x && p.y == o->last.y && p.z == o->last.z;
  if (!still) o->restTick = -1;
  else if (o->restTick < 0) o->restTick = tick;
  o->last = p;
  o->position = p;
  o->orientation = c->rigid.orientation;
  if (tick >= kTicks) {
    o->quitPosted = true;
    Flow_PostEvent(FLOW_EVENT_QUIT);
  }
}

class DemoPhysicsTest : public DrivenProgramTest {
 protected:
  DemoPhysicsTest() : DrivenProgramTest("tolvar-demo-physics") {}
  Observed Play() {
    Observed o;
    g_drivenReads = 0;
    g_drivenActions.clear();
    g_drivenActions[2] = [&o] { Watch(&o, 2); };  // the flow exists from the first reads
    std::string err;
    EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
    EXPECT_EQ(err, "") << "no warning, no leak report";
    return o;
  }
};

TEST_F(DemoPhysicsTest, TheLooseCrateFallsOntoTheTerrainAndRestsTheSameWayEveryTime) {
  const Observed a = Play();
  ASSERT_TRUE(a.quitPosted) << "the level counted to " << a.lastTick;
  EXPECT_TRUE(a.typed);
  EXPECT_TRUE(a.hasType) << "the crate's physics type is found by its model";
  ASSERT_LT(a.firstTick, 8);
  EXPECT_GT(a.firstZ, 10240) << "it starts three metres up";
  // Falling 3 m takes about 23 ticks at 9.8 m/s^2; its lowest corner starts lower.
  EXPECT_GT(a.firstContactTick, 10);
  EXPECT_LT(a.firstContactTick, 30);
  ASSERT_GT(a.restTick, 0) << "at rest before the end";
  EXPECT_LT(a.restTick, 150);
  // The ground here is the meadow at z = 0: no corner ever more than 5 cm under it.
  EXPECT_GT(a.lowestCorner, -205);

  const Observed b = Play();
  EXPECT_EQ(std::memcmp(&a.position, &b.position, sizeof a.position), 0);
  EXPECT_EQ(std::memcmp(a.orientation.m, b.orientation.m, sizeof a.orientation.m), 0);
}

}  // namespace
