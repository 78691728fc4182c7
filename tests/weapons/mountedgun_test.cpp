// The mounted machine gun: its operator's look channels turn it within its limits and its fire
// channel shoots the weapon it carries; freed, the barrel sinks to rest; it runs once per tick
// however often it is asked; it is offered only from behind and not while in use; it follows a
// moving ancestor. The player mans one through the use protocol and leaves it with Activate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ai/aidetection.h"
#include "core/level/itemslots.h"
#include "engine_objects/animation/animtask.h"
#include "game/options/gameoptions.h"
#include "game/shell/levelflow.h"
#include "humans/humanmove.h"
#include "humans/humanplayer.h"
#include "humans/humanplayerstates.h"
#include "humans/humanplayeruse.h"
#include "humans/humanuse.h"
#include "humans/humanview.h"
#include "tests/humans/humanplayer_fixture.h"
#include "tests/weapons/gun_fixture.h"
#include "ai/humansoldier.h"
#include "weapons/mountedgun.h"

namespace {

// Guns are loaded from level text made by LoadGun, manned by a use event and run with input
// channels written into their operator, and the tests read the resulting angles, clip and use
// state. A gun moves once for each value of the level flow's tick count, so the helpers raise that
// count before each run; a second request under the same count turns nothing. Run feeds a bare
// body's channels and calls the gun directly, while the last two tests drive a player and a
// soldier through their animation channels and let Tick run the gun. A gun must be manned before
// its operator's channels count, and freed for its barrel to sink.
constexpr f32 kDeg = 0.017453292f;

class MountedGunTest : public GunTest {
 protected:
  void SetUp() override {
    GunTest::SetUp();
    Start("StationaryGun", StationaryGun_Init, StationaryGun_Shutdown);
    Config_MakeDefaultProfile();
    // Holds the tick count by which the gun tells a new tick from a repeated request. LoadGun and
    // the helpers rely on it, so it is made here and deleted after the player.
    flow_ = QTask_New(nullptr, LevelFlow_GetTypeId(), nullptr);
  }
  void TearDown() override {
    if (player_) QTask_Delete(Human_Task(&player_->human));
    if (flow_) QTask_Delete(flow_);
    Config_SetProfileCount(0);
    GunTest::TearDown();
  }
  // A gun at the origin facing +y (its operator stands on the +y side), limits as given.
  StationaryGun* LoadGun(i32 id, const std::string& weapon = "\"WEAPON_ID_TESTRIFLE\"", f32 yawLimit = 90.0f,
                         const std::string& parent = "", i32 rounds = 30) {
    // The literals 25.0 and -25.0 are the upper and lower pitch limits in degrees that the tests
    // expect the gun to stop at.
    const std::string gun = "Task_New(" + std::to_string(id) + ", \"StationaryGun\", \"mg\", 0, 0, 0, 0, 0, 0, \"\", " +
                            weapon + ", 25.0, -25.0, " + std::to_string(yawLimit) + ", " + std::to_string(rounds) + ")";
    // The gun sits in a "Dynamic" task whose id is 100 higher, so guns 10 to 14 get containers 110
    // to 114 without a clash. A parent is passed as an unclosed Task_New text ending in a comma;
    // its closing bracket is added here.
    Load("Task_New(" + std::to_string(id + 100) + ", \"Dynamic\", \"d\",\n  " + (parent.empty() ? gun : parent + gun + ")") +
         ");\n");
    return Get<StationaryGun>(id);
  }
  // Without this step a further run would count as part of the same tick and leave the gun as it
  // was.
  void NextTick() { ++QTask_As<LevelFlowTask>(flow_)->tickCount; }
  // A level tick with the operator's channels as given.
  void Run(StationaryGun* g, Human* op, f32 x, f32 y, bool fire, int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      NextTick();
      if (op) {
        // The frame is cleared first, so that a channel held in an earlier call doesn't carry
        // over.
        op->currentFrame = InputFrame{};
        // Channel 0 turns the gun, channel 1 raises and lowers it, and channel 6 fires.
        op->currentFrame.channels[0] = x;
        op->currentFrame.channels[1] = y;
        op->currentFrame.channels[6] = fire ? 1.0f : 0.0f;
      }
      QTask_Call(&g->rigid.dyn.qobj.task, QTaskEvent_Run, nullptr);
    }
  }
  // Takes effect at once: the gun counts as manned when the call returns, before its next run.
  void Man(StationaryGun* g, Human* h) {
    UseStart u{};
    u.user = h;
    QTask_Call(&g->rigid.dyn.qobj.task, GameEvent_UseStart(), &u);
  }
  // Asks the gun as a looker at the given eye would, and returns the candidate it wrote. The query
  // starts without one, so null means that the gun did not offer itself.
  static QTask* Offered(StationaryGun* g, Vec3d eye) {
    UseOffer o{};
    o.query.position[0] = eye.x;
    o.query.position[1] = eye.y;
    o.query.position[2] = eye.z;
    // Looking along -y, at the gun.
    const f32 m[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) o.query.orientation[i] = m[i];
    // The best angles start high, so that the gun can better them and a refusal comes from its own
    // rules.
    o.query.bestPitch = o.query.bestHeading = 10.0f;
    o.query.range = 1.0e6;
    QTask_Call(&g->rigid.dyn.qobj.task, GameEvent_UseOffer(), &o);
    return o.query.candidate;
  }
  // Needs a gun that carries a weapon; a gun with an unknown weapon has none to read.
  static i32 Clip(StationaryGun* g) { return Gun_Of(StationaryGun_GetWeapon(&g->rigid.dyn.qobj.task))->clipRounds; }

