// Terminal: a computer console of a level, an ExplodeObject that a human types on (and the
// player can hack), on or off by an expression, publishing its use and hack state.
// AlarmControl and SCameraControl are terminals that also work out an alarm and a camera
// detection state from level expressions; the brain reads an alarm control through
// AlarmControl_IsAlarmOn and AlarmControl_WasAlarmOn.
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "weapons/destructible.h"

struct ParamList;

constexpr f32 kTerminalUseTime = 4.0f;  // seconds
// The use and completion pulses last while the level flow's tick count is at most this many
// ticks past their start.
constexpr i32 kTerminalPulseTicks = 2;
constexpr i32 kAlarmControlNeverTriggered = -10000;

// The state a terminal and a timed-action object (tba.h) share, so that one use offer, one
// tick and one completion serve both. `isDone` is the terminal's isHacked and the timed
// action's isFinished.
struct TimedUse {
  u8 isInUse;      // a human started using it within the last three ticks
  u8 isLastInUse;  // isInUse at the end of the previous tick
  i32 inUseTick;   // the level flow's tick count at the last use start
  u8 isOn;         // usable (default 1)
  u8 isDone;
  u8 isDoneThisTick;  // done within the last three ticks
  i32 doneTick;       // the level flow's tick count of the completion
  f32 useTime;        // seconds the user works before it is done
  LevelExpression onExpression;
};

// The shared use handling: create (on, the default use time), load (the use time held to its
// range, the on expression compiled), the tick (isOn from the explosion and the on expression,
// the pulses ended), a use start, and the offer of the use point (the model's point 1): while
// on, to an asker on the side the object faces and less than 0.75 m to either side.
void TimedUse_Create(TimedUse* use);
void TimedUse_Load(TimedUse* use, QTask* self);
void TimedUse_Tick(TimedUse* use, QTask* self, bool exploded);
void TimedUse_Start(TimedUse* use);
Vec3d TimedUse_UsePoint(QTask* object);
struct GameUseQuery;
void TimedUse_OfferUsePoint(const TimedUse* use, QTask* object, GameUseQuery* query);

struct Terminal {
  ExplodeObject explode;
  TimedUse use;  // use.isDone: hacked
  u8 exported;
};

struct AlarmControl {
  Terminal terminal;
  u8 isTrigger;
  u8 isAlarm;
  u8 lastAlarm;  // isAlarm at the start of this tick
  i32 nTriggerLastTick;  // the level's tick count of the last tick in which isTrigger held
  u8 exported;
  LevelExpression triggerExpression;
  LevelExpression alarmExpression;
};

struct SCameraControl {
  Terminal terminal;
  u8 isDetection;
  u8 exported;
  LevelExpression detectionExpression;
};

void Terminal_Init();
void Terminal_Shutdown();
void AlarmControl_Init();
void AlarmControl_Shutdown();
void SCameraControl_Init();
void SCameraControl_Shutdown();

u16 Terminal_GetTypeId();
u16 AlarmControl_GetTypeId();
u16 SCameraControl_GetTypeId();
// The terminal's parameters, which the derived types copy and extend.
ParamList* Terminal_GetParamList();

// Marks a terminal hacked or a timed-action object finished, now. Nothing for other objects.
void Terminal_SetHacked(QTask* object);
// The shared use state of a terminal (or a type derived from it) or a timed-action object;
// none for any other object.
TimedUse* Terminal_GetTimedUse(QTask* object);

// The map computer's marker of a terminal (the handler of ComputerObject_GetDrawEventId),
// shared by the objects the map shows as terminals.
void Terminal_DrawMapMarker(QTask* object, void* record);

// The control's alarm now, and as it was before this tick.
bool AlarmControl_IsAlarmOn(QTask* control);
bool AlarmControl_WasAlarmOn(QTask* control);
