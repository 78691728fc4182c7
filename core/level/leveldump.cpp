/*
 * Lists a task tree depth first, each parent before its children. Parameter values are read
 * straight from the task's memory at their declared offsets and turned into text by their type.
 */
#include "core/level/leveldump.h"

#include <cstdio>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"

namespace {
void DumpTask(QTask* task, int depth, std::string& out) {
  char name[64];
  Task_GetDisplayName(task, name);
  char line[256];
  // An empty string padded to depth * 2 makes the indent: depth 3 gives six spaces. Longer lines
  // are cut at 255 characters.
  std::snprintf(line, sizeof line, "%*s%s id=%d name=%s", depth * 2, "", QTaskType_GetName(task->type),
                Level_GetIDOfTask(task), name);
  out += line;
  if (ParamList* list = Param_GetDeclarations(task)) {
    for (u32 i = 0; i < list->count; ++i) {
      const ParamDecl& d = list->entries[i];
      // Emptied for each parameter, so a type that writes nothing shows an empty value.
      char text[1024] = "";
      ParamToText to{0, text, sizeof text};
      ParamType_ToText(reinterpret_cast<u8*>(task) + d.offset, (i32)d.type, &to);
      out += ' ';
      out += ParamType_GetName((i32)d.type);
      out += '=';
      out += text;
    }
  }
  out += '\n';
  for (QTask* c = QTask_FirstChild(task); c; c = QTask_NextSibling(c)) DumpTask(c, depth + 1, out);
}
}  // namespace

std::string LevelDump_Tree(QTask* root) {
  std::string out;
  if (root) DumpTask(root, 0, out);
  return out;
}
