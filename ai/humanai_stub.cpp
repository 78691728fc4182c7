// Least body of the AI soldiers, standing in until the module is built: the AI types are named
// by their numbers (until the AITYPE_ constants exist), and no soldier type or body exists.
#include "ai/humanai.h"

#include <cstdio>

const char* HumanAI_GetTypeName(i32 type) {
  static char names[kHumanAITypeCount][16];
  if (type < 0 || type >= kHumanAITypeCount) return "";
  if (!names[type][0]) std::snprintf(names[type], sizeof names[type], "%d", int(type));
  return names[type];
}

u16 HumanSoldier_GetTypeId() { return kQTaskTypeUndefined; }
i32 HumanAI_GetAIType(QTask*) { return 0; }
HumanAISettingsBlock* HumanAI_GetSettings(QTask*) { return nullptr; }
f32* Human_GetDamageLimit(QTask*) { return nullptr; }
f32* HumanSoldier_GetHitCryThreshold(QTask*) { return nullptr; }
