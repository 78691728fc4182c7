// AI configuration: the HumanAIConfig task, made once at start-up from
// "LOCAL:common/ai/settings.qsc", keeps a grid of HumanAIConfigItem children, one per pair
// (AI type 0 to 28, difficulty 0 to 2); an AI copies its item when its level starts.
#pragma once
#include "core/task.h"
#include "core/types.h"

constexpr u32 kAIConfigTypes = 29;
constexpr u32 kAIConfigDifficulties = 3;
constexpr u32 kAIConfigSlots = kAIConfigTypes * kAIConfigDifficulties;  // 87
constexpr u32 kAIConfigItemParams = 34;

// The block of consecutive HumanAI fields that an item fills, settings 1 to 30 in order.
struct HumanAISettingsBlock {
  i32 setting1;  // ticks
  i32 setting2;  // ticks
  i32 setting3;
  i32 setting4;  // ticks
  f32 settings5to19[15];
  f32 setting20;  // world units
  f32 setting21;  // world units
  f32 settings22to27[6];
  u32 aiOwn[2];   // set by the AI itself, not touched here
  f64 setting28;  // world units
  f64 setting29;  // world units
  f64 setting30;
};

struct HumanAIConfigTask {
  QTask header;
  u8 pushButton;
  QTask* grid[kAIConfigSlots];
};

struct HumanAIConfigItemTask {
  QTask header;
  i32 difficultyId;
  i32 aiTypeId;
  char aiTypeText[256];
  char difficultyText[256];
  // Parameters 3 to 34 in declaration order; parameter 17 is the integer setting 3 and its
  // real slot stays unused.
  f32 values[32];
  i32 setting3;
};

// The creation record of a default item.
struct HumanAIConfigItemCreate {
  const char* difficultyText;
  const char* aiTypeText;
};

void HumanAIConfig_DefineType();
void HumanAIConfig_Shutdown();
u16 HumanAIConfig_GetTypeId();
u16 HumanAIConfigItem_GetTypeId();
void HumanAIConfig_Load(QTask* parent);
void HumanAIConfig_Apply(QTask* ai);
// The current config (the one the last load made), or null.
HumanAIConfigTask* HumanAIConfig_GetCurrent();
// The item of a pair, or null (also for a pair outside the grid).
HumanAIConfigItemTask* HumanAIConfig_GetItem(i32 aiType, i32 difficulty);
// Copies an item's values into an AI's settings block with the unit conversions.
void HumanAIConfig_CopySettings(const HumanAIConfigItemTask* item, HumanAISettingsBlock* settings);
// Parameter n (3 to 34) of an item as a real.
f32 HumanAIConfigItem_GetParam(const HumanAIConfigItemTask* item, u32 n);
