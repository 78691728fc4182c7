// Least body of the patrol paths, standing in until the module is built: no path is known.
#include "ai/patrolpath.h"

// Every lookup here comes back empty: the command count is 0, and both type ids are
// kQTaskTypeUndefined. A cursor set by PatrolPath_StartCursor therefore has a null current
// command, and PatrolPath_NextCommand leaves it as it is.
void PatrolPathCommand_Init() {}
void PatrolPathCommand_Shutdown() {}
u16 PatrolPathCommand_GetTypeId() { return kQTaskTypeUndefined; }
// Reads through the pointer without a test, so the caller must rule out null first.
i32 PatrolPathCommand_GetCommand(const PatrolPathCommand* command) { return command->command; }
void PatrolPath_Init() {}
void PatrolPath_Shutdown() {}
u16 PatrolPath_GetTypeId() { return kQTaskTypeUndefined; }
PatrolPath* PatrolPath_Find(i32) { return nullptr; }
i32 PatrolPath_CountCommands(const PatrolPath*) { return 0; }
// Overwrites whatever the cursor held, ignoring both ids; delayEnd -1 means no delay.
void PatrolPath_StartCursor(PatrolCursor* cursor, i32, i32) {
  *cursor = PatrolCursor{nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1, -1};
}
PatrolPathCommand* PatrolPath_GetCurrentCommand(const PatrolCursor* cursor) { return cursor->current; }
PatrolPathCommand* PatrolPath_PeekNextCommand(const PatrolCursor*) { return nullptr; }
PatrolPathCommand* PatrolPath_NextCommand(PatrolCursor*) { return nullptr; }
PatrolPathCommand* PatrolPath_GetCommandAt(const PatrolCursor*, i32) { return nullptr; }
