// Door loaded from level text: it turns and slides at its rate and stops at its limits, follows
// its open, close and lock expressions, publishes its state and last values, turns back open
// when its edge meets an object, answers the use protocol and the AI's door events, and follows
// a moving ancestor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ai/ainav.h"
#include "game/game.h"
#include "world/trace.h"
#include "level_objects/door.h"
#include "tests/level_objects/usables_fixture.h"

namespace {

// A test names only the fields it cares about and the rest keep these defaults. Designated
// initializers have to follow the order of declaration, so `at` can only come last in a call.
struct DoorSpec {
  std::string slide = "0, 0, 0";  // slide x, slide y, slide fraction
  std::string model = "door";
  f32 openAngle = 90.0f;
  f32 openTime = 0.5f;
  int pickable = 0;
  std::string lock = "", open = "", close = "";
  std::string at = "0, 0, 0";
};

class DoorTest : public UsablesTest {
 protected:
  // Writes the arguments in the order the Door type reads them. The fixed 4.0 after the pickable
  // flag is the pick time that Door_GetPickTime later returns. No separator follows the closing
  // parenthesis, so that several doors can be joined under one parent.
  static std::string Text(i32 id, const DoorSpec& s) {
    return "  Task_New(" + std::to_string(id) + ", \"Door\", \"door\", " + s.at + ", " + s.slide + ", 0, 0, 0, \"" +
           s.model + "\", " + std::to_string(s.openAngle) + ", " + std::to_string(s.openTime) + ", " +
           std::to_string(s.pickable) + ", 4.0, \"" + s.lock + "\", \"" + s.open + "\", \"" + s.close +
           "\", \"\", \"\", \"\")";
  }
  // The id also forms the published name, as in Door_10, so a test that loads several doors has to
  // give each its own.
  Door* LoadDoor(const DoorSpec& s, i32 id = 10) {
    Load("Task_New(2, \"Dynamic\", \"d\",\n" + Text(id, s) + ");\n");
    return Get<Door>(id);
  }
  static QTask* T(Door* d) { return &d->rigid.dyn.qobj.task; }
  // Sends the AI's control event straight to the door and returns the state it wrote. The state
  // starts at -1, so a door that does not answer shows up as -1.
  static i32 Control(Door* d, bool toggle) {
    AIDoorControl c{u8(toggle ? 1 : 0), -1};
    QTask_Call(T(d), HumanAI_GetDoorControlEventId(), &c);
    return c.state;
  }
};

TEST_F(DoorTest, ItTurnsAtItsRateAndIsOpenInTheTickItReachesItsAngle) {
  i32 id = 10;
  for (f32 angle : {90.0f, -90.0f}) {
    SCOPED_TRACE(angle);
    Door* d = LoadDoor({.openAngle = angle, .open = "1"}, id++);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->isClosed, 1);
    // Half a second is 15 ticks, so 90 degrees go by at 6 a tick: 84 after tick 14, still opening.
    // With -90 the same steps run the other way.
    for (int tick = 1; tick <= 14; ++tick) {
      Tick();
      EXPECT_FLOAT_EQ(d->currentAngle, angle / 15.0f * f32(tick));
      EXPECT_EQ(d->isOpen, 0);
      EXPECT_EQ(d->isClosed, 0);
      EXPECT_EQ(Door_GetState(T(d)), DoorState_Opening);
    }
    Tick();
    EXPECT_FLOAT_EQ(d->currentAngle, angle);
    EXPECT_EQ(d->isOpen, 1) << "open in the tick the angle is reached";
    // The last value still holds the tick before, so open with last open clear marks the one tick
    // of arrival.
    EXPECT_EQ(d->isLastOpen, 0);
    // The open expression still holds here. Without the stop at the limit, five more ticks would
    // carry the leaf from 90 to 120 degrees.
    Tick(5);
    EXPECT_FLOAT_EQ(d->currentAngle, angle) << "it stops at its limit";
    // The current orientation is the base one turned about Z.
    const f32 r = angle * 0.017453292f;
    // The first column of the matrix is the leaf's turned X axis: close to (0, 1) for 90 degrees
    // and (0, -1) for -90. The tolerance is needed because the cosine of a rounded quarter turn is
    // not exactly zero.
    EXPECT_NEAR(d->rigid.orientation.m[0][0], std::cos(r), 1e-5f);
    EXPECT_NEAR(d->rigid.orientation.m[1][0], std::sin(r), 1e-5f);
  }
}

