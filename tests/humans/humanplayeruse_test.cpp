// The player's use actions from the body's side, against stand-in objects whose services the
// test hands in: the timed actions run their time while Activate is held and succeed, or are
// cancelled and released; the body is placed at the object; ladders, fences and wires start
// from their requests and end back on the ground (or in the death state).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "game/game.h"
#include "humans/humanplayeruse.h"
#include "humans/humanuse.h"
#include "tests/humans/humanplayer_fixture.h"
#include "world/bones/boneplay.h"
#include "world/rigiddyncubeobj.h"

namespace {

// What the stand-in services saw, and what they answer.
struct UseLog {
  i32 presses, toggles, picked, searched, closed, hacked;
  u8 locked, pickable, sloped;
  f32 seconds;
  i32 animation, rungs, explosiveId;
  Vec3d ends[4];  // attach points 0 to 3 in the world
  Mat3 wireFrame;
  std::vector<i32> events;
};
UseLog g_log;

void Press(QTask*) { ++g_log.presses; }
u8 Locked(QTask*) { return g_log.locked; }
u8 Pickable(QTask*) { return g_log.pickable; }
void Toggle(QTask*) { ++g_log.toggles; }
void SetPicked(QTask*, u8 v) { g_log.picked += v; }
f32 Seconds(QTask*) { return g_log.seconds; }
void Transform(QTask* t, Mat3* m, Vec3d* p) {
  auto* r = reinterpret_cast<RigidDynCubeObj*>(t);
  *m = r->orientation;
  *p = r->dyn.qobj.position;
}
void Searched(QTask*) { ++g_log.searched; }
void Close(QTask*) { ++g_log.closed; }
i32 Animation(QTask*) { return g_log.animation; }
void Hacked(QTask*) { ++g_log.hacked; }
i32 ExplosiveId(QTask*) { return g_log.explosiveId; }
u8 Sloped(QTask*) { return g_log.sloped; }
void WireFrame(Mat3* m, QTask*) { *m = g_log.wireFrame; }
i32 Rungs(QTask*) { return g_log.rungs; }
void Point(QTask*, i32 i, Vec3d* out) { *out = g_log.ends[i & 3]; }
void RecordEvent(i32 type, i32, u32 filter, f32 range, const Vec3d*, QTask*, QTask*) {
  EXPECT_EQ(filter, 0x46u);
  EXPECT_EQ(range, 20480.0f);
  g_log.events.push_back(type);
}

const HumanPlayerUseFunctions kServices{Press,    Locked,   Pickable,  Toggle,      SetPicked, Seconds,   Transform,
                                        Seconds,  Searched, Close,     Transform,   Seconds,   Animation, Hacked,
                                        ExplosiveId, nullptr, Sloped,  WireFrame,   Rungs,     Point};

class PlayerUseTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    g_log = UseLog{};
    g_log.explosiveId = -1;
    Mat3_Identity(g_log.wireFrame);
    HumanPlayer_SetUseFunctions(&kServices);
    HumanPlayer_SetWorldEventRaise(RecordEvent);
    object_ = QTaskType_Define("UseTestObject", sizeof(RigidDynCubeObj), RigidDynCubeObj_GetTypeId(), 0);
    QTaskType_SilenceInherited(object_);
    p_ = NewPlayer();
  }
  void TearDown() override {
    for (QTask* t : objects_) QTask_Delete(t);
    objects_.clear();
    HumanPlayer_SetUseFunctions(nullptr);
    HumanPlayer_SetWorldEventRaise(nullptr);
    QTaskType_Undefine(object_);
    PlayerTest::TearDown();
  }
  // An object at a position turned by a heading; it is the player's candidate.
  QTask* AddObject(Vec3d at, f32 heading = 0.0f) {
    QTask* t = QTask_New(nullptr, object_, nullptr);
    std::memset(reinterpret_cast<u8*>(t) + sizeof(QTask), 0, sizeof(RigidDynCubeObj) - sizeof(QTask));
    objects_.push_back(t);
    auto* r = reinterpret_cast<RigidDynCubeObj*>(t);
    r->dyn.qobj.position = at;
    Mat3_FromAngles(r->orientation, 0.0f, 0.0f, heading);
    Human_SetUseCandidate(&p_->human, t);
    return t;
  }
  Human* H() { return &p_->human; }
  Vec3d& Pos() { return Human_Position(H()); }
  // Sets trigger 8 in this tick's report, as a climbing animation's rung mark does.
  void RungMark() {
    H()->animTriggers[0].id = 8;
    H()->animTriggers[0].time = f32(++marks_);
  }
  void Kill() { H()->damage.damageTaken = H()->damage.damageLimit; }
  void ExpectReleased() {
    EXPECT_EQ(State(p_), PlayerBodyState_Stand);
    EXPECT_EQ(p_->specialAction, 0);
    EXPECT_EQ(p_->showActionProgress, 0);
    EXPECT_EQ(H()->busy, 0);
    EXPECT_EQ(Human_GetUsedObject(H()), nullptr);
    EXPECT_EQ(H()->cameraMode, 1);
    EXPECT_EQ(H()->turnLocked, 0);
    EXPECT_EQ(H()->rootMotionUnscaled, 0);
  }

  u16 object_ = kQTaskTypeUndefined;
  HumanPlayer* p_ = nullptr;
  std::vector<QTask*> objects_;
  i32 marks_ = 0;
};

