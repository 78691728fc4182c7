/*
 * Turns a soldier body's input frames into conditions for its state table, and its hits into
 * damage, flinches and deaths. A frame enters through HumanSoldier_OnInputFrame, which stores it
 * and runs the shared body update with this module's steps; HumanSoldier_ComputeConditions, given
 * to the state table at creation, then builds the condition word from the frame and the animation
 * playback. The damage handlers run outside that path and only leave tallies, a death kind and
 * bits in the same word for the states to act on. Body variants share one record layout and differ
 * by their SoldierBodyKind, which has to be defined before its bodies are created.
 */
#include "ai/humansoldier.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "ai/aievent.h"
#include "ai/humanai.h"
#include "core/error.h"
#include "core/level/itemslots.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/random.h"
#include "engine_objects/animation/animtask.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "game/options/material.h"
#include "game/weapons/weapondef.h"
#include "humans/humanmove.h"
#include "humans/humanplayer.h"
#include "humans/humanuse.h"
#include "humans/humanview.h"
#include "humans/humanweapon.h"
#include "level/level.h"
#include "world/bones/boneobj.h"
#include "world/bones/boneplay.h"
#include "world/dyncubetree.h"
#include "world/geometry.h"
#include "world/world.h"

namespace {

constexpr u32 kOwnParams = 2;
constexpr u32 kPlaybackWrapped = 0x10000;  // the playback's flag: wrapped to its start
constexpr i32 kStartAnimation = 2;
// Five centimetres. Both shake constants are the values at full strength, which
// HumanSoldier_OnExplosion scales down with distance.
constexpr f32 kBlastShakePosition = 204.8f;
constexpr f32 kBlastShakeRotation = 0.02617994f;  // 1.5 degrees
constexpr i32 kTakingDamageParameter = 1;
constexpr i32 kFaceDeath = 28;
constexpr i32 kBackDeath = 71;
constexpr i32 kDeathA = 23;
constexpr i32 kDeathB = 22;
constexpr f64 kSlideMargin = 4096.0;  // the corpse stops a metre short
// With the step below, the probes lie at -3276.8, -1638.4 and 0 from the body's position: 0.8 m
// and 0.4 m under it, and level with it.
constexpr f64 kSlideLowest = -3276.8;
constexpr f64 kSlideStep = 1638.4;
constexpr f64 kSlideSpread = 0.383972435;  // 22 degrees
// Three heights times three directions; the loops of HumanSoldier_ComputeDeathSlide rely on this
// product.
constexpr i32 kSlideSegments = 9;
// No entry equals its neighbour, not even across the wrap from 5 back to 0, so the same variant is
// not picked twice running.
constexpr u32 kFootstepOrder[kHumanFootstepOrder] = {0, 1, 2, 3, 4, 5, 3, 1, 4, 2, 3, 5};

constexpr u32 kKindMax = 8;

// A null entry in kinds is a free slot. The parameter list is one for all kinds, and the object
// functions stay null until handed in, so they are tested before each call.
struct {
  ParamList* params = nullptr;
  HumanSoldierObjectFunctions objects{};
  SoldierBodyKind* kinds[kKindMax] = {};
} g_soldier;

// Plain on/off channels only. Those for animation, object and weapon carry a number as well, so
// HumanSoldier_ComputeConditions treats them apart.
constexpr SoldierChannelBit kSoldierChannelBits[] = {
    {SoldierChannel_RollLeft, SoldierCondition_RollLeft},
    {SoldierChannel_RollRight, SoldierCondition_RollRight},
    {SoldierChannel_Forward, SoldierCondition_Forward},
    {SoldierChannel_Backward, SoldierCondition_Backward},
    {SoldierChannel_Fire, SoldierCondition_Fire},
    {SoldierChannel_AlternateFire, SoldierCondition_AlternateFire},
    {SoldierChannel_Reload, SoldierCondition_Reload},
    {SoldierChannel_Activate, SoldierCondition_Activate},
    {SoldierChannel_Kneel, SoldierCondition_Kneel},
    {SoldierChannel_LieDown, SoldierCondition_LieDown},
    {SoldierChannel_Panic, SoldierCondition_Panic},
    {SoldierChannel_AdvanceAiming, SoldierCondition_AdvanceAiming},
    {SoldierChannel_Aim, SoldierCondition_Aim},
    {SoldierChannel_Grenade, SoldierCondition_Grenade},
    {SoldierChannel_Kick, SoldierCondition_Kick},
};

World* CurrentWorld() {
  if (World* w = Game_GetWorld()) return w;
  return World_GetCurrent();
}

// The range is checked before narrowing, because a cast alone would turn 256 into event 0.
u8 FilterEvent(int event) { return event >= 0 && event < 255 ? u8(event) : kTraceNoFilter; }

// Falls back to the plain soldier, so callers can use the result without a null test.
const SoldierBodyKind& Kind(Human* h) {
  const SoldierBodyKind* k = HumanSoldier_GetKind(Human_Task(h));
  return k ? *k : g_humanSoldierKind;
}

HumanAI* Brain(Human* h) { return h->ai ? HumanAI_Of(h->ai) : nullptr; }
bool Invulnerable(Human* h) {
  HumanAI* ai = Brain(h);
  return ai && ai->invulnerable;
}

// Any non-zero value counts as on, negative ones too. A channel that carries a number therefore
// cannot ask for number 0.
bool On(const Human* h, u32 channel) { return h->currentFrame.channels[channel] != 0.0f; }
// A channel's value as an integer; one outside the i32 range (a broken controller) reads as -1.
i32 Rounded(const Human* h, u32 channel) {
  // Halves go to the even neighbour in the default rounding mode: 2.5 gives 2. The upper bound
  // below is strict because 2147483648 is one more than an i32 holds, and NaN fails both
  // comparisons and gives -1.
  const f32 v = std::nearbyint(h->currentFrame.channels[channel]);
  return v >= -2147483648.0f && v < 2147483648.0f ? i32(v) : -1;
}

Vec3d Forward(Human* h) { return Vec3d_FromVec3f(Mat3_Column(h->bone.orientation, 1)); }

void TellBrain(Human* h, QTask* source) {
  if (!h->ai) return;
  // The event's position is the attacker's, where the brain looks for it; none without one.
  const Vec3d* where = source && QTaskType_IsA(source->type, DynCubeObj_GetTypeId())
                           ? &reinterpret_cast<DynCubeObj*>(source)->qobj.position
                           : nullptr;
  AIWorldEvent e{AIEVENT_TAKINGDAMAGE, kTakingDamageParameter, 0, 0.0f, where, source, source};
  HumanAI_SendWorldEvent(h->ai, &e);
}

// Damage in a zone (already weighted); the kill or the flinch it causes.
void TakeDamage(HumanSoldier* s, i32 zone, f32 damage) {
  Human* h = &s->human;
  // Three tallies with different lives: the zone's and the total only grow here, while
  // flinchDamage starts again from zero at each flinch.
  h->damage.zones[zone].zoneDamage += damage;
  h->damage.damageTaken += damage;
  s->flinchDamage += damage;
}
// Reaching the limit exactly is enough to kill, whereas a flinch needs more than its threshold.
bool Killing(Human* h) { return h->damage.damageTaken >= h->damage.damageLimit; }
// The kind steers HumanSoldier_ChooseStandingDeath: 0 is a blast and 1 a shotgun, which both turn
// the body along the hit; 2 is everything else. The direction is the way the hit travels, not the
// way back to its source.
void Kill(HumanSoldier* s, i32 kind, const Vec3d& direction) {
  s->deathKind = kind;
  s->hitDirection = direction;
  s->human.dead = 1;
  s->human.bodyStates.word |= SoldierCondition_Killed;
}
bool Flinch(HumanSoldier* s) {
  // Small hits add up: with a threshold of 10, hits of 4, 4 and 4 cause a flinch at the third,
  // when the sum is 12, and the count restarts. A kind with alwaysFlinch skips the test.
  if (!Kind(&s->human).alwaysFlinch && !(s->flinchDamage > s->flinchThreshold)) return false;
  s->flinchDamage = 0.0f;
  s->human.bodyStates.word |= SoldierCondition_Hit;
  return true;
}

void Footstep(Human* h) {
  if (Kind(h).heardFootsteps) Human_PlayFootstep(h);
  else HumanSoldier_PlayFootstep(h);
}
f32 WalkSpeedFactor(Human* h) {
  return Kind(h).storyWalkSpeed && h->ai && HumanAI_GetAIType(h->ai) == AITYPE_DROMM ? HumanPlayer_GetWalkSpeedFactor()
                                                                                     : 1.0f;
}
void AfterUpdate(Human* h) {
  // The state step of this tick saw the old walk mode.
  if (On(h, SoldierChannel_ToggleWalk)) {
    HumanSoldier* s = HumanSoldier_Of(h);
    // Flips at each update that finds the channel on, so a sender wanting one change sets it for
    // one frame only.
    s->walkMode = !s->walkMode;
  }
}

}  // namespace

