// The computer-operated mounted gun: a holder watching while its expression holds finds a
// living human of another team; its gun part turns toward that human at its speeds and holds the
// trigger once aligned; a lost target keeps the aim for 90 ticks before the gun turns back. The
// holder answers its detection record; the define arguments are converted to radians per tick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "core/script/symbols.h"
#include "game/options/gameoptions.h"
#include "game/shell/levelflow.h"
#include "tests/support/game_clock.h"
#include "tests/weapons/gun_fixture.h"
#include "tests/weapons/weapons_fixture.h"
#include "weapons/sentrygun.h"
#include "world/geometry.h"

namespace {

// Drives a scripted holder and a hand-built gun through the task system and checks yaw, clip
// rounds, event answers and converted define fields. SetUp readies the modules, the level flow
// task with its clock, a model pack and define_, which NewGun passes to the gun through its create
// record. LoadHolder must come before NewGun, since the gun takes its position, owner and parent
// from the holder. Time moves through Run, and active_ is the script variable that switches the
// holder on and off.
class SentryGunTest : public GunTest {
 protected:
  void SetUp() override {
    GunTest::SetUp();
    Start("AIStationaryGun", AIStationaryGun_Init, AIStationaryGun_Shutdown);
    Start("AIStationaryGunHolder", AIStationaryGunHolder_Init, AIStationaryGunHolder_Shutdown);
    Config_MakeDefaultProfile();
    flow_ = QTask_New(nullptr, LevelFlow_GetTypeId(), nullptr);
    clock_.emplace();  // detection counts in the game's clock
    pack_ = LoadMissingModelPack();
    ASSERT_NE(pack_, nullptr);
    // The define names its weapon by model, so the rifle takes the same name for the gun to find
    // it.
    std::strcpy(rifle_->modelName, "sentryrifle");
    Script_BindInt("test_active", &active_);
    define_ = AIStationaryGunDefine{};
    std::strcpy(define_.weaponModel, "sentryrifle");
    define_.pitchMax = 45.0f * 0.017453292f;
    define_.pitchMin = -45.0f * 0.017453292f;
    define_.yawLimit = 7.0f;  // more than a full turn: free
    define_.rounds = 30;
    define_.pitchSpeed = define_.yawSpeed = 0.1f;
  }
  void TearDown() override {
    Script_Unbind("test_active");
    // Newest first, so a task goes before those created ahead of it.
    for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) QTask_Delete(*it);
    tasks_.clear();
    // Cleared after deletion, so a later teardown that tests level_ does not delete it again.
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    clock_.reset();
    if (flow_) QTask_Delete(flow_);
    Config_SetProfileCount(0);
    // The models go before the modules stop.
    if (pack_) ModelPack_Free(pack_);
    pack_ = nullptr;
    GunTest::TearDown();
  }
  AIStationaryGunHolder* LoadHolder() {
    Load("Task_New(300, \"Dynamic\", \"d\",\n  Task_New(30, \"AIStationaryGunHolder\", \"h\", 0, 0, 0, 0, 0, 0, \"\", 360.0, "
         "360.0, 10.0, \"test_active\", \"\"));\n");
    return Get<AIStationaryGunHolder>(30);
  }
  // Builds the create record by hand. The gun hangs under the holder's attachments when it has
  // them, otherwise directly under the holder, but its owner is the holder in both cases. The
  // record points at define_, so a test changes define_ before calling this.
  AIStationaryGun* NewGun(AIStationaryGunHolder* h) {
    MagicObjCreateRecord rec{};
    rec.modelName = "sentry";
    rec.world = world_;
    rec.position = h->rigid.dyn.qobj.position;
    Mat3_Identity(rec.orientation);
    Mat3_Identity(rec.localOrientation);
    rec.owner = &h->rigid.dyn.qobj.task;
    rec.typeData = &define_;
    QTask* parent = h->rigid.attachments ? &h->rigid.attachments->task : &h->rigid.dyn.qobj.task;
    return QTask_As<AIStationaryGun>(QTask_New(parent, AIStationaryGun_GetTypeId(), &rec));
  }
  // Advances the flow's tick count before each Tick, so the game's clock and the tasks move one
  // step together.
  void Run(int ticks) {
    for (int i = 0; i < ticks; ++i) {
      ++QTask_As<LevelFlowTask>(flow_)->tickCount;
      Tick();
    }
  }
  // Rounds left in the gun's first item slot; the slot must hold a weapon, as nothing here checks
  // for null.
  static i32 Clip(AIStationaryGun* g) { return Gun_Of(ItemSlot_Get(&g->items, 0))->clipRounds; }

