// GunShotEffect: the impact effect that a surface material names for the bullets that hit or
// pass it. The type is never instantiated; its type-level handlers read the material's six
// effect arguments into a block and, on each impact, throw a few pieces of debris along the
// impact's vector, ask the object hit for a bullet-hole decal and sometimes raise a puff of dust.
#pragma once
#include "core/task.h"
#include "core/types.h"

struct TextureRecord;

constexpr u32 kGunShotEffectTextureNameSize = 24;
constexpr u32 kGunShotEffectModelNameSize = 32;
constexpr u32 kGunShotEffectArgs = 6;

// Allocated by the material module with 4-byte alignment only: the two texture entries are
// kept as bytes and read with GunShotEffect_GetHoleTexture.
struct GunShotEffectBlock {
  u8 dust;    // nonzero: dust puffs at impacts
  u8 debris;  // nonzero: debris pieces at impacts
  char holeTexture1[kGunShotEffectTextureNameSize];  // the normal decal; empty for none
  char holeTexture2[kGunShotEffectTextureNameSize];  // the other decal; empty for none
  char debrisModel[kGunShotEffectModelNameSize];
  f32 holeHalfSize;  // world units
  u8 holeTexture1Entry[sizeof(TextureRecord*)];
  u8 holeTexture2Entry[sizeof(TextureRecord*)];
};

// The registered entry of texture 1 or 2 of the block, or none.
TextureRecord* GunShotEffect_GetHoleTexture(const GunShotEffectBlock* block, int which);

u16 GunShotEffect_GetTypeId();
// Whether an impact effect of the type leaves a bullet hole: a gun-shot effect only when its
// block names its first hole texture; any other effect type does.
bool GunShotEffect_NamesHoleTexture(u16 effectType, const void* block);
// The type-level handlers, sent with no task.
void GunShotEffect_GetArgsSize(QTask* none, void* record);
void GunShotEffect_ParseArgs(QTask* none, void* record);
void GunShotEffect_OnImpact(QTask* none, void* record);

// Defines the type with its three handlers, registers TASKTYPE_GUNSHOTEFFECT and the common
// sprites "concrete1.spr" and "concrete2.spr".
void GunShotEffect_Init();
void GunShotEffect_Shutdown();
