// Weapon definitions: one WeaponType record per DefineWeaponType call of the "weapon.qsc" in
// every folder under "LOCAL:weapons", read when the Flow task is created. The records say which
// task type embodies a carried weapon and which makes its shots, and how the weapon fires,
// looks, sounds and animates. The module owns the table, the lookups, the seven type-level
// weapon events and the enumerations of the weapon constants that task parameters use.
#pragma once
#include <cstddef>

#include "core/math.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "core/types.h"
#include "game/weapons/defscript.h"

struct AmmoType;
struct EnumList;
struct FSFindEntry;

constexpr u32 kWeaponTypeMax = 30;
// DefineWeaponType's arguments 0 to 47 sit at fixed places; the shot type's own arguments
// follow from 48, then the weapon task type and its own arguments.
constexpr u32 kWeaponTypeFixedArgs = 48;

enum : i32 {
  WEAPONTYPE_GUN = 0,
  WEAPONTYPE_PISTOL = 1,
  WEAPONTYPE_SHOTGUN = 2,
  WEAPONTYPE_KNIFE = 3,
  WEAPONTYPE_GRENADE = 4,
  WEAPONTYPE_BINOCULAR = 5,
  WEAPONTYPE_MEDIPACK = 6,
  WEAPONTYPE_PROXIMITYMINE = 7,
};
enum : i32 { SIGHTDISPLAYTYPE_NONE = 0, SIGHTDISPLAYTYPE_CROSSHAIR = 1 };
enum : i32 {
  AMMODISPLAYTYPE_NONE = 0,
  AMMODISPLAYTYPE_NORMAL = 1,
  AMMODISPLAYTYPE_CLIP = 2,
  AMMODISPLAYTYPE_BARREL = 3,
  AMMODISPLAYTYPE_SHELL = 4,
  AMMODISPLAYTYPE_GRENADE = 5,
};

struct WeaponType {
  i32 weaponId;
  i32 spareInt1;
  i32 spareInt2;
  i32 spareInt3;
  char idName[256];  // the weapon id's script constant, at most 127 characters
  char hudName[256];
  char spareText1[256];
  char spareText2[256];
  char spareText3[256];
  char spareText4[256];
  i32 kind;          // WEAPONTYPE_
  i32 sightDisplay;  // SIGHTDISPLAYTYPE_
  i32 ammoDisplay;   // AMMODISPLAYTYPE_
  char modelName[16];
  char casingModel[16];  // empty: no cartridge cases
  i32 ammoKind;          // matched against AmmoType::ammoKind
  i32 pellets;
  i32 roundsPerMinute;
  i32 clipSize;
  i32 burstLimit;  // 1 or less: single shots
  f32 range;       // metres
  f32 damage;
  f32 penetration;
  f32 spareReal;
  f32 throwSpeed;
  f32 spreadFirst;  // degrees, the first four shots of a burst
  f32 spreadLater;  // degrees, from the fifth on
  f32 recoilBase1;  // degrees
  f32 recoilBase2;
  f32 recoilRandom1;
  f32 recoilRandom2;
  i32 viewAnim[6];  // -1 plays nothing
  i32 bodyAnim[7];
  char fireSound[16];
  char fireSound2[16];
  f32 aiNoiseRange;
  i32 shotTaskType;    // kQTaskTypeUndefined for none
  i32 weaponTaskType;  // kQTaskTypeUndefined for none
  u8 usableWhenEmpty;
  void* shotArgs;  // owned by the shot task type's parse, freed with the table
  void* weaponArgs;
};

// Where each fixed argument of DefineWeaponType goes: the weapon configuration declares its
// parameters from the same table, so that both read the fields in one order.
extern const DefArg kWeaponTypeArgs[kWeaponTypeFixedArgs];

// Record of the two parse events: the type reads its arguments from `index` on into `block`
// and leaves `index` at the first argument it did not read.
struct ArgsParseRecord {
  void* block;
  const ScriptArgs* call;
  i32 index;
};

struct ShotRecord {
  QTask* firer;
  QTask* holder;
  const f64* muzzlePoint;       // three doubles
  const Mat3* firerOrientation;
  const f32* holderVelocity;    // three floats
  const Mat3* shotOrientation;  // second column: the shot's direction
  i32 zero1;
  i32 zero2;
  const WeaponType* definition;
  const AmmoType* ammoType;  // or null
  void* shotArgs;
  f32 hitChance;
};

void WeaponType_Define();
void WeaponType_Shutdown();
void WeaponType_OpenAll();
void WeaponType_Open(const FSFindEntry* entry);

WeaponType* WeaponType_Get(u32 index);
u32 WeaponType_GetCount();
i32 WeaponType_GetMaxId();
WeaponType* WeaponType_Find(i32 weaponId);
WeaponType* WeaponType_FindByModel(const char* name);
WeaponType* WeaponType_FromTask(QTask* task);
QTask* WeaponType_FindChildTask(QTask* task, i32 weaponId);
void WeaponType_LaunchShot(QTask* firer, QTask* holder, const f64* muzzlePoint, const Mat3* firerOrientation,
                           const f32* holderVelocity, const Mat3* shotOrientation, const WeaponType* definition,
                           const AmmoType* ammoType, f32 hitChance);

EnumList* WeaponType_GetKindEnum();
EnumList* WeaponType_GetSightDisplayEnum();
EnumList* WeaponType_GetAmmoDisplayEnum();
EnumList* WeaponType_GetIdEnum();

int WeaponTypeEvent_GetShotArgsSize();
int WeaponTypeEvent_ParseShotArgs();
int WeaponTypeEvent_LaunchShot();
int WeaponTypeEvent_GetWeaponArgsSize();
int WeaponTypeEvent_ParseWeaponArgs();
int WeaponTypeEvent_GetDefinition();
int WeaponTypeEvent_GetGripPoints();

ScriptValue* WeaponType_ScriptDefine(ScriptValue* out, ScriptUserData userData, const ScriptArgs* args);
