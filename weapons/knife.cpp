/*
 * Turns one launch event of the knife into at most one stab. The handler tries a fan of short
 * segment traces in a fixed order and stops at the first that delivers a hit. Each attempt builds
 * its own filter and result, so attempts share nothing but the shot record, which they only read.
 */
#include "weapons/knife.h"

#include "ai/aisquad.h"
#include "ai/humanai.h"
#include "core/math.h"
#include "core/script/symbols.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "game/weapons/weapondef.h"
#include "humans/human.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

u16 g_type = kQTaskTypeUndefined;

// The trace takes its filter event as a u8, so the cast there keeps the number only for ids in
// this range.
bool Valid(int event) { return event >= 0 && event < 255; }

World* CurrentWorld() {
  World* w = Game_GetWorld();
  return w ? w : World_GetCurrent();
}

// A soldier whose brain is in no attack group has not noticed the fight.
bool IsUnawareSoldier(QTask* task) {
  const u16 human = Human_GetTypeId();
  if (human == kQTaskTypeUndefined || !QTaskType_IsA(task->type, human)) return false;
  QTask* brain = Human_Of(task)->ai;
  const u16 ai = HumanAI_GetTypeId();
  return brain && ai != kQTaskTypeUndefined && QTaskType_IsA(brain->type, ai) && !HumanAI_HasTarget(HumanAI_Of(brain));
}

}  // namespace

i32 KnifeStab_Trace(const ShotRecord* record, f32 angle) {
  if (!record || !record->muzzlePoint || !record->shotOrientation || !record->definition) return 0;
  World* world = CurrentWorld();
  const int hitEvent = GameEvent_BulletHit();
  if (!world || !Valid(hitEvent)) return 0;
  Mat3 turned;
  Mat3_RotateZ(turned, *record->shotOrientation, angle);
  const Vec3f d = Mat3_Column(turned, 1);
  const Vec3d from{record->muzzlePoint[0], record->muzzlePoint[1], record->muzzlePoint[2]};
  const Vec3d to{from.x + f64(d.x) * kKnifeReach, from.y + f64(d.y) * kKnifeReach, from.z + f64(d.z) * kKnifeReach};
  // The segment starts at the weapon itself, so the filter record names the firer and its holder
  // for the filter event to pass over.
  BulletFilterRecord filter{{0, {nullptr, record->firer, record->holder}}, 1.0f};
  const int filterEvent = GameEvent_ShotTraceFilter();
  TraceResult hit{};
  hit.hitPoint = to;
  DynCubeTree_TraceSegments(world, &hit, &from, &to, 1, Valid(filterEvent) ? u8(filterEvent) : kTraceNoFilter, &filter,
                            kTraceMaskAll);
  QTask* target = hit.task;
  // Terrain and objects without a handler for the hit event count as a miss, so the caller goes on
  // to the next angle.
  if (!hit.hit || !target || !QTask_GetHandler(target->type, hitEvent)) return 0;
  const f32 damage = IsUnawareSoldier(target) ? kKnifeUnawareDamage : record->definition->damage;
  HitRecord stab{&hit, damage, d, nullptr, record->definition, record->ammoType};
  QTask_Call(target, hitEvent, &stab);
  return 1;
}

void KnifeStab_Stab(QTask*, void* param) {
  const auto* record = static_cast<const ShotRecord*>(param);
  for (i32 i = 0; i < kKnifeAttempts; ++i)
    if (KnifeStab_Trace(record, kKnifeFirstAngle + f32(i) * kKnifeAngleStep)) return;
}

u16 KnifeStab_GetTypeId() { return g_type; }

void KnifeStab_Init() {
  g_type = QTaskType_Define("KnifeStab", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandlerIfAllocated(g_type, WeaponTypeEvent_LaunchShot(), KnifeStab_Stab);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_KNIFESTAB", g_type);
}

void KnifeStab_Shutdown() {
  // Without this test a second shutdown would undefine a type id that is no longer held.
  if (g_type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_KNIFESTAB");
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}
