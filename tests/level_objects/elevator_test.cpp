// The elevator on a straight path of four floors 10 m apart: its speed up to the top and down
// over the last 4 m, the floor calls by expression and by up and down edges, the enable that
// holds it, the floor number it publishes, and the motion a rider gets before the elevator's
// own tick. The floor indicator's lamp and its following of the car.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "core/script/symbols.h"
#include "game/game.h"
#include "humans/humanmove.h"
#include "level/level.h"
#include "level_objects/elevator.h"
#include "tests/level_objects/usables_fixture.h"
#include "world/models/virmodel.h"

namespace {

// There are 4096 units to a metre, so the four floors lie at 0, 40960, 81920 and 122880 along the
// path.
constexpr f32 kFloorGap = 40960.0f;  // 10 m

class ElevatorTest : public UsablesTest {
 protected:
  void SetUp() override {
    UsablesTest::SetUp();
    Start("ElevatorFloorIndicator", ElevatorFloorIndicator_Init, ElevatorFloorIndicator_Shutdown);
    Start("Elevator", Elevator_Init, Elevator_Shutdown);
    // The names are bound before a test loads its level, since the elevator's expressions refer to
    // them.
    for (int i = 0; i < 4; ++i) Script_BindInt(Name(i), &floors_[i]);
    Script_BindInt("test_up", &up_);
    Script_BindInt("test_down", &down_);
    Script_BindInt("test_enable", &enable_);
  }
  void TearDown() override {
    // The level goes first: its expressions read the names unbound below, and its objects need
    // their types until the base class shuts those down.
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    for (int i = 0; i < 4; ++i) Script_Unbind(Name(i));
    for (const char* n : {"test_up", "test_down", "test_enable"}) Script_Unbind(n);
    UsablesTest::TearDown();
  }
  static const char* Name(int i) {
    static const char* const names[] = {"test_fa", "test_fb", "test_fc", "test_fd"};
    return names[i];
  }
  // Names that end in no digit: a level expression reads such a name as an object's id.
  // A straight spline 30 of four waypoints along x, and the elevator 40 on it (with the floor
  // lamp 41 as its child), starting `start` units along.
  Elevator* LoadElevator(f32 start, bool straightLine = false) {
    std::string text =
        "Task_New(2, \"Dynamic\", \"d\",\n  Task_New(30, \"SplineObj\", \"s\", 1, 0, 0, 0, 20, 0, 0.0, 0.0, 0.0, 0.0, "
        "1.0, 1.0, 1.0, 0.0, 0.0, 0.0";
    // The waypoints have ids 31 to 34 and are children of the spline, whose call stays open until
    // the loop is done. Each one is a floor.
    for (int i = 0; i < 4; ++i) {
      char line[300];
      std::snprintf(line, sizeof line,
                    ",\n    Task_New(%d, \"SplineObjWaypoint\", \"w\", 0.0, 0.0, 0.0, %.1f, 0.0, 0.0, \"\", \"\", 20, 1, 0, 0)",
                    31 + i, i * f64(kFloorGap));
      text += line;
    }
    // The spline's id 30 is the path. After the start distance come the top speed and the gain per
    // tick, then the down, up and enable expressions, with down before up.
    text += "),\n  Task_New(40, \"Elevator\", \"e\", 0, 0, 0, 0, 0, 0, \"door\", 30, " +
            std::string(straightLine ? "1" : "0") + ", 1, " + std::to_string(start) +
            ", 5.0, 0.99, \"test_down\", \"test_up\", \"test_enable\"";
    // The type takes ten floor expressions, and the six without a floor are left empty.
    for (int i = 0; i < 10; ++i) text += i < 4 ? std::string(", \"") + Name(i) + "\"" : ", \"\"";
    text += ", \"\", \"\", \"\",\n    Task_New(41, \"ElevatorFloorIndicator\", \"lamp\", 0, 0, 4096, 0, 0, 0, \"sw_on\", "
            "\"sw_off\", \"\", \"test_fd\", \"\")));\n";
    Load(text);
    return Get<Elevator>(40);
  }
  // The cast from void holds only for objects that begin with their QTask, as the level objects
  // used here do.
  static QTask* T(void* o) { return static_cast<QTask*>(o); }
  // Ticks until the elevator stands at its wanted floor (at most `limit`), counting them.
  int RunToRest(Elevator* e, int limit = 2000) {
    int ticks = 0;
    // The tick comes first because a call is only read in a tick. A loop that tested isMoving
    // beforehand would stop before the elevator had set off.
    do {
      Tick();
      ++ticks;
    } while (e->isMoving && ticks < limit);
    return ticks;
  }

