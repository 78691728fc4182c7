// QObj: the base task type of everything that has a place in space, and the camera-view
// submission: camera owners submit a view each frame with a priority, the highest wins and the
// registered view listeners hear of every accepted view.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/tasklist.h"

// Fixed events of the world objects (the trees' own 8 to 13 are in world/dyncubetree.h).
enum : int {
  QTaskEvent_Draw = 4,          // parameter: the draw parameter or a draw context
  QTaskEvent_DrawEnd = 5,       // sent right after 4 to each object of a draw list
  QTaskEvent_SetTransform = 6,  // parameter: QObjTransform
  QTaskEvent_GetBounds = 7,     // parameter: QObjBounds
};

struct QObj {
  QTask task;
  Vec3d position;  // world units
  f32 radius;      // the radius used for filing
  u32 drawParam;   // parameter of QTaskEvent_Draw / QTaskEvent_DrawEnd in the draw-list walks
};

// Parameter of QTaskEvent_SetTransform: take this pose (and re-file).
struct QObjTransform {
  Vec3d position;
  Mat3 orientation;
};

// Parameter of QTaskEvent_GetBounds: the object fills in its bounds.
struct QObjBounds {
  Vec3d position;
  u32 words[3];  // 0 (velocity, not given by the base types)
  Mat3 orientation;
  f32 radius;
  char* label;  // null, or a buffer the object may write its label into
};

// A camera view slot owned by a viewport or a screen.
struct ViewRecord {
  Mat3 orientation;
  Vec3d position;
  f32 lensA;  // multiplied into the viewport's projection
  f32 lensB;  // vertical scale
  f32 priority;  // the winning priority of the current frame
  i32 frame;
  u32 submissions;
  QTask* owner;
  u32 words[2];  // the submitter's two further words
};

void QObj_DefineType();
void QObj_UndefineType();
u16 QObj_GetTypeId();

void QObj_InitViewListeners();
void QObj_ShutdownViewListeners();
QTaskList* QObj_GetViewListeners();

void QObj_SubmitView(ViewRecord* view, const Vec3d* position, const Mat3* orientation, f32 lensA, f32 lensB,
                     f32 priority, i32 frame, QTask* owner, u32 word0, u32 word1);
void QObj_ResetView(ViewRecord* view);

void QObj_SetDrawParam(QTask* obj, u32 value);
u32 QObj_GetDrawParam(QTask* obj);

// Parameter of QObjEvent_GetBoundingSphere: the world centre and radius of the model's sphere.
struct QObjBoundingSphere {
  Vec3d centre;
  f32 radius;
};
int QObjEvent_GetBoundingSphere();
int QObjEvent_ViewChanged();