TEST_F(DoorTest, ItPublishesItsStateAndLastValuesUnderItsDisplayName) {
  i32 open = 0;
  Script_BindInt("door_open", &open);
  // Both expressions read the bound variable, so writing the local `open` steers the door from the
  // next tick on.
  Door* d = LoadDoor({.open = "door_open", .close = "door_open == 0"});
  EXPECT_EQ(Read("Door_10.isClosed"), 1);
  EXPECT_EQ(Read("Door_10.isLastClosed"), 1);
  EXPECT_EQ(Read("Door_10.isOpen"), 0);
  Tick(3);
  EXPECT_EQ(d->isClosed, 1) << "no open expression holding, it stays shut";
  open = 1;
  int firstOpenTicks = 0;
  for (int tick = 1; tick <= 20; ++tick) {
    Tick();
    if (Read("Door_10.isOpen") && !Read("Door_10.isLastOpen")) ++firstOpenTicks;
  }
  EXPECT_EQ(firstOpenTicks, 1) << "open while last open is clear in exactly one tick";
  // Open from tick 15 on: the open ticks count from the tick after.
  EXPECT_EQ(Read("Door_10.nDoorOpenTicks"), 5);
  Tick();
  EXPECT_EQ(Read("Door_10.nDoorOpenTicks"), 6);
  open = 0;
  Tick();
  EXPECT_EQ(Door_GetState(T(d)), DoorState_Closing);
  EXPECT_EQ(Read("Door_10.nDoorOpenTicks"), 7) << "counted before the close expression is read";
  // The door is no longer open in this tick, so the count starts over instead of standing at 7.
  Tick();
  EXPECT_EQ(Read("Door_10.nDoorOpenTicks"), 0);
  // Two closing ticks have already run, so 13 more make the 15 that 90 degrees take. The door is
  // then in its tick of arrival, with closed set and last closed still clear.
  Tick(13);
  EXPECT_EQ(Read("Door_10.isClosed"), 1);
  EXPECT_EQ(Read("Door_10.isLastClosed"), 0);
  EXPECT_EQ(Read("Door_10.isPicked"), 0);
  // The binding refers to a local variable, so it has to go before the test returns. No tick
  // follows in which the door could still read it.
  Script_Unbind("door_open");
  // Deleted, its names are gone with it.
  QTask_Delete(T(d));
  EXPECT_EQ(Script_FindSymbol("Door_10.isOpen", nullptr), nullptr);
}

TEST_F(DoorTest, ASlidingDoorMovesAlongItsBaseAxisAndTheHingeStays) {
  Door* d = LoadDoor({.slide = "1.5, 0, 0", .openAngle = 0.0f, .open = "1", .at = "4096, 0, 0"});
  Tick(8);
  // A slide of 1.5 m is 6144 units over 15 ticks. After 8 ticks the door is 3276.8 units along, at
  // x = 7372.8.
  EXPECT_NEAR(d->rigid.dyn.qobj.position.x, 4096.0 + 1.5 * 4096.0 * 8.0 / 15.0, 1.0);
  EXPECT_EQ(d->isOpen, 0);
  // This makes 16 ticks, one more than the travel takes, so the fraction has to stop at exactly 1
  // and not run on to 16/15.
  Tick(8);
  EXPECT_EQ(d->slideFraction, 1.0f);
  EXPECT_EQ(d->isOpen, 1);
  EXPECT_NEAR(d->rigid.dyn.qobj.position.x, 4096.0 + 1.5 * 4096.0, 1e-3);
  EXPECT_EQ(d->hingePosition.x, 4096.0);
}

