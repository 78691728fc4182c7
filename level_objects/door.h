// Door: a level model that turns about its vertical axis, slides along a vector, or both,
// between a closed and an open pose. Level expressions open, close and lock it; the player and
// the soldiers use it, the AI's walker toggles it; something in its edge while it moves sends
// it back open. It publishes its state as script variables and carries its model's parts and
// its children along, following a moving ancestor.
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/rigiddyncubeobj.h"

// The door's state as other modules see it.
enum DoorState : i32 {
  DoorState_Open = 0,
  DoorState_Closed = 1,
  DoorState_Opening = 2,
  DoorState_Closing = 3,
};

struct Door {
  RigidDynCubeObj rigid;  // position: the hinge moved along the slide; orientation: the current one
  Vec3d hingePosition;
  f32 slideX, slideY;     // metres along the base orientation's first and second axes
  Mat3 baseOrientation;   // the closed door
  f32 slideFraction;      // 0 to 1
  u8 pickable;            // offered while locked, so that its lock can be picked
  f32 openAngle;          // degrees about the base orientation's Z axis
  f32 openTime;           // seconds for a full turn and a full slide
  char modelName[16];
  char openedSound[16];
  char closedSound[16];
  char movingSound[16];
  f32 targetAngle, currentAngle;  // degrees
  f32 targetSlide;                // 0 closed, 1 open
  f32 slideLength;                // metres
  u8 isLocked, isOpen, isClosed, isLastOpen, isLastClosed, isPicked;
  u8 exported;
  LevelExpression openExpression, closeExpression, lockExpression;
  u8 wantsOpen;
  f32 pickTime;  // seconds
  i32 openTicks;
  Mat3 previousOrientation;
  Vec3d previousPosition;
  QTaskHandle movingSoundInstance;
  Vec3d localOffset;      // hinge position in the frame of the nearest moving ancestor
  Mat3 localOrientation;  // base orientation in that frame
  u8 inWorld;
};

void Door_Init();
void Door_Shutdown();
u16 Door_GetTypeId();

f32 Door_GetPickTime(QTask* door);
u8 Door_IsLocked(QTask* door);
u8 Door_IsUsableWhenLocked(QTask* door);
void Door_SetPicked(QTask* door, u8 value);
// DoorState_Open when open, else Closed when closed, else Opening when sent open, else Closing.
i32 Door_GetState(QTask* door);
void Door_ToggleDirection(QTask* door);
