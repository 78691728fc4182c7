// Human damage, hit reactions and animation: the damage model every body shares (a total
// against a limit of 1.0 and 17 hit zones whose factors come from the body type's table), the
// hit zone of a bullet from the bone it struck, the base answers to bullets, blasts and death
// zones, hit and death voices, footsteps, blood, and the small animation layer of all bodies:
// numbered animation slots, the upper-body channel, the first-person hands animation and the
// head and torso aim.
//
// Zones: 0 to 11 four limbs of three parts each (the part farthest from the torso first), 12
// torso side, 13 torso front (also blasts and death zones), 14 torso back, 15 head hit from the
// front, 16 head and neck bones.
#pragma once

struct TextureRecord;
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"

struct Human;
struct HitRecord;
struct TraceResult;

constexpr u32 kHumanHitZones = 17;
constexpr i32 kHumanZoneTorsoSide = 12;
constexpr i32 kHumanZoneTorsoFront = 13;
constexpr i32 kHumanZoneTorsoBack = 14;
constexpr i32 kHumanZoneHeadFront = 15;
constexpr i32 kHumanZoneHead = 16;
constexpr u32 kHumanZoneBones = 30;  // bones from 30 on count as the torso's side
constexpr i32 kHumanFootstepTrigger = 1010;
constexpr u32 kHumanFootstepOrder = 12;

// One row of a body type's hit-zone table: the damage factor, then three values the derived
// type's hit and death states use (reaction and death animation choices).
struct HumanHitZoneRow {
  f32 factor;
  i32 values[3];
};

struct HumanHitZone {
  f32 zoneDamage;
  f32 zoneFactor;
};

// The damage field of Human.
struct HumanDamage {
  f32 damageTaken;
  f32 damageLimit;  // 1.0: the body is killed when damageTaken reaches it
  const HumanHitZoneRow* hitZoneTable;  // kHumanHitZones rows
  HumanHitZone zones[kHumanHitZones];
  i32 lastHitZone;  // -1 after initialisation
};

// One entry of a derived type's animation slot table (Human::animationSlots).
struct HumanAnimationSlot {
  u32 animation;  // index in the body's model
  u32 repeat;
};

// The factors of every shipped table: 0.5, 0.75, 1.0 for each limb's parts, 1.0 for the torso
// and 100.0 for the head; the three values are the derived type's.
extern const f32 kHumanZoneFactors[kHumanHitZones];
// The zone of a bone the bullet hit (bones 0 to 29).
i32 Human_ZoneOfBone(i32 bone);

// What the layers above do for the bodies: the bullet-hole event of the weapons for a blood
// decal on the object a trace hit (texture file name, size in world units), and the AI world
// event the footsteps raise (type, parameter, filter flags, range, position, source, actor).
using HumanBloodDecal = u8 (*)(const TraceResult* hit, TextureRecord* texture, f32 size);
using HumanRaiseWorldEvent = void (*)(i32 type, i32 param, u32 filter, f32 range, const Vec3d* position,
                                      QTask* source, QTask* actor);
void Human_SetBloodDecalFunction(HumanBloodDecal decal);
HumanBloodDecal Human_GetBloodDecalFunction();
// The blood textures and sprites, registered with the running game so that each level loads
// them (Human_Init).
void Human_RegisterBloodAssets();
void Human_SetFootstepEventRaise(HumanRaiseWorldEvent raise);
HumanRaiseWorldEvent Human_GetFootstepEventRaise();
constexpr i32 kHumanWalkEvent = 10;
constexpr u32 kHumanWalkEventFilter = 0x46;

// The running game's gameplay and visual random states; a state of the bodies' own without a
// game (tests, tools).
struct RandState;
RandState& Human_GameRandom();
RandState& Human_VisualRandom();

void Human_InitDamage(Human* h, const HumanHitZoneRow* table);
void Human_ResetHitZones(Human* h);
const HumanHitZoneRow* Human_GetHitZoneEntry(const HumanDamage* damage, i32 zone);
i32 Human_GetHitZone(Human* h, const HitRecord* hit);
// Adds d to the zone and the total; at the limit the killed bit is set and dead becomes 1.
void Human_AddZoneDamage(Human* h, i32 zone, f32 d);

void Human_PlayHitSound(Human* h, const char* prefix, i32 count);
void Human_PlayDeathSound(Human* h, const char* prefix, i32 count);
void Human_PlayFootstep(Human* h);
void Human_SpawnBloodEffects(Human* h, const f32* shotDirection, const TraceResult* hit);

void Human_PlayAnimationSlot(Human* h, i32 slot, f32 blend);
void Human_PlayAnimation(Human* h, i32 animation, u32 repeat, f32 blend);
void Human_PlayUpperBodyAnimation(Human* h, i32 animation, u32 repeat, f32 blend);
void Human_StopUpperBodyAnimation(Human* h, f32 blend);
void Human_PlayViewAnimation(Human* h, i32 animation, u32 repeat, f32 blend);
bool Human_IsViewAnimationDone(Human* h);
void Human_EnableAimBones(Human* h);
void Human_DisableAimBones(Human* h);
void Human_AimBones(Human* h);

// Handlers of Human: GameEvent_BulletHit (HitRecord), GameEvent_Explosion (BlastRecord) and the
// death-zone event (DeathZoneRecord).
void Human_OnBulletHit(QTask* task, void* param);
void Human_OnExplosion(QTask* task, void* param);
void Human_OnDeathZone(QTask* task, void* param);
