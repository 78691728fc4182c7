// The Screen's draw pass and viewport tasks: pass order, display-mode requests, frame count,
// pixel rectangles, layer order, viewport ids and the per-view callbacks.
#include "tests/render/screen/screen_fixture.h"

#include <functional>

#include "render/objectdraw.h"

namespace {

// A drawable that logs its name and then runs its action.
struct Marker {
  // First in the record, since the task system hands out a QTask that the tests view as a Marker.
  QTask header;
  char name[16];
  // Borrowed and may be null. The function has to outlive the last render that can reach this
  // marker.
  std::function<void(Marker*)>* action;
};

class ScreenTest : public ScreenFixture {
 protected:
  void SetUp() override {
    // The base comes first: it starts the task and screen modules that the type definition and the
    // draw event below rely on.
    ScreenFixture::SetUp();
    marker = QTaskType_Define("Marker", sizeof(Marker), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(marker, Screen_GetDrawEvent(), [](QTask* t, void*) {
      auto* m = QTask_As<Marker>(t);
      g_log.push_back(m->name);
      // The action runs last because it may delete its own task, after which m must not be
      // touched.
      if (m->action && *m->action) (*m->action)(m);
    });
    screen = Screen_Create(nullptr);
  }
  void TearDown() override {
    // The screen goes first and takes the markers still under it along, so no task of the type is
    // left when the type is undefined, and the task module is still running for both.
    QTask_Delete(screen);
    QTaskType_Undefine(marker);
    ScreenFixture::TearDown();
  }

  // Adds the marker behind the parent's existing children, so markers draw in the order they were
  // made unless a test moves one.
  Marker* Mark(QTask* parent, const char* name, std::function<void(Marker*)>* action = nullptr) {
    auto* m = QTask_As<Marker>(QTask_New(parent, marker, nullptr));
    std::snprintf(m->name, sizeof m->name, "%s", name);
    m->action = action;
    return m;
  }

  // Identity orientation at the origin. Viewports and callbacks are checked against its address,
  // so it lives in the fixture and outlasts the screen.
  ViewRecord view{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0}, {0, 0, 0}, 1.0f, 1.0f, 0, 0, 0, nullptr, {0, 0}};
  u16 marker = 0;
  QTask* screen = nullptr;
};

TEST_F(ScreenTest, PassPresentsClearsThenDrawsChildrenInOrderSafeAgainstDeletion) {
  // An empty screen still presents, clears and counts.
  EXPECT_EQ(Screen_GetFrameCount(), 0u);
  Render(screen);
  EXPECT_EQ(g_log, (Log{"swap", "clear"}));
  EXPECT_EQ(Screen_GetFrameCount(), 1u);

  Marker* b = nullptr;
  Marker* d = nullptr;
  // Captures b by reference because b is made after this function; the pointer is read when "a"
  // draws, while the pass stands just before b.
  std::function<void(Marker*)> deleteNext = [&](Marker*) { QTask_Delete(&b->header); };
  std::function<void(Marker*)> deleteSelf = [&](Marker* self) {
    // Logs 1 during the second pass, and the count reads 2 afterwards: a pass is counted after its
    // children have drawn.
    g_log.push_back("frame " + std::to_string(Screen_GetFrameCount()));
    QTask_Delete(&self->header);
    d = nullptr;
  };
  Mark(screen, "a", &deleteNext);
  b = Mark(screen, "b");
  QTask_New(screen, QTask_GetBaseType(), nullptr);  // no draw handler: skipped
  d = Mark(screen, "d", &deleteSelf);
  Mark(screen, "e");
  g_log.clear();
  Render(screen);
  EXPECT_EQ(g_log, (Log{"swap", "clear", "a", "d", "frame 1", "e"}));
  EXPECT_EQ(Screen_GetFrameCount(), 2u);
  // Five children were made and b and d deleted, which leaves a, the plain task and e.
  EXPECT_EQ(QTask_ChildCount(screen), 3u);
}

TEST_F(ScreenTest, DisplayModeRequestsApplyAtTheStartOfTheNextPass) {
  DisplayMode small = Request(320, 240), large = Request(800, 600);
  EXPECT_EQ(Screen_RequestDisplayMode(&small), 1u);
  EXPECT_EQ(Screen_RequestDisplayMode(&large), 0u);  // refused: the first stays
  small.width = 1;                                     // the caller's record is not kept
  // Accepted in both renders, because a pass takes the pending request before it draws its
  // children. The second render therefore ends with a request still waiting.
  std::function<void(Marker*)> request = [&](Marker*) { EXPECT_EQ(Screen_RequestDisplayMode(&large), 1u); };
  Mark(screen, "child", &request);
  Render(screen);
  EXPECT_EQ(g_log, (Log{"set 320x240", "swap", "clear", "child"}));
  g_log.clear();
  Render(screen);  // the child's request, made during the last pass, comes now
  EXPECT_EQ(g_log, (Log{"set 800x600", "swap", "clear", "child"}));
  EXPECT_EQ(Display_GetMode()->width, 800u);
}

TEST_F(ScreenTest, ViewportRectangleFollowsTheModeAndTheLetterbox) {
  // Edges are fractions of the mode, the expected rectangle is left, top, width, height in pixels.
  // With lensB 0.75 the height is 480 * 0.75 = 360 and the top (480 - 360) / 2 = 60. Edges 0.1 and
  // 0.3 give left 64 and width 0.2 * 640 = 128.
  const struct {
    f32 left, top, right, bottom, lensB;
    f32 rect[4];
  } cases[] = {
      {0, 0, 1, 1, 1.0f, {0, 0, 640, 480}},
      {0, 0, 1, 1, 0.75f, {0, 60, 640, 360}},
      {0.25f, 0.25f, 0.75f, 0.75f, 1.0f, {160, 120, 320, 240}},
      {0.1f, 0, 0.3f, 0.5f, 1.0f, {64, 0, 128, 240}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lensB);
    view.lensB = c.lensB;
    ViewportQTask* vp = ViewportQTask_Create(screen, c.left, c.top, c.right, c.bottom, &view, 1.0f);
    Render(screen);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ViewportQTask_GetRect(vp)[i], c.rect[i]) << i;
    // Leaves the screen empty for the next case, so one view at a time is rendered.
    QTask_Delete(&vp->header);
  }
}

