// Timed-action objects loaded from level text: the hint icon chosen by name, the explodable
// tick only when explosive, the finish marked through the terminal's operation and its
// pulses; planting explosives offered only within its own range, in front, and never over an
// earlier offer.
#include <gtest/gtest.h>

#include <string>

#include "core/script/symbols.h"
#include "game/options/gameoptions.h"
#include "game/shell/levelflow.h"
#include "level_objects/tba.h"
#include "level_objects/terminal.h"
#include "tests/level_objects/usables_fixture.h"

namespace {

class TbaTest : public UsablesTest {
 protected:
  void SetUp() override {
    UsablesTest::SetUp();
    Start("GenericTBA", GenericTBA_Init, GenericTBA_Shutdown);
    Start("Terminal", Terminal_Init, Terminal_Shutdown);
    Start("PlaceExplosiveTBA", PlaceExplosiveTBA_Init, PlaceExplosiveTBA_Shutdown);
    Config_MakeDefaultProfile();
    flow_ = QTask_New(nullptr, LevelFlow_GetTypeId(), nullptr);
    Script_BindInt("test_boom", &boom_);
  }
  void TearDown() override {
    Script_Unbind("test_boom");
    if (flow_) QTask_Delete(flow_);
    Config_SetProfileCount(0);
    UsablesTest::TearDown();
  }
  // An object of `type` at x = 8192 on the "door" model (its point 1 is (4096, 0, 0) from its
  // place), exploding when test_boom is set and explosive, with its own parameters after the
  // explodable ones.
  template <class T>
  T* LoadTba(const char* type, i32 id, const std::string& own) {
    Load("Task_New(" + std::to_string(id + 1000) + ", \"Dynamic\", \"d\",\n  Task_New(" + std::to_string(id) + ", \"" +
         type + "\", \"t\", 8192, 0, 0, 0, 0, 0, \"door\", \"\", 1, 0.5, 0.5, 1, 0, 0, 0, \"test_boom\", \"\", " + own +
         "));\n");
    return Get<T>(id);
  }
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      ++QTask_As<LevelFlowTask>(flow_)->tickCount;
      Tick();
    }
  }
  static QTask* T(void* o) { return static_cast<QTask*>(o); }
  // An eye at `eye` looking along -y, back at a use point on its -y side.
  static UseOffer LookingBack(Vec3d eye) {
    UseOffer o = OfferFrom(eye);
    o.query.orientation[0] = o.query.orientation[4] = -1.0f;
    return o;
  }

  QTask* flow_ = nullptr;
  i32 boom_ = 0;
};

TEST_F(TbaTest, TheHintIconIsChosenByItsExactNameAndAnUnknownOneStillLeavesItUsable) {
  const struct {
    const char* name;
    i32 icon;
  } cases[] = {{"STATUSSCREEN:a_c4.spr", 9},
               {"STATUSSCREEN:action_searchcab.spr", 0},
               {"STATUSSCREEN:A_C4.SPR", -1},
               {"", -1}};
  i32 id = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* o = LoadTba<GenericTBA>("GenericTBA", id, "0, \"\", 17, 2.5, \"" + std::string(c.name) + "\"");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->hintIcon, c.icon);
    EXPECT_EQ(GenericTBA_GetUseAnimation(T(o)), 17);
    EXPECT_EQ(GenericTBA_GetUseTime(T(o)), 2.5f);
    EXPECT_EQ(Human_GetUseAction(T(o)), UseAction_GenericTBA);
    Step();
    const Vec3d u = TimedUse_UsePoint(T(o));
    UseOffer offer = LookingBack({u.x, u.y + 4096.0, u.z});
    QTask_Call(T(o), GameEvent_UseOffer(), &offer);
    EXPECT_EQ(offer.query.candidate, T(o));
    UseHintQuery hint{nullptr};
    QTask_Call(T(o), GameEvent_UseHint(), &hint);  // no screen: nothing drawn, nothing broken
    ++id;
  }
}

