// Least body of the AI soldiers, standing in until the module is built: the AI types are named
// by their constants, no soldier type or body exists and world events reach nobody.
#include "ai/humanai.h"

namespace {
const char* const kTypeNames[kHumanAITypeCount] = {
    "AITYPE_RPG", "AITYPE_GUNNER", "AITYPE_SNIPER", "AITYPE_VESKA", "AITYPE_DROMM", "AITYPE_KASTEL",
    "AITYPE_CIVILIAN", "AITYPE_PATROL_UZI", "AITYPE_PATROL_AK", "AITYPE_PATROL_SPAS",
    "AITYPE_PATROL_PISTOL", "AITYPE_GUARD_UZI", "AITYPE_GUARD_AK", "AITYPE_GUARD_SPAS",
    "AITYPE_GUARD_PISTOL", "AITYPE_SECURITY_PATROL_UZI", "AITYPE_SECURITY_PATROL_SPAS",
    "AITYPE_MAFIA_PATROL_UZI", "AITYPE_MAFIA_PATROL_AK", "AITYPE_MAFIA_PATROL_SPAS",
    "AITYPE_MAFIA_GUARD_UZI", "AITYPE_MAFIA_GUARD_AK", "AITYPE_MAFIA_GUARD_SPAS",
    "AITYPE_SPETNAZ_PATROL_UZI", "AITYPE_SPETNAZ_PATROL_AK", "AITYPE_SPETNAZ_PATROL_SPAS",
    "AITYPE_SPETNAZ_GUARD_UZI", "AITYPE_SPETNAZ_GUARD_AK", "AITYPE_SPETNAZ_GUARD_SPAS",
};
}  // namespace

const char* HumanAI_GetTypeName(i32 type) {
  return type >= 0 && type < kHumanAITypeCount ? kTypeNames[type] : "";
}

u16 HumanSoldier_GetTypeId() { return kQTaskTypeUndefined; }
u16 HumanAI_GetTypeId() { return kQTaskTypeUndefined; }
i32 HumanAI_GetAIType(QTask*) { return AITYPE_PATROL_AK; }
HumanAISettingsBlock* HumanAI_GetSettings(QTask*) { return nullptr; }
f32* Human_GetDamageLimit(QTask*) { return nullptr; }
f32* HumanSoldier_GetHitCryThreshold(QTask*) { return nullptr; }

int HumanAI_GetWorldEventId() { return -1; }
int HumanAIEvent_NearestTeammate() { return -1; }
void HumanAI_BroadcastWorldEvent(const AIWorldEvent*) {}
void HumanAI_SendWorldEvent(QTask*, const AIWorldEvent*) {}
void HumanAI_SendSimpleEvent(QTask*, u32, u32) {}