TEST_F(DoorTest, WithBothASlideAndAnAngleItIsOpenOnlyWhenBothHaveFinished) {
  Door* d = LoadDoor({.slide = "0, 1, 0", .openAngle = 30.0f, .openTime = 1.0f, .open = "1"});
  // The state is checked before each tick, so every pass looks at a door with at least one of its
  // two motions unfinished. The loop ends when both stand exactly at their limits.
  while (d->currentAngle != 30.0f || d->slideFraction != 1.0f) {
    EXPECT_EQ(d->isOpen, 0);
    Tick();
  }
  EXPECT_EQ(d->isOpen, 1);
}

TEST_F(DoorTest, ADoorWithNeitherMotionFollowsItsDirectionAtOnce) {
  Door* d = LoadDoor({.openAngle = 0.0f});
  // The toggle only sets the direction. The state follows in the tick, and with no angle and no
  // slide to travel that one tick is enough.
  Door_ToggleDirection(T(d));
  Tick();
  EXPECT_EQ(Door_GetState(T(d)), DoorState_Open);
  Door_ToggleDirection(T(d));
  Tick();
  EXPECT_EQ(Door_GetState(T(d)), DoorState_Closed);
}

TEST_F(DoorTest, AStartingSlideFractionSlidesShutAfterTheLoad) {
  Door* d = LoadDoor({.slide = "1, 0, 1", .openAngle = 0.0f});
  EXPECT_EQ(d->isClosed, 1) << "every door starts closed";
  Tick();
  EXPECT_EQ(Door_GetState(T(d)), DoorState_Closing);
  // With the tick above this is 16 ticks, one more than the 15 in which the slide goes from 1 to
  // 0.
  Tick(15);
  EXPECT_EQ(d->slideFraction, 0.0f);
  EXPECT_EQ(d->isClosed, 1);
}

TEST_F(DoorTest, AToggleReversesItMidwayAndTheAIControlTogglesAndTellsTheState) {
  Door* d = LoadDoor({});
  EXPECT_EQ(Control(d, false), DoorState_Closed);
  EXPECT_EQ(Control(d, true), DoorState_Closed) << "the state of before its next tick";
  Tick(5);
  EXPECT_FLOAT_EQ(d->currentAngle, 30.0f);
  // Between its limits the door reports its direction, so the answer already shows this toggle. At
  // rest, as in the first toggle above, it still answers with the old state.
  EXPECT_EQ(Control(d, true), DoorState_Closing);
  // It goes back at the same 6 degrees a tick, so the 30 degrees turned so far take five ticks.
  Tick(5);
  EXPECT_FLOAT_EQ(d->currentAngle, 0.0f);
  EXPECT_EQ(Control(d, false), DoorState_Closed);
}

TEST_F(DoorTest, TheLockFollowsItsExpressionUntilTheLockIsPicked) {
  i32 locked = 1;
  Script_BindInt("door_locked", &locked);
  Door* d = LoadDoor({.lock = "door_locked"});
  Tick();
  EXPECT_EQ(Door_IsLocked(T(d)), 1);
  locked = 0;
  Tick();
  EXPECT_EQ(Door_IsLocked(T(d)), 0);
  locked = 1;
  Tick();
  EXPECT_EQ(Door_IsLocked(T(d)), 1);
  // Marking the lock as picked leaves it locked for the moment. The next tick opens it although
  // the expression still asks for a lock.
  Door_SetPicked(T(d), 1);
  EXPECT_EQ(Door_IsLocked(T(d)), 1);
  Tick();
  EXPECT_EQ(Door_IsLocked(T(d)), 0) << "picked, the expression no longer locks it";
  EXPECT_EQ(Read("Door_10.isPicked"), 1);
  EXPECT_EQ(Door_GetPickTime(T(d)), 4.0f);
  Script_Unbind("door_locked");
}