constexpr f64 kTol = 1e-2;

// Each timed action runs its seconds x 30 ticks while Activate is held and succeeds in the
// tick the count is reached; released a tick early, nothing succeeds.
TEST_F(PlayerUseTest, TimedActionsSucceedAtTheirTimeAndNotATickEarly) {
  struct Case {
    i32 action, state;
    i32 UseLog::*success;
  };
  const Case cases[] = {{UseAction_Door, 30, &UseLog::picked},
                        {UseAction_Cabinet, 31, &UseLog::searched},
                        {UseAction_Terminal, 32, &UseLog::hacked},
                        {UseAction_GenericTBA, 35, &UseLog::hacked},
                        {UseAction_PlaceExplosiveTBA, 36, &UseLog::hacked}};
  for (const Case& c : cases) {
    for (bool early : {false, true}) {
      SCOPED_TRACE(c.state * 10 + early);
      g_log.locked = g_log.pickable = 1;
      g_log.seconds = 4.0f;
      g_log.animation = 3;
      g_log.picked = g_log.searched = g_log.hacked = g_log.toggles = g_log.closed = 0;
      AddObject({0, 8192, 0});
      HumanPlayer_StartUse(H(), c.action);
      ASSERT_EQ(State(p_), c.state);
      EXPECT_EQ(p_->actionTicks, 120);
      EXPECT_EQ(p_->specialAction, 1);
      EXPECT_EQ(p_->showActionProgress, 1);
      EXPECT_EQ(H()->cameraMode, 3);
      Step(p_, {InputChannel_Activate}, 119);
      EXPECT_EQ(State(p_), c.state);
      EXPECT_EQ(g_log.*c.success, 0);
      Step(p_, early ? std::initializer_list<u32>{} : std::initializer_list<u32>{InputChannel_Activate});
      EXPECT_EQ(g_log.*c.success, early ? 0 : 1);
      // Only a picked lock opens its door; only a cancelled search puts its drawers back.
      EXPECT_EQ(g_log.toggles, c.state == 30 && !early ? 1 : 0);
      EXPECT_EQ(g_log.closed, c.state == 31 && early ? 1 : 0);
      ExpectReleased();
      Step(p_, {}, 2);  // Activate released: the next use may start
    }
  }
}

// The search plays its opening once, then its loop, and its closing in time to end with the
// search (every test animation lasts 30 ticks).
TEST_F(PlayerUseTest, SearchPlaysItsThreePhases) {
  g_log.seconds = 4.0f;
  AddObject({0, 8192, 0});
  HumanPlayer_StartUse(H(), UseAction_Cabinet);
  EXPECT_EQ(p_->searchPhase, 0);
  Step(p_, {InputChannel_Activate}, 29);
  EXPECT_EQ(p_->searchPhase, 0);
  Step(p_, {InputChannel_Activate}, 2);
  EXPECT_EQ(p_->searchPhase, 1);
  EXPECT_EQ(BoneObj_GetAnimIndex(&H()->bone.bones, 0), 85);
  while (p_->actionElapsed < 90) Step(p_, {InputChannel_Activate});
  EXPECT_EQ(p_->searchPhase, 1);
  Step(p_, {InputChannel_Activate});
  EXPECT_EQ(p_->searchPhase, 2);
  EXPECT_EQ(BoneObj_GetAnimIndex(&H()->bone.bones, 0), 83);
}