TEST_F(TbaTest, OnlyAnExplosiveObjectExplodesAndItIsThenOffForGood) {
  auto* plain = LoadTba<GenericTBA>("GenericTBA", 50, "0, \"\", -1, 4, \"\"");
  auto* explosive = LoadTba<GenericTBA>("GenericTBA", 51, "1, \"\", -1, 4, \"\"");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(explosive, nullptr);
  boom_ = 1;
  Step(3);
  EXPECT_EQ(Read("GenericTBA_50.isExploded"), 0) << "the explodable tick never runs";
  EXPECT_EQ(Read("GenericTBA_50.isOn"), 1);
  EXPECT_EQ(Read("GenericTBA_51.isExploded"), 1);
  EXPECT_EQ(Read("GenericTBA_51.isOn"), 0);
  const Vec3d u = TimedUse_UsePoint(T(explosive));
  UseOffer offer = LookingBack({u.x, u.y + 4096.0, u.z});
  QTask_Call(T(explosive), GameEvent_UseOffer(), &offer);
  EXPECT_EQ(offer.query.candidate, nullptr);
}

TEST_F(TbaTest, TheFinishIsMarkedByTheTerminalsOperationAndItsPulsesLastThreeTicks) {
  auto* o = LoadTba<GenericTBA>("GenericTBA", 60, "0, \"\", -1, 4, \"\"");
  ASSERT_NE(o, nullptr);
  Step(2);
  UseStart s{};
  QTask_Call(T(o), GameEvent_UseStart(), &s);
  EXPECT_EQ(Read("GenericTBA_60.isInUse"), 1);
  Terminal_SetHacked(T(o));
  EXPECT_EQ(Read("GenericTBA_60.isFinished"), 1);
  EXPECT_EQ(Read("GenericTBA_60.isFinishedThisTick"), 1);
  Step(2);
  EXPECT_EQ(Read("GenericTBA_60.isInUse"), 1);
  EXPECT_EQ(Read("GenericTBA_60.isFinishedThisTick"), 1);
  Step();
  EXPECT_EQ(Read("GenericTBA_60.isInUse"), 0);
  EXPECT_EQ(Read("GenericTBA_60.isLastInUse"), 0);
  EXPECT_EQ(Read("GenericTBA_60.isFinishedThisTick"), 0);
  EXPECT_EQ(Read("GenericTBA_60.isFinished"), 1);
  Mat3 m;
  Vec3d u;
  GenericTBA_GetUseTransform(T(o), &m, &u);
  EXPECT_NEAR(u.x, 8192.0 + 4096.0, 1e-6);
  EXPECT_EQ(PlaceExplosiveTBA_GetExplosiveId(T(o)), -1) << "not a planting";
}

TEST_F(TbaTest, PlantingIsOfferedOnlyWithinItsRangeInFrontAndNeverOverAnEarlierOffer) {
  auto* p = LoadTba<PlaceExplosiveTBA>("PlaceExplosiveTBA", 70, "0, \"\", -1, 4, \"\", 0.75, 3");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->useRange, 0.75f);
  EXPECT_EQ(PlaceExplosiveTBA_GetExplosiveId(T(p)), 3);
  EXPECT_EQ(Human_GetUseAction(T(p)), UseAction_PlaceExplosiveTBA);
  Step();
  const Vec3d u = TimedUse_UsePoint(T(p));
  const struct {
    const char* what;
    f64 dy;
    bool backwards;
    bool offered;
  } cases[] = {{"0.5 m away, looking at it", 2048.0, true, true},
               {"1 m away, looking straight at it", 4096.0, true, false},
               {"0.5 m away, turned away from it", 2048.0, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseOffer o = c.backwards ? LookingBack({u.x, u.y + c.dy, u.z}) : OfferFrom({u.x, u.y + c.dy, u.z});
    QTask_Call(T(p), GameEvent_UseOffer(), &o);
    EXPECT_EQ(o.query.candidate == T(p), c.offered);
    EXPECT_EQ(o.query.range, kUseMaxDistance) << "the query's range is left as it was";
  }
  // An object offered before it in the same search (a door, say) stays the candidate, even
  // at a worse angle.
  auto* earlier = LoadTba<GenericTBA>("GenericTBA", 71, "0, \"\", -1, 4, \"\"");
  ASSERT_NE(earlier, nullptr);
  UseOffer o = LookingBack({u.x, u.y + 2048.0, u.z});
  o.query.candidate = T(earlier);
  QTask_Call(T(p), GameEvent_UseOffer(), &o);
  EXPECT_EQ(o.query.candidate, T(earlier));
  EXPECT_EQ(o.query.bestHeading, kUseBestAngleStart);
}

}  // namespace
