// The body: its placement from the level, its lists and criteria, its variables, its frames and
// its weak handles.
#include "humans/human.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "engine_objects/sound/soundsys.h"
#include "tests/humans/humans_fixture.h"

namespace {

using HumanTest = HumansTest;

// Makes bodies, from a level script with Load or directly with NewBody, and checks what the rest
// of the program sees of them: fields, list, criteria, script variables, input frames, weak
// handles and events. A body from a script has a task id, by which Get<Human> and script names
// such as TestBody_5 reach it; one from NewBody is held by its pointer. Several tests write a
// field directly and then ask through a script or an event, which shows that the answer is read
// live. DeleteBody acts at once, while Human_RequestDelete waits for the next tick.
TEST_F(HumanTest, TheLevelPlacesTheBodyWithItsParametersAndTheCreationDefaults) {
  Load("Task_New(2, \"Dynamic\", \"d\",\n"
       "  Task_New(5, \"TestBody\", \"guard\", 100.0, 200.0, 300.0, 1.5707964, \"\", 1)\n"
       ");\n");
  Human* h = Get<Human>(5);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Human_Position(h).x, 100.0);
  EXPECT_EQ(Human_Position(h).y, 200.0);
  EXPECT_EQ(Human_Position(h).z, 300.0);
  EXPECT_FLOAT_EQ(h->heading, 1.5707964f);
  EXPECT_FLOAT_EQ(h->bodyYaw, 1.5707964f);
  // The matrix turns about z: the forward axis (second column) points along -x.
  EXPECT_NEAR(Human_GetBodyMatrix(h)->m[0][1], -1.0f, 1e-6f);
  EXPECT_NEAR(Human_GetBodyMatrix(h)->m[1][1], 0.0f, 1e-6f);
  EXPECT_EQ(Human_GetTeam(h), HUMAN_TEAM_BAD);
  EXPECT_EQ(h->bone.model, nullptr);  // no model named, none taken
  EXPECT_NE(h->bone.dyn.node, nullptr);
  EXPECT_EQ(Human_IsInWorld(h), 1);
  EXPECT_EQ(h->cameraMode, 1);
  EXPECT_EQ(h->weaponRaised, 1);
  EXPECT_EQ(h->accuracy, 1.0f);
  EXPECT_EQ(h->groundCheck, 1);
  EXPECT_EQ(h->wallCheck, 0);
  EXPECT_EQ(h->bodyCheck, 0);
  EXPECT_EQ(h->groundDistance, kHumanNoDistance);
  EXPECT_EQ(h->roofDistance, kHumanNoDistance);
  EXPECT_EQ(i32(h->animTriggers[0].id), -1);
  EXPECT_EQ(h->nextHitSoundTick, -1);
  EXPECT_EQ(h->nextNearMissSoundTick, -1);
  EXPECT_EQ(h->lastVisibleFrame, -1);
  EXPECT_EQ(h->shadowEnabled, 1u);
  EXPECT_EQ(h->ai, nullptr);
  ASSERT_EQ(Human_GetAll()->count, 1u);
  EXPECT_EQ(Human_GetAll()->tasks[0], Human_Task(h));
}

TEST_F(HumanTest, ScriptSeesTheTeamConstantsAndTheBodysVariables) {
  Load("Task_New(2, \"Dynamic\", \"d\",\n"
       "  Task_New(5, \"TestBody\", \"guard\", 0.0, 0.0, 0.0, 0.0, \"\", 1)\n"
       ");\n");
  EXPECT_EQ(Int("HUMAN_TEAM_GOOD"), 0);
  EXPECT_EQ(Int("HUMAN_TEAM_BAD"), 1);
  EXPECT_EQ(Int("TestBody_5.eTeam"), 1);
  EXPECT_EQ(Int("TestBody_5.isDead"), 0);
  // Written straight into the fields with no call to announce it: the script variables read the
  // body anew at each evaluation.
  Get<Human>(5)->dead = 1;
  Get<Human>(5)->team = 0;
  EXPECT_EQ(Int("TestBody_5.isDead"), 1);
  EXPECT_EQ(Int("TestBody_5.eTeam"), 0);
}

