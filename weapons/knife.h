// KnifeStab: the shot of the knife. Each time the knife fires, its launch looks along three
// directions of the view (turned by -15, -5 and +5 degrees about the shot's own z axis, in that
// order) for something within arm's reach that takes hits, and stabs the first one found. A
// soldier that is not fighting dies from one stab. The type is only a handler table: no task of
// it is ever created.
#pragma once
#include "core/task.h"
#include "core/types.h"

struct ShotRecord;

constexpr f32 kKnifeReach = 8192.0f;            // 2 m
constexpr f32 kKnifeFirstAngle = -0.2617994f;   // -15 degrees
constexpr f32 kKnifeAngleStep = 0.17453294f;    // 10 degrees
constexpr i32 kKnifeAttempts = 3;
constexpr f32 kKnifeUnawareDamage = 1000.0f;

// Handler of WeaponTypeEvent_LaunchShot (type level, the ShotRecord).
void KnifeStab_Stab(QTask* none, void* shotRecord);
// One attempt along the shot's direction turned by the angle (radians): 1 when a hit was
// delivered, else 0.
i32 KnifeStab_Trace(const ShotRecord* record, f32 angle);

u16 KnifeStab_GetTypeId();
void KnifeStab_Init();
void KnifeStab_Shutdown();