// ---- Module ----

void HumanSoldier_SetObjectFunctions(const HumanSoldierObjectFunctions* functions) {
  // The table is copied, so the caller's need not outlive the call; null clears all the functions.
  g_soldier.objects = functions ? *functions : HumanSoldierObjectFunctions{};
}
const HumanSoldierObjectFunctions* HumanSoldier_GetObjectFunctions() { return &g_soldier.objects; }

// The values are positional and must follow the field order of SoldierBodyKind. The state table is
// filled in by HumanSoldier_Init and the type by HumanSoldier_DefineKind.
SoldierBodyKind g_humanSoldierKind{
    "HumanSoldier", kHumanSoldierHitZones, nullptr, nullptr, kHumanSoldierStates,
    1, -1, kStartAnimation,
    kSoldierKeptConditions, kSoldierChannelBits, u32(std::size(kSoldierChannelBits)),
    SoldierChannel_PlayAnimation, SoldierChannel_UseObject, SoldierChannel_ChangeWeapon,
    SoldierCondition_PlayAnimation, SoldierCondition_UseObject,
    0, 1, 0, 0, 0,
    kFaceDeath, kBackDeath, kDeathA, kDeathB, 24, 25,
    SoldierState_OpenDoor, SoldierState_MountedGun, 31,
    kQTaskTypeUndefined};