TEST_F(DoorTest, ClosingItTurnsBackOpenWhenItsEdgeMeetsAnObject) {
  i32 open = 1;
  Script_BindInt("door_open", &open);
  // The wall lies across the closed door's free edge; it never moves itself.
  Load("Task_New(2, \"Dynamic\", \"d\",\n" + Text(10, {.open = "door_open", .close = "door_open == 0"}) + ",\n" +
       Text(11, {.model = "wall", .openAngle = 0.0f, .at = "4096, 0, 0"}) + ");\n");
  Door* d = Get<Door>(10);
  {
    // The closed door's edge runs through the wall.
    Vec3d a{4096, 0, 0}, b{4096, 0, 8192};
    // This checks the setup while the door is still shut: the upright line at its free edge, 1 m
    // from the hinge, has to hit the wall. If it did not, the closing below would meet nothing.
    TraceResult r{};
    DynCubeTree_TraceSegments(world_, &r, &a, &b, 1, kTraceNoFilter, nullptr, kTraceMaskAll);
    ASSERT_EQ(r.task, T(Get<Door>(11)));
  }
  Tick(16);
  ASSERT_EQ(d->isOpen, 1);
  open = 0;
  f32 smallest = 90.0f;
  for (int tick = 0; tick < 40; ++tick) {
    Tick();
    // The lowest angle of all ticks is kept, because the angle after the loop would not show a
    // door that had been shut for a moment in between.
    smallest = std::fmin(smallest, d->currentAngle);
  }
  EXPECT_GT(smallest, 0.0f) << "it never shuts on the wall";
  EXPECT_EQ(d->isClosed, 0);
  QTask_Delete(T(Get<Door>(11)));
  // The door may be on its way back open when the wall goes. A full swing each way takes 15 ticks,
  // so 40 leave room for both.
  Tick(40);
  EXPECT_EQ(d->isClosed, 1) << "the wall gone, it closes";
  Script_Unbind("door_open");
}

