// Script variables that animation and level-control objects publish under their display name
// ("%s.isRun" and the like) while the level has its variables exported, and the level-loaded
// forwarding they share.
#pragma once
#include "core/task.h"
#include "core/types.h"

enum class LevelVarKind : u8 { Char, Int, Real };

struct LevelVar {
  const char* suffix;  // the part after "<display name>."
  LevelVarKind kind;
  void* field;
};

// Binds each variable once: nothing when *exported is set already.
void LevelVars_Bind(QTask* task, const LevelVar* vars, u32 count, u8* exported);
// Unbinds them when *exported is set.
void LevelVars_Unbind(QTask* task, const LevelVar* vars, u32 count, u8* exported);
// The level-loaded argument: null or 0 when a parent forwards it, then the children hear it
// (with a null argument) first.
void LevelVars_ForwardLevelLoaded(QTask* task, void* param);