  QTask* flow_ = nullptr;
  HumanPlayer* player_ = nullptr;
};

// A look of x turns the gun by -x * pi in one tick, so 0.1 gives -18 degrees. Ten such ticks would
// make -180: the limit of 90 stops them at -90, while a limit of 360 lets them through.
TEST_F(MountedGunTest, TheOperatorTurnsTheGunWithinItsLimits) {
  struct Case {
    f32 yawLimit, x, y;
    int ticks;
    f32 yaw, pitch;
  };
  const Case cases[] = {
      {90.0f, 0.1f, 0.0f, 1, -0.1f * 3.14159265f, 0.0f},       // one tick: 18 degrees
      {90.0f, 0.1f, 0.0f, 10, -90.0f * kDeg, 0.0f},            // stops at the limit
      {90.0f, -0.1f, 0.05f, 10, 90.0f * kDeg, 25.0f * kDeg},   // the other way; pitch to the top
      {90.0f, 0.0f, -0.05f, 10, 0.0f, -25.0f * kDeg},          // and to the bottom
      {360.0f, 0.1f, 0.0f, 10, -3.14159265f, 0.0f},            // a full turn has no limit
  };
  i32 id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(id);
    // A new gun for each case, since the angles reached in one would be the start of the next.
    StationaryGun* g = LoadGun(id++, "\"WEAPON_ID_TESTRIFLE\"", c.yawLimit);
    ASSERT_NE(g, nullptr);
    Shooter* op = NewShooter({0, 8192, 0});
    Man(g, &op->body);
    Run(g, &op->body, c.x, c.y, false, c.ticks);
    EXPECT_NEAR(g->yaw, c.yaw, 1e-4);
    EXPECT_NEAR(g->pitch, c.pitch, 1e-4);
    EXPECT_NEAR(g->aimYaw, c.yaw, 1e-4) << "no recoil without firing";
    // The mount turns by the aim; the weapon's forward axis points away from the operator.
    EXPECT_NEAR(g->rigid.orientation.m[0][0], std::cos(g->aimYaw), 1e-4);
    const Mat3& w = g->muzzleOrientation;
    const Mat3& m = g->rigid.orientation;
    // The dot product of the two forward axes, each the second column of its matrix. Below zero
    // means that weapon and mount point in opposite directions.
    EXPECT_LT(w.m[0][1] * m.m[0][1] + w.m[1][1] * m.m[1][1] + w.m[2][1] * m.m[2][1], 0.0f);
    StationaryGun_Release(&g->rigid.dyn.qobj.task);
  }
}

