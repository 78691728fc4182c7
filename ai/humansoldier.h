// HumanSoldier: the body of a computer-controlled soldier, a Human that its HumanAI brain (a
// child task) drives through the channel frame. The body decides nothing: each tick the frame
// becomes condition bits, the 38-state animation state machine steps once, and the shared
// human movement, eye and weapon code runs. Bullets, blasts and kicks do damage by hit zone;
// the body flinches or dies and tells its brain.
//
// World units: 4096 to the metre, angles in radians, 30 ticks to the second.
#pragma once
#include <array>

#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "engine_objects/animation/animtrigger.h"
#include "humans/human.h"
#include "humans/humandamage.h"

constexpr i32 kHumanSoldierStates = 38;
constexpr f32 kHumanSoldierFlinchThreshold = 0.33f;

struct HumanSoldier {
  Human human;
  i32 hierarchyType;       // level parameter; 1 at creation
  i32 levelAnimation;      // level parameter; model animation of the stand state, -1 none
  u8 walkMode;             // 1 walk, 0 run; toggled by channel 20
  u8 bonesPlaced;          // skeleton built and the body in the world's trees
  f32 flinchThreshold;     // damage to accumulate before a flinch
  f32 flinchDamage;        // damage since the last flinch
  i32 requestedAnimation;  // channel 23's model animation
  i32 requestedObject;     // channel 24's LevelQTaskID
  i32 proneHitCount;
  u8 grenadeReleased;
  u8 kickLanded;
  i32 deathKind;  // 0 blast, 1 shotgun, 2 anything else
  Vec3d hitDirection;
  Vec3d deathSlide;  // added to the position every tick of the death animation
  // The animation the current state asked for is not in the skeleton: the state counts it as
  // finished, so that no state waits for an animation that never plays.
  u8 animationMissing;
};

inline HumanSoldier* HumanSoldier_Of(QTask* task) { return reinterpret_cast<HumanSoldier*>(task); }
inline HumanSoldier* HumanSoldier_Of(Human* h) { return reinterpret_cast<HumanSoldier*>(h); }

// Frame channels as the soldier body reads them (channels 0 and 1 are turn and look).
enum : u32 {
  SoldierChannel_RollLeft = 2,
  SoldierChannel_RollRight = 3,
  SoldierChannel_Forward = 4,
  SoldierChannel_Backward = 5,
  SoldierChannel_Fire = 6,
  SoldierChannel_AlternateFire = 7,
  SoldierChannel_Reload = 8,
  SoldierChannel_Activate = 9,
  SoldierChannel_ToggleWalk = 20,
  SoldierChannel_Kneel = 21,
  SoldierChannel_LieDown = 22,
  SoldierChannel_PlayAnimation = 23,  // value: model animation index
  SoldierChannel_UseObject = 24,      // value: the object's LevelQTaskID
  SoldierChannel_Panic = 25,
  SoldierChannel_AdvanceAiming = 26,
  SoldierChannel_Aim = 27,
  SoldierChannel_ChangeWeapon = 28,  // value: weapon id
  SoldierChannel_Grenade = 29,
  SoldierChannel_Kick = 30,
};

// Condition bits of the soldier's state machine (bodyStates.word).
enum : u32 {
  SoldierCondition_Done = 0x1,     // the body's animation has finished
  SoldierCondition_Wrapped = 0x2,  // it wrapped around to its start
  SoldierCondition_OnGround = HumanCondition_OnGround,
  SoldierCondition_WallContact = HumanCondition_WallContact,
  SoldierCondition_RoofAbove = HumanCondition_RoofAbove,
  SoldierCondition_RollLeft = 0x20,
  SoldierCondition_RollRight = 0x40,
  SoldierCondition_Forward = 0x80,
  SoldierCondition_Backward = 0x100,
  SoldierCondition_Fire = 0x200,
  SoldierCondition_AlternateFire = 0x400,
  SoldierCondition_Reload = 0x800,
  SoldierCondition_Activate = 0x1000,
  SoldierCondition_Hit = HumanCondition_Hit,
  SoldierCondition_Killed = HumanCondition_Killed,
  SoldierCondition_WalkMode = 0x40000,
  SoldierCondition_Kneel = 0x80000,
  SoldierCondition_LieDown = 0x100000,
  SoldierCondition_PlayAnimation = 0x200000,
  SoldierCondition_UseObject = 0x400000,
  SoldierCondition_Panic = 0x800000,
  SoldierCondition_AdvanceAiming = 0x1000000,
  SoldierCondition_Aim = 0x2000000,
  SoldierCondition_Grenade = 0x4000000,
  SoldierCondition_Kick = 0x8000000,
};
// The bits a step keeps from the last one; the others come afresh from the frame.
constexpr u32 kSoldierKeptConditions = 0xF003E01C;
// The bits that end the play-animation state.
constexpr u32 kSoldierAnimationBreak = 0xFD81FE1;

