/*
 * Connects a body with the weapon in its item slot 0, in both directions. Once a tick
 * Human_UpdateWeapon gathers the eye pose, the trigger flags and a launch velocity in one record,
 * calls the weapon with it and reads the shot flag and the recoil kick back from the same record.
 * In the other direction, handlers set on the Human type tell a weapon who holds it and where the
 * hand is, and turn bullets passing near into a world event or a sound. The handlers are set only
 * if the Human type exists when HumanWeapon_Init runs.
 */
#include "humans/humanweapon.h"

#include <algorithm>
#include <cmath>

#include "core/level/itemslots.h"
#include "engine_objects/sound/soundsys.h"
#include "game/weapons/weapondef.h"
#include "humans/humanview.h"
#include "level/level.h"
#include "world/bones/boneobj.h"

namespace {

constexpr int kUnallocated = 255;
constexpr f32 kRecoilFade = 0.9f;
constexpr i32 kNearMissSoundGap = 5;

int g_trigger = kUnallocated;
int g_reload = kUnallocated;
int g_nearMiss = kUnallocated;
int g_punched = kUnallocated;
int g_heldWeapon = kUnallocated;
int g_firstPerson = kUnallocated;
int g_handPose = kUnallocated;
int g_secondPose = kUnallocated;
int g_thirdPose = kUnallocated;
HumanWorldEventRaise g_raise = nullptr;

// Lazy allocates only when this is false, so kQTaskMaxEvents must not be above 255, the value of
// an unallocated id.
bool Allocated(int event) { return event >= 0 && event < kQTaskMaxEvents; }

// Takes the id by reference, so the first call stores it and later calls return the same event.
int Lazy(int& event) {
  if (!Allocated(event)) event = QTaskEvent_Allocate(QTask_GetBaseType());
  return event;
}

// Going back to 255 makes a second shutdown harmless and lets Lazy allocate again after a restart.
void Free(int& event) {
  if (Allocated(event)) QTaskEvent_Free(event);
  event = kUnallocated;
}

void SetHandler(u16 type, int event, QTaskHandler handler) {
  if (Allocated(event)) QTaskType_SetHandler(type, event, handler);
}

// The pose of one bone of a skeleton: its point plus the owner's position, its matrix. False
// when the skeleton has no such bone.
bool HandsInWorld(const Human* h) { return h->view && h->view->handsInWorld; }

// Without the first-person hands the record keeps what the caller put in it; nothing reports that
// no pose was written.
void AttachPose(QTask* task, void* param, i32 bone) {
  Human* h = Human_Of(task);
  if (!HandsInWorld(h)) return;
  auto* pose = static_cast<GunAttachPose*>(param);
  Human_GetBonePose(h->view->bone, bone, &pose->position, &pose->orientation);
}

}  // namespace

void HumanWeapon_SetWorldEventRaise(HumanWorldEventRaise raise) { g_raise = raise; }
HumanWorldEventRaise HumanWeapon_GetWorldEventRaise() { return g_raise; }

void HumanWeapon_Init() {
  Lazy(g_nearMiss);
  Lazy(g_punched);
  Lazy(g_heldWeapon);
  Lazy(g_firstPerson);
  Lazy(g_handPose);
  Lazy(g_secondPose);
  Lazy(g_thirdPose);
  const u16 type = Human_GetTypeId();
  // The events above are allocated even without a Human type, so the getters give valid ids in
  // either case.
  if (type == kQTaskTypeUndefined) return;
  SetHandler(type, g_heldWeapon, Human_GetHeldWeapon);
  SetHandler(type, g_handPose, Human_GetHandPose);
  SetHandler(type, g_secondPose, Human_GetSecondAttachPose);
  SetHandler(type, g_thirdPose, Human_GetThirdAttachPose);
  SetHandler(type, g_firstPerson, Human_IsFirstPersonView);
  SetHandler(type, g_nearMiss, Human_OnNearMiss);
}

void HumanWeapon_Shutdown() {
  for (int* e : {&g_thirdPose, &g_secondPose, &g_handPose, &g_firstPerson, &g_heldWeapon, &g_punched, &g_nearMiss,
                 &g_reload, &g_trigger})
    Free(*e);
  g_raise = nullptr;
}

int HumanEvent_Trigger() { return Lazy(g_trigger); }
int HumanEvent_Reload() { return Lazy(g_reload); }
int HumanEvent_NearMiss() { return g_nearMiss; }
int HumanEvent_Punched() { return g_punched; }
int GunEvent_GetHeldWeapon() { return g_heldWeapon; }
int GunEvent_IsFirstPersonView() { return g_firstPerson; }
int GunEvent_GetHandPose() { return g_handPose; }
int GunEvent_GetSecondAttachPose() { return g_secondPose; }
int GunEvent_GetThirdAttachPose() { return g_thirdPose; }

// The hold is clamped to 3..60 ticks, 0.1 to 2 seconds. A tap of 1 tick counts as 3: 150^0.7 +
// 0.3, about 33.7. A hold of 60 or longer gives 3000^0.7 + 6, about 277.6.
f32 Human_GrenadeThrowSpeed(i32 heldTicks) {
  const f32 h = f32(std::clamp(heldTicks, 3, 60));
  return std::pow(50.0f * h, 0.7f) + 0.1f * h;
}