TEST_F(MountedGunTest, FireShootsTheWeaponAndKicksTheAim) {
  StationaryGun* g = LoadGun(10);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(StationaryGun_GetWeapon(&g->rigid.dyn.qobj.task), nullptr);
  // Set before the shot, as the kick is taken from the definition when the weapon fires; 2 degrees
  // are about 0.035 radians.
  rifle_->recoilBase1 = 2.0f;
  Shooter* op = NewShooter({0, 8192, 0});
  Man(g, &op->body);
  // An idle tick first, so the clip holds the level's rounds and the trigger has been seen
  // released before it is pulled.
  Run(g, &op->body, 0, 0, false);
  ASSERT_EQ(Clip(g), 30) << "the level's rounds";
  Run(g, &op->body, 0, 0, true);
  EXPECT_EQ(Clip(g), 29);
  EXPECT_NEAR(g->kickPitch, 2.0f * kDeg, 1e-5);
  // The kick written by the shot is added to the aim one tick later, while pitch itself stays put.
  // The released trigger then leaves the kick at zero, so it is not added again.
  Run(g, &op->body, 0, 0, false);
  EXPECT_NEAR(g->aimPitch, g->pitch + 2.0f * kDeg, 1e-5) << "the kick shows in the aim of the next tick";
  EXPECT_NEAR(g->kickPitch, 0.0f, 1e-6) << "the released trigger writes no kick";
  // Freed, the trigger is let go every tick: nothing more is fired.
  StationaryGun_Release(&g->rigid.dyn.qobj.task);
  // Several ticks without an operator: a trigger left pulled would go on emptying the clip.
  Run(g, nullptr, 0, 0, false, 5);
  EXPECT_EQ(Clip(g), 29);
}

TEST_F(MountedGunTest, AnOperatorDeletedAtTheGunLeavesItFree) {
  StationaryGun* g = LoadGun(10);
  ASSERT_NE(g, nullptr);
  // Made here and kept out of tasks_, because the test deletes it itself and TearDown must not do
  // so again.
  QTask* t = QTask_New(nullptr, shooter_, nullptr);
  QTask_Call(t, ParamEvent_LevelLoaded(), nullptr);
  Man(g, Human_Of(t));
  QTask_Delete(t);
  // No release is sent. The gun has to notice by itself that its operator is gone and must not
  // reach through the old pointer.
  Run(g, nullptr, 0, 0, false, 2);
  EXPECT_FALSE(StationaryGun_IsManned(&g->rigid.dyn.qobj.task));
  EXPECT_EQ(g->gunOperator, nullptr);
  EXPECT_EQ(Offered(g, {0, 8192, 2048}), &g->rigid.dyn.qobj.task) << "offered again";
}

TEST_F(MountedGunTest, RoundsOfMinusOneFillTheClipAtTheFirstTick) {
  StationaryGun* g = LoadGun(10, "\"WEAPON_ID_TESTRIFLE\"", 90.0f, "", -1);
  ASSERT_NE(g, nullptr);
  // Minus one is not a count but asks for a full clip, which is 30 rounds for this rifle. The
  // filling happens in the run, so the clip is read after it.
  Run(g, nullptr, 0, 0, false);
  EXPECT_EQ(Clip(g), 30);
}

TEST_F(MountedGunTest, AnUnknownWeaponLeavesAGunThatTurnsButHasNoWeapon) {
  StationaryGun* g = LoadGun(10, "\"999\"");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(StationaryGun_GetWeapon(&g->rigid.dyn.qobj.task), nullptr);
  Shooter* op = NewShooter({0, 8192, 0});
  Man(g, &op->body);
  // Fire is held as well, to show that a pulled trigger without a weapon neither fails nor keeps
  // the gun from turning 18 degrees.
  Run(g, &op->body, 0.1f, 0, true);
  EXPECT_NEAR(g->yaw, -0.1f * 3.14159265f, 1e-4);
}

