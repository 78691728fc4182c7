// level: loads a level file under a fresh Level and prints the task tree, for level designers
// to check their files.
#include <cstdio>
#include <string>

#include "core/level/leveldump.h"
#include "core/level/loader.h"
#include "core/task.h"
#include "level/level.h"
#include "platform/settings.h"
#include "tools/tolvar-script/tool.h"

int Tool_Level(int argc, char** argv) {
  if (argc != 2 || !(Tool_HasExtension(argv[1], ".qsc") || Tool_HasExtension(argv[1], ".qvm"))) {
    std::fprintf(stderr, "usage: tolvar-script level FILE.qsc|FILE.qvm\n");
    return 2;
  }
  std::string path = Tool_LocalPath(argv[1]);
  if (path.empty()) {
    std::fprintf(stderr, "Couldn't find the folder of: %s\n", argv[1]);
    return 1;
  }
  // A level file is named by its source; given the compiled one, only that is read, as the
  // game reads its levels.
  if (Tool_HasExtension(path.c_str(), ".qvm")) {
    path.replace(path.size() - 4, 4, ".qsc");
    App_SetPrecompiledScripts(true);
  }
  QTask* level = Level_New(nullptr);
  Level_Load(path.c_str(), 30);
  std::fputs(LevelDump_Tree(level).c_str(), stdout);
  QTask_Delete(level);
  return 0;
}
