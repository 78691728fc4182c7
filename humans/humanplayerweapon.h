// The player's weapon state table: the second state machine of the player's body, stepped right
// after the body table. Its rest state reads fire, alternate fire, reload, peek, binoculars,
// the map computer and use, and drives the hand: firing (the body's trigger), reloading,
// changing weapons, peeking, grenades, mines, the knife, the medipack and the map computer.
#pragma once
#include "engine_objects/animation/animtrigger.h"
#include "humans/humanplayer.h"

enum PlayerWeaponState : i32 {
  PlayerWeaponState_Down = 0,
  PlayerWeaponState_Rest = 1,
  PlayerWeaponState_Fire = 2,
  PlayerWeaponState_Reload = 3,
  PlayerWeaponState_Change = 4,
  PlayerWeaponState_Peek = 5,
  PlayerWeaponState_RifleGrenade = 6,
  PlayerWeaponState_Grenade = 7,
  PlayerWeaponState_Mine = 8,
  PlayerWeaponState_Knife = 9,
  PlayerWeaponState_Medipack = 10,
  PlayerWeaponState_MapComputer = 11,
  PlayerWeaponState_DryFire = 12,
  PlayerWeaponState_Count = 13,
};

// Entry operations, one per state.
extern const StateTableFn PlayerWeaponStateTable[PlayerWeaponState_Count];

// Chooses the first-person and upper-body animations of the hand weapon for a code: 0 stops
// them, 1 to 5 the postures, 6 a shot, 7 reloading, 8 a knife stab, 9 putting away, 10 drawing.
void HumanPlayer_PlayWeaponAnimation(HumanPlayer* p, i32 code);