TEST_F(MountedGunTest, AFreedBarrelSinksToRestInNineTicksFromTwentyDegrees) {
  StationaryGun* g = LoadGun(10);
  ASSERT_NE(g, nullptr);
  Shooter* op = NewShooter({0, 8192, 0});
  Man(g, &op->body);
  Run(g, &op->body, 0, 0.5f, false);  // up to the top limit, 25 degrees
  // Written directly to give a known start: from 20 down to -25 there are 45 degrees to sink.
  // Eight ticks must leave some of them and the ninth must end exactly at the limit.
  g->pitch = 20.0f * kDeg;
  StationaryGun_Release(&g->rigid.dyn.qobj.task);
  EXPECT_FALSE(StationaryGun_IsManned(&g->rigid.dyn.qobj.task));
  Run(g, nullptr, 0, 0, false, 8);
  EXPECT_GT(g->pitch, -25.0f * kDeg + 1e-4f);
  Run(g, nullptr, 0, 0, false);
  EXPECT_NEAR(g->pitch, -25.0f * kDeg, 1e-6);
  Run(g, nullptr, 0, 0, false, 3);
  EXPECT_NEAR(g->pitch, -25.0f * kDeg, 1e-6) << "and stays there";
}

// Whoever stands on the gun may ask for its motion before the gun's own run, and that question
// already makes it run. The later requests of the tick must find the work done.
TEST_F(MountedGunTest, AskingForGroundMotionAndRunningInOneTickTurnsTheGunOnce) {
  StationaryGun* g = LoadGun(10);
  ASSERT_NE(g, nullptr);
  Shooter* op = NewShooter({0, 8192, 0});
  Man(g, &op->body);
  Run(g, &op->body, 0.01f, 0, false);
  const f32 once = g->yaw;
  NextTick();
  HumanGroundMotionQuery q{};
  QTask_Call(&g->rigid.dyn.qobj.task, GameEvent_GetGroundMotion(), &q);
  QTask_Call(&g->rigid.dyn.qobj.task, GameEvent_GetGroundMotion(), &q);
  QTask_Call(&g->rigid.dyn.qobj.task, QTaskEvent_Run, nullptr);
  // One step from the first run and one from the new tick, though the gun was called three times
  // in it. Turning at each call would give four times the step.
  EXPECT_NEAR(g->yaw, 2.0f * once, 1e-6);
  ASSERT_NE(q.translation, nullptr);
  EXPECT_EQ(q.translation->x, 0.0);
  // The rotation is the identity although the gun has just turned: the motion passed on is that of
  // the mount's base, not of the aim.
  EXPECT_EQ(q.rotation->m[0][0], 1.0f) << "the mount itself stands still";
}

TEST_F(MountedGunTest, ItIsOfferedOnlyFromBehindAndOnlyWhileFree) {
  StationaryGun* g = LoadGun(10);
  ASSERT_NE(g, nullptr);
  QTask* t = &g->rigid.dyn.qobj.task;
  EXPECT_EQ(Offered(g, {0, 8192, 2048}), t);
  EXPECT_EQ(Offered(g, {0, -8192, 2048}), nullptr) << "in front of the gun";
  Shooter* op = NewShooter({0, 8192, 0});
  Man(g, &op->body);
  EXPECT_TRUE(StationaryGun_IsManned(t));
  EXPECT_EQ(Offered(g, {0, 8192, 2048}), nullptr) << "in use";
  UseActionQuery a{};
  // The action is still answered while the gun is manned, unlike the offer just refused.
  QTask_Call(t, GameEvent_GetUseAction(), &a);
  EXPECT_EQ(a.action, UseAction_StationaryGun);
  // Sight rays pass for the gun's own operator and are blocked for others.
  Shooter* other = NewShooter({0, 0, 0});
  for (QTask* observer : {Human_Task(&op->body), Human_Task(&other->body)}) {
    SightRayRecord r{};
    r.observer = observer;
    QTask_Call(t, AIDetection_GetSightRayEventId(), &r);
    // The operator stands right at the gun, so his own view must not be blocked by it; another
    // observer gets 1.
    EXPECT_EQ(r.blocks, observer == Human_Task(&other->body) ? 1 : 0);
  }
}

