// Ammunition types: AmmoType records defined by DefineAmmoType in the "ammo.qsc" of every
// folder under "LOCAL:ammo", read when the types are defined, before any weapon.
#pragma once
#include "core/script/symbols.h"
#include "core/types.h"
#include "game/weapons/defscript.h"

struct EnumList;
struct FSFindEntry;

constexpr u32 kAmmoTypeMax = 32;
constexpr u32 kAmmoTypeArgs = 15;

struct AmmoType {
  i32 ammoId;
  i32 ammoKind;  // matched against WeaponType::ammoKind
  i32 tracerStartColour[3];
  i32 tracerEndColour[3];
  i32 tracers;
  f32 spareReal;
  char shortName[32];
  char longText[256];
  char pickupModel[16];
  char spareModel[16];
};

// DefineAmmoType's arguments 0 to 14, in order.
extern const DefArg kAmmoTypeArgTable[kAmmoTypeArgs];

void AmmoType_Init();
void AmmoType_LoadAll();
void AmmoType_Open(const FSFindEntry* entry);
void AmmoType_Clear();
// Clears the table and unregisters DefineAmmoType.
void AmmoType_Shutdown();
u32 AmmoType_GetCount();
AmmoType* AmmoType_Find(i32 ammoId);
AmmoType* AmmoType_FindByOtherId(i32 kind);
i32 AmmoType_IdFromName(const char* name);
EnumList* AmmoType_GetIdEnum();
ScriptValue* AmmoType_ScriptDefine(ScriptValue* out, ScriptUserData userData, const ScriptArgs* args);
