// Patrol paths: a PatrolPath task whose PatrolPathCommand children, in level order, are the
// movement commands a follower walks through with a PatrolCursor; the registry of paths by
// level id and the PATROLPATHCOMMAND_ constants.
//
// A path without an END repeats forever. In a path with an END the commands before it and those
// after it run once; advancing past the last then gives none and the cursor stays on the last.
#pragma once
#include "core/memory.h"
#include "core/task.h"
#include "core/types.h"

enum : i32 {
  PATROLPATHCOMMAND_NONE = -1,
  PATROLPATHCOMMAND_ANIMATION = 0,
  PATROLPATHCOMMAND_DELAY = 1,
  PATROLPATHCOMMAND_WALKTO = 2,
  PATROLPATHCOMMAND_RUNTO = 3,
  PATROLPATHCOMMAND_CROUCH = 4,
  PATROLPATHCOMMAND_LOOKATNODE = 5,
  PATROLPATHCOMMAND_END = 6,
  PATROLPATHCOMMAND_QUIT = 7,
  PATROLPATHCOMMAND_SETSPEED = 8,
};

struct PatrolPathCommand {
  QTask task;
  i32 command;
  i32 parameter;
};

struct PatrolPath {
  QTask task;
  ListNode node;  // in the registry
  i32 levelId;    // -1 while unregistered
  i32 commandCount;
  u8 registered;
};

struct PatrolCursor {
  PatrolPath* path;
  PatrolPathCommand* current;
  PatrolPathCommand* endPassed;
  PatrolPathCommand* lastMove;
  PatrolPathCommand* previousMove;
  u8 crouch;
  u8 walk;  // 1 walk, 0 run
  i32 delayEnd;  // tick, -1 = none
};

void PatrolPathCommand_Init();
void PatrolPathCommand_Shutdown();
u16 PatrolPathCommand_GetTypeId();
i32 PatrolPathCommand_GetCommand(const PatrolPathCommand* command);

void PatrolPath_Init();
void PatrolPath_Shutdown();
u16 PatrolPath_GetTypeId();
PatrolPath* PatrolPath_Find(i32 levelId);
i32 PatrolPath_CountCommands(const PatrolPath* path);

void PatrolPath_StartCursor(PatrolCursor* cursor, i32 pathId, i32 startIndex);
PatrolPathCommand* PatrolPath_GetCurrentCommand(const PatrolCursor* cursor);
PatrolPathCommand* PatrolPath_PeekNextCommand(const PatrolCursor* cursor);
// The new current command, or null with the cursor unchanged.
PatrolPathCommand* PatrolPath_NextCommand(PatrolCursor* cursor);
// The index-th child of the cursor's path, or null.
PatrolPathCommand* PatrolPath_GetCommandAt(const PatrolCursor* cursor, i32 index);
