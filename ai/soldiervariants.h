// The three other soldier bodies, built like HumanSoldier on its record and handlers:
// HumanSoldierPistol (the pistol-carrying patrols and guards: the soldier's 38 states with more
// flinches, its own deaths and gunner animation), HumanSoldierRPG (the rocket soldier: 15 states,
// it kneels to fire and reload, flinches at every hit and its steps are heard) and
// HumanSoldierFemale (the story characters: 13 states, no postures, its own channel meanings).
#pragma once
#include "ai/humansoldier.h"

enum : i32 {
  SoldierRPGState_Stand = 0,
  SoldierRPGState_Run = 1,
  SoldierRPGState_Walk = 2,
  SoldierRPGState_Fire = 3,
  SoldierRPGState_TakeAim = 4,
  SoldierRPGState_KneelDown = 5,
  SoldierRPGState_StandUp = 6,
  SoldierRPGState_Kneel = 7,
  SoldierRPGState_KneelFire = 8,
  SoldierRPGState_KneelReload = 9,
  SoldierRPGState_KneelTakeAim = 10,
  SoldierRPGState_Falling = 11,
  SoldierRPGState_Flinch = 12,
  SoldierRPGState_Death = 13,
  SoldierRPGState_PlayAnimation = 14,
  kSoldierRPGStates = 15,
};

enum : i32 {
  SoldierFemaleState_Stand = 0,
  SoldierFemaleState_Run = 1,
  SoldierFemaleState_Walk = 2,
  SoldierFemaleState_Fire = 3,
  SoldierFemaleState_Reload = 4,
  SoldierFemaleState_Aim = 5,
  SoldierFemaleState_RaiseWeapon = 6,
  SoldierFemaleState_LowerWeapon = 7,
  SoldierFemaleState_Falling = 8,
  SoldierFemaleState_Flinch = 9,
  SoldierFemaleState_Death = 10,
  SoldierFemaleState_PlayAnimation = 11,
  SoldierFemaleState_OpenDoor = 12,
  kSoldierFemaleStates = 13,
};

// Frame channels of the rocket soldier and the story character where they differ.
enum : u32 {
  SoldierRPGChannel_Kneel = 21,
  SoldierRPGChannel_PlayAnimation = 22,
  SoldierFemaleChannel_PlayAnimation = 21,
  SoldierFemaleChannel_UseObject = 22,
  SoldierFemaleChannel_Aim = 23,
  SoldierFemaleChannel_ChangeWeapon = 24,
};
enum : u32 {
  SoldierRPGCondition_PlayAnimation = 0x100000,
  SoldierFemaleCondition_PlayAnimation = 0x80000,
  SoldierFemaleCondition_UseObject = 0x100000,
  SoldierFemaleCondition_Aim = 0x200000,
};

extern const std::array<StateTableFn, kHumanSoldierStates> kHumanSoldierPistolStateTable;
extern const StateTableFn kHumanSoldierRPGStateTable[kSoldierRPGStates];
extern const StateTableFn kHumanSoldierFemaleStateTable[kSoldierFemaleStates];

extern SoldierBodyKind g_humanSoldierPistolKind;
extern SoldierBodyKind g_humanSoldierRPGKind;
extern SoldierBodyKind g_humanSoldierFemaleKind;

// After HumanSoldier_Init, and their shutdowns before HumanSoldier_Shutdown.
void HumanSoldierPistol_Init();
void HumanSoldierPistol_Shutdown();
void HumanSoldierRPG_Init();
void HumanSoldierRPG_Shutdown();
void HumanSoldierFemale_Init();
void HumanSoldierFemale_Shutdown();
u16 HumanSoldierPistol_GetTypeId();
u16 HumanSoldierRPG_GetTypeId();
u16 HumanSoldierFemale_GetTypeId();
