// Switch: a button or lever of a level. A human presses it through the use protocol; whether it
// is on comes from its on expression (or its starting value). Its look is one of five models
// chosen by its state; a bullet can destroy it; it follows a moving ancestor.
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/sectors/sector.h"

struct Switch {
  SectorInteriorObject object;
  Vec3d position;
  Mat3 orientation;
  Vec3d localOffset;      // position in the frame of the nearest moving ancestor
  Mat3 localOrientation;  // orientation in that frame
  char onModel[16];
  char onPressedModel[16];
  char offModel[16];
  char offPressedModel[16];
  char destroyedModel[16];
  u8 isOn;
  u8 isLastOn;         // isOn at the last change of the look
  u8 isDestroyed;
  u8 isLastDestroyed;  // isDestroyed at the last change of the look
  u8 isPressed;
  u8 isLastPressed;
  i32 pressTick;       // the level's tick count at the last press
  u8 exported;
  LevelExpression onExpression;
  u8 destroyable;      // a bullet hit destroys it
  u8 inWorld;
};

void Switch_Init();
void Switch_Shutdown();
u16 Switch_GetTypeId();
// A press shows for three ticks; it does not change isOn.
void Switch_Press(QTask* sw);
