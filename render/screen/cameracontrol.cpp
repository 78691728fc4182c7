/*
 * Ticks the camera tasks below one control task, then hands the orientation and position of the
 * chosen view to the sound listener. The task only points to its view record and holds the
 * listener through a handle, so a listener that has gone is noticed and the update skipped. The
 * listener functions live in a module-wide record that Init and Shutdown leave as it is.
 */
#include "render/screen/cameracontrol.h"

#include <cstring>

#include "core/childforward.h"

namespace {
u16 g_type = kQTaskTypeUndefined;
// The sound module's listener functions: handed in by the sound module, not reset by this
// module's own start and stop, which may come in either order with the sound module's.
CameraControlMicrophoneFunctions g_microphone{};

void CameraControl_OnCreate(QTask* task, void*) {
  auto* c = QTask_As<CameraControlTask>(task);
  c->view = nullptr;
  c->reserved = 0;
  c->microphone = nullptr;
}

void CameraControl_OnDelete(QTask* task, void*) {
  auto* c = QTask_As<CameraControlTask>(task);
  // Gives up the handle only; the microphone task stays with the parent it was created under.
  if (c->microphone) QTaskHandle_Release(c->microphone);
  c->microphone = nullptr;
}

// The cameras of this tick offer their views first; the listener follows the one chosen.
void CameraControl_OnRun(QTask* task, void*) {
  // The children's run may end this task, so a handle is taken first; once it yields null, the
  // task's fields must not be read.
  QTaskHandle alive = QTaskHandle_New(task);
  Task_RunChildren(task);
  const bool live = QTaskHandle_Get(alive) != nullptr;
  QTaskHandle_Release(alive);
  if (!live) return;
  auto* c = QTask_As<CameraControlTask>(task);
  QTask* microphone = QTaskHandle_Get(c->microphone);
  if (!microphone || !c->view || !g_microphone.update) return;
  f32 orientation[10];
  std::memcpy(orientation, &c->view->orientation, sizeof orientation);
  const f64 position[3] = {c->view->position.x, c->view->position.y, c->view->position.z};
  g_microphone.update(microphone, orientation, position);
}
}  // namespace

static_assert(sizeof(Mat3) == 10 * sizeof(f32));

void CameraControl_Init() {
  g_type = QTaskType_Define("CameraControlTask", sizeof(CameraControlTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, CameraControl_OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, CameraControl_OnRun);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, CameraControl_OnDelete);
}

void CameraControl_Shutdown() {
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 CameraControl_GetTypeId() { return g_type; }

QTask* CameraControl_Create(QTask* parent, ViewRecord* view) {
  QTask* task = QTask_New(parent, g_type, nullptr);
  // The create handler sets view to null, so the caller's pointer is stored only after the task
  // has been made.
  QTask_As<CameraControlTask>(task)->view = view;
  return task;
}

QTask* CameraControl_AttachMicrophone(QTask* parent, QTask* cameraControl, World* world) {
  if (!g_microphone.create) return nullptr;
  QTask* microphone = g_microphone.create(parent, world);
  if (!microphone) return nullptr;
  auto* c = QTask_As<CameraControlTask>(cameraControl);
  // A second attach swaps the handle without deleting the earlier microphone task. If creating the
  // new one fails, the function has already returned and the old handle stays.
  if (c->microphone) QTaskHandle_Release(c->microphone);
  c->microphone = QTaskHandle_New(microphone);
  return microphone;
}

QTask* CameraControl_GetMicrophone(QTask* cameraControl) {
  return QTaskHandle_Get(QTask_As<CameraControlTask>(cameraControl)->microphone);
}

void CameraControl_SetMicrophoneFunctions(const CameraControlMicrophoneFunctions* functions) {
  g_microphone = functions ? *functions : CameraControlMicrophoneFunctions{};
}
const CameraControlMicrophoneFunctions* CameraControl_GetMicrophoneFunctions() { return &g_microphone; }