TEST_F(MountedGunTest, AGunOnAMovingObjectFollowsIt) {
  // The gun stands 1 m along x on its carrier at (8192, 0, 0).
  Load("Task_New(200, \"Dynamic\", \"d\",\n  Task_New(20, \"StationaryGun\", \"carrier\", 8192, 0, 0, 0, 0, 0, \"\", \"\", "
       "25.0, -25.0, 90.0, 30,\n    Task_New(21, \"StationaryGun\", \"mg\", 12288, 0, 0, 0, 0, 0, \"\", "
       "\"WEAPON_ID_TESTRIFLE\", 25.0, -25.0, 90.0, 30)));\n");
  StationaryGun* g = Get<StationaryGun>(21);
  ASSERT_NE(g, nullptr);
  // The offset is what remains after taking the carrier's position away: 12288 - 8192 = 4096.
  EXPECT_NEAR(g->localOffset.x, 4096.0, 1e-6);
  // The carrier turns a quarter turn about z and moves to (0, 8192, 0).
  Vec3d at{0, 8192, 0};
  Mat3 turn;
  Mat3_RotationZ(turn, 3.14159265f / 2);
  RigidParentMovedParam moved{&at, &turn};
  // The event is sent straight to the gun with the carrier's new place; the carrier itself is not
  // moved. The quarter turn brings the offset (4096, 0, 0) to (0, 4096, 0), and adding (0, 8192,
  // 0) gives (0, 12288, 0).
  QTask_Call(&g->rigid.dyn.qobj.task, RigidDynCubeObjEvent_ParentMoved(), &moved);
  EXPECT_NEAR(g->position.x, 0.0, 1e-3);
  EXPECT_NEAR(g->position.y, 12288.0, 1e-3);
  EXPECT_NEAR(g->muzzlePosition.y, 12288.0, 1e-3) << "the weapon is placed with it";
  // The sine of the quarter turn, so the gun has turned with the carrier as well as moved.
  EXPECT_NEAR(g->orientation.m[1][0], 1.0f, 1e-5);
}

TEST_F(MountedGunTest, ThePlayerMansTheGunSeesAlongItFiresAndLeaves) {
  Bytes skeleton = LoadPlayerSkeleton();
  StationaryGun* g = LoadGun(10);
  ASSERT_NE(g, nullptr);
  QTask* gun = &g->rigid.dyn.qobj.task;
  QTask* t = QTask_New(nullptr, HumanPlayer_GetTypeId(), nullptr);
  Human* h = Human_Of(t);
  h->startPosition = {0, 8192, kPlayerRoot};
  QTask_Call(t, ParamEvent_LevelLoaded(), nullptr);
  // No ground is loaded for the player to land on, so the condition is set by hand.
  h->bodyStates.word |= HumanCondition_OnGround;
  // Kept in the fixture so that TearDown deletes the player even when an assertion ends the test
  // early.
  player_ = HumanPlayer_Of(t);
  // Tick comes before the channels are applied, so the gun sees what a step gives in the Tick of
  // the next one. That is why a look or a shot is followed by an empty step before its result is
  // checked.
  auto step = [&](std::initializer_list<u32> on, f32 x = 0.0f, int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      NextTick();
      Tick();
      InputFrame f{};
      f.channels[InputChannel_WeaponSelect] = -1.0f;
      f.channels[0] = x;
      for (u32 c : on) f.channels[c] = 1.0f;
      AnimChannelRecord r{-1, f.channels};
      QTask_Call(t, AnimTaskEvent_ApplyChannels(), &r);
    }
  };
  // Takes the place of the search for something to use, so the test doesn't depend on where the
  // player looks.
  Human_SetUseCandidate(h, gun);
  ASSERT_EQ(Human_GetUseAction(gun), UseAction_StationaryGun);
  HumanPlayer_StartUse(h, UseAction_StationaryGun);
  ASSERT_EQ(h->bodyStates.currentState, 33);
  step({});
  EXPECT_TRUE(StationaryGun_IsManned(gun));
  EXPECT_EQ(g->gunOperator, h);
  step({}, 0.05f);
  step({});
  // The look lasted for one step, so it turned the gun once, by 0.05 * pi or 9 degrees.
  EXPECT_NEAR(g->yaw, -0.05f * 3.14159265f, 1e-4) << "turned by the player's look";
  ASSERT_NE(h->view, nullptr);
  EXPECT_EQ(h->view->mountedView, 1);
  // The eye sits 0.2 m up and 0.5 m back from the pivot along the weapon's axes.
  const Mat3& w = g->muzzleOrientation;
  // In units, 0.2 m is 819.2 along the weapon's third column and 0.5 m is 2048 against its second.
  // The gun's pivot is at the origin, so no position is added.
  EXPECT_NEAR(h->view->mountedPosition.x, 819.2 * w.m[0][2] - 2048.0 * w.m[0][1], 1e-2);
  EXPECT_NEAR(h->view->mountedPosition.y, 819.2 * w.m[1][2] - 2048.0 * w.m[1][1], 1e-2);
  const i32 before = Clip(g);
  step({InputChannel_Fire});
  step({});
  EXPECT_LT(Clip(g), before) << "the player's fire channel shoots the gun";
  step({InputChannel_Activate});
  step({}, 0.0f, 2);
  EXPECT_FALSE(StationaryGun_IsManned(gun));
  EXPECT_EQ(g->gunOperator, nullptr);
  EXPECT_EQ(h->view->mountedView, 0);
  EXPECT_NE(h->bodyStates.currentState, 33);
}