TEST_F(ScreenTest, ViewRunsTransformFirstThenLayersDownAndSortedListAheadOfLayerZero) {
  ViewportQTask* vp = ViewportQTask_Create(screen, 0, 0, 1, 1, &view, 1.0f);
  // 2D screens on their own viewports, one drawn before the view and one after it.
  Viewport under, over;
  Viewport_Create(&under, 1);
  Viewport_Create(&over, 1);
  // Left, top, width, height: it comes back in the log as "clip 1,2 3x4".
  const f32 small[4] = {1, 2, 3, 4};
  Viewport_SetRect(&under, small);
  Viewport_SetRect(&over, small);
  // Marker names are logged at once, while a pushed tag is logged when its viewport's layers are
  // flushed. That is why "2d under" and "under" stand apart in the expected log.
  std::function<void(Marker*)> queueUnder = [&](Marker*) {
    Viewport_Activate(&under, true);
    PushTag(0, "under");
  };
  std::function<void(Marker*)> queueOver = [&](Marker*) {
    Viewport_Activate(&over, true);
    PushTag(0, "over");
  };
  std::function<void(Marker*)> world = [&](Marker*) {
    EXPECT_EQ(ViewportQTask_GetActive(), vp);
    EXPECT_EQ(ViewportQTask_GetActiveView(), &view);
    EXPECT_TRUE(TransContext_IsActive());
    // Within a layer the last tag queued runs first, so "0 second" is expected ahead of "0 first".
    PushTag(0, "0 first");
    PushTag(100, "100");
    PushTag(255, "255");
    // The nearer tag is filed first on purpose: the list has to order by depth, 500 before 10, and
    // not by arrival.
    SortTag(10.0f, "near");
    SortTag(500.0f, "far");
    // Queued after the layer 0 tag and the sorted tags yet expected before them, since the layer
    // number decides and not the time of queueing.
    PushTag(1, "1");
    PushTag(0, "0 second");
    // An overlay that makes its own viewport active does not take the view's layers.
    Viewport_Activate(&over, false);
  };
  // Mark appends behind the view, which already exists, so the marker is moved in front of it to
  // draw first.
  QTask_MoveBefore(&Mark(screen, "2d under", &queueUnder)->header, &vp->header);
  Mark(&vp->header, "world", &world);
  Mark(screen, "2d over", &queueOver);

  EXPECT_EQ(ViewportQTask_GetActive(), nullptr);
  EXPECT_EQ(ViewportQTask_GetActiveView(), nullptr);
  Render(screen);
  EXPECT_EQ(g_log, (Log{"swap", "clear", "2d under", "world",
                        // the view's render: what was queued before it comes first
                        "clip 1,2 3x4", "under", "clip 0,0 640x480", "transform", "255", "100", "1",
                        "sorted", "far", "near", "0 second", "0 first",
                        // the screen's own flush of what was queued after the view
                        "2d over", "clip 1,2 3x4", "over"}));
  EXPECT_EQ(ViewportQTask_GetActive(), nullptr);
  // The active view is cleared after the pass, but the viewport id it set stays.
  EXPECT_EQ(Viewport_GetActiveId(), vp->viewportId);
  // Both viewports are the test's own and not part of the screen's task tree, so deleting the
  // screen would not free them.
  Viewport_Free(&under);
  Viewport_Free(&over);
}

