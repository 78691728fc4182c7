// Gun: the task type of every weapon a human carries and the parent of the special weapons. A
// gun is a child of its holder, the holder's item in slot 0 while selected, and a rigid world
// object with the weapon's model while shown in the hand. It turns the holder's trigger record
// into shots: it keeps the clip, the rate of fire and the burst, spreads every pellet inside
// the definition's cone and hands it to the definition's shot type (normally its GunShot),
// plays the shot sounds, ejects cases for the local player, raises the gunshot AI event and
// answers the recoil. It reloads from the holder's pouch, answers the item-slot protocol and
// turns itself into a pickup when dropped.
//
// GunCasing: an ejected cartridge case that falls for 19 ticks in the first-person layer.
#pragma once
#include "core/level/itemslots.h"
#include "core/math.h"
#include "core/random.h"
#include "core/task.h"
#include "core/types.h"
#include "world/rigiddyncubeobj.h"

struct AmmoType;
struct WeaponTrigger;
struct WeaponType;

constexpr i32 kGunFillAtFirstTick = -2;
constexpr i32 kGunMuzzleBone = 2;
constexpr i32 kGunCasingBone = 3;
constexpr i32 kGunCasingTicks = 19;
constexpr i32 kGunCasingPool = 50;
// Definition values are outside input: at most this many pellets leave per shot.
constexpr i32 kGunMaxPellets = 64;

struct Gun {
  RigidDynCubeObj rigid;
  u8 inWorld;
  u8 hidden;
  ItemRecord item;
  i32 weaponId;
  char weaponIdText[32];
  i16 slotParam;
  WeaponType* definition;
  const AmmoType* ammoType;
  QTaskHandle gunShot;
  u8 lastTrigger;
  i32 lastShotFrame;
  i32 cooldown;
  i32 burstCount;
  i32 clipRounds;
  f32 triggerHold;
  Vec3d muzzlePoint;
  Vec3f fireDirection;
  QTaskHandle burstSound;
  i32 barrelStep;
  i32 barrelStepTicks;
  i32 reloadPhase;
};

struct GunCasing {
  RigidDynCubeObj rigid;
  i32 ticksLeft;
  Mat3 spin;
  Vec3f velocity;  // world units per tick
};

inline Gun* Gun_Of(QTask* task) { return reinterpret_cast<Gun*>(task); }
inline QTask* Gun_Task(Gun* g) { return &g->rigid.dyn.qobj.task; }

void Gun_Init();
void Gun_Shutdown();
u16 Gun_GetTypeId();
u16 GunCasing_GetTypeId();
bool Gun_IsGun(const QTask* task);

// A weapon for a holder: of the definition's weapon task type, or a plain Gun with the warning
// "Unknown weapon type: %d" when no definition has the id.
QTask* Gun_Create(QTask* holder, i32 slot, i32 weaponId, i32 rounds, u8 hidden);
QTask* GunCasing_Spawn(QTask* parent, const Vec3d& point, const Vec3f& velocity, const Mat3& orientation,
                       const char* modelName);

// Ticks between shots at the definition's rate (0 for a rate that is not positive).
i32 Gun_CooldownTicks(const WeaponType* definition);
// The clip size of the definition, never negative.
i32 Gun_ClipSize(const WeaponType* definition);
// The gameplay random state: the running game's, or the module's own without one.
RandState* Gun_GetRandom();
// The holder of the gun (its parent), or null.
QTask* Gun_GetHolder(Gun* gun);
// The first-person flag of the view being drawn (the second word its camera submitted); false
// outside a viewport's draw.
bool Gun_DrawnViewIsFirstPerson();
// The layer choice of a gun or flame on a view change (the event's parameter points at the new
// view's first-person flag): the first-person layer while the holder looks through its hands.
void Gun_ChooseLayer(QTask* holder, const void* viewChangeParam, u32* normalView);
// The holder's pouch entry of the gun's ammunition; null without ammunition, pouch or entry.
struct AmmoPouch;
struct AmmoPouchEntry;
AmmoPouchEntry* Gun_GetPouchEntry(Gun* gun);
// The holder's pouch, or null.
AmmoPouch* Gun_GetHolderPouch(Gun* gun);

// For the weapon modules: undefines a type and its script constant (nothing when undefined)
// and marks it undefined.
void Gun_UndefineType(u16* type, const char* constant);

// Handlers, for the derived weapon types.
void Gun_OnCreate(QTask* task, void* param);
void Gun_OnDelete(QTask* task, void* param);
void Gun_OnRun(QTask* task, void* param);
void Gun_OnTrigger(QTask* task, void* param);     // WeaponTrigger*
void Gun_Fire(QTask* task, void* param);          // WeaponTrigger*
void Gun_OnReloadRequest(QTask* task, void* param);  // WeaponReloadRequest*
void Gun_Reload(QTask* task, void* param);        // u8* fill fully
void Gun_GetAmmoState(QTask* task, void* param);  // i32[2]
void Gun_SetTransform(QTask* task, void* param);  // ItemSlotTransform*
void Gun_OnSelected(QTask* task, void* param);
void Gun_OnDeselected(QTask* task, void* param);
void Gun_MakePickup(QTask* task, void* param);    // QTask** out
void Gun_OnParamsLoaded(QTask* task, void* param);