// The states of the soldier's machine (Human_GetState).
enum : i32 {
  SoldierState_Stand = 0,
  SoldierState_PanicRun = 1,
  SoldierState_Run = 2,
  SoldierState_Walk = 3,
  SoldierState_RollLeft = 4,
  SoldierState_RollRight = 5,
  SoldierState_Fire = 6,
  SoldierState_Reload = 7,
  SoldierState_Grenade = 8,
  SoldierState_Kick = 9,
  SoldierState_Aim = 10,
  SoldierState_RaiseWeapon = 11,
  SoldierState_LowerWeapon = 12,
  SoldierState_KneelDown = 13,
  SoldierState_StandUp = 14,
  SoldierState_LieDown = 15,
  SoldierState_GetUp = 16,
  SoldierState_AdvanceAiming = 17,
  SoldierState_AdvanceFiring = 18,
  SoldierState_Kneel = 19,
  SoldierState_KneelRollLeft = 20,
  SoldierState_KneelRollRight = 21,
  SoldierState_KneelFire = 22,
  SoldierState_KneelReload = 23,
  SoldierState_KneelAim = 24,
  SoldierState_KneelToProne = 25,
  SoldierState_Prone = 26,
  SoldierState_ProneFire = 27,
  SoldierState_ProneReload = 28,
  SoldierState_Falling = 29,
  SoldierState_Flinch = 30,
  SoldierState_ProneFlinch = 31,
  SoldierState_StandingDeath = 32,
  SoldierState_KneelingDeath = 33,
  SoldierState_ProneDeath = 34,
  SoldierState_PlayAnimation = 35,
  SoldierState_MountedGun = 36,
  SoldierState_OpenDoor = 37,
};

// Values of a hit-zone row: the flinch animation and the two head-shot death animations.
enum : u32 { kSoldierZoneFlinch = 0, kSoldierZoneDeathA = 1, kSoldierZoneDeathB = 2 };
extern const HumanHitZoneRow kHumanSoldierHitZones[kHumanHitZones];

// The four 38-slot animation tables, chosen by the brain's AI type each tick.
extern const HumanAnimationSlot kSoldierSlotsDefault[kHumanSoldierStates];
extern const HumanAnimationSlot kSoldierSlotsSpetnaz[kHumanSoldierStates];
extern const HumanAnimationSlot kSoldierSlotsKastel[kHumanSoldierStates];
extern const HumanAnimationSlot kSoldierSlotsCivilian[kHumanSoldierStates];
const HumanAnimationSlot* HumanSoldier_SlotsForAIType(i32 aiType);

// The state table of HumanSoldier (entry operations by state number).
extern const std::array<StateTableFn, kHumanSoldierStates> kHumanSoldierStateTable;

// What sets a soldier body type apart from the others (HumanSoldier and its variants share one
// record, one set of handlers and one update): its tables, defaults, frame channels and the few
// rules that differ.
struct SoldierChannelBit {
  u32 channel;
  u32 bit;
};
struct SoldierBodyKind {
  const char* name;
  const HumanHitZoneRow* zones;
  const HumanAnimationSlot* slots;  // null: chosen by the brain's AI type every tick
  const StateTableFn* states;
  i32 stateCount;
  i32 hierarchyType;  // at creation
  i32 levelAnimation;
  i32 defaultAnimation;  // played at level load without a level animation
  // The frame: the bits kept from the last step, the channels that set a bit, and the channels
  // of the requests (-1 none) with their bits.
  u32 keptConditions;
  const SoldierChannelBit* channelBits;
  u32 channelBitCount;
  i32 playChannel, useChannel, weaponChannel;
  u32 playBit, useBit;
  u8 alwaysFlinch;      // no threshold: every hit that does not kill flinches
  u8 knifeSound;        // a knife's hit also plays "stab_01"
  u8 heardFootsteps;    // the steps raise the AI's walk event (the player's footsteps)
  u8 storyWalkSpeed;    // with an AITYPE_DROMM brain the root motion takes the player's walk factor
  u8 deathByZone;       // the standing death is the zone row's first head-shot animation
  // The standing death's animations (blast or shotgun from the front and from behind, the two
  // generic ones), the kneeling and the prone deaths.
  i32 deathFront, deathBack, deathA, deathB, kneelingDeath, proneDeath;
  // Use-object request: the state a door enters, the state a mounted gun enters (-1 none) and
  // the gunner's animation.
  i32 doorState, gunState, gunAnimation;
  u16 type;  // set by HumanSoldier_DefineKind
};
extern SoldierBodyKind g_humanSoldierKind;
// Defines a task type of the kind on Human with the soldier's handlers; the kind keeps its id.
u16 HumanSoldier_DefineKind(SoldierBodyKind* kind);
void HumanSoldier_UndefineKind(SoldierBodyKind* kind);
// The kind of a soldier body (the kind whose type it is or derives from); null for any other.
const SoldierBodyKind* HumanSoldier_GetKind(QTask* task);

