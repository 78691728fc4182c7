/*
 * Runs the loaders for materials, AI settings and weapon definitions on small scripts. A test
 * writes its script into a data folder of its own, calls the loader and then compares the table or
 * task tree that results. The fixture starts memory, files, scripts and tasks before it defines
 * the types that the scripts name, and closes them in reverse. Warnings and fatal errors are
 * caught, so bad or missing input can be tested as well.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <string>

#include "ai/config_ai.h"
#include "core/file.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/parser.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "game/options/material.h"
#include "level/level.h"
#include "platform/localfile.h"
#include "platform/settings.h"
#include "tests/support/fatal.h"
#include "tests/support/workdir.h"
#include "game/weapons/config_weapon.h"
#include "game/weapons/weapondef.h"

namespace {

// A data folder of its own as LOCAL:, the task system, the script system and the loader.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the loaders read the .qsc text that the tests write, not the precompiled .qvm form.
    App_SetPrecompiledScripts(false);
    Mem_Init();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    Script_Init();
    QTask_Init();
    ParamTypes_Init();
    Level_Init();
    EnumParamTypes_Init();
    GameMaterial_Define();
    HumanAIConfig_DefineType();
    WeaponType_Define();
    WeaponConfig_DefineType();
    root_ = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  }
  void TearDown() override {
    // Goes first, because the tasks below the root need their types and the task system to be
    // deleted.
    QTask_Delete(root_);
    WeaponConfig_Shutdown();
    WeaponType_Shutdown();
    HumanAIConfig_Shutdown();
    GameMaterial_Shutdown();
    EnumParamTypes_Shutdown();
    Level_Shutdown();
    ParamTypes_Shutdown();
    QTask_Shutdown();
    Script_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    Mem_Shutdown();
  }
  void Write(const std::string& path, const std::string& text) {
    // The folders are made beforehand because an output stream does not create them. The stream
    // below is a temporary that closes at the end of its statement, so the file is complete before
    // a loader opens it.
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + path).parent_path());
    std::ofstream(dir_ + "/" + path) << text;
  }
  WorkDir work_{"tolvar-config"};
  // Refers into work_, so work_ has to be declared, and thereby built, before it.
  const std::string& dir_ = work_.Path();
  QTask* root_ = nullptr;
  ErrorCatcher errors;
};

// ---- materials

std::string GameMaterial(const char* name, const std::string& effects) {
  // Counting from 0, the name is argument 0 and n2 is argument 21, so the effects text begins at
  // argument 22 with the type of effect 1.
  return std::string("DefineGameMaterial(\"") + name +
         "\", 0.5, 0.25, 2.0, 258, 10.0, \"f1\", \"f2\", \"f3\", \"f4\", \"f5\", \"f6\", \"s7\", \"s8\", "
         "\"r1\", \"r2\", \"r3\", \"r4\", \"r5\", \"r6\", \"n1\", \"n2\", " + effects + ");\n";
}

// An effect type that takes two integer arguments into an 8-byte block.
u16 g_effectType = kQTaskTypeUndefined;
// Two i32 values take 8 bytes, the room EffectParse fills.
void EffectSize(QTask*, void* p) { static_cast<GameMaterialArgsSizeRecord*>(p)->size = 8; }
void EffectParse(QTask*, void* p) {
  auto* r = static_cast<GameMaterialParseArgsRecord*>(p);
  i32* block = static_cast<i32*>(r->block);
  block[0] = Script_GetIntArg(r->args, r->firstArg);
  block[1] = Script_GetIntArg(r->args, r->firstArg + 1);
  // Tells how many arguments the effect used, which fixes where the next type stands. In the "old"
  // material, effect 1 has its type at 22 and its arguments at 23 and 24, so effect 2 starts at
  // 25.
  r->argsRead = 2;
}
u32 g_impacts = 0;
// Adds up one value from the block, one from the call and one from the direction, so a single
// total shows that these three arrived.
void EffectImpact(QTask*, void* p) {
  auto* r = static_cast<GameMaterialImpactRecord*>(p);
  g_impacts += u32(static_cast<i32*>(r->block)[1]) + r->flag + u32(r->direction[2]);
}

TEST_F(ConfigTest, MaterialScriptFillsTheActiveSlot) {
  g_effectType = QTaskType_Define("TestEffect", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_effectType, GameMaterialEvent_GetArgsSize(), EffectSize);
  QTaskType_SetHandler(g_effectType, GameMaterialEvent_ParseArgs(), EffectParse);
  QTaskType_SetHandler(g_effectType, GameMaterialEvent_Impact(), EffectImpact);
  // Scripts name an effect by its type number, which is known only once the type is defined.
  std::string t = std::to_string(g_effectType);
  Write("material/material.qsc",
        "SetActiveMaterial(5);\nDefineQMaterial(0.5, 0.25, 0.125, 1048576, 524288, 0);\n" +
            GameMaterial("old", t + ", 1, 2, " + t + ", 3, 4") +
            // Defined again: effect 1 without arguments, so effect 2's type is argument 23.
            GameMaterial("stone", "0, " + t + ", 11, 12") +
            "SetActiveMaterial(31);\n" + GameMaterial("last", "0, 0"));
  GameMaterial_LoadParameters();
  const GameMaterialRecord* m = GameMaterial_Get(5);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->engine[0], 0.5f);
  // The second and third script values change places: 0.25 lands in element 3 and 0.125 in element
  // 2.
  EXPECT_EQ(m->engine[3], 0.25f);
  EXPECT_EQ(m->engine[2], 0.125f);
  // The script's whole numbers are divided by 1048576: 1048576 becomes 1.0 and 524288 becomes 0.5.
  EXPECT_EQ(m->engine[5], 1.0f);
  EXPECT_EQ(m->engine[6], 0.5f);
  EXPECT_EQ(m->engine[7], 0.0f);
  EXPECT_EQ(m->defined, 1);
  // The second definition for slot 5 replaces the first.
  EXPECT_STREQ(m->name, "stone");
  EXPECT_EQ(m->tuning[1], 0.25f);
  EXPECT_EQ(m->tuningByte, 2);  // low byte of 258
  EXPECT_STREQ(m->footstepSounds[5], "f6");
  EXPECT_STREQ(m->soundName8, "s8");
  EXPECT_STREQ(m->ricochetSounds[0], "r1");
  EXPECT_STREQ(m->furtherNames[1], "n2");
  // Type 0 stands for no effect, so no argument block exists either.
  EXPECT_EQ(m->effect1Type, 0);
  EXPECT_EQ(m->effect1Args, nullptr);
  EXPECT_EQ(m->effect2Type, g_effectType);
  ASSERT_NE(m->effect2Args, nullptr);
  EXPECT_EQ(static_cast<i32*>(m->effect2Args)[0], 11);
  // 31 is the last slot; slot 4, next to the one that was filled, must stay untouched.
  EXPECT_EQ(GameMaterial_Get(31)->defined, 1);
  EXPECT_EQ(GameMaterial_Get(4)->defined, 0);

  f32 direction[3] = {0, 0, 3};
  g_impacts = 0;
  GameMaterial_CreateImpactEffect(m->effect2Type, m->effect2Args, nullptr, 100, direction);
  // 12 from the block, 100 from the flag and 3 from the direction make 115.
  EXPECT_EQ(g_impacts, 115u);
  // A type without an impact handler makes nothing.
  GameMaterial_CreateImpactEffect(0, nullptr, nullptr, 100, direction);
  EXPECT_EQ(g_impacts, 115u);
  GameMaterial_Shutdown();  // frees the blocks while the effect type exists
  // Defined once more because TearDown shuts the materials down again.
  GameMaterial_Define();
  QTaskType_Undefine(g_effectType);
}

// 32 and -1 lie just outside the slots 0 to 31, one on either side.
TEST_F(ConfigTest, MaterialSlotOutsideTheTableIsNotStored) {
  Write("material/material.qsc", "SetActiveMaterial(32);\n" + GameMaterial("x", "0, 0") +
                                     "SetActiveMaterial(-1);\nDefineQMaterial(1.0, 1.0, 1.0, 1, 1, 1);\n");
  GameMaterial_LoadParameters();
  for (i32 i = 0; i < 32; ++i) EXPECT_EQ(GameMaterial_Get(i)->defined, 0);
  EXPECT_EQ(GameMaterial_Get(32), nullptr);
  // Four commands ran, but there is one warning for each bad slot number, not one for each
  // command.
  EXPECT_EQ(errors.Warnings().size(), 2u);
}

TEST_F(ConfigTest, MaterialScriptThatDoesNotLoadIsFatal) {
  const std::string fatal = "GameMaterial_LoadParameters: Couldn't load script \"LOCAL:material/material.qsc\"";
  App_SetPrecompiledScripts(true);
  Write("material/material.qvm", "garbage");
  // The message names the .qsc path even though the .qvm form was the one asked for.
  EXPECT_EQ(CatchFatal([] { GameMaterial_LoadParameters(); }), fatal);
  App_SetPrecompiledScripts(false);
  // No script in either form is as fatal: no world may run on zeroed materials.
  std::filesystem::remove(dir_ + "/material/material.qvm");
  EXPECT_EQ(CatchFatal([] { GameMaterial_LoadParameters(); }), fatal);
  // A failed load leaves the table undefined.
  EXPECT_EQ(GameMaterial_Get(0)->defined, 0);
}

// ---- AI configuration

std::string Item(const char* type, const char* difficulty, const char* attack) {
  // Type and difficulty are passed as text, so a number, a constant's name, an unknown name or an
  // empty string can be tried.
  std::string s = std::string("Task_New(-1, \"HumanAIConfigItem\", \"i\", \"") + type + "\", \"" + difficulty + "\"";
  // Parameters 3 to 34: the defaults, with parameter 5 replaced.
  const char* values[] = {"1.0", "0.33", attack, "1.0", "10.0", "15.0", "15.0", "0.3", "0.5", "0.5", "0.5",
                          "0.5", "1.0",  "0.25", "30",  "0.2",  "0.1",  "0.2",  "1.5", "1.0", "0.1", "0.0",
                          "0.33", "0.1", "10.0", "60.0", "0.5", "0.5",  "0.3",  "0.7", "0.4", "0.5"};
  for (const char* v : values) s += std::string(", ") + v;
  return s + ")";
}

TEST_F(ConfigTest, SettingsFileCoversSomePairsTheRestGetDefaults) {
  // Lets the difficulty text "GD_2" resolve to 1, so the first two items both claim type 4,
  // difficulty 1.
  Script_RegisterIntConstant("GD_2", 1);
  Write("common/ai/settings.qsc", Item("4", "GD_2", "0.5") + ";\n" + Item("4", "GD_2", "0.33") + ";\n" +
                                      Item("no such name", "", "0.7") + ";\n" + Item("40", "1", "0.9") + ";\n");
  HumanAIConfig_Load(root_);
  HumanAIConfigTask* config = HumanAIConfig_GetCurrent();
  ASSERT_NE(config, nullptr);
  // 4 items of the script (the out-of-grid one stays a child) plus 85 defaults.
  EXPECT_EQ(QTask_ChildCount(&config->header), 4u + 85u);
  for (QTask* slot : config->grid) ASSERT_NE(slot, nullptr);
  const HumanAIConfigItemTask* later = HumanAIConfig_GetItem(4, 1);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(HumanAIConfigItem_GetParam(later, 5), 0.33f);
  EXPECT_EQ(QTask_NextSibling(QTask_FirstChild(&config->header)), &later->header) << "the later child is used";
  // Unparsable texts count as type 0 and difficulty 0.
  EXPECT_EQ(HumanAIConfigItem_GetParam(HumanAIConfig_GetItem(0, 0), 5), 0.7f);
  // A default item.
  const HumanAIConfigItemTask* d = HumanAIConfig_GetItem(28, 2);
  EXPECT_EQ(HumanAIConfigItem_GetParam(d, 17), 30.0f);
  EXPECT_EQ(HumanAIConfigItem_GetParam(d, 28), 60.0f);
  // Types end at 28 and difficulties at 2; one past either end gives null.
  EXPECT_EQ(HumanAIConfig_GetItem(29, 0), nullptr);
  EXPECT_EQ(HumanAIConfig_GetItem(0, 3), nullptr);

  HumanAISettingsBlock s{};
  HumanAIConfig_CopySettings(later, &s);
  EXPECT_EQ(s.setting1, 9);  // 0.33 s: 9.9 ticks truncated
  // Times become ticks at 30 a second: 1.0 gives 30, and 10.0 gives 300 for setting 4.
  EXPECT_EQ(s.setting2, 30);
  EXPECT_EQ(s.setting3, 30);
  EXPECT_EQ(s.setting4, 300);
  EXPECT_EQ(s.settings5to19[0], 0.3f);
  EXPECT_EQ(s.settings5to19[7], 0.1f);   // setting 12 = parameter 19
  EXPECT_EQ(s.settings5to19[14], 0.1f);  // setting 19 = parameter 26
  // Distances are scaled by 4096, so 60.0 becomes 245760.
  EXPECT_EQ(s.setting21, 60.0f * 4096.0f);
  EXPECT_EQ(s.settings22to27[5], 0.5f);
  EXPECT_EQ(s.setting28, 15.0 * 4096.0);
  // The value has passed through f32 before it was widened, so a comparison with the f64 constant
  // 0.2 would fail.
  EXPECT_EQ(s.setting30, f64(0.2f));
  Script_UnregisterSymbol("GD_2");
}

TEST_F(ConfigTest, MissingSettingsFileGivesDefaultsEverywhere) {
  HumanAIConfig_Load(root_);
  HumanAIConfigTask* config = HumanAIConfig_GetCurrent();
  ASSERT_NE(config, nullptr);
  // With no script items, the whole grid of 29 by 3 is made of defaults.
  EXPECT_EQ(QTask_ChildCount(&config->header), 87u);
  EXPECT_EQ(HumanAIConfigItem_GetParam(HumanAIConfig_GetItem(3, 1), 5), 0.33f);
  EXPECT_TRUE(errors.Warnings().empty());
}

TEST_F(ConfigTest, ApplyWithoutConfigOrProfileWarnsAndCopiesNothing) {
  QTask* ai = QTask_New(root_, QTask_GetBaseType(), nullptr);
  // No config exists yet, so this call ends at the first of the two conditions; the second call
  // gets past it and ends at the missing profile.
  HumanAIConfig_Apply(ai);
  ASSERT_EQ(errors.Warnings().size(), 1u);
  EXPECT_NE(errors.Warnings()[0].find("No HumanAIConfig task found"), std::string::npos);
  // Emptied so that the next count of 1 belongs to the second call alone.
  errors.ClearWarnings();
  HumanAIConfig_Load(root_);
  HumanAIConfig_Apply(ai);  // no profile loaded
  ASSERT_EQ(errors.Warnings().size(), 1u);
  EXPECT_NE(errors.Warnings()[0].find("No active playerprofile found"), std::string::npos);
  errors.ClearWarnings();
  // Deleting the config forgets it.
  QTask_Delete(&HumanAIConfig_GetCurrent()->header);
  // The current pointer must not outlive the task it points to.
  EXPECT_EQ(HumanAIConfig_GetCurrent(), nullptr);
}

// ---- weapon configuration

// A WeaponConfig item: parameter 1 the id, 2 the name, 3 the HUD text, 17 the clip size, 49
// the weapon task type, 50 the flag; every other parameter 0 or "".
std::string WeaponItem(int id, const char* name, int weaponTaskType, int selectable) {
  std::string s = "Task_New(-1, \"WeaponConfig\", \"w\", " + std::to_string(id) + ", \"" + name + "\", \"hud_" + name + "\"";
  for (int n = 4; n <= 48; ++n) {
    // These positions take strings and the others numbers, so the filler has to match the kind at
    // each place.
    bool text = (n == 4 || n == 5 || n == 25 || n == 27 || n == 30 || n == 31 || n == 45 || n == 46);
    s += n == 17 ? ", 30" : text ? ", \"\"" : ", 0";
  }
  return s + ", " + std::to_string(weaponTaskType) + ", " + std::to_string(selectable) + ")";
}

u32 g_configCalls = 0;
void WeaponTweaks(QTask* task, void* p) {
  auto* r = static_cast<WeaponConfigEventRecord*>(p);
  // The event comes without a task, for the weapon type as a whole, and must carry both the config
  // item and the definition it changed.
  if (!task && r->item && r->definition) ++g_configCalls;
}

TEST_F(ConfigTest, WeaponConfigReplacesTheDefinitionButKeepsItsBlocks) {
  u16 gun = QTaskType_Define("TestGun", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(gun, WeaponConfig_GetEvent(), WeaponTweaks);
  // Stand for the argument blocks of a definition; just their addresses matter.
  int blockA = 0, blockB = 0;
  std::string define = "DefineWeaponType(3, \"WEAPON_ID_OLD\"";
  for (int n = 2; n <= 48; ++n) {
    // The same layout as in WeaponItem but one place lower, because the id is argument 0 here and
    // parameter 1 there: the clip size is 16 here and 17 there.
    bool text = (n >= 2 && n <= 4) || n == 24 || n == 26 || n == 29 || n == 30 || n == 44 || n == 45;
    define += n == 16 ? ", 7" : n >= 47 ? ", 385" : text ? ", \"\"" : ", 0";
  }
  define += ");\n";
  ASSERT_TRUE(Script_RunText(define.c_str(), u32(define.size())));
  WeaponType* stored = WeaponType_Find(3);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->clipSize, 7);
  // 385 has to end up as 1, not as its low byte, 129.
  EXPECT_EQ(stored->usableWhenEmpty, 1);
  // Set by hand so that the checks after the load can tell whether the replacement kept both
  // pointers.
  stored->shotArgs = &blockA;
  stored->weaponArgs = &blockB;
  // Three cases: a known id with a defined weapon type, an id with no definition, and the known id
  // again with a type number that is not defined.
  Write("weapons/weaponconfig.qsc", "Task_New(-1, \"WeaponConfigContainer\", \"c\",\n" +
                                        WeaponItem(3, "WEAPON_ID_NEW", gun, 0) + ",\n" +
                                        WeaponItem(99, "WEAPON_ID_NONE", gun, 1) + ",\n" +
                                        WeaponItem(3, "WEAPON_ID_NEW", 500, 0) + ");\n");
  g_configCalls = 0;
  QTask* container = WeaponConfig_Load(root_, "LOCAL:weapons/weaponconfig.qsc");
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->type, WeaponConfigContainer_GetTypeId());
  EXPECT_STREQ(QTask_As<WeaponConfigContainerTask>(container)->path, "LOCAL:weapons/weaponconfig.qsc");
  // An item stays in the tree even when its id matches no definition.
  EXPECT_EQ(QTask_ChildCount(container), 3u);
  EXPECT_STREQ(stored->idName, "WEAPON_ID_NEW");
  EXPECT_STREQ(stored->hudName, "hud_WEAPON_ID_NEW");
  EXPECT_EQ(stored->clipSize, 30);
  EXPECT_EQ(stored->usableWhenEmpty, 0);
  EXPECT_EQ(stored->shotArgs, &blockA);
  EXPECT_EQ(stored->weaponArgs, &blockB);
  // The first item's weapon type was called; an undefined type (500) and an unknown id not.
  EXPECT_EQ(g_configCalls, 1u);
  // The third item is applied after the first and wins, and its type number is stored although no
  // such type is defined.
  EXPECT_EQ(stored->weaponTaskType, 500);
  // The blocks are the test's own, not the table's to free.
  stored->shotArgs = stored->weaponArgs = nullptr;
  QTaskType_Undefine(gun);
}

// A missing file is an accepted case: no container, no child under the root and no warning.
TEST_F(ConfigTest, MissingWeaponConfigMakesNothing) {
  EXPECT_EQ(WeaponConfig_Load(root_, "LOCAL:weapons/weaponconfig.qsc"), nullptr);
  EXPECT_EQ(QTask_ChildCount(root_), 0u);
  EXPECT_TRUE(errors.Warnings().empty());
}

}  // namespace