TEST_F(ScreenTest, ViewportIdsReuseTheSmallestFreeAndASeventeenthIsFatal) {
  std::vector<ViewportQTask*> views;
  for (u32 i = 0; i < kViewportIdCount; ++i) {
    views.push_back(ViewportQTask_Create(screen, 0, 0, 1, 1, &view, 1.0f));
    EXPECT_EQ(views.back()->viewportId, i);
  }
  // Freed as 7 and then 3, but handed out as 3 and then 7: the smallest free id wins, not the one
  // freed last.
  QTask_Delete(&views[7]->header);
  QTask_Delete(&views[3]->header);
  EXPECT_EQ(ViewportQTask_Create(screen, 0, 0, 1, 1, &view, 1.0f)->viewportId, 3u);
  EXPECT_EQ(ViewportQTask_Create(screen, 0, 0, 1, 1, &view, 1.0f)->viewportId, 7u);
  const u32 children = QTask_ChildCount(screen);
  EXPECT_EQ(CatchFatal([&] { ViewportQTask_Create(screen, 0, 0, 1, 1, &view, 1.0f); }),
            "Viewport_AllocId: all 16 viewport ids are in use");
  EXPECT_EQ(QTask_ChildCount(screen), children);  // nothing half made
  // Deleting the view tasks is enough to give back their ids.
  QTask_DeleteChildren(screen);
  for (u32 i = 0; i < kViewportIdCount; ++i) EXPECT_FALSE(Viewport_IsIdInUse(i)) << i;
}

std::vector<const ViewRecord*> g_callbackViews;
// A draw callback receives nothing but the view, so the number is compiled in: each N makes a
// separate function that can log its own slot.
template <int N>
void Callback(ViewRecord* v) {
  g_callbackViews.push_back(v);
  g_log.push_back("callback " + std::to_string(N));
}

TEST_F(ScreenTest, DrawCallbacksRunInSlotOrderWithTheViewAndASixteenthIsDropped) {
  // The list is a global and outlives a single test.
  g_callbackViews.clear();
  ViewportDrawCallback fifteen[] = {Callback<0>, Callback<1>, Callback<2>,  Callback<3>,  Callback<4>,
                                    Callback<5>, Callback<6>, Callback<7>,  Callback<8>,  Callback<9>,
                                    Callback<10>, Callback<11>, Callback<12>, Callback<13>, Callback<14>};
  for (ViewportDrawCallback f : fifteen) ViewportQTask_AddDrawCallback(f);
  // One more than the slots hold. It is ignored without an error, so the expected log ends its
  // callbacks at 14.
  ViewportQTask_AddDrawCallback(Callback<15>);
  ViewportQTask* vp = ViewportQTask_Create(screen, 0, 0, 1, 1, &view, 1.0f);
  ViewportQTask_SetFog(vp, 0);
  std::function<void(Marker*)> fog = [&](Marker*) { g_log.push_back("fog " + std::to_string(Render_GetFogEnabled())); };
  Mark(&vp->header, "child", &fog);
  Render(screen);
  Log want{"swap", "clear"};
  for (int i = 0; i < 15; ++i) want.push_back("callback " + std::to_string(i));
  // The callbacks come before the view's children, and the view's clip, transform and sorted list
  // run after them. The child already sees the fog switched off.
  want.insert(want.end(), {"child", "fog 0", "clip 0,0 640x480", "transform", "sorted"});
  EXPECT_EQ(g_log, want);
  for (const ViewRecord* v : g_callbackViews) EXPECT_EQ(v, &view);
}