  QTask* flow_ = nullptr;

  std::optional<LevelFlowGameClock> clock_;
  ModelPack* pack_ = nullptr;
  i32 active_ = 1;
  AIStationaryGunDefine define_{};
};

TEST_F(SentryGunTest, TheGunTurnsToWhatItsHolderDetectsAndFiresOnceAligned) {
  AIStationaryGunHolder* h = LoadHolder();
  ASSERT_NE(h, nullptr);
  AIStationaryGun* g = NewGun(h);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(ItemSlot_Get(&g->items, 0), nullptr) << "the weapon found by its model name";
  Run(2);
  const i32 full = Clip(g);
  EXPECT_EQ(full, 30);
  // An enemy 5 m away along x, a quarter turn from the gun's rest.
  NewShooter({20480, 0, 0}, HUMAN_TEAM_GOOD);
  // The holder was loaded at the origin, so the enemy's position serves as the direction to it.
  const f32 goal = f32(Math_VectorHeading(Vec3d{20480, 0, 0}));
  Run(8);
  ASSERT_NE(List_First(&h->detection.enemies)->next, nullptr) << "the holder's scan found the enemy";
  EXPECT_TRUE(g->hadTarget);
  int ticks = 0;
  // The bound is 5 degrees in radians. At 0.1 a tick, a quarter turn of about 1.571 comes within
  // it after 15 ticks; the cap of 40 ends the loop if the gun never arrives. The clip is read
  // before each step, so a shot in the very tick that aligns the gun is not counted as early.
  while (std::fabs(g->yaw - goal) >= 0.08726647f && ticks < 40) {
    EXPECT_EQ(Clip(g), full) << "no shot before it is aligned";
    Run(1);
    ++ticks;
  }
  ASSERT_LT(ticks, 40);
  // Less than 0.0873 is left to turn, under one tick's 0.1; the other ticks give the gun time to
  // fire.
  Run(6);
  EXPECT_NEAR(g->yaw, goal, 1e-5);
  EXPECT_LT(Clip(g), full) << "aligned, it fires";
  // Switched off, the holder forgets the target: the gun keeps its aim for 90 ticks, then rests.
  active_ = 0;
  Run(1);
  const i32 after = Clip(g);
  // With the tick above this makes 86, still inside the 90 for which the aim is kept.
  Run(85);
  EXPECT_NEAR(g->yaw, goal, 1e-5);
  EXPECT_EQ(Clip(g), after) << "no target, no shot";
  // Now 126 ticks have passed since the switch-off, about 36 beyond the hold, while the quarter
  // turn back needs only 16.
  Run(40);
  EXPECT_NEAR(g->yaw, 0.0f, 1e-5);
}

TEST_F(SentryGunTest, WithoutARecordTheGunIsIdleAndARecordIsAnswered) {
  AIStationaryGunHolder* h = LoadHolder();
  ASSERT_NE(h, nullptr);
  DetectionRecordQuery q{};
  QTask_Call(&h->rigid.dyn.qobj.task, AIDetectionEvent_GetRecord(), &q);
  // Compares addresses: the answer must be the holder's own record, not a copy.
  EXPECT_EQ(q.record, &h->detection);
  // A gun whose owner answers no record neither turns nor ticks its weapon.
  define_.yawLimit = 1.0f;
  Shooter* owner = NewShooter({0, 0, 0});
  MagicObjCreateRecord rec{};
  rec.modelName = "sentry";
  rec.world = world_;
  Mat3_Identity(rec.orientation);
  Mat3_Identity(rec.localOrientation);
  rec.owner = &owner->body.bone.dyn.qobj.task;
  rec.typeData = &define_;
  QTask* t = QTask_New(nullptr, AIStationaryGun_GetTypeId(), &rec);
  // The gun was created without a parent, so it is listed here for TearDown to delete.
  tasks_.push_back(t);
  AIStationaryGun* g = QTask_As<AIStationaryGun>(t);
  Gun* weapon = Gun_Of(ItemSlot_Get(&g->items, 0));
  weapon->cooldown = 5;
  // Away from rest but within the yaw limit of 1.0, so the limit gives no reason to move it.
  g->yaw = 0.5f;
  // Sent straight to the gun, so this one step involves no other task.
  QTask_Call(t, QTaskEvent_Run, nullptr);
  EXPECT_EQ(weapon->cooldown, 5) << "the weapon is not ticked";
  EXPECT_EQ(g->yaw, 0.5f) << "nor does the gun turn back to rest";
}

}  // namespace

