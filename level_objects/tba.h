// GenericTBA: a level object a human works at for a set time (playing the animation the level
// chose) before it counts as finished; an ExplodeObject like a terminal, sharing the
// terminal's use state, offer and map marker, with a hint icon of the level's choice.
// PlaceExplosiveTBA: the planting of explosives, a GenericTBA with a shorter use range of its
// own and the count of charges it takes.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "level_objects/terminal.h"
#include "weapons/destructible.h"

struct ParamList;

constexpr f32 kPlaceExplosiveUseRange = 0.75f;  // metres

struct GenericTBA {
  ExplodeObject explode;
  u8 explosive;  // 1: the explodable tick runs; 0: it never explodes
  TimedUse use;  // use.isDone: finished
  u8 exported;
  i16 useAnimation;  // -1: none
  char* hintIconName;  // a heap copy, or none
  i32 hintIcon;        // index among the status screen's action icons, -1 when none matches
};

struct PlaceExplosiveTBA {
  GenericTBA tba;
  f32 useRange;     // metres
  i32 chargeCount;  // -1: not set
};

void GenericTBA_Init();
void GenericTBA_Shutdown();
void PlaceExplosiveTBA_Init();
void PlaceExplosiveTBA_Shutdown();

u16 GenericTBA_GetTypeId();
u16 PlaceExplosiveTBA_GetTypeId();
ParamList* GenericTBA_GetParamList();

// The current orientation and the use point (the model's point 1) of a terminal or a timed
// action; the identity and the object's position for any other placed object.
void GenericTBA_GetUseTransform(QTask* object, Mat3* orientation, Vec3d* usePoint);
// Seconds the use lasts (the user's use lasts that × 30 ticks); 0 for other objects.
f32 GenericTBA_GetUseTime(QTask* object);
// The animation the user plays; -1 for other objects.
i32 GenericTBA_GetUseAnimation(QTask* object);
// The charge count the planting takes; -1 for other objects.
i32 PlaceExplosiveTBA_GetExplosiveId(QTask* object);
