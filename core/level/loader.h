// The level loader: the script function Task_New that level files are made of, the table of
// LevelQTaskIDs (0 to 4095), the objects' display names and the level events that the loader,
// the level tools and the objects' types share. Loading into the Level task is level/level.h.
#pragma once
#include "core/task.h"

constexpr i32 kLevelMaxIDs = 4096;

void LevelLoader_RegisterScriptFunctions();
void LevelLoader_UnregisterScriptFunctions();

QTask* Level_RunScript(QTask* parent, const char* file, u8 atHead);
void Level_SetLoadContext(const char* file, u8 creationAllowed, i32 line, u8 atHead);
// The first task created since the load context was last set.
QTask* Level_GetFirstCreated();

// Binds Task_New to a parent (the parent of the next created task) and reads the binding.
void Level_BindTaskNew(QTask* parent);
QTask* Level_GetTaskNewParent();

QTask* Level_GetTaskByID(i32 id);
i32 Level_GetIDOfTask(const QTask* task);
void Level_SetTaskID(i32 id, QTask* task);
void Level_ClearTaskID(i32 id);
void Level_ClearTaskIDs(QTask* task);
i32 Level_FirstFreeID();
// Releases every id handle and empties the table.
void LevelIDs_Clear();

// Writes the display name into out (64 bytes): the type's own answer, else "Type_id".
void Task_GetDisplayName(QTask* task, char* out);

// The level events, allocated for the Level type by its start (Level_Init) and freed by its
// stop; 255 while they are not.
void LevelEvents_Allocate(u16 levelType);
void LevelEvents_Free();
u8 LevelEvent_GetInfo();
u8 LevelEvent_GetName();
u8 LevelEvent_ExportVars();
u8 LevelEvent_UnexportVars();
u8 LevelEvent_PostCreate();