TEST_F(PlayerUseTest, DeathCancelsATimedAction) {
  g_log.seconds = 1.0f;
  AddObject({0, 8192, kPlayerRoot});
  HumanPlayer_StartUse(H(), UseAction_Terminal);
  Step(p_, {InputChannel_Activate}, 5);
  Kill();
  Step(p_, {InputChannel_Activate});
  EXPECT_EQ(g_log.hacked, 0);
  EXPECT_EQ(H()->busy, 0);
  EXPECT_EQ(Human_GetUsedObject(H()), nullptr);
  Step(p_, {InputChannel_Activate}, 60);
  EXPECT_EQ(State(p_), PlayerBodyState_Death);
  EXPECT_EQ(g_log.hacked, 0);
}

// Switches, open doors and doors that cannot be picked end the use at once.
TEST_F(PlayerUseTest, InstantUsesEndAtOnce) {
  struct Case {
    i32 action;
    u8 locked, pickable;
    i32 presses, toggles, doorEvents;
  };
  const Case cases[] = {{UseAction_Switch, 0, 0, 1, 0, 0},
                        {UseAction_Door, 0, 0, 0, 1, 1},
                        {UseAction_Door, 1, 0, 0, 0, 0},
                        {UseAction_None, 0, 0, 0, 0, 0},
                        {7, 0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action * 10 + c.locked);
    g_log.presses = g_log.toggles = 0;
    g_log.events.clear();
    g_log.locked = c.locked;
    g_log.pickable = c.pickable;
    AddObject({0, 8192, 0});
    HumanPlayer_StartUse(H(), c.action);
    EXPECT_EQ(g_log.presses, c.presses);
    EXPECT_EQ(g_log.toggles, c.toggles);
    EXPECT_EQ(i32(std::count(g_log.events.begin(), g_log.events.end(), kPlayerDoorEvent)), c.doorEvents);
    EXPECT_EQ(H()->busy, 0);
    EXPECT_EQ(H()->busyEnded, 1);
    EXPECT_EQ(Human_GetUsedObject(H()), nullptr);
    EXPECT_EQ(State(p_), PlayerBodyState_Stand);
  }
  // An object without a pose (a bare task answering a door's action) is not used.
  QTask* bare = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  Human_SetUseCandidate(H(), bare);
  g_log.locked = g_log.pickable = 1;
  HumanPlayer_StartUse(H(), UseAction_Door);
  EXPECT_EQ(State(p_), PlayerBodyState_Stand);
  EXPECT_EQ(H()->busy, 0);
  QTask_Delete(bare);
}

// A picker stands 0.1 m to the hinge side of the handle and 0.72 m out, on his own side,
// facing the door.
TEST_F(PlayerUseTest, LockPickerStandsOnHisOwnSideOfTheDoor) {
  g_log.locked = g_log.pickable = 1;
  g_log.seconds = 1.0f;
  for (f64 side : {1.0, -1.0}) {
    SCOPED_TRACE(side);
    Human_SetPosition(H(), {0, side * 8192.0, kPlayerRoot});
    AddObject({0, 0, 0});
    HumanPlayer_StartUse(H(), UseAction_Door);
    EXPECT_NEAR(Pos().x, -409.6, kTol);
    EXPECT_NEAR(Pos().y, side * 2949.12, kTol);
    // Facing the door: the body's forward axis points back at it.
    const Mat3& m = H()->bone.orientation;
    EXPECT_NEAR(m.m[1][1], -side, 1e-3);
    Step(p_, {}, 2);
  }
}