TEST_F(DoorTest, ItIsOfferedForUseFromInFrontOfItsHandleUnlessLockedAndNotPickable) {
  Door* d = LoadDoor({});
  // The handle at (3686.4, 0, 4096); an eye 1 m in front of the leaf looking at it.
  const Vec3d front{3686.4, -4096.0 + 1.0, 4096.0};
  struct Case {
    const char* what;
    Vec3d eye;
    bool offered;
  };
  // Each refused eye is 2048 units from the leaf, nearer than the accepted one, so its offset
  // along the door or in height is what rules it out. Past the handle 2000 units are already too
  // many.
  const Case cases[] = {
      {"in front", front, true},
      {"too far to the side", {3686.4 - 4200.0, -2048.0, 4096.0}, false},
      {"too far beyond the handle", {3686.4 + 2000.0, -2048.0, 4096.0}, false},
      {"too high", {3686.4, -2048.0, 4096.0 + 4200.0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Offer(T(d), c.eye), c.offered ? T(d) : nullptr);
  }
  UseActionQuery q{0};
  QTask_Call(T(d), GameEvent_GetUseAction(), &q);
  EXPECT_EQ(q.action, UseAction_Door);
  EXPECT_EQ(Human_GetUseAction(T(d)), UseAction_Door);
  // The search returns the end pointer when the task is missing, so this proves that the door put
  // itself on the usable list.
  EXPECT_NE(std::find(Game_GetUsableList()->tasks, Game_GetUsableList()->tasks + Game_GetUsableList()->count, T(d)),
            Game_GetUsableList()->tasks + Game_GetUsableList()->count);

  i32 locked = 1;
  Script_BindInt("door_locked", &locked);
  Door* shut = LoadDoor({.lock = "door_locked"}, 12);
  Door* pickable = LoadDoor({.pickable = 1, .lock = "door_locked"}, 13);
  // The lock expression is read in a tick, so both doors need one before they are asked.
  Tick();
  EXPECT_EQ(Offer(T(shut), front), nullptr) << "locked and not pickable";
  EXPECT_EQ(Offer(T(pickable), front), T(pickable));
  EXPECT_EQ(Door_IsUsableWhenLocked(T(pickable)), 1);
  Script_Unbind("door_locked");
}

TEST_F(DoorTest, TheAIQueryFindsTheNearestDoor) {
  Load("Task_New(2, \"Dynamic\", \"d\",\n" + Text(10, {.at = "0, 0, 0"}) + ",\n" + Text(11, {.at = "40960, 0, 0"}) +
       ");\n");
  for (f64 x : {4096.0, 36000.0}) {
    // One record passes through all usable tasks and keeps the best door so far. From x = 36000
    // door 11 is 4960 units away and door 10 is 36000.
    AIDoorQuery q{{x, 0.0, 0.0}, -1.0, nullptr};
    for (u32 i = 0; i < Game_GetUsableList()->count; ++i)
      QTask_Call(Game_GetUsableList()->tasks[i], HumanAI_GetDoorQueryEventId(), &q);
    EXPECT_EQ(q.best, T(Get<Door>(x < 20000.0 ? 10 : 11)));
  }
}

TEST_F(DoorTest, OpenInsideAMovingAncestorItKeepsItsAngleRelativeToIt) {
  Load("Task_New(2, \"Dynamic\", \"d\",\n  Task_New(20, \"RotatingObject\", \"car\", 8192, 0, 0,  0, 0, 0, \"\", \"\", "
       "0, 0, 0, 0, 0, 0, 0, \"\",\n" +
       Text(10, {.open = "1", .at = "12288, 0, 0"}) + "));\n");
  Door* d = Get<Door>(10);
  ASSERT_NE(d, nullptr);
  Tick(16);
  ASSERT_EQ(d->isOpen, 1);
  // The ancestor turns a quarter about Z and moves.
  Vec3d p{0.0, 8192.0, 0.0};
  Mat3 m;
  Mat3_RotationZ(m, f32(kMathPi / 2));
  // The record only points at the new position and orientation, so both have to live until the
  // call returns.
  RigidParentMovedParam moved{&p, &m};
  QTask_Call(T(d), RigidDynCubeObjEvent_ParentMoved(), &moved);
  // The hinge was 1 m along the ancestor's X: now 1 m along its turned X.
  EXPECT_NEAR(d->hingePosition.x, 0.0, 1e-3);
  EXPECT_NEAR(d->hingePosition.y, 8192.0 + 4096.0, 1e-3);
  // Open 90 degrees on a base turned 90: the leaf's X axis points along -x.
  EXPECT_NEAR(d->rigid.orientation.m[0][0], -1.0f, 1e-5f);
  EXPECT_NEAR(d->rigid.orientation.m[1][0], 0.0f, 1e-5f);
  // The angle is measured from the moved base, so the ancestor's quarter turn must not show up in
  // it: it stays 90, not 180.
  Tick();
  EXPECT_EQ(d->isOpen, 1);
  EXPECT_FLOAT_EQ(d->currentAngle, 90.0f);
}

TEST_F(DoorTest, AMissingModelIsMarkedAndANegativeOpenTimeOpensAtOnce) {
  Door* d = LoadDoor({.model = "nosuchmodel", .openTime = -1.0f, .open = "1"});
  // The marked name has 17 characters and the field keeps 15, so the expected text ends after the
  // space that follows the name.
  EXPECT_EQ(std::string(d->modelName), std::string("** nosuchmodel **").substr(0, 15));
  Tick();
  EXPECT_EQ(d->isOpen, 1) << "no time to turn: open at once";
}

}  // namespace
