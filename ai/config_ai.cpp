/*
 * Keeps the tuning values for each pair of AI type and difficulty and hands them to the AIs.
 * HumanAIConfig_DefineType sets up the two task types and their parameter lists and must run
 * before HumanAIConfig_Load, which makes the config task, runs the settings script under it, sorts
 * the resulting items into the grid and fills the gaps with default items. HumanAIConfig_Apply
 * looks up the pair made of the AI's type and the active profile's difficulty and copies that item
 * into the AI and its body. The config in use is shared through g_current.
 */
#include "ai/config_ai.h"

#include <cstdio>
#include <cstring>

#include "ai/humanai.h"
#include "core/error.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "game/options/gameoptions.h"

namespace {

constexpr const char* kSettingsScript = "LOCAL:common/ai/settings.qsc";
// Parameters count from 1 and the two texts take 1 and 2, so parameter n sits at index n - 3 of
// the table and of an item's values. Number 17 is thus index 14, whose default of 30 belongs in
// setting3.
constexpr u32 kIntParam = 17;

struct ItemParam {
  f32 defaultValue;
  u8 range;  // 0: 0..1, 1: 0..2, 2: 0..100, 3: 0..10, 4: 1..60 (integer)
};

// Parameters 3 to 34 of an item.
constexpr ItemParam kItemParams[32] = {
    {1.0f, 3},  {0.33f, 3}, {0.33f, 1}, {1.0f, 1},  {10.0f, 2}, {15.0f, 2}, {15.0f, 2}, {0.3f, 0},
    {0.5f, 0},  {0.5f, 0},  {0.5f, 0},  {0.5f, 0},  {1.0f, 0},  {0.25f, 0}, {30.0f, 4}, {0.2f, 0},
    {0.1f, 0},  {0.2f, 0},  {1.5f, 1},  {1.0f, 1},  {0.1f, 1},  {0.0f, 1},  {0.33f, 0}, {0.1f, 0},
    {10.0f, 2}, {60.0f, 2}, {0.5f, 3},  {0.5f, 3},  {0.3f, 3},  {0.7f, 3},  {0.4f, 0},  {0.5f, 3},
};

u16 g_configType = kQTaskTypeUndefined;
u16 g_itemType = kQTaskTypeUndefined;
ParamList* g_configParams = nullptr;
ParamList* g_itemParams = nullptr;
// Null before the first load, after shutdown and once the task it points to is deleted; lookups
// then find no item.
HumanAIConfigTask* g_current = nullptr;
// The declarations take ranges by pointer, so these two live at file scope and not in the frame of
// HumanAIConfig_DefineType.
ParamRange g_rangeZeroToTen{0.0f, 10.0f};
ParamRange g_rangeOneToSixty{1.0f, 60.0f};

const ParamRange* RangeOf(u8 range) {
  switch (range) {
    case 0: return ParamRange_ZeroToOne();
    case 1: return ParamRange_ZeroToTwo();
    case 2: return ParamRange_ZeroToHundred();
    case 3: return &g_rangeZeroToTen;
    default: return &g_rangeOneToSixty;
  }
}

void Config_Create(QTask* task, void*) {
  HumanAIConfigTask* c = QTask_As<HumanAIConfigTask>(task);
  c->pushButton = 0;
  for (QTask*& slot : c->grid) slot = nullptr;
}

// The current pointer must not outlive its task.
void Config_PreDelete(QTask* task, void*) {
  // If a second load has moved the pointer to a newer config, deleting the older one leaves it
  // alone.
  if (g_current && task == &g_current->header) g_current = nullptr;
}

void Config_Declarations(QTask*, void* param) { *static_cast<ParamList**>(param) = g_configParams; }

void Item_Create(QTask* task, void* param) {
  HumanAIConfigItemTask* item = QTask_As<HumanAIConfigItemTask>(task);
  item->difficultyId = 0;
  item->aiTypeId = 0;
  item->aiTypeText[0] = 0;
  item->difficultyText[0] = 0;
  // Without a creation record the texts stay cleared. With one, a name longer than 255 characters
  // is cut to fit.
  if (const auto* create = static_cast<const HumanAIConfigItemCreate*>(param)) {
    if (create->aiTypeText) std::snprintf(item->aiTypeText, sizeof item->aiTypeText, "%s", create->aiTypeText);
    if (create->difficultyText)
      std::snprintf(item->difficultyText, sizeof item->difficultyText, "%s", create->difficultyText);
  }
  for (u32 i = 0; i < 32; ++i) item->values[i] = kItemParams[i].defaultValue;
  // The loop has just put the integer's default into its real slot as well. The slot is cleared so
  // that the value lives in setting3 alone, where the readers below look for it.
  item->values[kIntParam - 3] = 0.0f;
  item->setting3 = i32(kItemParams[kIntParam - 3].defaultValue);
}

void Item_Declarations(QTask*, void* param) { *static_cast<ParamList**>(param) = g_itemParams; }

void Item_LevelLoaded(QTask* task, void*) {
  HumanAIConfigItemTask* item = QTask_As<HumanAIConfigItemTask>(task);
  // A text that does not evaluate counts as 0, without a script error.
  Script_PushWarningLevel(SCRIPT_WARNINGLEVEL_NO_WARNINGS);
  // Both ids stay 0 until this handler has run, so an item must pass through here before its pair
  // is read.
  item->aiTypeId = Script_EvalIntString(item->aiTypeText);
  item->difficultyId = Script_EvalIntString(item->difficultyText);
  Script_PopWarningLevel();
  // A flag left raised by a failed text would be taken by a later check for its own error.
  Script_ClearErrorFlag();
}

// Slots run through the difficulties of one type before the next type: type 8 with difficulty 2
// gives 8 * 3 + 2 = 26, and the last pair, 28 with 2, gives 86. Both numbers need their own test,
// since a difficulty of 3 would otherwise land on the first slot of the next type.
i32 SlotOf(i32 aiType, i32 difficulty) {
  if (aiType < 0 || aiType >= i32(kAIConfigTypes) || difficulty < 0 || difficulty >= i32(kAIConfigDifficulties))
    return -1;
  return aiType * i32(kAIConfigDifficulties) + difficulty;
}

// The item goes into the grid at once, but it holds only the names of its pair. The caller has to
// see that Item_LevelLoaded runs on it, by event or by a direct call, to turn them into ids.
QTask* NewDefaultItem(HumanAIConfigTask* config, u32 aiType, u32 difficulty) {
  HumanAIConfigItemCreate create{Config_GetDifficultyName(difficulty), HumanAI_GetTypeName(i32(aiType))};
  QTask* item = QTask_New(&config->header, g_itemType, &create);
  config->grid[aiType * kAIConfigDifficulties + difficulty] = item;
  return item;
}

}  // namespace

