// Gun parts: the model parts of a weapon model, made from its magic points when the gun's
// parameters load: the muzzle flame that flickers in the frames of a shot, the pieces the
// first-person hands hold apart from the gun body (a clip, a moving part such as a bolt, the
// revolver's cylinder and loader) and the second gun of a pair of pistols. None is filed in the
// cube trees and bullets pass through all of them. Which parts a weapon has is its model's.
#pragma once
#include "core/task.h"
#include "core/types.h"
#include "world/magicobj.h"

struct GunFlame {
  MagicObj part;
  i32 firstFrame;  // first frame of the current flicker, -1 when not flickering
};

constexpr i32 kGunFlameTurns[3] = {0, 4, 7};  // degrees
constexpr i32 kGunCylinderChambers = 6;
constexpr f32 kGunCylinderEjectSpeed = 113.0f;
constexpr i32 kGunCylinderEjectCode = 5;
constexpr i32 kGunCylinderLoadCode = 6;

void GunParts_Init();
void GunParts_Shutdown();
void GunCAParts_Init();
void GunCAParts_Shutdown();
void Gunx2_Init();
void Gunx2_Shutdown();

u16 GunFlame_GetTypeId();
u16 GunClip_GetTypeId();
u16 GunMovingPart_GetTypeId();
u16 GunCABarrel_GetTypeId();
u16 GunCAClip_GetTypeId();
u16 Gunx2_GetTypeId();

// The gun a part belongs to: its owner, or its owner's owner for a part of a part; null for none.
QTask* GunPart_GetGun(QTask* part);
