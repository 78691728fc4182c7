// HumanSoldier: the body of a soldier, a Human that its HumanAI brain drives. What of it the
// brain and the AI configuration read.
#pragma once
#include "core/task.h"
#include "core/types.h"

u16 HumanSoldier_GetTypeId();
// The body's damage limit and a soldier body's hit-cry threshold; null while no body exists.
f32* Human_GetDamageLimit(QTask* body);
f32* HumanSoldier_GetHitCryThreshold(QTask* body);