void HumanAIConfig_DefineType() {
  g_configType = QTaskType_Define("HumanAIConfig", sizeof(HumanAIConfigTask), QTask_GetBaseType(), 0);
  g_itemType = QTaskType_Define("HumanAIConfigItem", sizeof(HumanAIConfigItemTask), QTask_GetBaseType(), 0);

  QTaskType_SetHandler(g_configType, QTaskEvent_Create, Config_Create);
  QTaskType_SetHandler(g_configType, QTaskEvent_Delete, QTask_NullHandler);
  QTaskType_SetHandler(g_configType, QTaskEvent_PreDelete, Config_PreDelete);
  QTaskType_SetHandler(g_configType, ParamEvent_GetDeclarations(), Config_Declarations);
  QTaskType_SetHandler(g_configType, ParamEvent_LevelLoaded(), QTask_NullHandler);

  QTaskType_SetHandler(g_itemType, QTaskEvent_Create, Item_Create);
  QTaskType_SetHandler(g_itemType, QTaskEvent_Run, QTask_NullHandler);
  QTaskType_SetHandler(g_itemType, QTaskEvent_Delete, QTask_NullHandler);
  QTaskType_SetHandler(g_itemType, ParamEvent_GetDeclarations(), Item_Declarations);
  QTaskType_SetHandler(g_itemType, ParamEvent_LevelLoaded(), Item_LevelLoaded);

  // This object and the item below end with the function, so what stays valid in the declarations
  // is where a field lies within its task, not the address passed.
  HumanAIConfigTask config{};
  g_configParams = ParamList_Create(1);
  Param_Declare(g_configParams, &config, &config.pushButton, i32(ParamType_GetPushButton()), 7, nullptr);

  HumanAIConfigItemTask item{};
  g_itemParams = ParamList_Create(kAIConfigItemParams);
  Param_Declare(g_itemParams, &item, item.aiTypeText, i32(ParamType_GetString256()), 3, nullptr);
  Param_Declare(g_itemParams, &item, item.difficultyText, i32(ParamType_GetString256()), 3, nullptr);
  // The order of declaration gives a parameter its number, so this loop must follow the two texts
  // and keep ascending. Number 17 is bound to setting3 as an integer; the others go to their real
  // slot.
  for (u32 n = 3; n <= kAIConfigItemParams; ++n) {
    const ItemParam& p = kItemParams[n - 3];
    if (n == kIntParam)
      Param_Declare(g_itemParams, &item, &item.setting3, i32(ParamType_GetInt32()), 7, RangeOf(p.range));
    else
      Param_Declare(g_itemParams, &item, &item.values[n - 3], i32(ParamType_GetReal32()), 7, RangeOf(p.range));
  }
}

