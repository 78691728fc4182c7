// LevelExpression: a level designer's condition over other objects' published variables
// ("Door_12.isOpen && this.nTick > 30"). It is rewritten against the objects that exist once
// the level has loaded, parsed into an expression tree and evaluated when its owner needs the
// value; when a referenced object dies, the next evaluation rewrites it with that object's
// terms reading 0.
#pragma once
#include "core/task.h"

struct ScriptExprNode;

constexpr int kLevelExprMaxRefs = 16;
constexpr int kLevelExprRewriteSize = 1024;

struct LevelExpression {
  char* source;      // heap; filled by the level file (a VarString parameter); owned
  char* rewritten;   // heap; null until compiled
  ScriptExprNode* compiled;
  QTaskHandle refs[kLevelExprMaxRefs];
  i32 refCount;
};

void LevelExpression_Init(LevelExpression* e);
void LevelExpression_Compile(LevelExpression* e, QTask* self);
f64 LevelExpression_Evaluate(LevelExpression* e, QTask* self);
bool LevelExpression_IsSet(const LevelExpression* e);
void LevelExpression_Free(LevelExpression* e);
// False when the record is full (the compile then fails).
bool LevelExpression_AddTaskRef(LevelExpression* e, QTask* task);
void LevelExpression_DropIfStale(LevelExpression* e);
i32 LevelExpression_ParseRefId(const char* token);