void Human_UpdateWeapon(Human* h) {
  // Cleared before the early return, so an empty hand never leaves the shot of an earlier tick
  // standing.
  h->shotFired = 0;
  QTask* item = ItemSlot_Get(&h->items, 0);
  if (!item) return;
  const WeaponType* def = WeaponType_FromTask(item);
  Vec3d eye = Human_Position(h);
  Mat3 eyeMatrix = h->bone.orientation;
  if (h->view) {
    HumanView_GetPosition(&eye, h->view);
    HumanView_GetOrientation(&eyeMatrix, h->view);
  }
  Vec3f velocity = h->displacement;
  if (def && def->kind == WEAPONTYPE_GRENADE) {
    const f32 speed = Human_GrenadeThrowSpeed(h->throwState.grenadeHeldTicks) * def->throwSpeed;
    // A grenade leaves along the eye's forward axis, the second column. This replaces the body's
    // displacement; the two are not added.
    velocity = {speed * eyeMatrix.m[0][1], speed * eyeMatrix.m[1][1], speed * eyeMatrix.m[2][1]};
  }
  WeaponTrigger rec{};
  rec.trigger = h->trigger;
  // These three pointers lead to locals of this function, so the weapon may use them during the
  // call only.
  rec.firePosition = &eye;
  rec.fireOrientation = &eyeMatrix;
  rec.carrierVelocity = &velocity;
  rec.weaponRaised = h->weaponRaised;
  rec.secondaryTrigger = h->secondaryTrigger;
  rec.zoomed = h->view ? h->view->zoomed : 0;
  rec.accuracy = h->accuracy;
  rec.shooter = h;
  QTask_Call(item, HumanEvent_Trigger(), &rec);
  // The triggers are used up by the call; whoever drives the body has to set them again for each
  // tick of fire.
  h->trigger = 0;
  h->secondaryTrigger = 0;
  h->shotFired = rec.shotFired;
  if (h->view) {
    // The kick is added before the fade, so a kick of 0.1 from rest shows as 0.09 this tick, then
    // 0.081 and 0.0729.
    h->view->pitchRecoil = (h->view->pitchRecoil + rec.kickPitch) * kRecoilFade;
    h->view->yawRecoil = (h->view->yawRecoil + rec.kickYaw) * kRecoilFade;
  }
}

void Human_GetHeldWeapon(QTask* task, void* param) {
  *static_cast<QTask**>(param) = ItemSlot_Get(&Human_Of(task)->items, 0);
}

// Tries the first-person grip bone, then the skeleton's hand bone, then the body's root, so a pose
// is always written. firstPerson stays set only when the first answered.
void Human_GetHandPose(QTask* task, void* param) {
  Human* h = Human_Of(task);
  auto* pose = static_cast<GunHandPose*>(param);
  if (pose->firstPerson && HandsInWorld(h) &&
      Human_GetBonePose(h->view->bone, kHumanHandsGripBone, &pose->position, &pose->orientation))
    return;
  pose->firstPerson = 0;
  if (!Human_GetBonePose(h->bone, kHumanHandBone, &pose->position, &pose->orientation)) {
    // A body without its skeleton holds the weapon at its root.
    pose->position = Human_Position(h);
    pose->orientation = h->bone.orientation;
  }
}

void Human_GetSecondAttachPose(QTask* task, void* param) { AttachPose(task, param, kHumanHandsSecondBone); }
void Human_GetThirdAttachPose(QTask* task, void* param) { AttachPose(task, param, kHumanHandsThirdBone); }

// The word is question and answer in one: non-zero asks, and it becomes 1 only if the hands model
// is also in the world.
void Human_IsFirstPersonView(QTask* task, void* param) {
  auto* word = static_cast<i32*>(param);
  *word = *word != 0 && HandsInWorld(Human_Of(task)) ? 1 : 0;
}

void Human_OnNearMiss(QTask* task, void* param) {
  Human* h = Human_Of(task);
  const auto* rec = static_cast<const HumanNearMiss*>(param);
  QTask* shooter = QTaskHandle_Get(rec->shooterHandle);
  // Team 1 stands for a shooter that is gone or is no Human. The own-team test needs a live
  // shooter, so a body of team 1 still reacts when the handle no longer resolves.
  i32 team = 1;
  if (shooter) {
    if (shooter == task) return;
    if (QTaskType_IsA(shooter->type, Human_GetTypeId())) team = Human_Of(shooter)->team;
    if (team == h->team) return;
  }
  if (!rec->testBulletsNear) return;
  Vec3d points[kHumanNearMissPoints];
  // The count is capped again here, so the loop stays inside the array whatever the test returns.
  const u32 n = std::min<u32>(rec->testBulletsNear(points, kHumanNearMissPoints, rec->bullets, &Human_Position(h)),
                              kHumanNearMissPoints);
  const bool player = Human_IsPlayer(h);
  for (u32 i = 0; i < n; ++i) {
    if (!player) {
      if (g_raise)
        g_raise(kHumanNearMissEvent, team, kHumanNearMissFilter, kHumanNearMissRange, &points[i], rec->bullets,
                shooter);
      continue;
    }
    const i32 tick = Level_GetTick();
    // A sound at tick 100 stores 105 and the next can play at 106. Further points of the same call
    // also fail this test, so one call plays at most one sound.
    if (tick <= h->nextNearMissSoundTick) continue;
    h->nextNearMissSoundTick = tick + kNearMissSoundGap;
    if (QTask* sound = SoundSys_CreateSound(task, "gunshotmiss")) SoundSys_SetPosition(sound, &points[i].x);
  }
}
