// A level with the game shell's level objects and a status screen, without a running game:
// the sprites of the status screen are one 8 x 8 image each, the message texts a container
// of named texts, the clock the current LevelFlow's tick count, set by the test.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/level/loader.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "game/computer/computer.h"
#include "game/shell/levelflow.h"
#include "game/shell/levellogic.h"
#include "game/shell/statusmessage.h"
#include "game/shell/statusscreen.h"
#include "level/level.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "platform/display/display.h"
#include "platform/display/viewport.h"
#include "platform/localfile.h"
#include "render/screen/screen.h"
#include "tests/support/bytes.h"
#include "tests/support/fatal.h"
#include "tests/support/sprite_files.h"
#include "tests/support/workdir.h"

inline const char* const kStatusSpriteFiles[] = {
    "cross", "clip20", "barrel6", "shell7", "spl_grenade", "M16_alternative", "rocket", "powerbarbackground",
    "powerbar", "ak47", "binoculars", "colt", "deserteagle", "druganov", "flashgrenade", "glock", "health",
    "jackhammer", "knife", "LAW80", "M16", "Mp5", "proximity", "SAW", "spaz", "splintgrenade", "stationary",
    "uzi", "veska", "note", "ammo", "weapon", "action_searchcab", "action_comput", "action_picklock", "a_gun",
    "action_pressbutton", "a_door", "a_fence", "a_ladder", "a_wire", "a_c4"};

// The value of a bound script variable; false when no symbol has the name.
inline bool Script_GetIntValue(const char* name, i32* value) {
  ScriptSymbol* symbol = nullptr;
  if (!Script_FindSymbol(name, &symbol) || !symbol) return false;
  ScriptValue out{};
  *value = symbol->handler(&out, symbol->userData, nullptr)->intValue;
  return true;
}

class ShellLevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.emplace("tolvar-shell");
    Mem_Init();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    RenderMode_Init();
    Display_Init();
    Palette_Init();
    Texture_Init();
    QVertex_Init();
    Viewport_Init();
    Script_Init();
    QTask_Init();
    ParamTypes_Init();
    Level_Init();
    Screen_Init();
    EditorRigidObj_Init();
    Container_Init();
    LevelFlow_Init();
    StatusScreen_Init();
    StatusMessageScreen_Init();
    StatusMessage_Init();
    ConditionalContainer_Init();
    GuardGenerator_Init();
    SubLevel_Init();
    EditVariable_Init();
    Display_GetMode()->width = 640;
    Display_GetMode()->height = 480;
    WriteStatusFiles();
    FS_SetAlias("LANGUAGE:", "LOCAL:language/");
    level_ = Level_New(nullptr);
  }
  void TearDown() override {
    if (status_) QTask_Delete(status_);
    QTask_Delete(level_);
    StatusMessageScreen_FreeTexts();
    ComputerLog_Clear();
    FS_RemoveAlias("LANGUAGE:");
    EditVariable_Shutdown();
    SubLevel_Shutdown();
    GuardGenerator_Shutdown();
    ConditionalContainer_Shutdown();
    StatusMessage_Shutdown();
    StatusMessageScreen_Shutdown();
    StatusScreen_Shutdown();
    LevelFlow_Shutdown();
    Container_Shutdown();
    EditorRigidObj_Shutdown();
    Screen_Shutdown();
    Level_Shutdown();
    ParamTypes_Shutdown();
    QTask_Shutdown();
    Script_Shutdown();
    QVertex_Shutdown();
    Texture_Shutdown();
    Palette_Shutdown();
    Display_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    EXPECT_EQ(Mem_GetLiveBlockCount(), 0u);
    Mem_Shutdown();
    work_.reset();
  }

  static void WriteStatusFiles() {
    std::filesystem::create_directories("screens/game/status");
    ASSERT_TRUE(Bytes_WriteFile("screens/game/status/status.res", IresWriter_Build({})));
    SpriteFileDesc d;
    d.frames.push_back({TextureImage_Make(3, 8, 8, 4, [](u32, u32) { return 0xFF00FF00u; })});
    d.cellWidth = 8;
    d.lineHeight = 8;
    const Bytes sprite = SpriteFile_Write(d);
    for (const char* name : kStatusSpriteFiles)
      ASSERT_TRUE(Bytes_WriteFile(std::string("screens/game/status/") + name + ".spr", sprite));
  }
  // The message texts, loaded as a mission start does.
  static void WriteTexts(const std::vector<std::pair<std::string, std::string>>& texts) {
    std::filesystem::create_directories("language");
    std::vector<IresEntry> entries;
    for (const auto& [key, text] : texts) entries.push_back(IresWriter_Text(key, text));
    ASSERT_TRUE(Bytes_WriteFile("language/messages.res", IresWriter_Build(entries)));
    StatusMessageScreen_LoadTexts();
  }
  void MakeStatusScreen() { status_ = QTask_New(nullptr, StatusScreen_GetTypeId(), nullptr); }
  StatusMessageScreenTask* Messages() {
    return QTask_As<StatusMessageScreenTask>(StatusScreen_GetMessageScreen(status_));
  }

  // A level of a LevelFlow (id 1) and the given objects under a Dynamic group.
  // Each load its own file: a script of the same name and time is taken as compiled already.
  void Load(const std::string& objects) {
    const std::string name = "objects" + std::to_string(loads_++) + ".qsc";
    std::ofstream(name) << "Task_New(2, \"Dynamic\", \"d\", Task_New(1, \"LevelFlow\", \"f\", "
                                    "0, 0, 0, 0, 0, 0, 0, \"\", \"\", 0, 0)"
                                 << (objects.empty() ? "" : ", ") << objects << ");\n";
    Level_Load(("LOCAL:" + name).c_str(), 30);
  }
  // One tick at level tick t: the level's objects (after the flow, which counts to t), then
  // the status screen.
  void TickAt(i32 t) {
    LevelFlow_GetCurrent()->tickCount = t - 1;
    QTask_Call(Level_GetDynamicRoot(), QTaskEvent_Run, nullptr);
    LevelFlow_GetCurrent()->tickCount = t;
    if (status_) QTask_Call(status_, QTaskEvent_Run, nullptr);
  }
  static i32 Var(const char* name) {
    i32 v = -999;
    EXPECT_TRUE(Script_GetIntValue(name, &v)) << name;
    return v;
  }

  std::optional<WorkDir> work_;
  ErrorCatcher catcher_;
  QTask* level_ = nullptr;
  QTask* status_ = nullptr;
  int loads_ = 0;
};
