// The Level task and its four groups. A running mission's objects hang under one Level, in
// the Static, Dynamic, Idle and CameraBase groups; the groups' tick handlers decide whether
// their subtrees tick. The Level keeps the level clock (ticks and whole milliseconds). Its
// start allocates the level events (core/level/loader.h).
#pragma once
#include "core/task.h"

struct LevelTask {
  QTask task;
  i32 elapsedMs;
  i32 tick;
  i32 rate;
  i32 msPerTick;
};

void Level_Init();
void Level_Shutdown();

QTask* Level_New(QTask* parent);
QTask* Level_GetTask();
QTask* Level_GetStaticRoot();
QTask* Level_GetDynamicRoot();
QTask* Level_GetIdleRoot();
QTask* Level_GetCameraBaseRoot();
// The tick count of the current Level; 0 when there is none.
i32 Level_GetTick();
i32 Level_GetElapsedMs();
bool Level_IsRunning();
// Sets the current Level's clock: time 0, tick 0, the rate, 1000 / rate ms per tick.
void Level_ResetClock(i32 rate);

// Runs a level file through the loader into the Level task, sends ParamEvent_LevelLoaded over
// the level's tree and sets its clock; a script that does not load is fatal.
void Level_Load(const char* file, i32 rate);
// The same for "<folder>/objects.qsc".
void Level_LoadMission(const char* folder, i32 rate);
// Deletes every level object and clears the table of level ids.
void Level_Unload();

// The mission's model pack, freed by Level_FreeModelPack. The stop forgets it without freeing:
// the model modules free every pack at their own stop.
void Level_SetModelPack(void* pack);
void* Level_GetModelPack();
void Level_FreeModelPack();

u16 Level_GetType();
u16 Static_GetType();
u16 Dynamic_GetType();
u16 Idle_GetType();
u16 CameraBase_GetType();
