// The camera control: a task under the level that ticks the camera tasks below it and then
// moves the sound listener to the view they produced in that tick.
//
// The listener is the sound system's, a layer above the renderer: the program hands its two
// listener functions in (CameraControl_SetMicrophoneFunctions). Without them no microphone is
// attached.
#pragma once
#include "core/task.h"
#include "world/qobj.h"

struct World;

struct CameraControlTask {
  QTask header;
  ViewRecord* view;  // whose camera drives the listener
  u32 reserved;      // 0
  QTaskHandle microphone;  // the sound listener, or none
};

struct CameraControlMicrophoneFunctions {
  QTask* (*create)(QTask* parent, void* world);
  void (*update)(QTask* microphone, const f32 orientation[10], const f64 position[3]);
};

void CameraControl_Init();
void CameraControl_Shutdown();
u16 CameraControl_GetTypeId();
QTask* CameraControl_Create(QTask* parent, ViewRecord* view);
// Creates the listener under parent for the world, stores it in the camera control and
// returns it; null when the sound module gave no listener functions.
QTask* CameraControl_AttachMicrophone(QTask* parent, QTask* cameraControl, World* world);
QTask* CameraControl_GetMicrophone(QTask* cameraControl);
// Null takes the listener away again.
void CameraControl_SetMicrophoneFunctions(const CameraControlMicrophoneFunctions* functions);
const CameraControlMicrophoneFunctions* CameraControl_GetMicrophoneFunctions();
