// The level control tasks as a level places and ticks them: LevelTimer, SmoothQTask,
// NoiseQTask, MoveRigidObj, Origo and LevelScript.
#include "engine_objects/animation/levelcontrol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/engine_objects/animation/anim_fixture.h"

namespace {

// Several objects must already be joined by commas, with none after the last, since the closing
// bracket is added here.
std::string InDynamic(const std::string& objects) { return "Task_New(2, \"Dynamic\", \"d\",\n" + objects + ");\n"; }

// The two strings are the run and reset conditions, and the last number is the run flag. An empty
// run condition leaves the flag as loaded, while a given one replaces it: 72 is loaded running but
// stops, 73 is loaded stopped but counts.
TEST_F(AnimTest, LevelTimerCountsWhileRunAndRestartsOnItsResetCondition) {
  Load(InDynamic("  Task_New(70, \"LevelTimer\", \"plain\", 0, 0, 0, 0, 0, 0, \"\", \"\", 1),\n"
                 "  Task_New(71, \"LevelTimer\", \"reset\", 0, 0, 0, 0, 0, 0, \"\", \"1\", 1),\n"
                 "  Task_New(72, \"LevelTimer\", \"point7\", 0, 0, 0, 0, 0, 0, \"0.7\", \"\", 1),\n"
                 "  Task_New(73, \"LevelTimer\", \"minus1\", 0, 0, 0, 0, 0, 0, \"-1\", \"\", 0)"));
  Tick(3);
  EXPECT_EQ(Int("LevelTimer_70.nTick"), 3);
  EXPECT_EQ(Int("LevelTimer_71.nTick"), 1) << "reset, then counted in the same tick";
  EXPECT_EQ(Int("LevelTimer_72.nTick"), 0);
  EXPECT_EQ(Int("LevelTimer_72.isRun"), 0) << "0.7 truncates to 0";
  // The condition's -1 is stored in an unsigned field as 255 and reads as -1 from a script; being
  // nonzero, it counts as running.
  EXPECT_EQ(Get<LevelTimer>(73)->run, 255u);
  EXPECT_EQ(Int("LevelTimer_73.isRun"), -1);
  EXPECT_EQ(Int("LevelTimer_73.nTick"), 3);
  // A level-loaded event leaves the count alone.
  u8 fromLoader = 1;
  QTask_Call(Level_GetTaskByID(70), ParamEvent_LevelLoaded(), &fromLoader);
  EXPECT_EQ(Int("LevelTimer_70.nTick"), 3);
}

// The smoothed value is stored after stepping and the next rise starts from it, so 0 + 0.5 falls
// back to 0 each tick. The noise keeps its unstepped base, 0.5 then 1, and so gets to 1 on the
// second tick. In the last case 9 + 3 = 12 is cut to the target 10.
TEST_F(AnimTest, SmoothAndNoiseFollowTheirTargetAtLimitedRatesSteppedAndClamped) {
  const struct {
    const char* what;
    const char* rise;
    const char* maximum;
    const char* step;
    std::vector<f64> want, wantNoise;  // the noise's base is neither stepped nor clamped
  } cases[] = {
      {"steps of 1 swallow a rise of 0.5", "0.5", "1", "1", {0, 0, 0}, {0, 1, 1}},
      {"no step, maximum 1", "0.5", "1", "0", {0.5, 1, 1}, {0.5, 1, 1}},
      {"never past the target", "3", "100", "0", {3, 6, 9, 10, 10}, {3, 6, 9, 10, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both toward a default target of 10 from 0; the noise with no offset and holds of 0.
    const std::string rise = c.rise, clamp = std::string("0, ") + c.maximum + ", " + c.step;
    Load(InDynamic("  Task_New(74, \"SmoothQTask\", \"s\", 0, 0, 0, 0, 0, 0, \"\", 10, 0, " + rise + ", 0, " + clamp +
                   "),\n  Task_New(75, \"NoiseQTask\", \"n\", 0, 0, 0, 0, 0, 0, \"\", 10, 0, " + rise + ", 0, 0, 0, 0, 0, " +
                   clamp + ")"));
    for (size_t i = 0; i < c.want.size(); ++i) {
      Tick();
      EXPECT_EQ(Get<SmoothQTask>(74)->real, c.want[i]) << i;
      EXPECT_EQ(Get<NoiseQTask>(75)->value, c.wantNoise[i]) << i;
    }
    // The ideal stays at the full target of 10 even where the maximum holds the real value at 1.
    EXPECT_EQ(Get<SmoothQTask>(74)->ideal, 10.0);
    EXPECT_EQ(Script_EvalIntString("SmoothQTask_74.vRealValue"), i32(c.want.back()));
    Level_Unload();
  }
}

// Equal bounds leave the drawn hold no choice, which makes the pattern predictable: an offset is
// in force for the hold plus one tick. For 3 and 1 the longest is raised to 3, giving 4 ticks.
TEST_F(AnimTest, NoiseHoldsEachOffsetForItsDrawnTicksAndRaisesALongestHoldBelowTheShortest) {
  const struct {
    int shortest, longest;
    int held;  // ticks each offset is in force
  } cases[] = {{0, 0, 1}, {2, 2, 3}, {3, 1, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.shortest) + ".." + std::to_string(c.longest));
    Load(InDynamic("  Task_New(75, \"NoiseQTask\", \"n\", 0, 0, 0, 0, 0, 0, \"\", 0, 0, 0, 0, 1, 2, " +
                   std::to_string(c.shortest) + ", " + std::to_string(c.longest) + ", 0, 1, 0)"));
    NoiseQTask* n = Get<NoiseQTask>(75);
    EXPECT_GE(n->longestHold, n->shortestHold);
    std::vector<f64> offsets;
    for (int i = 0; i < 3 * c.held; ++i) {
      Tick();
      offsets.push_back(n->offset);
      EXPECT_GE(n->offset, 1.0);
      EXPECT_LT(n->offset, 2.0);
      // The limits are 0 and 1 and the offset is at least 1, so adding it would show as a value of
      // 1.
      EXPECT_EQ(n->value, 0.0) << "outside a frame grab the offset is not added";
    }
    // Compares each tick with the first of its hold: with 3 ticks held, index 4 is checked against
    // index 3.
    for (int i = 0; i < 3 * c.held; ++i) EXPECT_EQ(offsets[i], offsets[(i / c.held) * c.held]) << i;
    EXPECT_NE(offsets[0], offsets[c.held]) << "a new draw after the hold";
    Level_Unload();
  }
}

// Both ends of the range are kept, so 1 stays 1 and does not wrap to 0. Whole numbers outside it
// can land on either end: 2, -1 and -3 give 1, but -2 gives 0. NaN, infinity and huge values give
// 0.
TEST(MoveRigidObjWrap, BringsAnyValueIntoTheUnitRange) {
  const f64 nan = std::numeric_limits<f64>::quiet_NaN(), inf = std::numeric_limits<f64>::infinity();
  const struct {
    f64 in, out;
  } cases[] = {{0, 0},     {0.5, 0.5}, {1, 1},      {7.25, 0.25}, {-3, 1},    {nan, 0},    {-1, 1},
               {-0.5, 0.5}, {2.25, 0.25}, {2, 1},  {-2, 0},      {1e300, 0}, {-1e300, 0}, {inf, 0}};
  for (const auto& c : cases) EXPECT_EQ(MoveRigidObj_WrapValue(c.in), c.out) << c.in;
}

TEST_F(AnimTest, MoveRigidObjStandsBetweenItsPlacementsByItsValue) {
  // Placement 0 at the origin, placement 1 at (4096, 8192, 0) a quarter turn about z.
  Load(InDynamic("  Task_New(76, \"MoveRigidObj\", \"m\", 0, 0, 0, 0, 0, 0, 4096, 8192, 0, 0, 0, 1.5707964,"
                 " \"crate_1\", \"\", 0.75, 0)"));
  MoveRigidObj* m = Get<MoveRigidObj>(76);
  EXPECT_EQ(m->value, 0.0) << "the first level load shows placement 0 whatever the file gives";
  ASSERT_NE(m->rigid.model, nullptr);
  const struct {
    f64 value;
    f64 x;
    f32 turn;
  } cases[] = {{0.5, 2048, 0.7853982f}, {1.0, 4096, 1.5707964f}, {-0.5, 2048, 0.7853982f},
               {7.25, 1024, 0.3926991f}, {-3, 4096, 1.5707964f}, {std::nan(""), 0, 0}};
  // The value may be set out of range, as a script could do; the tick places the object by the
  // wrapped one. 7.25 becomes 0.25, so x is 4096 / 4 = 1024, y is 2048 and the turn is a quarter
  // of 1.5707964.
  for (const auto& c : cases) {
    m->value = c.value;
    Tick();
    EXPECT_DOUBLE_EQ(m->rigid.dyn.qobj.position.x, c.x) << c.value;
    EXPECT_DOUBLE_EQ(m->rigid.dyn.qobj.position.y, 2 * c.x) << c.value;
    EXPECT_NEAR(std::atan2(m->rigid.orientation.m[1][0], m->rigid.orientation.m[0][0]), c.turn, 1e-5) << c.value;
  }
  // An edit of placement 1 alone followed by a level-loaded event shows placement 1.
  m->positions[1].x = 8192;
  u8 fromLoader = 1;
  // The loop ended on NaN, which shows placement 0, so the value of 1 comes from this event.
  QTask_Call(&m->rigid.dyn.qobj.task, ParamEvent_LevelLoaded(), &fromLoader);
  EXPECT_EQ(m->value, 1.0);
  EXPECT_EQ(m->rigid.dyn.qobj.position.x, 8192);
  EXPECT_EQ(Script_EvalIntString("MoveRigidObj_76.vValue"), 1);
}

// Coordinates are cut toward zero and then made even by clearing bit 0: -3.7 becomes -3 and then
// -4, 5.9 becomes 5 and then 4. Later level-loaded events update current but leave the world
// origin alone.
TEST_F(AnimTest, OrigoFixesTheWorldOriginAtItsFirstLevelLoadOnly) {
  Load(InDynamic("  Task_New(77, \"Origo\", \"o\", -3.7, 5.9, 0)"));
  Origo* o = Get<Origo>(77);
  EXPECT_EQ(o->initial[0], -4);
  EXPECT_EQ(o->initial[1], 4);
  EXPECT_EQ(o->initial[2], 0);
  EXPECT_EQ(world_->origin[0], -4);
  EXPECT_EQ(world_->origin[1], 4);
  o->position = {1e20, -81.3, std::nan("")};
  QTask_Call(&o->rigid.dyn.qobj.task, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(world_->origin[0], -4) << "the origin stays";
  EXPECT_EQ(o->current[0], 2147483646) << "saturated, made even";
  EXPECT_EQ(o->current[1], -82) << "-81 with bit 0 cleared";
  EXPECT_EQ(o->current[2], 0);
  // Zeroed first, so the 1 on the diagonal has to come from the bounds handler.
  QObjBounds b{};
  QTask_Call(&o->rigid.dyn.qobj.task, QTaskEvent_GetBounds, &b);
  EXPECT_EQ(b.orientation.m[0][0], 1.0f);
}

// Counts the steps of all children together, so which child reports done depends on the running
// total.
int g_steps = 0;
void StepDoneEverySecond(QTask*, void* param) {
  auto* a = static_cast<LevelScriptStepArgs*>(param);
  a->done = (++g_steps % 2) == 0;
  EXPECT_EQ(a->argument, 9);
}

TEST_F(AnimTest, LevelScriptStepsItsChildrenInTurnAndHoldsAtOneWithoutAStepHandler) {
  const u16 stepper = QTaskType_Define("Stepper", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(stepper, LevelScriptEvent_Step(), StepDoneEverySecond);
  QTask* script = QTask_New(nullptr, LevelScript_GetTypeId(), nullptr);
  QTask_As<LevelScript>(script)->argument = 9;
  QTask_Call(script, QTaskEvent_Run, nullptr);  // no children: nothing
  QTask* first = QTask_New(script, stepper, nullptr);
  QTask* second = QTask_New(script, stepper, nullptr);
  g_steps = 0;
  // Each child reports done at every second step; after the last the next tick starts over.
  const QTask* expected[] = {first, second, nullptr, first};
  // A child that reports done hands over to the next within the same tick. Tick 1 makes step 1 on
  // first; tick 2 makes step 2, done, and step 3 on second; tick 3 makes step 4, done, and leaves
  // no current child; tick 4 starts at first again with step 5.
  for (const QTask* want : expected) {
    QTask_Call(script, QTaskEvent_Run, nullptr);
    EXPECT_EQ(QTaskHandle_Get(QTask_As<LevelScript>(script)->currentStep), want);
  }
  QTask_New(script, Container_GetTypeId(), nullptr);
  // The second of these six ticks already reaches the Container; the other four show that the
  // script stays there.
  for (int i = 0; i < 6; ++i) QTask_Call(script, QTaskEvent_Run, nullptr);
  QTask* held = QTaskHandle_Get(QTask_As<LevelScript>(script)->currentStep);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->type, Container_GetTypeId()) << "held at the child that never reports done";
  // The held child deleted: the next tick starts again at the first child.
  QTask_Delete(held);
  // From 0 the next step is number 1, not done, so the script stays on first; an even count would
  // pass it on to second in the same tick.
  g_steps = 0;
  QTask_Call(script, QTaskEvent_Run, nullptr);
  EXPECT_EQ(QTaskHandle_Get(QTask_As<LevelScript>(script)->currentStep), first);
  // The script goes before the type of its children is undefined.
  QTask_Delete(script);
  QTaskType_Undefine(stepper);
}

}  // namespace
