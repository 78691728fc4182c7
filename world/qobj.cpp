// The QObj type and camera-view submission.
#include "world/qobj.h"

#include "core/error.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
// 255 stands for an event number that is not allocated.
int g_boundingSphereEvent = 255;
int g_viewChangedEvent = 255;
QTaskList* g_listeners = nullptr;

void QObj_OnCreate(QTask* task, void*) {
  QObj* q = QTask_As<QObj>(task);
  q->position = Vec3d{0.0, 0.0, 0.0};
  q->radius = 0.0f;
  q->drawParam = 0;
}

}  // namespace

// Claims the fixed events 4 to 7 for this type and allocates a number for the bounding sphere
// event. It has to run before QObj_InitViewListeners, which allocates its event on g_type.
void QObj_DefineType() {
  g_type = QTaskType_Define("QObj", sizeof(QObj), QTask_GetBaseType(), 0);
  for (int e = QTaskEvent_Draw; e <= QTaskEvent_GetBounds; ++e) QTaskEvent_Define(g_type, e);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, QObj_OnCreate);
  g_boundingSphereEvent = QTaskEvent_Allocate(g_type);
}

// The type check makes a second call do nothing, so the fixed events are not freed twice.
void QObj_UndefineType() {
  if (g_type == kQTaskTypeUndefined) return;
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
  for (int e = QTaskEvent_Draw; e <= QTaskEvent_GetBounds; ++e) QTaskEvent_Free(e);
  if (g_boundingSphereEvent != 255) QTaskEvent_Free(g_boundingSphereEvent);
  g_boundingSphereEvent = 255;
}

u16 QObj_GetTypeId() { return g_type; }
int QObjEvent_GetBoundingSphere() { return g_boundingSphereEvent; }
int QObjEvent_ViewChanged() { return g_viewChangedEvent; }

void QObj_InitViewListeners() {
  g_viewChangedEvent = QTaskEvent_Allocate(g_type);
  g_listeners = QTaskList_Create(256);
}

void QObj_ShutdownViewListeners() {
  if (g_viewChangedEvent != 255) QTaskEvent_Free(g_viewChangedEvent);
  g_viewChangedEvent = 255;
  if (g_listeners) QTaskList_Destroy(g_listeners);
  g_listeners = nullptr;
}

QTaskList* QObj_GetViewListeners() { return g_listeners; }

// Every call is counted, but only an accepted one changes the view's pose and owner and reaches
// the listeners. The first submission of a newer frame lowers the standing priority to -1. With
// priorities 2, 5, 5 and 3 in one frame, the first three are accepted in turn, since a tie goes to
// the later one, and the last is refused.
void QObj_SubmitView(ViewRecord* view, const Vec3d* position, const Mat3* orientation, f32 lensA, f32 lensB,
                     f32 priority, i32 frame, QTask* owner, u32 word0, u32 word1) {
  ++view->submissions;
  if (view->frame < frame) {
    view->frame = frame;
    view->priority = -1.0f;
  }
  // The negated test also refuses a NaN priority, which would otherwise block the rest of the
  // frame.
  if (!(priority >= view->priority)) return;
  view->position = *position;
  view->orientation = *orientation;
  view->lensA = lensA;
  view->lensB = lensB;
  view->owner = owner;
  view->words[0] = word0;
  view->words[1] = word1;
  view->priority = priority;
  if (!g_listeners || g_viewChangedEvent == 255) return;
  // A listener may leave the list from its handler; the last entry then takes its place.
  for (u32 i = 0; i < g_listeners->count;) {
    QTask* t = g_listeners->tasks[i];
    if (QTaskHandler h = QTask_GetHandler(t->type, g_viewChangedEvent)) {
      // A fresh copy for each listener keeps one handler's changes from reaching the next.
      u32 word = word1;
      h(t, &word);
    }
    // When the slot now holds another task, i stays put so that this task is called as well
    // instead of being skipped.
    if (i < g_listeners->count && g_listeners->tasks[i] == t) ++i;
  }
}

// Frame -1 makes the next submission for frame 0 or later count as a new frame, which also resets
// the priority.
void QObj_ResetView(ViewRecord* view) {
  view->frame = -1;
  view->submissions = 0;
}

void QObj_SetDrawParam(QTask* obj, u32 value) { QTask_As<QObj>(obj)->drawParam = value; }
u32 QObj_GetDrawParam(QTask* obj) { return QTask_As<QObj>(obj)->drawParam; }
