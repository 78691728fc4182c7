// Weapon carrying: a body carries its current weapon in item slot 0 (the hand) and drives it
// once per tick with HumanEvent_Trigger and the WeaponTrigger record: the body says whether
// the trigger is held and from where and in which direction shots leave; the weapon answers
// whether a shot left and its recoil kick. The body also answers the weapon's questions about
// the hand pose (third-person skeleton or first-person hands) and hears bullets passing near
// it (HumanEvent_NearMiss).
//
// The events that the weapons and the bodies exchange are allocated here, the lowest layer
// that answers them; the weapon modules above use the same getters.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "humans/human.h"

// The record of HumanEvent_Trigger, filled by the body (or a mounted gun for its gunner).
struct WeaponTrigger {
  u8 trigger;                    // held this tick
  u8 shotFired;                  // weapon: at least one shot left
  const Vec3d* firePosition;     // where shots start; null: the weapon's muzzle
  const Mat3* fireOrientation;   // the shots' frame (second column forward); null: the weapon's
  const Vec3f* carrierVelocity;  // added to each launched shot; null: none
  i32 reserved;                  // 0
  i32 weaponRaised;              // raised and ready (clear while the body reloads)
  i32 secondaryTrigger;          // secondary fire: launcher, placing
  i32 zoomed;                    // the eye is zoomed
  f32 kickPitch;                 // weapon: recoil in pitch, radians; 0 on entry
  f32 kickYaw;                   // weapon: recoil in yaw, radians; 0 on entry
  f32 accuracy;                  // chance (0..1) that a bullet crossing the player's body hits it
  Human* shooter;                // or null
};

// The record of HumanEvent_Reload, sent every tick of the body's reload state to the hand item.
struct WeaponReloadRequest {
  QTask* holder;
  u8 done;        // weapon: the reload has finished
  u8 fillFully;   // fill the clip without taking rounds from the pouch
  i32 animEvent;  // the current event code of the first-person reload animation
};

// GunEvent_GetHandPose. firstPerson in: 1 asks for the first-person hands; out: 0 when the
// body's skeleton answered.
struct GunHandPose {
  i32 firstPerson;
  Vec3d position;
  Mat3 orientation;
};
// GunEvent_GetSecondAttachPose and GunEvent_GetThirdAttachPose: written only in first person.
struct GunAttachPose {
  Vec3d position;
  Mat3 orientation;
};

// HumanEvent_NearMiss: the task that carries the bullets, the gun's and the shooter's weak
// handles, and the bullet task's own test (it sits above the bodies).
using HumanBulletTest = u32 (*)(Vec3d* points, u32 maximum, QTask* bullets, const Vec3d* position);
struct HumanNearMiss {
  QTask* bullets;
  QTaskHandle gunHandle;
  QTaskHandle shooterHandle;
  HumanBulletTest testBulletsNear;
};

// HumanEvent_Punched, answered by the derived bodies only.
struct HumanPunch {
  f32 damage;
  QTask* attacker;
};

// The AI world event a body raises for a bullet passing it, handed in by the layers above.
using HumanWorldEventRaise = void (*)(i32 type, i32 param, u32 filter, f32 range, const Vec3d* position,
                                      QTask* source, QTask* actor);
void HumanWeapon_SetWorldEventRaise(HumanWorldEventRaise raise);
HumanWorldEventRaise HumanWeapon_GetWorldEventRaise();

constexpr i32 kHumanNearMissPoints = 32;
constexpr i32 kHumanNearMissEvent = 20;  // the AI's gunshot-miss event
constexpr u32 kHumanNearMissFilter = 0x46;
constexpr f32 kHumanNearMissRange = 8192.0f;
constexpr i32 kHumanHandBone = 22;
constexpr i32 kHumanHandsGripBone = 3;
constexpr i32 kHumanHandsSecondBone = 52;
constexpr i32 kHumanHandsThirdBone = 55;

// Allocates the events and sets the handlers of the Human type (after Human_Init); the
// shutdown frees every event that was allocated.
void HumanWeapon_Init();
void HumanWeapon_Shutdown();

// Allocated on the first call (255 before), freed by HumanWeapon_Shutdown.
int HumanEvent_Trigger();
int HumanEvent_Reload();
// Allocated by HumanWeapon_Init.
int HumanEvent_NearMiss();
int HumanEvent_Punched();
int GunEvent_GetHeldWeapon();
int GunEvent_IsFirstPersonView();
int GunEvent_GetHandPose();
int GunEvent_GetSecondAttachPose();
int GunEvent_GetThirdAttachPose();

// Once per tick in the body update: sends the hand weapon the trigger record and takes its answer.
void Human_UpdateWeapon(Human* h);
// The throw speed of a grenade held for that many ticks, before the definition's factor.
f32 Human_GrenadeThrowSpeed(i32 heldTicks);

// Handlers of Human.
void Human_GetHeldWeapon(QTask* task, void* param);
void Human_GetHandPose(QTask* task, void* param);
void Human_GetSecondAttachPose(QTask* task, void* param);
void Human_GetThirdAttachPose(QTask* task, void* param);
void Human_IsFirstPersonView(QTask* task, void* param);
void Human_OnNearMiss(QTask* task, void* param);
