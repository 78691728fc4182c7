// A level over a fresh working directory with the models, the world object types and the
// level-object base types started, a world of its own set current, and a one-mesh pack
// ("crate_1", radius 10): the ground on which level objects are loaded from level text and
// ticked.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "level/level.h"
#include "tests/world/models/models_fixture.h"
#include "world/areagrid.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/qobj.h"
#include "world/rigiddyncubeobj.h"
#include "world/world.h"

class LevelObjTest : public ModelsTest {
 protected:
  void SetUp() override {
    Mem_Init();
    Script_Init();
    ModelsTest::SetUp();
    PutPack("", "p", SimplePack({"crate_1"}, "m"));
    ASSERT_NE(ModelPack_Load("p"), nullptr);
    QTask_Init();
    ParamTypes_Init();
    Level_Init();
    EnumParamTypes_Init();
    QObj_DefineType();
    DynCubeObj_DefineType();
    DynCubeTree_InitEvents();
    AreaGrid_Init();
    RigidDynCubeObj_DefineType();
    MagicObjContainer_DefineType();
    EditorRigidObj_Init();
    Container_Init();
    TagItem_Init();
    AreaActivate_Init();
    EditRigidObjAttachedToBone_Init();
    world_ = World_Create(64);
    World_SetCurrent(world_);
    level_ = Level_New(nullptr);
  }

  void TearDown() override {
    if (level_) QTask_Delete(level_);
    World_SetCurrent(nullptr);
    World_Destroy(world_);
    EditRigidObjAttachedToBone_Shutdown();
    AreaActivate_Shutdown();
    TagItem_Shutdown();
    Container_Shutdown();
    EditorRigidObj_Shutdown();
    MagicObjContainer_UndefineType();
    RigidDynCubeObj_UndefineType();
    AreaGrid_Shutdown();
    DynCubeTree_ShutdownEvents();
    DynCubeObj_UndefineType();
    QObj_UndefineType();
    EnumParamTypes_Shutdown();
    Level_Shutdown();
    ParamTypes_Shutdown();
    QTask_Shutdown();
    ModelsTest::TearDown();
    Script_Shutdown();
    Mem_Shutdown();
    std::vector<std::string> warnings = catcher_.Warnings();
    // A fatal error ends the program; caught in a test, it leaves what the aborted load held.
    if (abortedLoad_)
      std::erase_if(warnings, [](const std::string& w) { return w.find("deallocated") != std::string::npos; });
    EXPECT_EQ(warnings, std::vector<std::string>{});
  }

  // Each level in a file of its own: a compiled copy of an older one would be taken instead.
  void Load(const std::string& text) {
    const std::string name = "level" + std::to_string(++levels_) + ".qsc";
    std::ofstream(name) << text;
    Level_Load(("LOCAL:" + name).c_str(), 30);
  }
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) QTask_Call(level_, QTaskEvent_Run, nullptr);
  }
  template <typename T>
  T* Get(i32 id) {
    return QTask_As<T>(Level_GetTaskByID(id));
  }
  static i32 Int(const char* expression) { return Script_EvalIntString(expression); }

  ErrorCatcher catcher_;
  bool abortedLoad_ = false;  // a test let a fatal error end a load
  World* world_ = nullptr;
  QTask* level_ = nullptr;
  int levels_ = 0;
};
