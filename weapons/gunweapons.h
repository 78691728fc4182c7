// Weapons derived from the gun: the medipack (no firing; the player's state heals with it),
// the pump shotgun (shell by shell reload), the sniper rifle (zoomed sight with little recoil),
// the rifle with its underslung launcher and the silenced submachine gun (smooth zoom). Each
// creates as a gun and names its own weapon id, so that a level object of the type without
// parameters is that weapon; three take arguments of their own in DefineWeaponType and read
// tuning values of the weapon configuration.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "weapons/gun.h"

struct GunZoom {
  Gun gun;
  i32 zoomed;
};

struct GunShotgun {
  Gun gun;
  i32 handsAnimation;  // the last first-person animation its reload played, -1 none
};

struct M203Tuning {
  f32 muzzleVelocity;   // km/h
  f32 explosionRadius;  // metres
  f32 activateRadius;   // metres
  char model[16];
};

constexpr f32 kKmhToUnitsPerTick = 37.925926f;
constexpr i32 kShellReloadStart = 61;
constexpr i32 kShellReloadInsert = 62;
constexpr i32 kShellReloadEnd = 63;
constexpr f32 kSniperZoomedRecoil = 0.05f;

void Medipack_Init();
void Medipack_Shutdown();
void GunSPAS12_Init();
void GunSPAS12_Shutdown();
void GunDRAGUNOV_Init();
void GunDRAGUNOV_Shutdown();
void GunM16A2_Init();
void GunM16A2_Shutdown();
void GunMP5SD_Init();
void GunMP5SD_Shutdown();

u16 Medipack_GetTypeId();
u16 GunSPAS12_GetTypeId();
u16 GunDRAGUNOV_GetTypeId();
u16 GunM16A2_GetTypeId();
u16 GunMP5SD_GetTypeId();

// The launcher's round leaves along the gun's last fire direction at the muzzle velocity.
Vec3f GunM16A2_LaunchVelocity(const Gun* gun, const M203Tuning* tuning);
// Its orientation: forward (the second column) along the fire direction, the first column level.
void GunM16A2_LaunchOrientation(const Gun* gun, Mat3* out);
