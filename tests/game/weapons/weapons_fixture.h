// A data folder of its own as LOCAL:, the task and script systems, and the weapon and
// ammunition modules started as the program starts them.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "core/file.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/parser.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "platform/localfile.h"
#include "platform/settings.h"
#include "tests/support/fatal.h"
#include "tests/support/workdir.h"
#include "game/weapons/ammo.h"
#include "game/weapons/ammopouch.h"
#include "game/weapons/weapondef.h"

class WeaponsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App_SetPrecompiledScripts(false);
    Mem_Init();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    Script_Init();
    QTask_Init();
    AmmoPouch_Init();
    AmmoType_Init();
    WeaponType_Define();
  }
  void TearDown() override {
    WeaponType_Shutdown();
    AmmoType_Shutdown();
    AmmoPouch_Shutdown();
    QTask_Shutdown();
    Script_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    Mem_Shutdown();
  }
  void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + path).parent_path());
    std::ofstream(dir_ + "/" + path) << text;
  }
  void Run(const std::string& text) { ASSERT_TRUE(Script_RunText(text.c_str(), u32(text.size()))) << text; }
  // The fatal message of running the text, or "<no fatal error>".
  std::string Fatal(const std::function<void()>& f) { return CatchFatalAbandoning(f); }

  // The fatal message of loading a folder `folder` that holds `script` as `file` (no file
  // when empty), the only folder under `root`.
  std::string Refusal(const std::string& root, const std::string& file, const std::string& script,
                      const std::function<void()>& load) {
    std::filesystem::remove_all(dir_ + "/" + root);
    std::filesystem::create_directories(dir_ + "/" + root + "/x");
    if (!script.empty()) Write(root + "/x/" + file, script);
    return Fatal(load);
  }

  WorkDir work_{"tolvar-weapons"};
  const std::string& dir_ = work_.Path();
  ErrorCatcher errors_;
};
