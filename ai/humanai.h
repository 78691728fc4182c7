// AI soldiers: the names of the AI types, the soldier type id and the access to an AI's
// settings block and its body's damage values that the AI configuration uses.
#pragma once
#include "core/task.h"
#include "core/types.h"

struct HumanAISettingsBlock;

constexpr i32 kHumanAITypeCount = 29;

const char* HumanAI_GetTypeName(i32 type);
u16 HumanSoldier_GetTypeId();
// The AI's AI type (0 to 28) and its settings block; null while no AI type exists.
i32 HumanAI_GetAIType(QTask* ai);
HumanAISettingsBlock* HumanAI_GetSettings(QTask* ai);
// The body's damage limit and a soldier body's hit-cry threshold; null while no body exists.
f32* Human_GetDamageLimit(QTask* body);
f32* HumanSoldier_GetHitCryThreshold(QTask* body);