TEST_F(HumanTest, CriteriaCountListedHumansInTheAreaByTeam) {
  AreaActivate area{};
  // The area starts zeroed, so the orientation has to be made an identity before the box has a
  // usable shape. It then reaches 5000 units from the origin each way, which leaves out the body
  // at 9000.
  Mat3_Identity(area.orientation);
  area.halfExtents[0] = area.halfExtents[1] = area.halfExtents[2] = 5000.0f;
  NewBody({0, 0, 0}, 0);
  NewBody({100, 0, 0}, 1);
  NewBody({200, 0, 0}, 1);
  NewBody({300, 0, 0}, 9);      // outside 0 to 7: only the general criterion counts it
  NewBody({9000, 0, 0}, 1);     // outside the area
  const struct {
    i32 team;  // -1: "CRITERIA_HUMAN"
    // The general count is 4, the bodies at 0, 100, 200 and 300. Team 7 has a criterion of its own
    // but no members, hence 0 and not an error.
    i32 count;
  } cases[] = {{-1, 4}, {0, 1}, {1, 2}, {2, 0}, {7, 0}};
  ScriptSymbol* all = nullptr;
  Script_FindSymbol("CRITERIA_HUMAN", &all);
  ASSERT_NE(all, nullptr);
  for (const auto& c : cases) {
    // The team is cast to unsigned only when it is not negative; -1 would become a huge team
    // number.
    const u32 bit = c.team < 0 ? Human_GetCriteriaBit() : Human_GetTeamCriteriaBit(u32(c.team));
    ASSERT_NE(bit, 0u) << c.team;
    char name[32];
    // The name without a number has no place for the team, and snprintf ignores the argument left
    // over.
    std::snprintf(name, sizeof name, c.team < 0 ? "CRITERIA_HUMAN" : "CRITERIA_HUMAN%d", c.team);
    EXPECT_EQ(u32(Int(name)), bit) << name;
    i32 n = 0;
    Human_CountInArea(&area, c.team, &n);
    EXPECT_EQ(n, c.count) << name;
  }
}

TEST_F(HumanTest, TheListHoldsEveryBodyUntilItsDeletionAndRefusesThe129th) {
  std::vector<Human*> bodies;
  for (u32 i = 0; i < kHumanListCapacity; ++i) bodies.push_back(NewBody({f64(i), 0, 0}));
  EXPECT_EQ(Human_GetAll()->count, kHumanListCapacity);
  EXPECT_EQ(CatchFatal([this] { NewBody(); }), "QTaskList is full");
  abortedLoad_ = true;
  // A body from the middle, not the last one, so the list has to close the gap: its 127 remaining
  // places must not hold the deleted task.
  DeleteBody(bodies[3]);
  EXPECT_EQ(Human_GetAll()->count, kHumanListCapacity - 1);
  for (u32 i = 0; i < Human_GetAll()->count; ++i) EXPECT_NE(Human_GetAll()->tasks[i], Human_Task(bodies[3]));
}

TEST_F(HumanTest, ARequestedDeletionHappensAtTheNextTick) {
  Load("Task_New(2, \"Dynamic\", \"d\",\n"
       "  Task_New(5, \"TestBody\", \"guard\", 0.0, 0.0, 0.0, 0.0, \"\", 1)\n"
       ");\n");
  Human_RequestDelete(Get<Human>(5));
  // The request alone leaves the body in the list, so code that walks the list before the next
  // tick still meets it.
  EXPECT_EQ(Human_GetAll()->count, 1u);
  Tick();
  EXPECT_EQ(Level_GetTaskByID(5), nullptr);
  EXPECT_EQ(Human_GetAll()->count, 0u);
}

TEST_F(HumanTest, FramesShiftOnDeliveryAndAFrozenBodyKeepsZeroFrames) {
  Human* h = NewBody();
  f32 a[kInputFrameChannels] = {};
  f32 b[kInputFrameChannels] = {};
  a[InputChannel_Fire] = 256.0f;
  b[InputChannel_Jump] = 4096.0f;
  // A delivery moves the current frame to the previous one and then takes the new channels. Here
  // Fire goes from 0 to 256, which counts as a press.
  Human_ReceiveChannels(h, a);
  EXPECT_TRUE(InputFrame_IsPress(h->currentFrame, h->previousFrame, InputChannel_Fire));
  Human_ReceiveChannels(h, b);
  EXPECT_EQ(h->previousFrame.channels[InputChannel_Fire], 256.0f);
  EXPECT_EQ(h->currentFrame.channels[InputChannel_Jump], 4096.0f);
  // Fire is now 0 and was 256 before, so it has been let go and not pressed.
  EXPECT_FALSE(InputFrame_IsPress(h->currentFrame, h->previousFrame, InputChannel_Fire));

  // Freezing clears both frames, the previous one too, so no channel seems to change while the
  // body is frozen.
  Human_FreezeInput(h);
  for (f32 v : h->currentFrame.channels) EXPECT_EQ(v, 0.0f);
  for (f32 v : h->previousFrame.channels) EXPECT_EQ(v, 0.0f);
  // A delivery to a frozen body is dropped, not kept for later: after the release it takes a new
  // one to bring Fire back.
  Human_ReceiveChannels(h, a);
  for (f32 v : h->currentFrame.channels) EXPECT_EQ(v, 0.0f);
  Human_UnfreezeInput(h);
  Human_ReceiveChannels(h, a);
  EXPECT_EQ(h->currentFrame.channels[InputChannel_Fire], 256.0f);
}