TEST_F(PlayerUseTest, ActionPlacesInFrontOfTheirObject) {
  struct Case {
    i32 action;
    f64 x, y;
  };
  const Case cases[] = {{UseAction_Cabinet, 778.24, 2457.6}, {UseAction_Terminal, 0, 2764.8}, {UseAction_GenericTBA, 0, 3481.6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    g_log.seconds = 1.0f;
    // The object turned a quarter: its axis 0 along +y, its axis 1 along -x.
    AddObject({8192, 0, 0}, f32(kMathPi / 2));
    HumanPlayer_StartUse(H(), c.action);
    EXPECT_NEAR(Pos().x, 8192 - c.y, kTol);
    EXPECT_NEAR(Pos().y, c.x, kTol);
    Step(p_, {}, 2);
  }
}

// Planting without a world to trace: the charge goes at the eye and the body stands 0.5 m
// back from it along the line to the use point.
TEST_F(PlayerUseTest, PlantingWithoutAHitStandsBackFromTheEye) {
  g_log.seconds = 1.0f;
  H()->view->eyePosition = {0, 0, 6144};
  AddObject({0, 8192, 6144});
  HumanPlayer_StartUse(H(), UseAction_PlaceExplosiveTBA);
  EXPECT_EQ(State(p_), 36);
  EXPECT_NEAR(Pos().x, 0.0, kTol);
  EXPECT_NEAR(Pos().y, -2048.0, kTol);
}

// From the bottom a ladder of 10 rungs climbs a rung per mark; at rung 4 the top exit plays
// and the body ends standing, the ladder left.
TEST_F(PlayerUseTest, LadderClimbsToTheTopExit) {
  g_log.rungs = 10;
  g_log.ends[2] = {0, 0, 8192};
  AddObject({0, 0, 8192});
  HumanPlayer_StartUse(H(), UseAction_Ladder);
  EXPECT_EQ(p_->ladderRequest, 1);
  Step(p_);
  ASSERT_EQ(State(p_), 37);
  EXPECT_EQ(p_->onLadder, 1);
  EXPECT_EQ(p_->ladderRungs, 10);
  EXPECT_NEAR(Pos().y, 1515.52, kTol);
  EXPECT_NEAR(Pos().z, 8192 + 3915.776, kTol);
  EXPECT_EQ(H()->movementChecksOff, 1);
  for (int i = 0; i < 4; ++i) {
    Step(p_, {InputChannel_MoveUp});
    RungMark();
  }
  Step(p_, {InputChannel_MoveUp});
  EXPECT_EQ(p_->ladderRung, 4);
  EXPECT_EQ(State(p_), 39);
  EXPECT_EQ(i32(std::count(g_log.events.begin(), g_log.events.end(), kPlayerLadderEvent)), 4);
  Step(p_, {}, 31);
  EXPECT_EQ(p_->onLadder, 0);
  EXPECT_EQ(H()->busy, 0);
  EXPECT_EQ(H()->movementChecksOff, 0);
  // No platform stands at this ladder's top: the body drops and ends standing.
  Step(p_, {}, 60);
  ExpectReleased();
}

TEST_F(PlayerUseTest, LadderMoveDownAtTheBottomStepsOff) {
  g_log.rungs = 10;
  AddObject({0, 0, 0});
  HumanPlayer_StartUse(H(), UseAction_Ladder);
  Step(p_);
  Step(p_, {InputChannel_MoveDown});
  EXPECT_EQ(p_->onLadder, 0);
  ExpectReleased();
}

TEST_F(PlayerUseTest, ActivateOnALadderSlidesDownUntilLanding) {
  g_log.rungs = 20;
  g_log.ends[2] = {0, 0, 16384};
  AddObject({0, 0, 16384});
  HumanPlayer_StartUse(H(), UseAction_Ladder);
  Step(p_);
  Step(p_);
  Step(p_, {InputChannel_Activate});
  ASSERT_EQ(State(p_), 40);
  f64 last = Pos().z;
  for (int i = 0; i < 60 && State(p_) == 40; ++i) {
    Step(p_);
    EXPECT_LE(Pos().z, last);
    last = Pos().z;
  }
  EXPECT_EQ(p_->onLadder, 0);
  ExpectReleased();
  EXPECT_NEAR(Pos().z, kPlayerRoot, 1.0);
}

TEST_F(PlayerUseTest, LadderFromTheTopMountsAtItsLastRungs) {
  g_log.rungs = 12;
  g_log.ends[3] = {0, 0, 20480};
  AddObject({0, 0, 8192});
  p_->ladderFromTop = 1;
  HumanPlayer_StartUse(H(), UseAction_Ladder);
  Step(p_);
  EXPECT_EQ(State(p_), 38);
  EXPECT_EQ(p_->ladderRung, 6);
  EXPECT_NEAR(Pos().z, 20480 + 3481.6, kTol);
  EXPECT_NEAR(Pos().y, -1638.4, kTol);
  Step(p_, {}, 40);
  EXPECT_EQ(State(p_), 37);
}

// A fence is climbed over in one animation, after which the body drops on the far side;
// soldiers hear it every tick of the climb. Death on the fence ends the climb in death.
TEST_F(PlayerUseTest, FenceClimbEndsFallingOrDead) {
  for (bool die : {false, true}) {
    SCOPED_TRACE(die);
    Human_SetPosition(H(), {1000, 5000, kPlayerRoot});
    AddObject({0, 0, 0});
    HumanPlayer_StartUse(H(), UseAction_Fence);
    Step(p_);
    ASSERT_EQ(State(p_), 41);
    EXPECT_NEAR(Pos().x, 1000, kTol);
    EXPECT_NEAR(Pos().y, 2457.6, kTol);
    EXPECT_NEAR(Pos().z, 3891.2, kTol);
    g_log.events.clear();
    Step(p_, {}, 5);
    EXPECT_EQ(i32(std::count(g_log.events.begin(), g_log.events.end(), kPlayerFenceEvent)), 5);
    if (die) {
      Kill();
      Step(p_);
      EXPECT_EQ(State(p_), PlayerBodyState_Death);
      EXPECT_EQ(p_->onFence, 0);
      break;
    }
    Step(p_, {}, 30);
    EXPECT_EQ(p_->onFence, 0);
    EXPECT_EQ(H()->busy, 0);
    Step(p_, {}, 30);
    EXPECT_EQ(State(p_), PlayerBodyState_Stand);
  }
}

// A level wire is travelled hand over hand within 0.75 m of its ends; past them the body drops.
TEST_F(PlayerUseTest, WireHangDropsPastTheUsableSpan) {
  g_log.ends[0] = {0, -20480, 16384};
  g_log.ends[1] = {0, 20480, 16384};
  Human_SetPosition(H(), {0, 18432, kPlayerRoot});
  AddObject({0, 0, 16384});
  HumanPlayer_StartUse(H(), UseAction_Wire);
  EXPECT_EQ(p_->hangRequest, 1);
  Step(p_);
  ASSERT_EQ(State(p_), 42);
  EXPECT_NEAR(Pos().y, 20480 - 3072, kTol) << "clamped into the span";
  EXPECT_NEAR(Pos().z, 16384 - 2150.4, kTol);
  Step(p_, {InputChannel_MoveUp});
  EXPECT_EQ(p_->climbStep, 1);
  Human_SetPosition(H(), {0, 20480 - 3000, Pos().z});
  Step(p_);
  EXPECT_EQ(p_->onHang, 0);
  EXPECT_EQ(State(p_), PlayerBodyState_Fall);
  EXPECT_EQ(H()->busy, 0);
}

// Activate lets go of the wire and the body drops; death on it enters the death state.
TEST_F(PlayerUseTest, LettingGoOfAWireDropsAndDeathOnItDies) {
  g_log.ends[0] = {0, -20480, 16384};
  g_log.ends[1] = {0, 20480, 16384};
  for (bool die : {false, true}) {
    SCOPED_TRACE(die);
    Human_SetPosition(H(), {0, 0, kPlayerRoot});
    AddObject({0, 0, 16384});
    HumanPlayer_StartUse(H(), UseAction_Wire);
    Step(p_, {InputChannel_Activate});
    ASSERT_EQ(State(p_), 42);
    Step(p_, {}, 2);
    EXPECT_EQ(p_->onHang, 1);
    if (die) Kill();
    Step(p_, die ? std::initializer_list<u32>{} : std::initializer_list<u32>{InputChannel_Activate});
    EXPECT_EQ(p_->onHang, 0);
    EXPECT_EQ(State(p_), die ? PlayerBodyState_Death : PlayerBodyState_Fall);
    EXPECT_EQ(p_->specialAction, die ? 1 : 0) << "the death state holds the weapon down itself";
    EXPECT_EQ(H()->movementChecksOff, 0);
    Step(p_, {}, 60);
  }
}

// A sloped wire is slid down, whichever end the wire starts at.
TEST_F(PlayerUseTest, SlopedWireSlidesDownhill) {
  g_log.sloped = 1;
  Mat3_FromAngles(g_log.wireFrame, 0.0f, 0.0f, f32(kMathPi));  // axis 1 from end 0 to end 1
  g_log.ends[0] = {0, 20480, 16384};
  g_log.ends[1] = {0, -20480, 24576};
  AddObject({0, 0, 20480});
  HumanPlayer_StartUse(H(), UseAction_Wire);
  EXPECT_EQ(p_->slideRequest, 1);
  Step(p_);
  ASSERT_EQ(State(p_), 43);
  EXPECT_LT(p_->slideDirection.z, 0.0f);
  EXPECT_GT(p_->slideDirection.y, 0.0f);
  Step(p_, {}, 5);
  EXPECT_GT(p_->slideSpeed, 0.0f);
  EXPECT_GT(H()->velocity.y, 0.0f);
}

}  // namespace