// Module start and stop: the type, its handlers and its parameter list.
void HumanSoldier_Init();
void HumanSoldier_Shutdown();
u16 HumanSoldier_GetTypeId();
// True for a HumanSoldier and every type derived from it or built like it (the variants).
bool HumanSoldier_IsSoldier(QTask* task);

// The body's damage limit and a soldier body's hit-cry (flinch) threshold; null when the task
// is no body of that kind.
f32* Human_GetDamageLimit(QTask* body);
f32* HumanSoldier_GetHitCryThreshold(QTask* body);
// The walk mode (1 walk, 0 run) of a soldier body; -1 for any other task.
i32 HumanSoldier_GetWalkMode(QTask* body);

// The handlers, shared with the variant bodies where they say so.
void HumanSoldier_Create(QTask* task, void* param);
void HumanSoldier_OnRun(QTask* task, void* param);
void HumanSoldier_OnDelete(QTask* task, void* param);
void HumanSoldier_GetParamDecl(QTask* task, void* param);
void HumanSoldier_OnLevelLoaded(QTask* task, void* param);
void HumanSoldier_OnInputFrame(QTask* task, void* param);
void HumanSoldier_OnBulletHit(QTask* task, void* param);
void HumanSoldier_OnExplosion(QTask* task, void* param);
void HumanSoldier_OnPunched(QTask* task, void* param);

// The body update of a tick, run when the frame has arrived.
void HumanSoldier_Update(Human* h);
void HumanSoldier_FillHandSlot(Human* h);
// The state machine's per-step callback: the condition bits, the use-object and weapon-change
// requests.
void HumanSoldier_ComputeConditions(StateTableRunner* runner, QTask* owner);
void HumanSoldier_UseObject(Human* h);
// The slide of a corpse over the death animation, keeping it one metre short of an obstacle.
void HumanSoldier_ComputeDeathSlide(Vec3d* out, Human* h, i32 hierarchyType, i32 animation);
// Turns the body against (true) or along (false) the shot direction before it falls.
bool HumanSoldier_FaceShot(Human* h, const Vec3d& direction);
// The animation of the standing death: the brain's choice, else by the death kind and zone.
i32 HumanSoldier_ChooseStandingDeath(Human* h);
void HumanSoldier_PlayFootstep(Human* h);

// Enters state n: previous = current, current = n, and the entry operation runs at once.
void HumanSoldier_EnterState(StateTableRunner* runner, i32 state, QTask* owner);
// Plays a model animation when the skeleton has it; otherwise marks the state's animation
// missing (it counts as finished). True when it plays.
bool HumanSoldier_PlayAnimation(Human* h, i32 animation, u32 repeat, f32 blend);
bool HumanSoldier_PlaySlot(Human* h, i32 slot, f32 blend);

// What the soldier bodies ask of the objects of the layers above them (switches, doors, the
// use transform of a used object, mounted guns, hand grenades), handed in by those layers. A
// function not handed in does nothing (no use transform: the body stays where it is; no
// grenade: the throw releases none).
struct WeaponType;
struct HumanSoldierObjectFunctions {
  void (*pressSwitch)(QTask* object);
  void (*toggleDoor)(QTask* object);
  void (*getUseTransform)(QTask* object, Mat3* orientation, Vec3d* usePoint);
  void (*releaseGun)(QTask* gun);
  // heldTicks: how long the soldier held the grenade after pulling the pin, taken off the
  // grenade's own fuse.
  QTask* (*spawnGrenade)(QTask* parent, QTask* thrower, const f64 position[3], const Mat3* orientation,
                         const f32 velocity[3], const WeaponType* definition, i32 heldTicks);
};
void HumanSoldier_SetObjectFunctions(const HumanSoldierObjectFunctions* functions);  // null: none
const HumanSoldierObjectFunctions* HumanSoldier_GetObjectFunctions();

// The last operation of the death states: the body's death animation has finished.
i32 Human_DeathFinished(StateTableRunner* runner, QTask* owner);