void HumanAIConfig_Shutdown() {
  ParamList_Free(g_itemParams);
  ParamList_Free(g_configParams);
  g_itemParams = g_configParams = nullptr;
  QTaskType_Undefine(g_itemType);
  QTaskType_Undefine(g_configType);
  g_itemType = g_configType = kQTaskTypeUndefined;
  // No task is deleted here; dropping the pointer makes later lookups return null.
  g_current = nullptr;
}

u16 HumanAIConfig_GetTypeId() { return g_configType; }
u16 HumanAIConfigItem_GetTypeId() { return g_itemType; }
HumanAIConfigTask* HumanAIConfig_GetCurrent() { return g_current; }

void HumanAIConfig_Load(QTask* parent) {
  QTask* task = QTask_New(parent, g_configType, nullptr);
  if (!task) {
    Sys_Warning("Unable to create HumanAIConfig task");
    return;
  }
  HumanAIConfigTask* config = QTask_As<HumanAIConfigTask>(task);
  // From here on the new config replaces an earlier one, even if the script then fails and the
  // grid holds nothing but defaults.
  g_current = config;
  for (QTask*& slot : config->grid) slot = nullptr;

  // When the script cannot be run, all 87 slots get a default item, and the event sent afterwards
  // gives those items their ids.
  if (!Level_RunScript(task, kSettingsScript, 0)) {
    for (u32 t = 0; t < kAIConfigTypes; ++t)
      for (u32 d = 0; d < kAIConfigDifficulties; ++d) NewDefaultItem(config, t, d);
    QTask_SendEventToChildren(task, ParamEvent_LevelLoaded(), nullptr);
    return;
  }

  // This must come before the grid is filled: with the ids still 0, every item would claim slot 0.
  QTask_SendEventToChildren(task, ParamEvent_LevelLoaded(), nullptr);
  // A later item for the same pair replaces the earlier one; an item whose pair lies outside
  // the grid has no slot and is never applied.
  for (QTask* child = QTask_FirstChild(task); child; child = QTask_NextSibling(child)) {
    if (child->type != g_itemType) continue;
    const HumanAIConfigItemTask* item = QTask_As<HumanAIConfigItemTask>(child);
    i32 slot = SlotOf(item->aiTypeId, item->difficultyId);
    if (slot >= 0) config->grid[slot] = child;
  }
  // Only slots left empty by the script are filled. The event has already gone out to the
  // children, so the handler is called directly on each late item.
  for (u32 t = 0; t < kAIConfigTypes; ++t)
    for (u32 d = 0; d < kAIConfigDifficulties; ++d)
      if (!config->grid[t * kAIConfigDifficulties + d]) Item_LevelLoaded(NewDefaultItem(config, t, d), nullptr);
}