TEST_F(ScreenTest, DrawListFlagsSetByIndexAndAViewDeletedByItsChildStopsCleanly) {
  ViewportQTask* vp = ViewportQTask_Create(screen, 0, 0, 1, 1, &view, 1.0f);
  const u8* flags = ViewportQTask_GetDrawListFlags(vp);
  for (u32 i = 0; i < kViewportDrawFlags; ++i) EXPECT_EQ(flags[i], 1) << i;
  // A list index is stored one slot higher: -1, the main list, is flags[0] and 7 is flags[8].
  ViewportQTask_SetDrawListEnabled(vp, -1, false);
  ViewportQTask_SetDrawListEnabled(vp, 7, false);
  ViewportQTask_SetDrawListEnabled(vp, 8, false);   // no such list
  ViewportQTask_SetDrawListEnabled(vp, -2, false);  // nor this
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[8], 0);
  for (u32 i = 1; i < 8; ++i) EXPECT_EQ(flags[i], 1) << i;
  ViewportQTask_SetDrawWorld(vp, 0);
  EXPECT_EQ(ViewportQTask_GetDrawWorld(vp), 0);

  // Deletes the view while it is drawing its children. The expected log has no clip, transform or
  // sorted entry for it, and the screen goes on to "after". From here on vp and flags are
  // dangling.
  std::function<void(Marker*)> removeView = [&](Marker*) { QTask_Delete(&vp->header); };
  Mark(&vp->header, "child", &removeView);
  Mark(screen, "after");
  Render(screen);
  EXPECT_EQ(g_log, (Log{"swap", "clear", "child", "after"}));
  EXPECT_EQ(ViewportQTask_GetActive(), nullptr);
  // The sorted list has to be closed and the id returned even though the view never reached its
  // render.
  EXPECT_FALSE(SortRender_IsOpen());
  EXPECT_FALSE(Viewport_IsIdInUse(0));
}

// The listener functions the sound module hands in, recording their calls.
QTask* g_microphoneParent = nullptr;
// Second of the ten orientation floats, matched by m[0][1] in the test; the identity has 0 there,
// so 0.5 can only come from the test's change.
f32 g_heardX = 0;
f64 g_heardPosition = 0;
// A plain task serves as the microphone. It belongs to the parent passed in, which the test checks
// is the owner and not the camera control.
QTask* CreateMicrophone(QTask* parent, void*) {
  g_microphoneParent = parent;
  return QTask_New(parent, QTask_GetBaseType(), nullptr);
}
void UpdateMicrophone(QTask*, const f32 orientation[10], const f64 position[3]) {
  g_heardX = orientation[1];
  g_heardPosition = position[2];
  g_log.push_back("listener");
}

TEST_F(ScreenTest, CameraControlTicksItsCamerasThenMovesTheListenerToTheirView) {
  // Has no parent, so the screen's deletion does not reach it and the test deletes it itself.
  QTask* owner = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  QTask* control = CameraControl_Create(owner, &view);
  EXPECT_EQ(CameraControl_AttachMicrophone(owner, control, nullptr), nullptr);  // no sound module yet
  const CameraControlMicrophoneFunctions microphones{CreateMicrophone, UpdateMicrophone};
  CameraControl_SetMicrophoneFunctions(&microphones);
  QTask* microphone = CameraControl_AttachMicrophone(owner, control, nullptr);
  ASSERT_NE(microphone, nullptr);
  EXPECT_EQ(g_microphoneParent, owner);
  const u16 camera = QTaskType_Define("Camera", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(camera, QTaskEvent_Run, [](QTask*, void*) { g_log.push_back("camera"); });
  QTask_New(control, camera, nullptr);
  QTask_New(control, camera, nullptr);
  // Changed after the control was made: the listener must get the view's values as they are when
  // the control runs.
  view.orientation.m[0][1] = 0.5f;
  view.position.z = 4096.0;
  QTask_Call(control, QTaskEvent_Run, nullptr);
  EXPECT_EQ(g_log, (Log{"camera", "camera", "listener"}));
  EXPECT_EQ(g_heardX, 0.5f);
  EXPECT_EQ(g_heardPosition, 4096.0);
  // A listener deleted by its owner is forgotten, not used.
  QTask_Delete(microphone);
  g_log.clear();
  QTask_Call(control, QTaskEvent_Run, nullptr);
  EXPECT_EQ(g_log, (Log{"camera", "camera"}));
  // Takes the test's functions out again before the tasks they served are deleted.
  CameraControl_SetMicrophoneFunctions(nullptr);
  // Takes the control and its cameras along, so the camera type is undefined with no task of it
  // left.
  QTask_Delete(owner);
  QTaskType_Undefine(camera);
}

}  // namespace