u16 HumanSoldier_DefineKind(SoldierBodyKind* kind) {
  // The new type derives from the human type, which must exist by now. Each kind gets the size of
  // HumanSoldier, so a variant cannot add fields of its own.
  const u16 t = QTaskType_Define(kind->name, sizeof(HumanSoldier), Human_GetTypeId(), 0);
  kind->type = t;
  for (SoldierBodyKind*& slot : g_soldier.kinds)
    if (!slot) {
      slot = kind;
      break;
    }
  QTaskType_SetClassFlags(t, 1);
  QTaskType_SetHandler(t, QTaskEvent_Create, HumanSoldier_Create);
  QTaskType_SetHandler(t, QTaskEvent_Run, HumanSoldier_OnRun);
  QTaskType_SetHandler(t, QTaskEvent_Delete, HumanSoldier_OnDelete);
  QTaskType_SetHandlerIfAllocated(t, ParamEvent_GetDeclarations(), HumanSoldier_GetParamDecl);
  QTaskType_SetHandlerIfAllocated(t, ParamEvent_LevelLoaded(), HumanSoldier_OnLevelLoaded);
  QTaskType_SetHandlerIfAllocated(t, AnimTaskEvent_ApplyChannels(), HumanSoldier_OnInputFrame);
  QTaskType_SetHandlerIfAllocated(t, GameEvent_BulletHit(), HumanSoldier_OnBulletHit);
  QTaskType_SetHandlerIfAllocated(t, GameEvent_Explosion(), HumanSoldier_OnExplosion);
  QTaskType_SetHandlerIfAllocated(t, HumanEvent_Punched(), HumanSoldier_OnPunched);
  // Soldiers take no flash-bang event: they hear the AI world event of the burst instead, and
  // a body has no handler of the event unless its type sets one.
  return t;
}

void HumanSoldier_UndefineKind(SoldierBodyKind* kind) {
  if (kind->type == kQTaskTypeUndefined) return;
  // The slot is emptied along with the type, so HumanSoldier_GetKind cannot match a kind that is
  // no longer defined.
  for (SoldierBodyKind*& slot : g_soldier.kinds)
    if (slot == kind) slot = nullptr;
  QTaskType_Undefine(kind->type);
  kind->type = kQTaskTypeUndefined;
}

const SoldierBodyKind* HumanSoldier_GetKind(QTask* task) {
  if (!task) return nullptr;
  // Exact matches are tried over all slots first. With a single pass by ancestry, a body of a
  // derived kind could be taken for its base kind if that one sits in an earlier slot.
  for (const SoldierBodyKind* k : g_soldier.kinds)
    if (k && k->type == task->type) return k;
  for (const SoldierBodyKind* k : g_soldier.kinds)
    if (k && QTaskType_IsA(task->type, k->type)) return k;
  return nullptr;
}