  i32 floors_[4] = {0, 0, 0, 0};
  i32 up_ = 0, down_ = 0, enable_ = 1;
};

TEST_F(ElevatorTest, ItSpeedsUpToItsTopSpeedAndSlowsOverTheLastFourMetres) {
  Elevator* e = LoadElevator(kFloorGap);
  ASSERT_NE(e, nullptr);
  floors_[1] = 1;
  // The car already stands at floor 1, so this makes that floor the wanted one and leaves the
  // elevator at rest before the measured run.
  RunToRest(e);
  floors_[1] = 0;
  floors_[3] = 1;
  f32 last = e->speed, lastDistance = e->distance;
  bool topped = false, slowed = false;
  int ticks = 0;
  do {
    Tick();
    ++ticks;
    if (ticks <= 2) {
      EXPECT_EQ(Read("Elevator_40.isStart"), ticks == 1 ? 1 : 0);
    }
    // The speed of a tick follows from the distance left before its move, so the sum uses the
    // distance saved in the previous pass.
    const f32 remaining = 3 * kFloorGap - lastDistance;
    if (remaining >= 16384.0f) {
      // From rest the speed goes 0.99, 1.98, 2.97, 3.96, 4.95 and is then held at 5.
      EXPECT_NEAR(e->speed, std::min(last + 0.99f, 5.0f), 1e-4f) << "by 0.99 m/s a tick, tick " << ticks;
    } else {
      slowed = true;
      // The speed falls in step with the distance left, so 8192 units give 2.5. The lower limit of
      // 0.1 is needed for arrival: without it the steps would shrink along with the distance.
      EXPECT_NEAR(e->speed, std::max(remaining * 5.0f / 16384.0f, 0.1f), 1e-4f) << "tick " << ticks;
    }
    topped = topped || e->speed == 5.0f;
    EXPECT_EQ(Read("Elevator_40.isStop"), e->isMoving ? 0 : 1) << "in the tick of arrival";
    last = e->speed;
    lastDistance = e->distance;
  } while (e->isMoving && ticks < 3000);
  EXPECT_TRUE(topped);
  EXPECT_TRUE(slowed);
  EXPECT_EQ(e->distance, 3 * kFloorGap);
  EXPECT_NEAR(e->rigid.dyn.qobj.position.x, 3 * kFloorGap, 1.0);
  Tick();
  EXPECT_EQ(Read("Elevator_40.isStop"), 0) << "for one tick";
  // The tick of arrival counts as the first inactive one, so the tick after it brings the count to
  // 2.
  EXPECT_EQ(Read("Elevator_40.nInactive"), 2);
  EXPECT_EQ(Read("Elevator_40.nWantedFloor"), 3);
  EXPECT_DOUBLE_EQ(e->floor, 3.0);
}

TEST_F(ElevatorTest, UpAndDownStepOnceAnEdgeAndStopAtTheEnds) {
  Elevator* e = LoadElevator(0.0f);
  ASSERT_NE(e, nullptr);
  down_ = 1;
  Tick();
  EXPECT_EQ(e->wantedFloor, 0) << "no floor below 0";
  down_ = 0;
  up_ = 1;
  Tick(5);
  EXPECT_EQ(e->wantedFloor, 1) << "a held up steps once";
  // The release has to be seen in a tick of its own, or the next press would not be an edge.
  up_ = 0;
  Tick();
  // Four presses from floor 1 ask for floor 5. The first two reach 3 and the others change
  // nothing.
  for (int i = 0; i < 4; ++i) {
    up_ = 1;
    Tick();
    up_ = 0;
    Tick();
  }
  EXPECT_EQ(e->wantedFloor, 3) << "no floor above the last";
  // Two floors called at once: the higher.
  floors_[1] = floors_[2] = 1;
  // The wanted floor was 3 until now, so a floor call sets the target directly, also downwards.
  Tick();
  EXPECT_EQ(e->wantedFloor, 2);
}

TEST_F(ElevatorTest, HeldByItsEnableItStaysAwayFromItsFloorStillMoving) {
  Elevator* e = LoadElevator(0.0f);
  ASSERT_NE(e, nullptr);
  floors_[1] = 1;
  Tick(10);
  const f32 at = e->distance;
  ASSERT_GT(at, 0.0f);
  enable_ = 0;
  // While held, the car keeps its place but still counts as moving, so the inactive ticks do not
  // start.
  Tick(5);
  EXPECT_EQ(e->distance, at);
  EXPECT_EQ(e->isMoving, 1);
  EXPECT_EQ(e->inactiveTicks, 0);
  enable_ = 1;
  RunToRest(e);
  EXPECT_EQ(e->distance, kFloorGap);
}

TEST_F(ElevatorTest, ItsFloorNumberHasAFractionBetweenFloors) {
  const struct {
    f32 start;
    f64 floor;
  } cases[] = {{1.5f * kFloorGap, 1.5}, {0.0f, 0.0}, {2.25f * kFloorGap, 2.25}, {5.0f * kFloorGap, 3.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    // With the enable off the car stays at its start distance, so the floor number can be checked
    // against it. A start past the path's end gives the last floor, 3.
    enable_ = 0;
    Elevator* e = LoadElevator(c.start);
    ASSERT_NE(e, nullptr);
    Tick();
    // Scaling by 1000 keeps three decimals even when the value is read as a whole number: 2.25
    // becomes 2250.
    EXPECT_NEAR(Read("Elevator_40.vFloor * 1000"), c.floor * 1000, 1.0);
    EXPECT_NEAR(e->floor, c.floor, 1e-4);
    // Each pass uses the same ids again, so the old level is deleted and an empty one takes its
    // place, which TearDown then deletes.
    QTask_Delete(level_);
    level_ = Level_New(nullptr);
  }
}

TEST_F(ElevatorTest, ARiderAskedBeforeTheElevatorsTickGetsThisTicksMotionOnce) {
  for (bool straightLine : {false, true}) {
    SCOPED_TRACE(straightLine);
    Elevator* e = LoadElevator(0.0f, straightLine);
    ASSERT_NE(e, nullptr);
    floors_[2] = 1;
    Tick(3);
    const f64 before = e->position.x;
    HumanGroundMotionQuery q{};
    // The query makes the elevator do the coming tick's move at once and report it. The tick that
    // follows must find this move done, or the rider and the car would drift apart.
    QTask_Call(T(e), GameEvent_GetGroundMotion(), &q);
    ASSERT_NE(q.position, nullptr);
    const f64 moved = e->position.x - before;
    EXPECT_GT(moved, 0.0);
    EXPECT_DOUBLE_EQ(q.translation->x, moved);
    EXPECT_EQ(q.rotation->m[0][0], 1.0f);
    Tick();
    EXPECT_EQ(e->position.x, before + moved) << "not moved again in the same tick";
    floors_[2] = 0;
    QTask_Delete(level_);
    level_ = Level_New(nullptr);
  }
}

TEST_F(ElevatorTest, TheLampIsLitByItsExpressionAndRidesWithTheCar) {
  Elevator* e = LoadElevator(0.0f);
  ASSERT_NE(e, nullptr);
  auto* lamp = Get<ElevatorFloorIndicator>(41);
  ASSERT_NE(lamp, nullptr);
  Tick();
  EXPECT_EQ(lamp->rigid.model, VirModel_Find("sw_off"));
  // This one variable both calls the car to floor 3 and lights the lamp, since test_fd is also the
  // lamp's expression.
  floors_[3] = 1;
  Tick(20);
  EXPECT_EQ(lamp->rigid.model, VirModel_Find("sw_on"));
  EXPECT_NEAR(lamp->position.x, e->position.x, 1e-3);
  EXPECT_NEAR(lamp->position.z, e->position.z + 4096.0, 1e-3);
  // Without this check the two positions would also agree if neither the car nor the lamp had
  // moved.
  EXPECT_GT(lamp->position.x, 0.0);
}

TEST_F(ElevatorTest, WithoutAPathItStaysWhereItWasPlacedAndNeverMoves) {
  std::string text = "Task_New(2, \"Dynamic\", \"d\",\n  Task_New(42, \"Elevator\", \"e\", 4096, 0, 0, 0, 0, 0, \"door\", -1, 0, 0, "
                     "8192, 5.0, 0.99, \"\", \"test_up\", \"\"";
  for (int i = 0; i < 10; ++i) text += ", \"\"";
  Load(text + ", \"\", \"\", \"\"));\n");
  // The path id is -1, so the start distance of 8192 has nothing to act on and the car stays at
  // its placed x of 4096.
  Elevator* e = Get<Elevator>(42);
  ASSERT_NE(e, nullptr);
  up_ = 1;
  Tick(5);
  EXPECT_EQ(e->wantedFloor, 0) << "no floors to step to";
  EXPECT_EQ(e->isMoving, 0);
  EXPECT_EQ(e->rigid.dyn.qobj.position.x, 4096.0);
  EXPECT_EQ(e->floor, 0.0);
}

}  // namespace
