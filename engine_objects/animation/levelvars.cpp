/*
 * Publishes fields of a task to the scripts under names made of its display name and a suffix,
 * takes them back, and passes the load event on to children.
 */
#include "engine_objects/animation/levelvars.h"

#include <cstdio>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/script/symbols.h"

namespace {
void Name(QTask* task, const char* suffix, char* out, u32 size) {
  char display[64];
  Task_GetDisplayName(task, display);
  std::snprintf(out, size, "%s.%s", display, suffix);
}
}  // namespace

void LevelVars_Bind(QTask* task, const LevelVar* vars, u32 count, u8* exported) {
  // The flag makes repeated exports harmless.
  if (*exported) return;
  *exported = 1;
  char name[96];
  for (u32 i = 0; i < count; ++i) {
    Name(task, vars[i].suffix, name, sizeof name);
    switch (vars[i].kind) {
      case LevelVarKind::Char: Script_BindChar(name, static_cast<i8*>(vars[i].field)); break;
      case LevelVarKind::Int: Script_BindInt(name, static_cast<i32*>(vars[i].field)); break;
      case LevelVarKind::Real: Script_BindReal(name, static_cast<f64*>(vars[i].field)); break;
    }
  }
}

// Builds the names afresh, so the display name must be the same as when they were bound.
void LevelVars_Unbind(QTask* task, const LevelVar* vars, u32 count, u8* exported) {
  if (!*exported) return;
  char name[96];
  for (u32 i = 0; i < count; ++i) {
    Name(task, vars[i].suffix, name, sizeof name);
    Script_Unbind(name);
  }
  *exported = 0;
}

void LevelVars_ForwardLevelLoaded(QTask* task, void* param) {
  // A null param or a zero first byte passes the event on; any other byte leaves the children out.
  if (!param || *static_cast<u8*>(param) == 0) QTask_CallChildren(task, ParamEvent_LevelLoaded(), nullptr);
}