void HumanSoldier_Init() {
  // The variants share the soldier's record, so they share its parameter list too.
  HumanSoldier a{};
  // The local record only provides addresses from which the fields' places are worked out.
  // kOwnParams must equal the number of declarations that follow.
  g_soldier.params = ParamList_Grow(Human_GetParamDecl(), kOwnParams);
  Param_Declare(g_soldier.params, &a, &a.hierarchyType, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_soldier.params, &a, &a.levelAnimation, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  g_humanSoldierKind.states = kHumanSoldierStateTable.data();  // another unit's table: set at start
  HumanSoldier_DefineKind(&g_humanSoldierKind);
}

void HumanSoldier_Shutdown() {
  if (g_humanSoldierKind.type == kQTaskTypeUndefined) return;
  // Other kinds hand out the same parameter list, so they have to be undefined before it is freed
  // here.
  HumanSoldier_UndefineKind(&g_humanSoldierKind);
  ParamList_Free(g_soldier.params);
  g_soldier.params = nullptr;
}

u16 HumanSoldier_GetTypeId() { return g_humanSoldierKind.type; }

bool HumanSoldier_IsSoldier(QTask* task) { return HumanSoldier_GetKind(task) != nullptr; }

// Gives the address of the live field, so a caller can change the limit through it. It serves any
// human body, while the flinch threshold below exists only in a soldier's record.
f32* Human_GetDamageLimit(QTask* body) {
  if (!body || Human_GetTypeId() == kQTaskTypeUndefined || !QTaskType_IsA(body->type, Human_GetTypeId()))
    return nullptr;
  return &Human_Of(body)->damage.damageLimit;
}

f32* HumanSoldier_GetHitCryThreshold(QTask* body) {
  return HumanSoldier_IsSoldier(body) ? &HumanSoldier_Of(body)->flinchThreshold : nullptr;
}

i32 HumanSoldier_GetWalkMode(QTask* body) {
  return HumanSoldier_IsSoldier(body) ? HumanSoldier_Of(body)->walkMode : -1;
}

// ---- Handlers ----

void HumanSoldier_Create(QTask* t, void* param) {
  HumanSoldier* s = HumanSoldier_Of(t);
  // Clears only the soldier's own part behind the Human record, and does so before the defaults
  // below are written.
  std::memset(reinterpret_cast<u8*>(s) + sizeof(Human), 0, sizeof(HumanSoldier) - sizeof(Human));
  Human_Create(t, param);
  Human* h = &s->human;
  const SoldierBodyKind& kind = Kind(h);
  StateTable_Init(&h->bodyStates, HumanSoldier_ComputeConditions, kind.states, 0, 0, nullptr);
  h->animationSlots = const_cast<HumanAnimationSlot*>(kind.slots ? kind.slots : kSoldierSlotsDefault);
  Human_InitDamage(h, kind.zones);
  // Defaults for the two declared parameters, read again in HumanSoldier_OnLevelLoaded; -1 as the
  // animation stands for the kind's default one.
  s->levelAnimation = kind.levelAnimation;
  s->walkMode = 1;
  s->flinchThreshold = kHumanSoldierFlinchThreshold;
  s->hierarchyType = kind.hierarchyType;
}

void HumanSoldier_OnRun(QTask* t, void* param) {
  Human* h = Human_Of(t);
  const SoldierBodyKind& kind = Kind(h);
  // Chosen anew at each run, before Human_Run, because the choice depends on the brain's AI type
  // and a body can be without a brain; it then counts as type -1.
  const HumanAnimationSlot* slots =
      kind.slots ? kind.slots : HumanSoldier_SlotsForAIType(h->ai ? HumanAI_GetAIType(h->ai) : -1);
  h->animationSlots = const_cast<HumanAnimationSlot*>(slots);
  Human_Run(t, param);
}

void HumanSoldier_OnDelete(QTask* t, void* param) {
  HumanSoldier* s = HumanSoldier_Of(t);
  if (s->bonesPlaced) {
    BoneDynCubeObj_DestroyBones(&s->human.bone);
    World* w = CurrentWorld();
    if (w && s->human.bone.dyn.node) DynCubeTree_Remove(w, &s->human.bone.dyn);
  }
  Human_Delete(t, param);
}

void HumanSoldier_GetParamDecl(QTask*, void* out) { *static_cast<ParamList**>(out) = g_soldier.params; }

void HumanSoldier_OnLevelLoaded(QTask* t, void* param) {
  HumanSoldier* s = HumanSoldier_Of(t);
  Human* h = &s->human;
  World* w = CurrentWorld();
  // On a repeated level load the old skeleton goes first. The body itself stays in the world's
  // tree, since the insertion below is skipped while bonesPlaced is set.
  if (s->bonesPlaced) BoneDynCubeObj_DestroyBones(&h->bone);
  // A hierarchy the level names but that is not loaded would be fatal in the bone code: the
  // body keeps no skeleton then, and says so.
  const BoneHierarchy* hierarchy = s->hierarchyType >= 0 && u32(s->hierarchyType) < kBoneHierarchyCount
                                       ? BoneObj_GetHierarchy(u32(s->hierarchyType))
                                       : nullptr;
  if (w && hierarchy && hierarchy->boneCount) {
    BoneDynCubeObj_Init(w, &h->bone, i16(s->hierarchyType), nullptr);
    h->bone.wordOne = 2;
  } else if (w) {
    Sys_Warning("%s #%d: skeleton type %d is not loaded", Kind(h).name, Level_GetIDOfTask(t), s->hierarchyType);
  }
  const i32 start = Kind(h).defaultAnimation;
  // An animation named by the level is looked up in the loaded skeleton before it is played; a
  // missing one costs a warning and the body starts with its kind's default.
  if (s->levelAnimation == -1) {
    HumanSoldier_PlayAnimation(h, start, 0, 0.0f);
  } else if (h->bone.bones.bones && BoneObj_HasAnim(&h->bone.bones, 0, s->levelAnimation)) {
    HumanSoldier_PlayAnimation(h, s->levelAnimation, 0, 0.0f);
  } else {
    Sys_Warning("Animation #%d not found", s->levelAnimation);
    HumanSoldier_PlayAnimation(h, start, 0, 0.0f);
  }
  // The flag really records the entry in the tree: it is set for a body without a skeleton too,
  // and HumanSoldier_OnDelete relies on it to take the body out again.
  if (!s->bonesPlaced && w) {
    DynCubeTree_Insert(w, &h->bone.dyn, &Human_Position(h), h->bone.radius, kDynCubeCategoryObject);
    s->bonesPlaced = 1;
  }
  Human_LevelLoaded(t, param);
  if (h->bone.bones.bones) {
    // The pose must be evaluated before the copy, which gives the upper body its first source
    // bones. The bone array has to hold at least as many bytes as upperBodySource.
    Human_EvaluatePose(h);
    std::memcpy(h->upperBodySource, h->bone.bones.bones, sizeof h->upperBodySource);
  }
}

void HumanSoldier_OnInputFrame(QTask* t, void* param) {
  Human* h = Human_Of(t);
  const auto* record = static_cast<const AnimChannelRecord*>(param);
  // Without values there is no update at all: the body neither moves nor changes state on such a
  // call.
  if (!record || !record->values) return;
  Human_ReceiveChannels(h, record->values);
  HumanSoldier_Update(h);
}

// ---- The update ----

void HumanSoldier_Update(Human* h) {
  static const HumanUpdateSteps kSteps{HumanSoldier_FillHandSlot, nullptr, WalkSpeedFactor, nullptr, Footstep,
                                       AfterUpdate};
  Human_RunBodyUpdate(h, &kSteps);
}

void HumanSoldier_FillHandSlot(Human* h) {
  if (ItemSlot_Get(&h->items, 0)) return;
  if (WeaponType_GetCount() == 0) return;
  const i32 maxId = WeaponType_GetMaxId();
  QTask* self = Human_Task(h);
  auto take = [&](i32 id) {
    if (QTask* weapon = WeaponType_FindChildTask(self, id)) ItemSlot_Set(&h->items, 0, weapon);
  };
  // The search does not stop at the first find; each weapon found is put over the one before. A
  // body carrying weapons 3 and 7 ends up with 7, but weapon 0, tried last, goes before both.
  for (i32 id = 1; id <= maxId; ++id) take(id);
  take(0);
}

void HumanSoldier_ComputeConditions(StateTableRunner* r, QTask* owner) {
  Human* h = Human_Of(owner);
  HumanSoldier* s = HumanSoldier_Of(h);
  const SoldierBodyKind& kind = Kind(h);
  // Bits outside the kept mask are dropped and rebuilt each time, which is how a released channel
  // loses its bit. What the damage handlers set between two updates survives only if the mask
  // contains it.
  u32 bits = r->word & kind.keptConditions;
  // A missing animation can never end, so it counts as done at once; otherwise a state waiting for
  // the end would wait forever.
  if (s->animationMissing) {
    bits |= SoldierCondition_Done;
  } else if (h->bone.bones.bones) {
    if (const AnimPlayback* play = BoneObj_GetAnimState(&h->bone.bones, 0)) {
      if (play->flags & AnimFlag_Ended) bits |= SoldierCondition_Done;
      if (play->flags & kPlaybackWrapped) bits |= SoldierCondition_Wrapped;
    }
  }
  if (s->walkMode) bits |= SoldierCondition_WalkMode;
  for (u32 i = 0; i < kind.channelBitCount; ++i)
    if (On(h, kind.channelBits[i].channel)) bits |= kind.channelBits[i].bit;
  // A negative channel number means that the kind has no such channel, and must be ruled out
  // before the cast to unsigned.
  if (kind.playChannel >= 0 && On(h, u32(kind.playChannel))) {
    bits |= kind.playBit;
    s->requestedAnimation = Rounded(h, u32(kind.playChannel));
  }
  if (kind.useChannel >= 0 && On(h, u32(kind.useChannel))) {
    bits |= kind.useBit;
    // Manning a gun, the channel stays for the state: a new press leaves the gun.
    if (kind.gunState < 0 || r->currentState != kind.gunState) {
      s->requestedObject = Rounded(h, u32(kind.useChannel));
      // HumanSoldier_UseObject may enter another state through this same runner, so the bits
      // gathered so far are stored first and read back afterwards, keeping whatever the state
      // entry changed.
      r->word = bits;
      HumanSoldier_UseObject(h);
      bits = r->word;
      // Cleared only after the call, because the used object receives a pointer to this frame and
      // can still see the press.
      h->currentFrame.channels[kind.useChannel] = 0.0f;
    }
  }
  if (kind.weaponChannel >= 0 && On(h, u32(kind.weaponChannel))) {
    const i32 id = Rounded(h, u32(kind.weaponChannel));
    // Only a weapon that is a child task of the body can be taken in hand. A value that could not
    // be converted arrives as -1 and ends in the warning.
    if (QTask* weapon = id >= 0 ? WeaponType_FindChildTask(owner, id) : nullptr)
      ItemSlot_Set(&h->items, 0, weapon);
    else
      Sys_Warning("#%d is trying to change to invalid weapon #%d", Level_GetIDOfTask(owner), id);
  }
  r->word = bits;
}

void HumanSoldier_UseObject(Human* h) {
  HumanSoldier* s = HumanSoldier_Of(h);
  QTask* object = Level_GetTaskByID(s->requestedObject);
  if (!object) return;
  // Set before any state is entered, so the door or gun state already finds its object.
  Human_SetUsedObject(h, object);
  const HumanSoldierObjectFunctions& f = g_soldier.objects;
  StateTableRunner* r = &h->bodyStates;
  switch (Human_GetUseAction(object)) {
    case UseAction_Switch:
      if (f.pressSwitch) f.pressSwitch(object);
      break;
    case UseAction_Door:
      if (f.toggleDoor) f.toggleDoor(object);
      // The body enters its door state even when no door function has been handed in.
      HumanSoldier_EnterState(r, Kind(h).doorState, Human_Task(h));
      break;
    case UseAction_StationaryGun:
      if (Kind(h).gunState >= 0) HumanSoldier_EnterState(r, Kind(h).gunState, Human_Task(h));
      break;
    default:
      break;
  }
  // The object gets this event whatever its use action was, after the action itself. The record is
  // a local, so the receiver must not keep its address.
  const int event = GameEvent_UseStart();
  if (event >= 0 && event < 255) {
    UseStart use{h, Human_Position(h), h->animTriggers[0], &h->currentFrame, &h->previousFrame, 0};
    QTask_Call(object, event, &use);
  }
  ++h->useTicks;
}

// ---- Damage ----

void HumanSoldier_OnBulletHit(QTask* t, void* param) {
  const auto* hit = static_cast<const HitRecord*>(param);
  if (!hit) return;
  HumanSoldier* s = HumanSoldier_Of(t);
  Human* h = &s->human;
  if (!Invulnerable(h)) {
    const i32 zone = Human_GetHitZone(h, hit);
    h->damage.lastHitZone = zone;
    const HumanAI* ai = Brain(h);
    const bool head = zone == kHumanZoneHeadFront || zone == kHumanZoneHead;
    // With instantDeathOff a head hit loses its zone factor: damage 2 at factor 5 counts as 2
    // instead of 10. Other zones keep theirs.
    const f32 damage =
        head && ai && ai->instantDeathOff ? hit->damage : hit->damage * h->damage.zones[zone].zoneFactor;
    TakeDamage(s, zone, damage);
    const f32 direction[3] = {hit->segment.x, hit->segment.y, hit->segment.z};
    Human_SpawnBloodEffects(h, direction, hit->trace);
    const i32 kind = hit->definition ? hit->definition->kind : -1;
    if (Killing(h)) {
      Kill(s, kind == WEAPONTYPE_SHOTGUN ? 1 : 2, Vec3d_FromVec3f(hit->segment));
    } else {
      Flinch(s);
      Human_PlayHitSound(h, "ai_hit_", 3);
      if (kind == WEAPONTYPE_KNIFE && Kind(h).knifeSound) SoundSys_CreateSound(t, "stab_01");
    }
  }
  // Outside the test on purpose of order: an invulnerable body takes no damage, blood or sound,
  // but its brain still learns who shot.
  TellBrain(h, hit->shooter);
}

void HumanSoldier_OnExplosion(QTask* t, void* param) {
  const auto* blast = static_cast<const BlastRecord*>(param);
  HumanSoldier* s = HumanSoldier_Of(t);
  Human* h = &s->human;
  // Unlike bullets and punches, a blast sends the brain no event from here.
  if (!blast || !blast->centre || !h->inWorld || Invulnerable(h)) return;
  const Vec3d centre{blast->centre[0], blast->centre[1], blast->centre[2]};
  if (h->view) {
    Vec3d eye{};
    HumanView_GetPosition(&eye, h->view);
    const f64 d = Vec3d_Distance(eye, centre) - 3.0 * blast->innerRadius;
    // Full strength up to 3 inner radii from the eye, then a straight fall to nothing at 9. With a
    // radius of 1 m, a blast 6 m away gives 1 - 3 / 6 = 0.5, so 102.4 units and 0.75 degrees. A
    // zero radius gives no shake and avoids the division.
    const f64 f = d < 0.0 ? 1.0 : (blast->innerRadius > 0.0f ? 1.0 - d / (6.0 * blast->innerRadius) : 0.0);
    if (f > 0.0)
      HumanView_Shake(h->view, f32(f * kBlastShakePosition), f32(f * kBlastShakeRotation), i32(blast->shakeTicks));
  }
  // A blast has no point of entry, so it always counts against the front of the torso.
  h->damage.lastHitZone = kHumanZoneTorsoFront;
  const Vec3d& p = Human_Position(h);
  const f64 point[3] = {p.x, p.y, p.z};
  f32 damage = Game_GetExplosionDamage(blast, t, point, h->bone.radius / 3.0f);
  if (damage == 0.0f) return;
  damage *= h->damage.zones[kHumanZoneTorsoFront].zoneFactor;
  TakeDamage(s, kHumanZoneTorsoFront, damage);
  if (Killing(h)) {
    Kill(s, 0, p - centre);
  } else if (Kind(h).alwaysFlinch || s->flinchDamage > s->flinchThreshold) {
    Human_PlayHitSound(h, "ai_xplhit_", 3);
    Flinch(s);
  }
}

void HumanSoldier_OnPunched(QTask* t, void* param) {
  const auto* punch = static_cast<const HumanPunch*>(param);
  if (!punch) return;
  HumanSoldier* s = HumanSoldier_Of(t);
  Human* h = &s->human;
  if (!Invulnerable(h)) {
    Vec3d v = Human_Position(h);
    if (punch->attacker && QTaskType_IsA(punch->attacker->type, DynCubeObj_GetTypeId()))
      v = v - reinterpret_cast<DynCubeObj*>(punch->attacker)->qobj.position;
    if (!Vec3d_IsZero(v)) Vec3d_Normalize(v);
    // The vector runs from attacker to body, so against the forward direction means struck from
    // the front. Facing +y with the attacker further along +y, it is (0, -1, 0) and the product is
    // -4096: front. The factor does not affect the sign.
    const i32 zone = Vec3d_Dot(v, Forward(h) * 4096.0) < 0.0 ? kHumanZoneTorsoFront : kHumanZoneTorsoBack;
    h->damage.lastHitZone = zone;
    TakeDamage(s, zone, h->damage.zones[zone].zoneFactor * punch->damage);
    if (Killing(h)) {
      Kill(s, 2, v);
    } else {
      Flinch(s);
      Human_PlayHitSound(h, "ai_hit_", 3);
    }
  }
  TellBrain(h, punch->attacker);
}

// ---- Death ----

bool HumanSoldier_FaceShot(Human* h, const Vec3d& direction) {
  // With no direction to turn to, the heading stays and the death counts as one from the front.
  if (Vec3d_IsZero(direction)) return true;
  Vec3d d = direction;
  Vec3d_Normalize(d);
  const f64 heading = Math_VectorHeading(d);
  // A shot travelling the way the body faces came from behind: the body is lined up with it and
  // false selects the back death. Otherwise half a turn is added so that it faces the source.
  if (Vec3d_Dot(d, Forward(h)) > 0.0) {
    Human_SetHeading(h, f32(heading));
    return false;
  }
  Human_SetHeading(h, f32(heading + kMathPi));
  return true;
}

i32 HumanSoldier_ChooseStandingDeath(Human* h) {
  HumanSoldier* s = HumanSoldier_Of(h);
  const SoldierBodyKind& kind = Kind(h);
  // An animation set on the brain goes before everything else, and leaves the heading alone.
  if (const HumanAI* ai = Brain(h); ai && ai->deathAnimation != -1) return ai->deathAnimation;
  const i32 zone = h->damage.lastHitZone;
  const HumanHitZoneRow* row = Human_GetHitZoneEntry(&h->damage, zone);
  if (kind.deathByZone) return row ? row->values[kSoldierZoneDeathA] : kind.deathA;
  // Drawn before the blast and shotgun case, which does not use it. Moving it down would change
  // how many numbers those deaths take from the gameplay random state, and so all later draws.
  const u32 r = Rand_Int(Human_GameRandom(), 2);
  // HumanSoldier_FaceShot also turns the body, so the call must stay even if both animations were
  // the same.
  if (s->deathKind == 0 || s->deathKind == 1)
    return HumanSoldier_FaceShot(h, s->hitDirection) ? kind.deathFront : kind.deathBack;
  if (row && (zone == kHumanZoneHeadFront || zone == kHumanZoneHead))
    return row->values[r ? kSoldierZoneDeathB : kSoldierZoneDeathA];
  return r == 0 ? kind.deathA : kind.deathB;
}

// Finds the horizontal push per tick that holds a falling corpse back from a wall its death
// animation would carry it into. The result stays zero when the animation does not travel or
// nothing is in the way.
void HumanSoldier_ComputeDeathSlide(Vec3d* out, Human* h, i32 hierarchyType, i32 animation) {
  *out = Vec3d{};
  if (hierarchyType < 0 || animation < 0) return;
  const u32 type = u32(hierarchyType), anim = u32(animation);
  const u32 keys = BoneAnim_GetTranslationKeyCount(type, anim);
  if (keys == 0 || !h->bone.bones.bones) return;
  f32 k0[3]{}, k1[3]{}, time = 0.0f;
  BoneAnim_GetTranslationKey(k0, &time, &h->bone.bones, anim, 0);
  BoneAnim_GetTranslationKey(k1, &time, &h->bone.bones, anim, keys - 1);
  // The travel is the difference between the first and last translation keys; height is left out,
  // as only walls matter here.
  Vec3d d{f64(k1[0]) - k0[0], f64(k1[1]) - k0[1], 0.0};
  const f64 length = Vec3d_Length(d);
  if (length == 0.0) return;
  // Lengthens the travel by the margin without turning it: 8192 units become 12288, a factor of
  // 1.5.
  d = d * ((length + kSlideMargin) / length);
  const f64 reach = Vec3d_Length(d);
  // The keys are in the body's own frame, so the travel is turned by the heading into world axes
  // before probing.
  const f64 c = std::cos(f64(h->heading)), sn = std::sin(f64(h->heading));
  const Vec3d dw{d.x * c - d.y * sn, d.x * sn + d.y * c, 0.0};

  Vec3d starts[kSlideSegments], ends[kSlideSegments];
  const Vec3d& p = Human_Position(h);
  for (i32 height = 0; height < 3; ++height) {
    for (i32 turn = 0; turn < 3; ++turn) {
      // Gives -22, 0 and +22 degrees, so a corner beside the line of fall is noticed too.
      const f64 a = (turn - 1) * kSlideSpread;
      const Vec3d dir{dw.x * std::cos(a) - dw.y * std::sin(a), dw.x * std::sin(a) + dw.y * std::cos(a), 0.0};
      const i32 i = height * 3 + turn;
      starts[i] = p + Vec3d{0.0, 0.0, kSlideLowest + height * kSlideStep};
      ends[i] = starts[i] + dir;
    }
  }
  World* world = CurrentWorld();
  const HumanTraceFunctions* traces = Human_GetTraceFunctions();
  if (!world || !traces || !traces->segments) return;
  TraceResult hits[kSlideSegments]{};
  TraceFilterRecord filter{1, Human_Task(h)};
  traces->segments(world, hits, starts, ends, kSlideSegments, FilterEvent(GameEvent_SightTraceFilter()), &filter);
  i32 best = -1;
  // The nearest hit of all nine probes decides, whichever height or direction it came from.
  for (i32 i = 0; i < kSlideSegments; ++i)
    if (hits[i].hit && (best < 0 || hits[i].distance < hits[best].distance)) best = i;
  if (best < 0) return;
  const f64 ticks = f64(BoneAnim_GetLengthSeconds(type, anim)) * 30.0;
  if (!(ticks > 0.0)) return;
  const Vec3d v{starts[best].x - hits[best].hitPoint.x, starts[best].y - hits[best].hitPoint.y, 0.0};
  // The nearest wall is at the start itself, so the whole travel is undone over the animation's
  // length.
  if (Vec3d_IsZero(v)) {
    *out = dw * (-1.0 / ticks);
    return;
  }
  const f64 dist = Vec3d_Length(v);
  // Only the part of the reach beyond the wall is taken back. With a reach of 12288, a wall at
  // 9216 and 60 ticks, it is a quarter, 3072 units, or 51.2 per tick against the fall.
  if (dist <= reach) *out = dw * (-(1.0 - dist / reach) / ticks);
}

// ---- Footsteps ----

void HumanSoldier_PlayFootstep(Human* h) {
  if (h->animTriggers[0].id != u32(kHumanFootstepTrigger)) return;
  const AnimPlayback* play = h->bone.bones.bones ? BoneObj_GetAnimState(&h->bone.bones, 0) : nullptr;
  // A trigger left from another animation than the one now playing makes no sound.
  if (!play || h->animTriggers[0].anim != play->anim) return;
  const u32 step = kFootstepOrder[u32(h->footstepIndex) % kHumanFootstepOrder];
  // The index advances before the ground is looked at, so a step without a known material is
  // silent but still uses up its place in the order.
  h->footstepIndex = (h->footstepIndex + 1) % i32(kHumanFootstepOrder);
  const auto* material = h->groundHit.hit ? static_cast<const GameMaterialRecord*>(h->groundHit.frontMaterial) : nullptr;
  if (!material) return;
  // Varies the pitch from 0.8 upwards: a random value of 0.5 gives 1.05.
  const f32 pitch = 0.8f + 0.5f * f32(Rand_Float(Human_GameRandom()));
  QTask* parent = Level_GetDynamicRoot();
  if (!parent) return;
  auto start = [&](const char* name, bool crouchLevels) {
    QTask* sound = SoundSys_CreateSound(parent, name);
    if (!sound) return;
    if (crouchLevels && h->crouching) SoundSys_SetLevels(sound, -1.0f, 0.66f);
    SoundSys_SetPosition(sound, &h->shadowPoint.x);
    SoundSys_SetParameter(sound, pitch);
  };
  char name[kGameMaterialNameSize + 1];
  // The stored name may fill its whole field without a terminator, hence the extra byte set below.
  std::memcpy(name, material->footstepSounds[step], kGameMaterialNameSize);
  name[kGameMaterialNameSize] = 0;
  start(name, true);
  if (Game_IsRaining()) {
    char rain[32];
    // Steps count from 0 and the rain sounds from 1, so the names run from walk_rain_1 to
    // walk_rain_6. This layer keeps its normal level when the body crouches.
    std::snprintf(rain, sizeof rain, "walk_rain_%1u", step + 1);
    start(rain, false);
  }
}
