// QObj and DynCubeObj: fixed events and fast slots, draw parameters, view submission.
#include "tests/world/world_fixture.h"

namespace {

std::vector<std::pair<int, u32>> g_heard;
void Hear(QTask* t, void* param) { g_heard.push_back({QTask_As<TestObj>(t)->id, *static_cast<u32*>(param)}); }
void HearAndLeave(QTask* t, void* param) {
  Hear(t, param);
  QTaskList_Remove(QObj_GetViewListeners(), t);
}

using QObjTest = WorldFixture;

TEST_F(QObjTest, FixedEventsAndFastSlots) {
  for (int e = 4; e <= 13; ++e) EXPECT_TRUE(QTaskEvent_IsInUse(e)) << e;
  EXPECT_FALSE(QTaskEvent_IsInUse(14));
  const int slots[][2] = {{4, 0}, {5, 1}, {13, 2}, {8, 3}, {9, 4}, {10, 5}, {11, 6}};
  for (auto [event, slot] : slots) EXPECT_EQ(QTaskEvent_GetFastSlot(event), slot) << event;
  EXPECT_EQ(QTaskType_GetFastEventMask(probe), 0x8000 | (1 << 6));
  for (int e : {QObjEvent_GetBoundingSphere(), QObjEvent_ViewChanged(), DynCubeObjEvent_OccupiesArea(),
                DynCubeTreeEvent_WorldInsert(), DynCubeTreeEvent_WorldRemove(), AreaGridEvent_Rasterize()})
    EXPECT_GE(e, 32);
  EXPECT_TRUE(QTaskType_IsA(DynCubeObj_GetTypeId(), QObj_GetTypeId()));
}

TEST_F(QObjTest, CreationClearsTheFieldsAndDrawParamsRoundTrip) {
  TestObj* o = New(probe, 1);
  EXPECT_EQ(o->base.node, nullptr);
  EXPECT_EQ(o->base.qobj.radius, 0.0f);
  QObj_SetDrawParam(&o->base.qobj.task, 77);
  EXPECT_EQ(QObj_GetDrawParam(&o->base.qobj.task), 77u);
  DynCubeObj_ClearDrawParam(&o->base.qobj.task);
  EXPECT_EQ(QObj_GetDrawParam(&o->base.qobj.task), 0u);
  EXPECT_EQ(DynCubeObj_GetPosition(&o->base.qobj.task), &o->base.qobj.position);
  // Moving an object that is not filed only keeps the pose.
  Vec3d p{1, 2, 3};
  DynCubeTree_Move(world, &o->base, &p, 5.0f);
  EXPECT_EQ(o->base.qobj.position.z, 3.0);
  EXPECT_EQ(o->base.node, nullptr);
}

TEST_F(QObjTest, SubmitViewHighestPriorityWinsTiesToTheLater) {
  u16 listener = QTaskType_Define("Listener", sizeof(TestObj), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(listener, QObjEvent_ViewChanged(), Hear);
  u16 leaver = QTaskType_Define("Leaver", sizeof(TestObj), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(leaver, QObjEvent_ViewChanged(), HearAndLeave);
  QTaskList* list = QObj_GetViewListeners();
  TestObj* l1 = New(listener, 1);
  TestObj* deaf = New(plain, 2);  // no handler: skipped
  TestObj* l3 = New(leaver, 3);
  TestObj* l4 = New(listener, 4);
  for (TestObj* t : {l1, deaf, l3, l4}) QTaskList_Add(list, &t->base.qobj.task);

  ViewRecord view{};
  QObj_ResetView(&view);
  EXPECT_EQ(view.frame, -1);
  Mat3 m;
  Mat3_Identity(m);
  struct Case {
    i32 frame;
    f32 priority;
    u32 word;
    bool taken;
    i32 frameAfter;
    f32 winning;
  } cases[] = {
      {5, 300.0f, 10, true, 5, 300.0f},    // a new frame: anything is taken
      {5, 300.0f, 11, true, 5, 300.0f},    // an equal priority: the later one wins
      {5, 100.0f, 12, false, 5, 300.0f},   // lower: refused
      {4, 200.0f, 13, false, 5, 300.0f},   // an older frame is compared, nothing is reset
      {4, 1000.0f, 14, true, 5, 1000.0f},  // ... and can win
      {6, -1.0f, 15, true, 6, -1.0f},      // a new frame resets the winning priority to -1
  };
  u32 n = 0;
  for (const Case& c : cases) {
    g_heard.clear();
    const Vec3d pos{(f64)c.word, 0, 0};
    QObj_SubmitView(&view, &pos, &m, 1.0f, 2.0f, c.priority, c.frame, &l1->base.qobj.task, c.word * 2, c.word);
    ++n;
    EXPECT_EQ(view.submissions, n);
    EXPECT_EQ(view.frame, c.frameAfter) << c.word;
    EXPECT_EQ(view.priority, c.winning) << c.word;
    EXPECT_EQ(view.position.x == (f64)c.word, c.taken) << c.word;
    if (c.taken) {
      EXPECT_EQ(view.words[0], c.word * 2);
      EXPECT_EQ(view.words[1], c.word);
      EXPECT_EQ(view.lensB, 2.0f);
      EXPECT_EQ(view.owner, &l1->base.qobj.task);
    }
    // The first taken submission notifies all three listeners with handlers; the leaver
    // leaves on its first call, after which l4 (moved into its place) still hears.
    std::vector<std::pair<int, u32>> want;
    if (c.taken) {
      want = {{1, c.word}};
      if (c.word == 10) want.push_back({3, c.word});
      want.push_back({4, c.word});
    }
    EXPECT_EQ(g_heard, want) << c.word;
  }
  QObj_ResetView(&view);
  EXPECT_EQ(view.submissions, 0u);
  QTaskList_Remove(list, &l1->base.qobj.task);
  QTaskList_Remove(list, &deaf->base.qobj.task);
  QTaskList_Remove(list, &l4->base.qobj.task);
  for (QTask* t : tasks) QTask_Delete(t);
  tasks.clear();
  QTaskType_Undefine(leaver);
  QTaskType_Undefine(listener);
}

}  // namespace
