// Weapon definitions (DefineWeaponType): the definition record that a WeaponConfig item
// copies, the table that WeaponType_Find searches, the three enumerations of the weapon
// constants, and the opening of every definition at the program's start.
#pragma once
#include "core/types.h"

struct EnumList;

constexpr u32 kWeaponTypeStubMax = 32;

// Fields in the order of DefineWeaponType's arguments 0 to 48, then the flag and the blocks.
struct WeaponType {
  i32 id;                 // 0
  char name[256];         // 1
  char hudText[256];      // 2
  char text3[256];        // 3
  char text4[256];        // 4
  i32 kind;               // 5
  i32 sightDisplay;       // 6
  i32 ammoDisplay;        // 7
  i32 arg8;               // 8
  i32 ammoKind;           // 9
  f32 reals10to13[4];     // 10 to 13
  i32 pellets;            // 14
  i32 roundsPerMinute;    // 15
  i32 clipSize;           // 16
  i32 arg17;              // 17
  f32 reals18to23[6];     // 18 to 23
  char text24[256];       // 24
  f32 real25;             // 25
  char text26[256];       // 26
  i32 ints27to28[2];      // 27, 28
  char modelName[16];     // 29
  char name30[16];        // 30
  i32 ints31to43[13];     // 31 to 43
  char names44to45[2][16];  // 44, 45
  f32 aiHearingRange;     // 46
  i32 shotTaskType;       // 47
  i32 weaponTaskType;     // 48
  u8 selectableWhenEmpty;
  void* shotArgs;         // the extra-argument blocks of the two task types
  void* weaponArgs;
};

WeaponType* WeaponType_Find(i32 id);
// Adds a copy to the stand-in table (the definitions DefineWeaponType will make); returns
// the stored record, or null when the table is full.
WeaponType* WeaponTypeStub_Add(const WeaponType& definition);
void WeaponTypeStub_Clear();
EnumList* WeaponType_GetKindEnum();
EnumList* WeaponType_GetSightDisplayEnum();
EnumList* WeaponType_GetAmmoDisplayEnum();

// Runs the weapon definition scripts at the program's start.
void WeaponType_OpenAll();
