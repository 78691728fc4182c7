// Animated objects: AnimRigidDynCubeObj integrating the channels an AnimTask sends it,
// AnimScaleTask's faster key ticks and FlashTask's keyframes.
#include "engine_objects/animation/animobjects.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine_objects/animation/anim_fixture.h"

namespace {

// An AnimRigidDynCubeObj (80) placed at (100, 0, 0), a second one (81) at (0, 4096, 0), the
// Recorder (60), and an AnimTask (50) that plays the keys to object 80.
std::string RigidLevel(const std::string& keys) {
  return "Task_New(2, \"Dynamic\", \"d\",\n"
         "  Task_New(60, \"Recorder\", \"r\"),\n"
         "  Task_New(80, \"AnimRigidDynCubeObj\", \"o\", 100, 0, 0, 0, 0, 0, \"crate_1\"),\n"
         "  Task_New(81, \"AnimRigidDynCubeObj\", \"p\", 0, 4096, 0, 0, 0, 1.5707964, \"crate_1\"),\n"
         "  Task_New(50, \"AnimTask\", \"a\", 0, 0, 0, 0, 0, 0, 80, \"\", 1, " +
         keys + "));\n";
}

Vec3d At(AnimRigidDynCubeObj* o) { return o->rigid.dyn.qobj.position; }

TEST_F(AnimTest, AnimRigidObjectIntegratesItsChannelsFromItsPlacement) {
  // dXw = 1024: one unit a tick along x, and the sender's Xw counts with it.
  Load(RigidLevel("1, 3, 1024"));
  AnimRigidDynCubeObj* o = Get<AnimRigidDynCubeObj>(80);
  AnimTask* a = Get<AnimTask>(50);
  EXPECT_EQ(o->startPosition.x, 100.0) << "starts from its placement";
  EXPECT_EQ(At(o).x, 101.0) << "the reset step already moved it";
  Tick(3);
  EXPECT_EQ(At(o).x, 104.0);
  EXPECT_EQ(a->data.values[0], 4.0f);
  EXPECT_EQ(o->rigid.model, VirModel_Find("crate_1"));
  Level_Unload();

  // ddXw = 1: the speed grows by one a tick, the first step using the old speed.
  Load(RigidLevel("2, 3, 0, 6, 1"));
  a = Get<AnimTask>(50);
  EXPECT_EQ(a->data.values[0], 0.0f);
  EXPECT_EQ(a->data.values[3], 1.0f);
  Tick();
  EXPECT_EQ(a->data.values[3], 2.0f);
  EXPECT_EQ(a->data.values[0], f32(1.0 / 1024));
}

TEST_F(AnimTest, AnimRigidObjectFollowsARigidParentAndTakesAnyOtherIdAsNone) {
  const struct {
    const char* what;
    int parent;
    Vec3d want;
  } cases[] = {
      {"id 0 is none", 0, {108, 0, 0}},
      {"no such task", 99, {108, 0, 0}},
      {"the Recorder is neither rigid nor bone", 60, {108, 0, 0}},
      {"a rigid parent turned a quarter about z", 81, {0, 4096 + 8, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Xw = 8 and the parent id.
    Load(RigidLevel("2, 0, 8, 21, " + std::to_string(c.parent)));
    const Vec3d at = At(Get<AnimRigidDynCubeObj>(80));
    EXPECT_NEAR(at.x, c.want.x, 1e-3);
    EXPECT_NEAR(at.y, c.want.y, 1e-3);
    EXPECT_NEAR(at.z, c.want.z, 1e-3);
    Level_Unload();
  }
}

TEST_F(AnimTest, AnimScaleTaskTakesNineKeyTicksInItsFirstTickAndTenAfter) {
  Load("Task_New(2, \"Dynamic\", \"d\",\n"
       "  Task_New(60, \"Recorder\", \"r\"),\n"
       "  Task_New(51, \"AnimScaleTask\", \"s\", 0, 0, 0, 0, 0, 0, 60, \"\", 1, 1, 0, 1));\n");
  AnimTask* a = Get<AnimTask>(51);
  EXPECT_EQ(a->tick, 0);
  const i32 want[] = {9, 19, 29};
  for (i32 w : want) {
    Tick();
    EXPECT_EQ(a->tick, w);
  }
  EXPECT_EQ(g_frames.size(), 30u);
}

TEST_F(AnimTest, FlashTaskPlaysItsKeyframesThenRepeatsOrEnds) {
  const FlashKeyframe repeat[] = {{0, 0, 0, 2, 0}, {1, 2, 3, -1, 10}};
  FlashTaskParam p{nullptr, nullptr, {}, repeat, 2, nullptr};
  FlashTask* f = FlashTask_Create(nullptr, &p);
  ASSERT_NE(f, nullptr);
  const f32 wantRed[] = {0, 0.5f, 1, 1, 0};
  for (f32 w : wantRed) {
    QTask_Call(&f->header, QTaskEvent_Run, nullptr);
    EXPECT_EQ(f->current[0], w);
  }
  EXPECT_EQ(f->current[3], 0.0f) << "started again from the first keyframe";
  QTask_Delete(&f->header);

  // A last keyframe with any other count deletes the task it names.
  const FlashKeyframe once[] = {{0, 0, 0, 1, 0}, {1, 1, 1, 5, 1}};
  QTask* owner = QTask_New(nullptr, Container_GetTypeId(), nullptr);
  QTaskHandle h = QTaskHandle_New(owner);
  FlashTaskParam q{nullptr, nullptr, {}, once, 2, owner};
  f = FlashTask_Create(owner, &q);
  for (int i = 0; i < 3; ++i) QTask_Call(&f->header, QTaskEvent_Run, nullptr);
  EXPECT_EQ(QTaskHandle_Get(h), nullptr);
  QTaskHandle_Release(h);

  // Deltas divide by every keyframe's ticks but the last's: 0 there is refused.
  const FlashKeyframe zero[] = {{0, 0, 0, 0, 0}, {1, 1, 1, -1, 1}};
  FlashTaskParam z{nullptr, nullptr, {}, zero, 2, nullptr};
  EXPECT_EQ(FlashTask_Create(nullptr, &z), nullptr);
  FlashTaskParam none{nullptr, nullptr, {}, zero, 0, nullptr};
  EXPECT_EQ(FlashTask_Create(nullptr, &none), nullptr);
  EXPECT_EQ(catcher_.Warnings().size(), 2u);
  catcher_.ClearWarnings();
}

TEST_F(AnimTest, AnimCamWithoutAViewSubmitsNothingAndItsModesWithoutAnUpdateMoveNothing) {
  QTask* task = QTask_New(nullptr, AnimCam_GetTypeId(), nullptr);
  AnimCam* cam = QTask_As<AnimCam>(task);
  f32 values[kAnimCamChannels];
  for (f32& v : values) v = kAnimChannelUnchanged;
  const struct {
    ViewRecord* view;
    f32 mode;
  } cases[] = {{nullptr, 3}, {&view_, 0}, {&view_, 1}};  // no view; Flyby and Circle move nothing
  for (const auto& c : cases) {
    cam->view = c.view;
    cam->position = {};
    values[0] = c.mode;
    values[3] = 500;  // a displacement the Relative mode would show
    AnimChannelRecord r{1, values};
    AnimCam_ApplyChannels(task, &r);
    EXPECT_EQ(view_.submissions, c.view ? 1u : 0u) << c.mode;
    QObj_ResetView(&view_);
    if (c.mode < 2) {
      EXPECT_EQ(cam->position.x, 0.0) << "mode " << c.mode << " does not move it";
    }
  }
  QTask_Delete(task);
}

}  // namespace
