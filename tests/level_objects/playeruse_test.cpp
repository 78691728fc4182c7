// The player working real level objects through the flow's services: a pickable door's lock is
// picked over its pick time while Activate is held, after which the door unlocks and swings
// open; a terminal is hacked and a task point finished over their use times; letting go early
// leaves each as it was; a cabinet searched is marked, one broken off snaps its drawers shut;
// planting moves the charge its point names.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "core/script/symbols.h"
#include "engine_objects/animation/animtask.h"
#include "game/shell/levelflow.h"
#include "game/options/gameoptions.h"
#include "engine_objects/level_objects/editrigidobj.h"
#include "humans/humanplayer.h"
#include "humans/humanview.h"
#include "humans/humanplayerstates.h"
#include "humans/humanplayeruse.h"
#include "humans/humanuse.h"
#include "level_objects/tba.h"
#include "level_objects/terminal.h"
#include "tests/humans/humanplayer_fixture.h"
#include "tests/level_objects/usables_fixture.h"

namespace {

class PlayerUseLevelTest : public UsablesTest {
 protected:
  void SetUp() override {
    UsablesTest::SetUp();
    Start("GenericTBA", GenericTBA_Init, GenericTBA_Shutdown);
    Start("Terminal", Terminal_Init, Terminal_Shutdown);
    Start("PlaceExplosiveTBA", PlaceExplosiveTBA_Init, PlaceExplosiveTBA_Shutdown);
    Config_MakeDefaultProfile();
    flow_ = QTask_New(nullptr, LevelFlow_GetTypeId(), nullptr);
    Script_BindInt("test_locked", &locked_);
    skeleton_ = LoadPlayerSkeleton();
  }
  void TearDown() override {
    Script_Unbind("test_locked");
    if (player_) QTask_Delete(Human_Task(&player_->human));
    if (flow_) QTask_Delete(flow_);
    Config_SetProfileCount(0);
    UsablesTest::TearDown();
  }
  HumanPlayer* NewPlayer(Vec3d at) {
    QTask* t = QTask_New(nullptr, HumanPlayer_GetTypeId(), nullptr);
    Human* h = Human_Of(t);
    h->startPosition = at;
    QTask_Call(t, ParamEvent_LevelLoaded(), nullptr);
    h->bodyStates.word |= HumanCondition_OnGround;
    player_ = HumanPlayer_Of(t);
    return player_;
  }
  // A level tick and a player frame with the channels given held.
  void Step(std::initializer_list<u32> on = {}, int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      ++QTask_As<LevelFlowTask>(flow_)->tickCount;
      Tick();
      InputFrame f{};
      f.channels[InputChannel_WeaponSelect] = -1.0f;
      for (u32 c : on) f.channels[c] = 1.0f;
      AnimChannelRecord r{-1, f.channels};
      QTask_Call(Human_Task(&player_->human), AnimTaskEvent_ApplyChannels(), &r);
    }
  }
  void Use(QTask* object) {
    Human* h = &player_->human;
    Human_SetUseCandidate(h, object);
    HumanPlayer_StartUse(h, Human_GetUseAction(object));
  }
  template <class T>
  T* LoadTimed(const char* type, i32 id, const std::string& own) {
    Load("Task_New(" + std::to_string(id + 1000) + ", \"Dynamic\", \"d\",\n  Task_New(" + std::to_string(id) + ", \"" +
         type + "\", \"t\", 8192, 0, 0, 0, 0, 0, \"door\", \"\", 1, 0.5, 0.5, 1, 0, 0, 0, \"\", \"\", " + own + "));\n");
    return Get<T>(id);
  }

  QTask* flow_ = nullptr;
  HumanPlayer* player_ = nullptr;
  i32 locked_ = 1;
  Bytes skeleton_;
};

TEST_F(PlayerUseLevelTest, APickedLockOpensTheDoorAtItsPickTimeAndNotBefore) {
  for (bool early : {true, false}) {
    SCOPED_TRACE(early);
    const i32 id = early ? 10 : 11;
    Load("Task_New(2" + std::to_string(id) + ", \"Dynamic\", \"d\",\n  Task_New(" + std::to_string(id) +
         ", \"Door\", \"door\", 0, 0, 0, 0, 0, 0, 0, 0, 0, \"door\", 90.0, 0.5, 1, 4.0, \"test_locked\", \"\", \"\", "
         "\"\", \"\", \"\"));\n");
    QTask* door = Level_GetTaskByID(id);
    ASSERT_NE(door, nullptr);
    Tick();
    ASSERT_EQ(Door_IsLocked(door), 1);
    NewPlayer({3686.4, -8192.0, 4096.0});
    Use(door);
    ASSERT_EQ(player_->human.bodyStates.currentState, 30);
    EXPECT_EQ(player_->actionTicks, 120);
    Step({InputChannel_Activate}, 119);
    EXPECT_EQ(player_->actionElapsed, 119);
    EXPECT_EQ(Door_IsLocked(door), 1);
    Step(early ? std::initializer_list<u32>{} : std::initializer_list<u32>{InputChannel_Activate});
    Step({}, 20);
    EXPECT_EQ(Door_IsLocked(door), early ? 1 : 0);
    EXPECT_EQ(Door_GetState(door), early ? DoorState_Closed : DoorState_Open) << "the picked door swings open";
    EXPECT_EQ(player_->specialAction, 0);
    EXPECT_EQ(player_->human.busy, 0);
    QTask_Delete(Human_Task(&player_->human));
    player_ = nullptr;
  }
}