// A soldier body (whose brain sends these channels) mans the gun by its use request, fires it
// with its fire channel and leaves it with a second request, which frees the gun.
TEST_F(MountedGunTest, ASoldierMansTheGunFiresItAndLetsItGo) {
  BoneFile f;
  f.type = 1;
  f.parents = {-1, 0};
  f.offsets = {{0.0f, 0.0f, 4096.0f}, {0.0f, 0.0f, 2048.0f}};
  // Each index from 0 to 215 gets the same motionless animation of one second, so whichever of
  // them the soldier's states ask for is there.
  for (u32 a = 0; a <= 215; ++a) {
    BoneFileAnim anim;
    anim.index = a;
    anim.length = 1.0f;
    anim.rotations.assign(2, {BoneFile_RotKey(0, 0, 0, 1, 0)});
    anim.translation = {BoneFile_TransKey(0, 0, 0, 0), BoneFile_TransKey(0, 0, 0, 1.0f)};
    f.anims.push_back(anim);
  }
  Bytes image = BoneFileWriter_Build(f);
  // The resource refers to the image, so it is removed again after loading, while the local still
  // exists.
  Resource_AddMemory("anims/soldier.iff", u32(image.size()), image.data());
  BoneAnim_LoadFile("anims/soldier.iff");
  Resource_Remove("anims/soldier.iff");
  StationaryGun* g = LoadGun(10);
  ASSERT_NE(g, nullptr);
  QTask* gun = &g->rigid.dyn.qobj.task;
  QTask* t = QTask_New(nullptr, HumanSoldier_GetTypeId(), nullptr);
  tasks_.push_back(t);
  Human* h = Human_Of(t);
  h->startPosition = {0, 8192, 4096};
  u8 levelLoad = 1;
  QTask_Call(t, ParamEvent_LevelLoaded(), &levelLoad);
  h->bodyStates.word |= HumanCondition_OnGround;
  // As in the player's test, the channels are applied after Tick, so the gun acts on them one step
  // later. Changes to the soldier's own state show within the same step.
  auto step = [&](std::initializer_list<std::pair<u32, f32>> on) {
    NextTick();
    Tick();
    InputFrame frame{};
    for (const auto& [c, v] : on) frame.channels[c] = v;
    AnimChannelRecord r{-1, frame.channels};
    QTask_Call(t, AnimTaskEvent_ApplyChannels(), &r);
  };
  step({});
  // No candidate is set by hand here: the request itself has to find the gun, 2 m from where the
  // soldier starts.
  step({{SoldierChannel_UseObject, 10.0f}});
  ASSERT_EQ(h->bodyStates.currentState, SoldierState_MountedGun);
  EXPECT_TRUE(StationaryGun_IsManned(gun));
  EXPECT_EQ(g->gunOperator, h);
  const i32 before = Clip(g);
  step({{SoldierChannel_Fire, 1.0f}});
  // The shot falls in this step, when the gun runs with the fire channel of the one before.
  step({});
  EXPECT_LT(Clip(g), before) << "the soldier's fire channel shoots the gun";
  // The same request that manned the gun now leaves it, because the soldier is already in the
  // mounted state.
  step({{SoldierChannel_UseObject, 10.0f}});
  EXPECT_NE(h->bodyStates.currentState, SoldierState_MountedGun);
  EXPECT_FALSE(StationaryGun_IsManned(gun)) << "the flow's release frees the gun";
  EXPECT_EQ(g->gunOperator, nullptr);
}

}  // namespace