HumanAIConfigItemTask* HumanAIConfig_GetItem(i32 aiType, i32 difficulty) {
  i32 slot = SlotOf(aiType, difficulty);
  if (!g_current || slot < 0 || !g_current->grid[slot]) return nullptr;
  return QTask_As<HumanAIConfigItemTask>(g_current->grid[slot]);
}

// Parameter 17 is read from its integer field; a number outside 3 to 34, such as that of a text,
// gives 0.
f32 HumanAIConfigItem_GetParam(const HumanAIConfigItemTask* item, u32 n) {
  if (n == kIntParam) return f32(item->setting3);
  return n >= 3 && n <= kAIConfigItemParams ? item->values[n - 3] : 0.0f;
}

// The numbering crosses over in places: parameter 8 fills setting 29 and parameter 9 fills setting
// 28. With the defaults, parameter 7 turns 10 into 300 ticks and parameter 8 turns 15 into 61440
// world units. The helper p does no range check and would read the unused slot for parameter 17,
// so setting3 is copied on its own.
void HumanAIConfig_CopySettings(const HumanAIConfigItemTask* item, HumanAISettingsBlock* s) {
  auto p = [item](u32 n) { return item->values[n - 3]; };
  // Products truncate toward zero: 0.33 s is 9 ticks.
  s->setting2 = i32(p(6) * 30.0f);
  s->setting1 = i32(p(5) * 30.0f);
  s->setting3 = item->setting3;
  s->setting4 = i32(p(7) * 30.0f);
  for (u32 i = 0; i < 7; ++i) s->settings5to19[i] = p(10 + i);        // settings 5 to 11
  for (u32 i = 0; i < 6; ++i) s->settings5to19[7 + i] = p(19 + i);    // settings 12 to 17
  s->settings5to19[13] = p(25);                                       // setting 18
  s->settings5to19[14] = p(26);                                       // setting 19
  s->setting20 = p(27) * 4096.0f;
  s->setting21 = p(28) * 4096.0f;
  for (u32 i = 0; i < 6; ++i) s->settings22to27[i] = p(29 + i);
  s->setting29 = f64(p(8)) * 4096.0;
  s->setting28 = f64(p(9)) * 4096.0;
  s->setting30 = f64(p(18));
}

// Each early return leaves both the AI and its body as they were. The values are copied, so a
// difficulty changed afterwards has no effect on this AI until the function runs again.
void HumanAIConfig_Apply(QTask* ai) {
  if (!g_current) {
    Sys_Warning("No HumanAIConfig task found");
    return;
  }
  PlayerProfile* profile = Config_GetActiveProfile();
  if (!profile) {
    Sys_Warning("No active playerprofile found");
    return;
  }
  i32 aiType = HumanAI_GetAIType(ai);
  // A pair outside the grid has no slot to read: the AI keeps its settings.
  if (SlotOf(aiType, profile->difficulty) < 0) return;
  const HumanAIConfigItemTask* item = HumanAIConfig_GetItem(aiType, profile->difficulty);
  if (!item) {
    Sys_Warning("No configuration found for AIType: #%d, Difficulty: #%d", aiType, profile->difficulty);
    return;
  }
  if (HumanAISettingsBlock* settings = HumanAI_GetSettings(ai)) HumanAIConfig_CopySettings(item, settings);
  QTask* body = ai->parent;
  if (!body) return;
  // Parameters 3 and 4 belong to the body, not to the settings block. The first goes to a body
  // that has a damage limit; the second needs the exact soldier type, so a type derived from it is
  // passed over.
  if (f32* limit = Human_GetDamageLimit(body)) *limit = item->values[0];
  if (body->type == HumanSoldier_GetTypeId())
    if (f32* threshold = HumanSoldier_GetHitCryThreshold(body)) *threshold = item->values[1];
}