TEST_F(PlayerUseLevelTest, TerminalsAndTaskPointsAreDoneAfterTheirUseTime) {
  auto* terminal = LoadTimed<Terminal>("Terminal", 40, "\"\", 2");
  auto* task = LoadTimed<GenericTBA>("GenericTBA", 41, "0, \"\", -1, 1, \"\"");
  ASSERT_NE(terminal, nullptr);
  ASSERT_NE(task, nullptr);
  Tick();
  NewPlayer({12288.0, 8192.0, 4096.0});
  Use(reinterpret_cast<QTask*>(terminal));
  EXPECT_EQ(player_->human.bodyStates.currentState, 32);
  Step({InputChannel_Activate}, 59);
  EXPECT_EQ(terminal->use.isDone, 0);
  Step({InputChannel_Activate});
  EXPECT_EQ(terminal->use.isDone, 1);
  EXPECT_EQ(player_->human.bodyStates.currentState, PlayerBodyState_Stand);
  Step({}, 2);
  Use(reinterpret_cast<QTask*>(task));
  EXPECT_EQ(player_->human.bodyStates.currentState, 35);
  Step({InputChannel_Activate}, 30);
  EXPECT_EQ(task->use.isDone, 1);
}

// Planting sets the charge the point names where the sight from the eye meets the point (here
// nothing stands in between: at the eye), laid flat and turned across the line of sight; a
// second planting moves the same charge.
TEST_F(PlayerUseLevelTest, PlantingMovesTheNamedChargeEachTime) {
  // The charge with the point, in one level: ids name the tasks of the last level loaded.
  Load("Task_New(1070, \"Dynamic\", \"d\",\n  Task_New(80, \"EditRigidObj\", \"charge\", 0, 0, 0,  0, 0, 0,  \"\", 1, 1, 1, "
       "0, 0, 0),\n  Task_New(70, \"PlaceExplosiveTBA\", \"t\", 8192, 0, 0, 0, 0, 0, \"door\", \"\", 1, 0.5, 0.5, 1, 0, 0, 0, "
       "\"\", \"\", 0, \"\", -1, 1, \"\", 0.75, 80));\n");
  auto* plant = Get<PlaceExplosiveTBA>(70);
  auto* charge = Get<EditRigidObj>(80);
  ASSERT_NE(plant, nullptr);
  ASSERT_NE(charge, nullptr);
  Tick();
  NewPlayer({12288.0, 8192.0, 4096.0});
  // The use point is the model's point 1: (4096, 0, 0) from the point's place.
  const Vec3d use{12288.0, 0.0, 0.0};
  for (const Vec3d eye : {Vec3d{12288.0, 8192.0, 6144.0}, Vec3d{8192.0, 8192.0, 6144.0}}) {
    SCOPED_TRACE(eye.x);
    player_->human.view->eyePosition = eye;
    Use(reinterpret_cast<QTask*>(plant));
    ASSERT_EQ(player_->human.bodyStates.currentState, 36);
    EXPECT_NEAR(charge->position.x, eye.x, 1e-6);
    EXPECT_NEAR(charge->position.y, eye.y, 1e-6);
    EXPECT_NEAR(charge->position.z, eye.z, 1e-6);
    // Turned a quarter about its own axis 0, which lies level across the line to the use point.
    const Vec3d d = use - eye;
    const Vec3f forward = Mat3_Column(charge->orientation, 0);
    EXPECT_NEAR(forward.x * d.x + forward.y * d.y, 0.0, 1e-2 * Vec3d_Length(d));
    EXPECT_EQ(std::memcmp(&charge->orientation, &charge->rigid.orientation, sizeof(Mat3)), 0);
    Step({InputChannel_Activate}, 30);
    EXPECT_EQ(plant->tba.use.isDone, 1);
    Step({}, 2);
  }
  EXPECT_EQ(Get<EditRigidObj>(80), charge);
}

// A search runs its 3.5 s; broken off half-way it snaps the drawers shut and leaves the
// cabinet unsearched.
TEST_F(PlayerUseLevelTest, ACabinetIsSearchedOverItsTimeOrClosedWhenBrokenOff) {
  RunScript("DefineMagicObj(\"Drawer\", \"door\", TASKTYPE_DRAWER);\n");
  for (bool broken : {true, false}) {
    SCOPED_TRACE(broken);
    const i32 id = broken ? 50 : 51;
    Load("Task_New(10" + std::to_string(id) + ", \"Dynamic\", \"d\",\n  Task_New(" + std::to_string(id) +
         ", \"Cabinet\", \"cab\", 8192, 0, 0, 0, \"cabinet\", 3.5));\n");
    auto* cabinet = Get<Cabinet>(id);
    ASSERT_NE(cabinet, nullptr);
    NewPlayer({8192.0, 8192.0, 4096.0});
    Use(reinterpret_cast<QTask*>(cabinet));
    ASSERT_EQ(player_->human.bodyStates.currentState, 31);
    EXPECT_EQ(player_->actionTicks, 105);
    Step({InputChannel_Activate}, broken ? 50 : 105);
    if (broken) Step();
    EXPECT_EQ(cabinet->isSearched, broken ? 0 : 1);
    EXPECT_EQ(cabinet->snapShut || cabinet->closing, broken);
    EXPECT_EQ(player_->human.bodyStates.currentState, PlayerBodyState_Stand);
    QTask_Delete(Human_Task(&player_->human));
    player_ = nullptr;
  }
}

}  // namespace
