// Starts what the level module needs: memory, scripts, tasks, parameter types, the level.
#pragma once
#include <gtest/gtest.h>

#include "core/level/loader.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "level/level.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "tests/support/fatal.h"

class LevelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Mem_Init();
    Script_Init();
    QTask_Init();
    QObj_DefineType();
    DynCubeObj_DefineType();
    DynCubeTree_InitEvents();
    ParamTypes_Init();
    Level_Init();
  }
  void TearDown() override {
    for (u16 t : ownTypes) QTaskType_Undefine(t);
    Level_Shutdown();
    ParamTypes_Shutdown();
    DynCubeTree_ShutdownEvents();
    DynCubeObj_UndefineType();
    QObj_UndefineType();
    QTask_Shutdown();
    Script_Shutdown();
    Mem_Shutdown();
    // A fatal error ends the program where it stands; what it leaves behind is only freed here.
    if (catcher.LastFatal().empty()) {
      EXPECT_EQ(catcher.Warnings(), std::vector<std::string>{});
    }
  }
  u16 Define(const char* name, u32 size, QTaskHandler run = nullptr) {
    u16 t = QTaskType_Define(name, size, QTask_GetBaseType(), 0);
    if (run) QTaskType_SetHandler(t, QTaskEvent_Run, run);
    ownTypes.insert(ownTypes.begin(), t);
    return t;
  }
  ErrorCatcher catcher;
  std::vector<u16> ownTypes;
};