namespace {

TEST_F(SentryGunTest, TheDefineArgumentsAreReadAsRadiansPerTickAndWorldUnits) {
  RunScript("DefineMagicObj(\"SentryT\", \"sentry\", TASKTYPE_AISTATIONARYGUN, \"sentryrifle\", 90.0, 30.0, -10.0, 7, "
            "60.0, 30.0, \"turn\", 90.0, 2.0);\n");
  const AIStationaryGunDefine* d = nullptr;
  // The type is looked up by name in the whole table, since the script call hands back no pointer.
  for (u32 i = 0; i < MagicObj_GetTypeCount(); ++i)
    if (std::strncmp(MagicObj_GetTypeEntry(i)->typeName, "SentryT", kMagicObjNameSize) == 0)
      d = static_cast<const AIStationaryGunDefine*>(MagicObj_GetTypeEntry(i)->typeData);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->weaponModel, "sentryrifle");
  EXPECT_FLOAT_EQ(d->yawLimit, 90.0f * 0.017453292f);
  EXPECT_FLOAT_EQ(d->pitchMax, 30.0f * 0.017453292f);
  EXPECT_FLOAT_EQ(d->pitchMin, -10.0f * 0.017453292f);
  EXPECT_EQ(d->rounds, 7);
  EXPECT_FLOAT_EQ(d->pitchSpeed, 60.0f * 0.017453292f * 0.033333335f) << "2 degrees a tick";
  // 30 degrees a second over 30 ticks is 1 degree, about 0.01745 radians, a tick.
  EXPECT_FLOAT_EQ(d->yawSpeed, 30.0f * 0.017453292f * 0.033333335f);
  EXPECT_STREQ(d->turnSoundName, "turn");
  EXPECT_FLOAT_EQ(d->spinSpeed, 90.0f * 0.017453292f * 0.033333335f);
  // The script's 2.0 times 4096 units.
  EXPECT_FLOAT_EQ(d->minRange, 8192.0f);
}

}  // namespace

namespace {

TEST_F(SentryGunTest, TheMountAndTheGunLetThroughOnlyTheirOwnSightRays) {
  AIStationaryGunHolder* h = LoadHolder();
  ASSERT_NE(h, nullptr);
  AIStationaryGun* g = NewGun(h);
  ASSERT_NE(g, nullptr);
  QTask* holder = &h->rigid.dyn.qobj.task;
  QTask* gun = &g->part.rigid.dyn.qobj.task;
  QTask* other = &NewShooter({0, 0, 0})->body.bone.dyn.qobj.task;
  struct Case {
    QTask* asked;
    QTask* observer;
    QTask* target;
    u8 blocks;
  };
  // Each part lets a ray through when it is itself the observer or the target. The gun also passes
  // rays its holder casts, as in the fifth case; otherwise it would blind the holder it is mounted
  // on. A ray between others is blocked by both.
  const Case cases[] = {
      {holder, holder, other, 0}, {holder, other, holder, 0}, {holder, other, other, 1},
      {gun, gun, other, 0},       {gun, holder, other, 0},    {gun, other, gun, 0},
      {gun, other, other, 1},
  };
  for (const Case& c : cases) {
    // Starts with blocks at 0, so a passing case only shows it was left clear; the two cases
    // expecting 1 prove that the handlers do answer.
    SightRayRecord r{};
    r.observer = c.observer;
    r.target = c.target;
    QTask_Call(c.asked, AIDetection_GetSightRayEventId(), &r);
    EXPECT_EQ(r.blocks, c.blocks) << (c.asked == gun ? "gun " : "holder ") << (&c - cases);
  }
}

}  // namespace