TEST_F(HumanTest, CutSceneDeltaTimeIsOneAndAHalfTimesThePlayersTurnChannel) {
  Load("Task_New(0, \"TestBody\", \"player\", 0.0, 0.0, 0.0, 0.0, \"\", 0);\n");
  // The integer result is the real one cut toward zero: 1.5 gives 1, and -1.5 gives -1 and not -2.
  const struct {
    f32 turn;
    i32 whole;
    f64 real;
  } cases[] = {{0.0f, 0, 0.0}, {1.0f, 1, 1.5}, {2.0f, 3, 3.0}, {-1.0f, -1, -1.5}};
  for (const auto& c : cases) {
    Get<Human>(0)->currentFrame.channels[0] = c.turn;
    EXPECT_EQ(Int("Human_GetCutSceneDeltaTime()"), c.whole) << c.turn;
    ScriptSymbol* fn = nullptr;
    Script_FindSymbol("Human_GetCutSceneDeltaTime", &fn);
    ASSERT_NE(fn, nullptr);
    ScriptValue v{};
    // The handler is called directly because Int gives only the whole part. It takes no script
    // arguments, hence the null, and the result is read through the pointer it returns.
    const ScriptValue* r = fn->handler(&v, fn->userData, nullptr);
    EXPECT_DOUBLE_EQ(r->realValue, c.real) << c.turn;
    EXPECT_EQ(r->intValue, c.whole) << c.turn;
  }
}

TEST_F(HumanTest, WeakHandlesOfDeadTasksReadAsNull) {
  Human* h = NewBody();
  Human* other = NewBody({5000, 0, 0});
  Human_SetGroundTask(h, Human_Task(other));
  Human_SetUseCandidate(h, Human_Task(other));
  Human_SetUsedObject(h, Human_Task(other));
  EXPECT_EQ(Human_GetGroundTask(h), Human_Task(other));
  // Nothing clears the three handles by hand; the getters themselves must notice that the task is
  // gone.
  DeleteBody(other);
  EXPECT_EQ(Human_GetGroundTask(h), nullptr);
  EXPECT_EQ(Human_GetUseCandidate(h), nullptr);
  EXPECT_EQ(Human_GetUsedObject(h), nullptr);
  Human_SetGroundTask(h, nullptr);
  // Setting null empties the stored field itself, not just what the getter returns.
  EXPECT_EQ(h->groundTask, nullptr);
}

TEST_F(HumanTest, TheWorldEventsPassOnOnlyOnAChange) {
  Human* h = NewBody({1000, 0, 0});
  ASSERT_NE(h->bone.dyn.node, nullptr);
  DynCubeTreeRemoveParam out{world_};
  QTask_Call(Human_Task(h), DynCubeTreeEvent_WorldRemove(), &out);
  // The flag and the tree node change together: 0 and no node when out, 1 and a node when in.
  EXPECT_EQ(h->inWorld, 0);
  EXPECT_EQ(h->bone.dyn.node, nullptr);
  QTask_Call(Human_Task(h), DynCubeTreeEvent_WorldRemove(), &out);  // not in: nothing
  DynCubeTreeInsertParam in{0, world_, kDynCubeCategoryObject};
  QTask_Call(Human_Task(h), DynCubeTreeEvent_WorldInsert(), &in);
  EXPECT_EQ(h->inWorld, 1);
  EXPECT_NE(h->bone.dyn.node, nullptr);
  QTask_Call(Human_Task(h), DynCubeTreeEvent_WorldInsert(), &in);  // in already: not filed twice
  EXPECT_EQ(h->inWorld, 1);
}

TEST_F(HumanTest, SoundsPlayedOnTheBodyFollowItsPositionAndMatrix) {
  Human* h = NewBody({10, 20, 30});
  Human_SetHeading(h, 0.5f);
  SoundOwnerQuery q{};
  QTask_Call(Human_Task(h), SoundEvent_OwnerPosition(), &q);
  ASSERT_NE(q.position, nullptr);
  ASSERT_NE(q.orientation, nullptr);
  EXPECT_EQ(q.position[2], 30.0);
  // The first element of a turn about z is the cosine of the heading, here about 0.878 for 0.5.
  EXPECT_FLOAT_EQ(q.orientation[0], std::cos(0.5f));
  Human_SetPosition(h, {1, 2, 3});
  // The query is not sent again: q.position still points into the body, so it follows the move and
  // must not be used once the body is deleted.
  EXPECT_EQ(q.position[0], 1.0);  // the body's own fields, not a copy
}

}  // namespace
