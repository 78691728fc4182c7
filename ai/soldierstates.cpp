// The soldier's animation state machine: 38 states, each an entry operation that sets the
// posture flags and starts the state's animation, and a per-tick operation that tests the
// condition bits in priority order.
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "ai/ainav.h"
#include "ai/aisquad.h"
#include "ai/humanai.h"
#include "ai/humansoldier.h"
#include "ai/soldiervariants.h"
#include "core/error.h"
#include "core/level/itemslots.h"
#include "core/random.h"
#include "engine_objects/sound/soundsys.h"
#include "game/options/material.h"
#include "game/weapons/weapondef.h"
#include "humans/humanmove.h"
#include "humans/humanview.h"
#include "humans/humanweapon.h"
#include "level/level.h"
#include "world/bones/boneobj.h"
#include "world/bones/boneplay.h"
#include "world/geometry.h"
#include "world/qobj.h"

// ---- Tables ----

const HumanHitZoneRow kHumanSoldierHitZones[kHumanHitZones] = {
    {0.5f, {44, 23, 23}},   {0.75f, {44, 23, 23}},  {1.0f, {44, 23, 23}},   // limb 1
    {0.5f, {47, 28, 28}},   {0.75f, {47, 28, 28}},  {1.0f, {47, 28, 28}},   // limb 2
    {0.5f, {45, 23, 23}},   {0.75f, {45, 23, 23}},  {1.0f, {45, 23, 23}},   // limb 3
    {0.5f, {46, 28, 28}},   {0.75f, {46, 28, 28}},  {1.0f, {46, 28, 28}},   // limb 4
    {1.0f, {27, 28, 28}},   {1.0f, {27, 28, 28}},                           // torso side, front
    {1.0f, {27, 29, 29}},                                                   // torso back
    {100.0f, {27, 30, 30}}, {100.0f, {27, 22, 22}},                         // head
};

namespace {

// The second member is the repeat value HumanSoldier_PlaySlot hands on to BoneObj_PlayAnim: 1
// here, 0 in O.
constexpr HumanAnimationSlot R(u32 a) { return {a, 1}; }
constexpr HumanAnimationSlot O(u32 a) { return {a, 0}; }

}  // namespace

// Indexed by state number, so the order must match the SoldierState_ values. The zeros at 30 and
// 32 to 35 are not played: flinch and deaths take their animation from the hit zone or the body
// kind, and the play-animation state falls back on another slot.
const HumanAnimationSlot kSoldierSlotsDefault[kHumanSoldierStates] = {
    R(2),  R(34), R(3),  R(57), O(10), O(11), R(56), O(14), O(58), O(70), O(54), O(53), O(55),
    O(7),  O(19), O(12), O(13), R(48), R(52), O(18), O(33), O(32), R(9),  O(15), O(8),  O(20),
    O(16), O(17), O(21), R(2),  O(0),  O(26), O(0),  O(0),  O(0),  O(0),  R(31), O(2),
};
// Differs from the default table in the stand, the three gaits, fire, aim, and raising and
// lowering the weapon (0 to 3, 6, 10 to 12). The panic run and the run share animation 60.
const HumanAnimationSlot kSoldierSlotsSpetnaz[kHumanSoldierStates] = {
    R(62), R(60), R(60), R(81), O(10), O(11), R(63), O(14), O(58), O(70), O(80), O(78), O(79),
    O(7),  O(19), O(12), O(13), R(48), R(52), O(18), O(33), O(32), R(9),  O(15), O(8),  O(20),
    O(16), O(17), O(21), R(2),  O(0),  O(26), O(0),  O(0),  O(0),  O(0),  R(31), O(2),
};
// Changes the same slots as the table above; here too both runs share one animation, 65.
const HumanAnimationSlot kSoldierSlotsKastel[kHumanSoldierStates] = {
    R(64), R(65), R(65), R(66), O(10), O(11), R(69), O(14), O(58), O(70), O(5),  O(67), O(68),
    O(7),  O(19), O(12), O(13), R(48), R(52), O(18), O(33), O(32), R(9),  O(15), O(8),  O(20),
    O(16), O(17), O(21), R(2),  O(0),  O(26), O(0),  O(0),  O(0),  O(0),  R(31), O(2),
};
// Beyond those slots it also replaces kneeling down, standing up, kneeling and the aimed advance
// (13, 14, 19 and 17); the aimed advance plays the run's animation, 76.
const HumanAnimationSlot kSoldierSlotsCivilian[kHumanSoldierStates] = {
    R(77), R(76), R(76), R(75), O(10), O(11), R(69), O(14), O(58), O(70), O(5),  O(67), O(68),
    O(93), O(95), O(12), O(13), R(76), R(52), O(94), O(33), O(32), R(9),  O(15), O(8),  O(20),
    O(16), O(17), O(21), R(2),  O(0),  O(26), O(0),  O(0),  O(0),  O(0),  R(31), O(2),
};

// The last test is a range over the enum, so it holds only while the AITYPE_SPETNAZ_ values from
// PATROL_UZI to GUARD_SPAS stay contiguous. A type that matches no test gets the default table.
const HumanAnimationSlot* HumanSoldier_SlotsForAIType(i32 aiType) {
  if (aiType == AITYPE_KASTEL) return kSoldierSlotsKastel;
  if (aiType == AITYPE_CIVILIAN) return kSoldierSlotsCivilian;
  if (aiType >= AITYPE_SPETNAZ_PATROL_UZI && aiType <= AITYPE_SPETNAZ_GUARD_SPAS) return kSoldierSlotsSpetnaz;
  return kSoldierSlotsDefault;
}

// ---- Playing ----

bool HumanSoldier_PlayAnimation(Human* h, i32 animation, u32 repeat, f32 blend) {
  HumanSoldier* s = HumanSoldier_Of(h);
  // Three cases are refused: no bones loaded, a negative id (callers pass -1 for no animation) and
  // an id the bone object does not have. The animation already playing is then left alone, and the
  // caller learns of it by the result and by animationMissing.
  if (!h->bone.bones.bones || animation < 0 || !BoneObj_HasAnim(&h->bone.bones, 0, animation)) {
    s->animationMissing = 1;
    return false;
  }
  // Cleared on success, so the flag speaks of the latest request and not of an earlier one.
  s->animationMissing = 0;
  BoneObj_PlayAnim(&h->bone.bones, 0, u32(animation), repeat, blend);
  return true;
}

bool HumanSoldier_PlaySlot(Human* h, i32 slot, f32 blend) {
  const auto* slots = static_cast<const HumanAnimationSlot*>(h->animationSlots);
  // The table pointer is untyped and carries no length, so the slot is checked against
  // kHumanSoldierStates before it is used as an index.
  if (!slots || slot < 0 || slot >= kHumanSoldierStates) {
    HumanSoldier_Of(h)->animationMissing = 1;
    return false;
  }
  return HumanSoldier_PlayAnimation(h, i32(slots[slot].animation), slots[slot].repeat, blend);
}

// Switches the runner to a state and runs its entry operation at once, in the same tick. The entry
// then replaces r->current with the state's per-tick operation. Going from run (2) to walk (3)
// leaves previousState 2, currentState 3 and current WalkTick. The state must be a valid index
// into the runner's own table.
void HumanSoldier_EnterState(StateTableRunner* r, i32 state, QTask* owner) {
  // Saved before currentState is overwritten: the gait entries read it to decide whether the step
  // cycle carries over.
  r->previousState = r->currentState;
  r->currentState = state;
  // Set before the call, not after it, because the entry stores its per-tick operation in the same
  // field.
  r->current = r->table[state];
  r->current(r, owner);
}

// Installed by DeathTick as the last per-tick operation. It tests no condition, so the machine
// makes no further transition by itself.
i32 Human_DeathFinished(StateTableRunner*, QTask* owner) {
  Human_Of(owner)->deathFinished = 1;
  return 0;
}

namespace {

constexpr f32 kBlend = 0.2f;
// World units at 4096 to the metre: 0.7 * 4096 = 2867.2.
constexpr f64 kMountedStandOff = 2867.2;  // 0.7 m behind the gun
// How many ticks of a prone flinch pass before another hit can restart it.
constexpr i32 kProneHitTicks = 20;
constexpr u32 kGrenadeTrigger = 11;
constexpr u32 kKickTrigger = 12;
constexpr i32 kAnimationSlot = 2;  // the play-animation state's fallback
constexpr i32 kNone = -1;

Human* Body(QTask* owner) { return Human_Of(owner); }
HumanSoldier* Soldier(QTask* owner) { return HumanSoldier_Of(owner); }
// Falls back on the plain soldier's kind, so the death and gun entries can read an animation
// number without a null test.
const SoldierBodyKind& Kind(QTask* owner) {
  const SoldierBodyKind* k = HumanSoldier_GetKind(owner);
  return k ? *k : g_humanSoldierKind;
}
// True when at least one bit of the mask is set, so a mask of several bits asks for any of them,
// not for all.
bool Has(const StateTableRunner* r, u32 bit) { return (r->word & bit) != 0; }
bool Done(const StateTableRunner* r) { return Has(r, SoldierCondition_Done); }

// Returns true so that rules can be chained with || and &&: the first rule that enters a state
// ends the chain. Without this a second rule could enter another state in the same tick, on top of
// the first.
bool Enter(StateTableRunner* r, QTask* owner, i32 state) {
  HumanSoldier_EnterState(r, state, owner);
  return true;
}
// Tests for the absence of the ground bit, unlike the other rules, which test for the presence of
// theirs.
bool Falling(StateTableRunner* r, QTask* owner) {
  return !Has(r, SoldierCondition_OnGround) && Enter(r, owner, SoldierState_Falling);
}
// The flinch state is a parameter because the prone postures have their own; the default serves
// both standing and kneeling.
bool Hit(StateTableRunner* r, QTask* owner, i32 state = SoldierState_Flinch) {
  return Has(r, SoldierCondition_Hit) && Enter(r, owner, state);
}
bool Killed(StateTableRunner* r, QTask* owner, i32 state) {
  return Has(r, SoldierCondition_Killed) && Enter(r, owner, state);
}
// The common first rules F, H and K of a standing state.
bool StandingRules(StateTableRunner* r, QTask* owner) {
  // The order is a priority. A soldier who is hit and killed in the same tick flinches first, and
  // the flinch's own tick then leads to the death while the killed bit is set. In the air, falling
  // comes before both.
  return Falling(r, owner) || Hit(r, owner) || Killed(r, owner, SoldierState_StandingDeath);
}
bool KneelingRules(StateTableRunner* r, QTask* owner) {
  // The flinch is the same as for a standing soldier, and it ends in the stand state; only the
  // death differs.
  return Falling(r, owner) || Hit(r, owner) || Killed(r, owner, SoldierState_KneelingDeath);
}
bool ProneRules(StateTableRunner* r, QTask* owner) {
  return Falling(r, owner) || Hit(r, owner, SoldierState_ProneFlinch) || Killed(r, owner, SoldierState_ProneDeath);
}
// The transitions without a flinch.
bool KneelingMove(StateTableRunner* r, QTask* owner) {
  // Leaves the hit bit untested, so a hit does not cut the roll or the change of posture short.
  return Falling(r, owner) || Killed(r, owner, SoldierState_KneelingDeath);
}
bool ProneMove(StateTableRunner* r, QTask* owner) {
  return Falling(r, owner) || Killed(r, owner, SoldierState_ProneDeath);
}
// The first rules by the states they lead to (kNone: the rule is not tested).
template <i32 Fall, i32 Flinch, i32 Death>
bool Rules(StateTableRunner* r, QTask* o) {
  // Fall and Flinch can be switched off with kNone, but Death is not compared with it, so it must
  // name a real state.
  if (Fall != kNone && !Has(r, SoldierCondition_OnGround)) return Enter(r, o, Fall);
  if (Flinch != kNone && Has(r, SoldierCondition_Hit)) return Enter(r, o, Flinch);
  return Has(r, SoldierCondition_Killed) && Enter(r, o, Death);
}

// These helpers test one condition and report whether a state was entered, so they fit into the
// same || chains as the first rules.
bool WhenDone(StateTableRunner* r, QTask* owner, i32 state) { return Done(r) && Enter(r, owner, state); }
bool When(StateTableRunner* r, QTask* owner, u32 bit, i32 state) { return Has(r, bit) && Enter(r, owner, state); }
bool Unless(StateTableRunner* r, QTask* owner, u32 bit, i32 state) { return !Has(r, bit) && Enter(r, owner, state); }
i32 WalkOrRun(const StateTableRunner* r) {
  return Has(r, SoldierCondition_WalkMode) ? SoldierState_Walk : SoldierState_Run;
}
i32 AimOr(const StateTableRunner* r, i32 otherwise) {
  return Has(r, SoldierCondition_Aim) ? SoldierState_Aim : otherwise;
}

void Refill(Human* h) {
  // An empty hand slot is passed over without an error.
  if (QTask* hand = ItemSlot_Get(&h->items, 0)) ItemSlot_Reload(hand, 1);
}
void PullWhileFire(StateTableRunner* r, QTask* owner) {
  // Only raises the trigger; releasing the fire bit does not clear it here.
  if (Has(r, SoldierCondition_Fire)) Body(owner)->trigger = 1;
}
// The tick's animation trigger, when it belongs to the animation now playing.
bool TriggerOfTick(Human* h, u32 id) {
  // Looks at the first trigger entry alone. The comparison with the playing animation rejects a
  // trigger left by the animation that was playing before the state changed.
  if (h->animTriggers[0].id != id || !h->bone.bones.bones) return false;
  const AnimPlayback* play = BoneObj_GetAnimState(&h->bone.bones, 0);
  return play && play->anim == h->animTriggers[0].anim;
}

// The postures an entry sets: -1 leaves the flag as it is.
void Posture(Human* h, i32 crouch, i32 wall) {
  // For example Posture(h, -1, 0) keeps the crouch flag of the state before and turns the wall
  // check off.
  if (crouch >= 0) h->crouching = u8(crouch);
  if (wall >= 0) h->wallCheck = u8(wall);
}

// A state that waits for its animation: its first rules, then the next state once done.
template <bool (*Rules)(StateTableRunner*, QTask*), i32 Next>
i32 UntilDone(StateTableRunner* r, QTask* o) {
  // The first rules go before the end of the animation: if both hold in the same tick, the soldier
  // flinches, falls or dies and Next is not entered.
  Rules(r, o) || WhenDone(r, o, Next);
  return 0;
}
// A reload: at the end of its animation the clip is full.
template <bool (*Rules)(StateTableRunner*, QTask*), i32 Next>
i32 ReloadUntilDone(StateTableRunner* r, QTask* o) {
  // A reload that is interrupted returns here before the refill, so the clip gains nothing from a
  // partly played animation.
  if (Rules(r, o) || !Done(r)) return 0;
  Refill(Body(o));
  Enter(r, o, Next);
  return 0;
}

// ---- Per-tick operations ----

// Fire while held; once the animation is done and fire released, the aimed state while the aim
// bit is held (none: never), else the other.
template <bool (*First)(StateTableRunner*, QTask*), u32 AimBit, i32 Aimed, i32 Otherwise>
i32 FireTick(StateTableRunner* r, QTask* o) {
  // The first rules come before the trigger is pulled, so the tick in which the soldier is hit,
  // falls or dies fires no shot from here.
  if (First(r, o)) return 0;
  PullWhileFire(r, o);
  // While fire is held the state goes on past the end of its animation. On release, the standing
  // soldier returns to aim if the aim bit is held and otherwise lowers the weapon. The prone state
  // passes 0 as AimBit, which selects Otherwise in each case.
  if (Done(r) && !Has(r, SoldierCondition_Fire)) Enter(r, o, AimBit && Has(r, AimBit) ? Aimed : Otherwise);
  return 0;
}

i32 StandTick(StateTableRunner* r, QTask* o) {
  if (StandingRules(r, o)) return 0;
  // A low roof forces the soldier down just as the order to kneel does. The comma drops the result
  // of Enter, since these operations return 0.
  if (Has(r, SoldierCondition_Kneel | SoldierCondition_RoofAbove)) return Enter(r, o, SoldierState_KneelDown), 0;
  // The actions come before movement, so an order to aim, reload or kick holds even while the
  // forward bit is set.
  if (When(r, o, SoldierCondition_LieDown, SoldierState_LieDown) ||
      When(r, o, SoldierCondition_Aim, SoldierState_RaiseWeapon) ||
      When(r, o, SoldierCondition_Grenade, SoldierState_Grenade) ||
      When(r, o, SoldierCondition_Reload, SoldierState_Reload) ||
      When(r, o, SoldierCondition_PlayAnimation, SoldierState_PlayAnimation) ||
      When(r, o, SoldierCondition_Kick, SoldierState_Kick))
    return 0;
  // Of the gaits the aimed advance wins over panic, and panic over walk and run. This branch
  // returns in each case, so the rolls below are reached only when the forward bit is clear.
  if (Has(r, SoldierCondition_Forward)) {
    if (Has(r, SoldierCondition_AdvanceAiming)) return Enter(r, o, SoldierState_AdvanceAiming), 0;
    if (Has(r, SoldierCondition_Panic)) return Enter(r, o, SoldierState_PanicRun), 0;
    return Enter(r, o, WalkOrRun(r)), 0;
  }
  When(r, o, SoldierCondition_RollLeft, SoldierState_RollLeft) ||
      When(r, o, SoldierCondition_RollRight, SoldierState_RollRight);
  return 0;
}

// The first rules of the moving gaits: postures and actions that stop the gait.
bool GaitActions(StateTableRunner* r, QTask* o) {
  // Narrower than the rules of the stand state: a roof above, a requested animation and a kick are
  // not tested, so they take effect after the soldier has come to a stand.
  return StandingRules(r, o) || When(r, o, SoldierCondition_Kneel, SoldierState_KneelDown) ||
         When(r, o, SoldierCondition_LieDown, SoldierState_LieDown) ||
         When(r, o, SoldierCondition_Aim, SoldierState_RaiseWeapon) ||
         When(r, o, SoldierCondition_Grenade, SoldierState_Grenade) ||
         When(r, o, SoldierCondition_Reload, SoldierState_Reload);
}
bool GaitEnd(StateTableRunner* r, QTask* o) {
  // The rolls are tested before the release of the forward bit, so a soldier who stops and rolls
  // in the same tick rolls.
  return When(r, o, SoldierCondition_RollLeft, SoldierState_RollLeft) ||
         When(r, o, SoldierCondition_RollRight, SoldierState_RollRight) ||
         Unless(r, o, SoldierCondition_Forward, SoldierState_Stand);
}

i32 PanicRunTick(StateTableRunner* r, QTask* o) {
  if (GaitActions(r, o)) return 0;
  // When panic ends he changes straight to walk or run. Passing through the stand state would lose
  // the previous gait, and with it the step cycle.
  if (!Has(r, SoldierCondition_Panic)) return Enter(r, o, WalkOrRun(r)), 0;
  GaitEnd(r, o);
  return 0;
}

i32 RunTick(StateTableRunner* r, QTask* o) {
  // Aimed advance and panic are tested before the walk mode, the same priority as when starting
  // from a stand.
  if (GaitActions(r, o) || When(r, o, SoldierCondition_AdvanceAiming, SoldierState_AdvanceAiming) ||
      When(r, o, SoldierCondition_Panic, SoldierState_PanicRun) ||
      When(r, o, SoldierCondition_WalkMode, SoldierState_Walk))
    return 0;
  GaitEnd(r, o);
  return 0;
}

i32 WalkTick(StateTableRunner* r, QTask* o) {
  // The mirror of the run: here the absence of the walk bit causes the change, so the two states
  // cannot both want to leave for each other on the same bits.
  if (GaitActions(r, o) || When(r, o, SoldierCondition_AdvanceAiming, SoldierState_AdvanceAiming) ||
      When(r, o, SoldierCondition_Panic, SoldierState_PanicRun) ||
      Unless(r, o, SoldierCondition_WalkMode, SoldierState_Run))
    return 0;
  GaitEnd(r, o);
  return 0;
}



i32 ReloadTick(StateTableRunner* r, QTask* o) {
  if (StandingRules(r, o)) return 0;
  // Goes straight to the aimed state when the aim bit is held, skipping the animation that raises
  // the weapon.
  if (Done(r)) {
    Refill(Body(o));
    Enter(r, o, AimOr(r, SoldierState_Stand));
  }
  return 0;
}

// Throws at most one grenade for each entry into the state, at the tick the animation's own
// trigger comes up. It needs an AI with a target; without one nothing is thrown, and
// grenadeReleased stays 0.
void ReleaseGrenade(HumanSoldier* s) {
  Human* h = &s->human;
  HumanAI* ai = h->ai ? HumanAI_Of(h->ai) : nullptr;
  if (!ai || s->grenadeReleased || !HumanAI_HasTarget(ai) || !TriggerOfTick(h, kGrenadeTrigger)) return;
  const HumanAISettingsBlock& set = ai->settings;
  // The game's shared generator. The flight time is drawn first and the holding time second, so
  // changing the order would change both values for the same sequence.
  RandState& random = Human_GameRandom();
  // A minimum plus a random share of a span: with 1.0 and 0.5 stored, a draw of 0.5 gives 1.0 +
  // 0.5 * 0.5 = 1.25.
  const f32 flight = set.settings22to27[0] + f32(Rand_Float(random)) * set.settings22to27[1];
  // The ticks it holds the grenade after pulling the pin: the range in seconds, the minimum
  // as stored.
  const i32 held = i32(std::nearbyint(Rand_Float(random) * set.settings22to27[3] * 30.0 + set.settings22to27[2]));
  Vec3d local{};
  Vec3f point;
  // The trigger's data is raw bytes that start with a point in the body's space. It is copied out,
  // then turned by the body's orientation and added to its position to give the starting point in
  // the world.
  std::memcpy(&point, h->animTriggers[0].data, sizeof point);
  local = Mat3_TransformVec3d(h->bone.orientation, Vec3d_FromVec3f(point));
  const Vec3d start = Human_Position(h) + local;
  const f64 at[3] = {start.x, start.y, start.z};
  Mat3 orientation;
  f32 velocity[3] = {};
  // Fills in both the orientation and the velocity that the spawn function receives, so it has to
  // run first.
  HumanAI_ComputeThrow(&orientation, velocity, ai, at, flight);
  const HumanSoldierObjectFunctions* f = HumanSoldier_GetObjectFunctions();
  if (f->spawnGrenade)
    f->spawnGrenade(Level_GetDynamicRoot(), Human_Task(h), at, &orientation, velocity,
                    WeaponType_Find(ai->grenadeWeaponId), held);
  // Set even when no spawn function is registered, so the throw is worked out once and not again
  // on later ticks.
  s->grenadeReleased = 1;
}

i32 GrenadeTick(StateTableRunner* r, QTask* o) {
  if (StandingRules(r, o)) return 0;
  // Done before the test for the end of the animation, so a trigger in the last tick still throws.
  // A flinch, fall or death before the trigger returns above, and no grenade leaves the hand.
  ReleaseGrenade(Soldier(o));
  if (Done(r)) Enter(r, o, AimOr(r, SoldierState_Stand));
  return 0;
}

// Carries out the kick's one attempt to hit, at the tick the animation's trigger comes up.
void LandBlow(HumanSoldier* s) {
  Human* h = &s->human;
  if (s->kickLanded || !TriggerOfTick(h, kKickTrigger)) return;
  // Marked before the chance is drawn, so a kick that misses is not tried again on a later tick.
  s->kickLanded = 1;
  HumanAI* ai = h->ai ? HumanAI_Of(h->ai) : nullptr;
  // The draw is the chance to land: with 0.3 in the settings, 0.25 lands and 0.5 misses. It is
  // taken before the test for an AI, so the shared generator advances either way.
  const f64 roll = Rand_Float(Human_GameRandom());
  if (!ai || roll > ai->settings.settings22to27[4]) return;
  QTask* target = HumanAI_GetSquadTarget(ai);
  const int event = HumanEvent_Punched();
  // With no squad target, or an event id outside 0 to 254, the blow is dropped without a message.
  if (!target || event < 0 || event >= 255) return;
  // Lives on the stack for the length of the call, so a receiver must copy what it wants to keep.
  HumanPunch punch{ai->settings.settings22to27[5], Human_Task(h)};
  QTask_Call(target, event, &punch);
}

i32 KickTick(StateTableRunner* r, QTask* o) {
  if (StandingRules(r, o)) return 0;
  LandBlow(Soldier(o));
  WhenDone(r, o, SoldierState_Stand);
  return 0;
}

i32 AimTick(StateTableRunner* r, QTask* o) {
  // Releasing the aim bit comes before fire, so a soldier who has both in the same tick lowers the
  // weapon instead of firing.
  StandingRules(r, o) || Unless(r, o, SoldierCondition_Aim, SoldierState_LowerWeapon) ||
      When(r, o, SoldierCondition_Fire, SoldierState_Fire);
  return 0;
}

i32 AdvanceAimingTick(StateTableRunner* r, QTask* o) {
  if (StandingRules(r, o) || When(r, o, SoldierCondition_Kneel, SoldierState_KneelDown) ||
      When(r, o, SoldierCondition_LieDown, SoldierState_LieDown) ||
      When(r, o, SoldierCondition_Fire, SoldierState_AdvanceFiring))
    return 0;
  // Leaves for another gait directly. The forward bit is tested afterwards, by GaitEnd, so a
  // soldier who drops both bits passes through that gait for a tick before he stands.
  if (!Has(r, SoldierCondition_AdvanceAiming))
    return Enter(r, o, Has(r, SoldierCondition_Panic) ? SoldierState_PanicRun : WalkOrRun(r)), 0;
  GaitEnd(r, o);
  return 0;
}

i32 AdvanceFiringTick(StateTableRunner* r, QTask* o) {
  if (StandingRules(r, o)) return 0;
  // Repeated each tick, ahead of the trigger, so the weapon does not run empty while he advances
  // firing; this state has no way into a reload.
  Refill(Body(o));
  PullWhileFire(r, o);
  // Does not wait for the animation, in contrast to the return to the aimed advance below, which
  // needs both the end of the animation and the release of fire.
  if (!Has(r, SoldierCondition_AdvanceAiming)) return Enter(r, o, WalkOrRun(r)), 0;
  if (Unless(r, o, SoldierCondition_Forward, SoldierState_Stand)) return 0;
  if (Done(r) && !Has(r, SoldierCondition_Fire)) Enter(r, o, SoldierState_AdvanceAiming);
  return 0;
}

i32 KneelTick(StateTableRunner* r, QTask* o) {
  if (KneelingRules(r, o) || When(r, o, SoldierCondition_LieDown, SoldierState_KneelToProne)) return 0;
  // Both bits must be clear before he rises: under a low roof he stays on his knees even after the
  // order to kneel has ended.
  if (!Has(r, SoldierCondition_Kneel | SoldierCondition_RoofAbove)) return Enter(r, o, SoldierState_Stand), 0;
  // Fire leads to the aimed kneel, not to the shot itself; KneelAimTick goes on from there.
  When(r, o, SoldierCondition_Fire, SoldierState_KneelAim) ||
      When(r, o, SoldierCondition_Reload, SoldierState_KneelReload) ||
      When(r, o, SoldierCondition_RollLeft, SoldierState_KneelRollLeft) ||
      When(r, o, SoldierCondition_RollRight, SoldierState_KneelRollRight);
  return 0;
}
i32 KneelAimTick(StateTableRunner* r, QTask* o) {
  // The aim bit must be held as well as fire: without it the soldier drops back to the plain kneel
  // before the shot.
  if (KneelingRules(r, o) || Unless(r, o, SoldierCondition_Aim, SoldierState_Kneel)) return 0;
  if (Done(r) && Has(r, SoldierCondition_Fire)) Enter(r, o, SoldierState_KneelFire);
  return 0;
}

i32 ProneTick(StateTableRunner* r, QTask* o) {
  // Lying down is held, not toggled: he gets up as soon as the bit is clear, even if fire or
  // reload is asked for in the same tick.
  ProneRules(r, o) || Unless(r, o, SoldierCondition_LieDown, SoldierState_GetUp) ||
      When(r, o, SoldierCondition_Fire, SoldierState_ProneFire) ||
      When(r, o, SoldierCondition_Reload, SoldierState_ProneReload);
  return 0;
}

// Pulls the body down each tick until it touches the ground or a hit or death takes over. Landing
// plays the ground material's sound, and the soldier then stands, whatever his posture was before
// the fall.
template <i32 Flinch, i32 Death>
i32 FallingTick(StateTableRunner* r, QTask* o) {
  Human* h = Body(o);
  Human_ApplyGravity(h);
  // The falling rule is switched off, since the soldier is off the ground here and it would enter
  // this same state again each tick.
  if (Rules<kNone, Flinch, Death>(r, o)) return 0;
  if (!Has(r, SoldierCondition_OnGround)) return 0;
  const auto* material = h->groundHit.hit ? static_cast<const GameMaterialRecord*>(h->groundHit.frontMaterial) : nullptr;
  QTask* parent = Level_GetDynamicRoot();
  if (material && parent) {
    // One byte longer than the record's name field, which may fill its whole length without a
    // closing zero; the zero is added after the copy.
    char name[kGameMaterialNameSize + 1];
    std::memcpy(name, material->soundName7, kGameMaterialNameSize);
    name[kGameMaterialNameSize] = 0;
    if (QTask* sound = SoundSys_CreateSound(parent, name)) SoundSys_SetPosition(sound, &h->shadowPoint.x);
  }
  // Stops the fall speed from outlasting the landing.
  h->velocity = Vec3f{};
  Enter(r, o, SoldierState_Stand);
  return 0;
}

template <i32 Fall, i32 Death, bool AimBones>
i32 FlinchTick(StateTableRunner* r, QTask* o) {
  // Hits are not tested, so a second hit does not restart the flinch; a fall or a death does end
  // it.
  if (Rules<Fall, kNone, Death>(r, o)) return 0;
  if (Done(r)) {
    // Gives back the aim bones that the entry disabled, so this flag must match the one given to
    // FlinchEntry in the same table row.
    if (AimBones) Human_EnableAimBones(Body(o));
    Enter(r, o, SoldierState_Stand);
  }
  return 0;
}

i32 ProneFlinchTick(StateTableRunner* r, QTask* o) {
  if (ProneMove(r, o)) return 0;
  HumanSoldier* s = Soldier(o);
  // For the first 20 ticks the counter rises and the hit bit is ignored. From the 21st on, a hit
  // enters the state anew, which sets the counter back to 0. This keeps steady fire from
  // restarting the animation each tick.
  if (s->proneHitCount < kProneHitTicks) ++s->proneHitCount;
  else if (Hit(r, o, SoldierState_ProneFlinch)) return 0;
  if (Done(r)) {
    Human_EnableAimBones(Body(o));
    Enter(r, o, SoldierState_Prone);
  }
  return 0;
}

i32 DeathTick(StateTableRunner* r, QTask* o) {
  HumanSoldier* s = Soldier(o);
  Human* h = &s->human;
  // deathSlide is a step per tick, worked out once by DeathEntry, so the body glides while the
  // death animation plays.
  Human_Position(h) = Human_Position(h) + s->deathSlide;
  // Replaces the operation without entering a state: currentState stays the death, and the slide
  // stops.
  if (Done(r)) r->current = Human_DeathFinished;
  return 0;
}

template <bool (*First)(StateTableRunner*, QTask*), u32 Break, bool AimBones>
i32 PlayAnimationTick(StateTableRunner* r, QTask* o) {
  if (First(r, o)) return 0;
  // The end of the animation is not tested, so the state lasts until a break bit comes or the
  // request is -1. The entry has set the request to 0, so a -1 seen here was stored afterwards.
  if (Has(r, Break) || Soldier(o)->requestedAnimation == -1) {
    if (AimBones) Human_EnableAimBones(Body(o));
    Enter(r, o, SoldierState_Stand);
  }
  return 0;
}

// Undoes what MountedGunEntry set up: the look and turn locks and the attachment to the gun. It
// also lets go of the gun itself.
void LeaveGun(Human* h) {
  // Read first, because the used object is cleared further down and the gun is still needed for
  // its release.
  QTask* gun = Human_GetUsedObject(h);
  HumanView_UnlockLook(h->view);
  Human_UnlockTurn(h);
  const HumanSoldierObjectFunctions* f = HumanSoldier_GetObjectFunctions();
  if (gun && f->releaseGun) f->releaseGun(gun);
  Human_ClearBusy(h);
  Human_SetUsedObject(h, nullptr);
  Human_Detach(h);
}

i32 MountedGunTick(StateTableRunner* r, QTask* o) {
  Human* h = Body(o);
  // Reacts to the press, not to the key being held: nonzero in this frame and zero in the one
  // before. The key press that brought him to the gun therefore does not take him off it again
  // while it is held.
  const bool pressed = h->currentFrame.channels[SoldierChannel_UseObject] != 0.0f &&
                       h->previousFrame.channels[SoldierChannel_UseObject] == 0.0f;
  // A killed soldier also leaves the gun first and then enters the stand state, whose own rules
  // lead on to the death. Hits and the loss of the ground are not tested at the gun.
  if (pressed || Has(r, SoldierCondition_Killed)) {
    LeaveGun(h);
    Enter(r, o, SoldierState_Stand);
  }
  return 0;
}

i32 OpenDoorTick(StateTableRunner* r, QTask* o) {
  // No first rules at all: falls, hits and death wait until the door animation is done.
  WhenDone(r, o, SoldierState_Stand);
  return 0;
}

// ---- Entry operations ----

// Entering a gait from one of the listed gaits keeps the step cycle.
void KeepPhase(Human* h, i32 previous, std::initializer_list<i32> from, i32 slot) {
  // Without bones there is no old playback to read, and the gait then simply starts from the
  // beginning.
  AnimPlayback* old = h->bone.bones.bones ? BoneObj_GetAnimState(&h->bone.bones, 0) : nullptr;
  bool keep = false;
  for (i32 f : from) keep = keep || f == previous;
  // Read before the new animation is started, because starting it replaces the playback the phase
  // comes from; -1 marks a phase that is not kept.
  const f32 phase = keep && old ? BoneObj_GetAnimPhase(&h->bone.bones, 0) : -1.0f;
  // The phase is a share of the length, so it carries over between animations of different
  // lengths: phase 0.25 in a new animation of length 2.0 sets the time to 0.5.
  if (HumanSoldier_PlaySlot(h, slot, kBlend) && phase >= 0.0f)
    BoneObj_SetAnimTime(&h->bone.bones, 0, phase * BoneObj_GetAnimLength(&h->bone.bones, 0));
}

// The entry shared by the states without special needs. State serves as the slot number too, so a
// state's number and its row in the animation slots must agree. Tick takes over from the next tick
// on, even if no animation could be played.
template <i32 State, i32 Crouch, i32 Wall, StateTableFn Tick>
i32 Plain(StateTableRunner* r, QTask* o) {
  Human* h = Body(o);
  Posture(h, Crouch, Wall);
  HumanSoldier_PlaySlot(h, State, kBlend);
  r->current = Tick;
  return 0;
}

i32 StandEntry(StateTableRunner* r, QTask* o) {
  Human* h = Body(o);
  HumanSoldier* s = Soldier(o);
  Posture(h, 0, 0);
  // A level can give the soldier an animation of his own to stand with; -1 means none. It is
  // played again on each return to this state, and a number that does not exist gives a warning
  // and the usual stand.
  if (s->levelAnimation == -1) {
    HumanSoldier_PlaySlot(h, SoldierState_Stand, kBlend);
  } else if (!HumanSoldier_PlayAnimation(h, s->levelAnimation, 1, kBlend)) {
    Sys_Warning("Animation #%d not found", s->levelAnimation);
    HumanSoldier_PlaySlot(h, SoldierState_Stand, kBlend);
  }
  r->current = StandTick;
  return 0;
}

// State is a template constant, so one of the four lines applies to each instance. Their lists
// name the gaits whose step cycle carries over: 1 panic run, 2 run, 3 walk, 17 aimed advance.
template <i32 State, StateTableFn Tick>
i32 Gait(StateTableRunner* r, QTask* o) {
  Human* h = Body(o);
  Posture(h, 0, 0);
  const i32 p = r->previousState;
  if (State == SoldierState_PanicRun) KeepPhase(h, p, {2, 3, 17}, State);
  if (State == SoldierState_Run) KeepPhase(h, p, {1, 3, 17}, State);
  // The aimed advance is not listed, so a walk that follows it starts its cycle anew.
  if (State == SoldierState_Walk) KeepPhase(h, p, {1, 2}, State);
  if (State == SoldierState_AdvanceAiming) KeepPhase(h, p, {1, 2, 3}, State);
  r->current = Tick;
  return 0;
}

i32 GrenadeEntry(StateTableRunner* r, QTask* o) {
  // Cleared on each entry; otherwise the second grenade of the soldier's life would be held back
  // by the first.
  Soldier(o)->grenadeReleased = 0;
  return Plain<SoldierState_Grenade, -1, 0, GrenadeTick>(r, o);
}
i32 KickEntry(StateTableRunner* r, QTask* o) {
  // Likewise allows each new kick its one blow.
  Soldier(o)->kickLanded = 0;
  return Plain<SoldierState_Kick, -1, 0, KickTick>(r, o);
}

template <i32 State, StateTableFn Tick>
i32 FallingEntry(StateTableRunner* r, QTask* o) {
  Human* h = Body(o);
  // The last displacement becomes the starting velocity, so the fall continues the movement he had
  // when the ground ended.
  h->velocity = h->displacement;
  return Plain<State, 0, 0, Tick>(r, o);
}

template <bool AimBones, StateTableFn Tick>
i32 FlinchEntry(StateTableRunner* r, QTask* o) {
  Human* h = Body(o);
  Posture(h, 0, 1);
  // The animation depends on the body zone hit last. A zone without a row gives -1, which the play
  // function refuses, so the state is entered without a new animation.
  const HumanHitZoneRow* row = Human_GetHitZoneEntry(&h->damage, h->damage.lastHitZone);
  HumanSoldier_PlayAnimation(h, row ? row->values[kSoldierZoneFlinch] : -1, 0, kBlend);
  // Keeps aiming from bending the body during the flinch; FlinchTick turns the bones on again when
  // the animation is done.
  if (AimBones) Human_DisableAimBones(h);
  r->current = Tick;
  return 0;
}

i32 ProneFlinchEntry(StateTableRunner* r, QTask* o) {
  // Opens a new span of 20 ticks in which hits are ignored.
  Soldier(o)->proneHitCount = 0;
  Human_DisableAimBones(Body(o));
  return Plain<SoldierState_ProneFlinch, 0, 1, ProneFlinchTick>(r, o);
}

// Selects where DeathEntry takes its animation from: a choice function when standing, a fixed
// number of the body kind when kneeling or prone.
enum Death { kStandingDeath, kKneelingDeath, kProneDeath };
// Strips the soldier of his items, starts the death animation and locks his view and turning. None
// of this is undone here, because DeathTick enters no other state.
template <Death Which, bool AimBones>
i32 DeathEntry(StateTableRunner* r, QTask* o) {
  Human* h = Body(o);
  HumanSoldier* s = Soldier(o);
  if (QTask* hand = ItemSlot_Get(&h->items, 0)) {
    // The slot is emptied before the drop, so the deletion of the remaining items below does not
    // reach the weapon that falls to the ground.
    ItemSlot_Set(&h->items, 0, nullptr);
    ItemSlot_Drop(hand);
  }
  ItemSlot_DeleteItems(o);
  ItemSlots_Clear(&h->items);
  Posture(h, 0, 1);
  const i32 animation = Which == kStandingDeath   ? HumanSoldier_ChooseStandingDeath(h)
                        : Which == kKneelingDeath ? Kind(o).kneelingDeath
                                                  : Kind(o).proneDeath;
  HumanSoldier_PlayAnimation(h, animation, 0, kBlend);
  // Needs the chosen animation, so it follows the choice; DeathTick adds the result to the
  // position each tick.
  HumanSoldier_ComputeDeathSlide(&s->deathSlide, h, s->hierarchyType, animation);
  Human_SetCameraMode(h, 3);
  HumanView_LockLook(h->view);
  Human_LockTurn(h);
  Human_PlayDeathSound(h, "ai_death_", 4);
  if (AimBones) Human_DisableAimBones(h);
  r->current = DeathTick;
  return 0;
}

template <i32 Fallback, u32 Repeat, bool AimBones, StateTableFn Tick>
i32 PlayAnimationEntry(StateTableRunner* r, QTask* o) {
  Human* h = Body(o);
  HumanSoldier* s = Soldier(o);
  Posture(h, -1, 0);
  // -1 asks for no particular animation and plays the fallback slot. A requested one starts with
  // blend 0, at once, while the fallback is blended in.
  if (s->requestedAnimation == -1) {
    HumanSoldier_PlaySlot(h, Fallback, kBlend);
  } else if (!HumanSoldier_PlayAnimation(h, s->requestedAnimation, Repeat, 0.0f)) {
    Sys_Warning("Animation #%d not found", s->requestedAnimation);
    HumanSoldier_PlaySlot(h, Fallback, kBlend);
  }
  // Marks the request as taken. Left at -1, it would make PlayAnimationTick leave the state on the
  // next tick.
  s->requestedAnimation = 0;
  if (AimBones) Human_DisableAimBones(h);
  r->current = Tick;
  return 0;
}

i32 MountedGunEntry(StateTableRunner* r, QTask* o) {
  Human* h = Body(o);
  Posture(h, -1, 0);
  QTask* gun = Human_GetUsedObject(h);
  const HumanSoldierObjectFunctions* f = HumanSoldier_GetObjectFunctions();
  // Without a gun, or without a function that gives its place of use, he mounts where he stands.
  if (gun && f->getUseTransform) {
    Mat3 m;
    // The matrix and the point get harmless starting values before the function is asked to fill
    // them.
    Mat3_Identity(m);
    Vec3d usePoint = Human_Position(h);
    f->getUseTransform(gun, &m, &usePoint);
    const Vec3f axis = Mat3_Column(m, 1);
    // He is placed along the gun's second axis from the point of use, at his own height. With the
    // axis (0, 1, 0) he stands 2867.2 units further along y and, after the half turn below, faces
    // back towards the gun.
    Vec3d at = usePoint + Vec3d_FromVec3f(axis) * kMountedStandOff;
    at.z = Human_Position(h).z;
    Human_SetPosition(h, at);
    // An axis that points straight up or down has no heading, so he then keeps the one he has.
    if (axis.x != 0.0f || axis.y != 0.0f) Human_SetHeading(h, f32(Math_VectorHeading(Vec3d_FromVec3f(axis)) + kMathPi));
  }
  HumanSoldier_PlayAnimation(h, Kind(o).gunAnimation, 1, kBlend);
  // The angles are reset before the look is locked, so the view is held straight ahead and not at
  // its last angle.
  HumanView_ResetAngles(h->view);
  HumanView_LockLook(h->view);
  Human_LockTurn(h);
  // The body rides the gun (a gun on a vehicle carries it along); a used object that is no
  // world object has no pose to ride.
  if (gun && QTaskType_IsA(gun->type, QObj_GetTypeId())) Human_AttachTo(h, gun);
  r->current = MountedGunTick;
  return 0;
}

}  // namespace


// ---- The variants ----

namespace {

// The pistol soldier's rolls, kneeling and lying transitions also flinch.
using KneelingHit = decltype(Rules<SoldierState_Falling, SoldierState_Flinch, SoldierState_KneelingDeath>);
// The counterpart of KneelingMove with the flinch added. It is a constant pointer so that it can
// serve as a template argument in the table.
constexpr KneelingHit* kKneelingHit = Rules<SoldierState_Falling, SoldierState_Flinch, SoldierState_KneelingDeath>;
// The counterpart of ProneMove, with the prone flinch.
constexpr KneelingHit* kProneHit = Rules<SoldierState_Falling, SoldierState_ProneFlinch, SoldierState_ProneDeath>;

// The rocket soldier: F enters 11, H 12, K 13.
constexpr auto* kRPGRules = Rules<SoldierRPGState_Falling, SoldierRPGState_Flinch, SoldierRPGState_Death>;
// For kneeling down and standing up, which a hit does not interrupt.
constexpr auto* kRPGMove = Rules<SoldierRPGState_Falling, kNone, SoldierRPGState_Death>;

i32 RPGStandTick(StateTableRunner* r, QTask* o) {
  // Fire leads to taking aim directly, with no aim bit in between. A reload first brings him to
  // his knees, and RPGKneelTick starts it there if the bit is still held.
  if (kRPGRules(r, o) || When(r, o, SoldierCondition_Fire, SoldierRPGState_TakeAim) ||
      When(r, o, SoldierCondition_Reload, SoldierRPGState_KneelDown) ||
      When(r, o, SoldierRPGCondition_PlayAnimation, SoldierRPGState_PlayAnimation))
    return 0;
  // Moving comes before kneeling here, the reverse of the order in StandTick.
  if (Has(r, SoldierCondition_Forward)) return Enter(r, o, Has(r, SoldierCondition_WalkMode) ? 2 : 1), 0;
  if (Has(r, SoldierCondition_Kneel | SoldierCondition_RoofAbove)) Enter(r, o, SoldierRPGState_KneelDown);
  return 0;
}

// The small machines' gaits (run 1, walk 2): the action and reload channels leave them first,
// then the walk mode, the forward release and (rocket soldier) the kneel.
template <bool (*First)(StateTableRunner*, QTask*), u32 ActionBit, i32 Action, i32 Reload, u32 KneelBit, i32 Kneel,
          bool Walking>
i32 SmallGaitTick(StateTableRunner* r, QTask* o) {
  if (First(r, o) || When(r, o, ActionBit, Action) || When(r, o, SoldierCondition_Reload, Reload)) return 0;
  // Changes gait when the walk bit disagrees with the gait he is in: running (Walking false) with
  // the bit set enters 2, walking without it enters 1.
  if (Has(r, SoldierCondition_WalkMode) != Walking) return Enter(r, o, Walking ? 1 : 2), 0;
  // State 0 is the stand in both small tables. A KneelBit of 0 switches the kneel rule off, so its
  // target may then be kNone.
  Unless(r, o, SoldierCondition_Forward, 0) || (KneelBit && When(r, o, KneelBit, Kneel));
  return 0;
}
template <bool Walking>
constexpr StateTableFn kRPGGait = SmallGaitTick<kRPGRules, SoldierCondition_Fire, SoldierRPGState_TakeAim,
                                                SoldierRPGState_KneelDown, SoldierCondition_Kneel,
                                                SoldierRPGState_KneelDown, Walking>;


i32 RPGKneelTick(StateTableRunner* r, QTask* o) {
  // Fire and reload come before rising, so he finishes either on his knees even when the kneel bit
  // has gone.
  if (kRPGRules(r, o) || When(r, o, SoldierCondition_Fire, SoldierRPGState_KneelTakeAim) ||
      When(r, o, SoldierCondition_Reload, SoldierRPGState_KneelReload))
    return 0;
  if (!Has(r, SoldierCondition_Kneel | SoldierCondition_RoofAbove)) Enter(r, o, SoldierRPGState_Stand);
  return 0;
}

// Like Gait, but with one gait to take the step cycle from: the run continues the walk's cycle and
// the walk the run's.
template <i32 Slot, StateTableFn Tick, i32 From>
i32 OneGait(StateTableRunner* r, QTask* o) {
  Human* h = Body(o);
  Posture(h, 0, 0);
  KeepPhase(h, r->previousState, {From}, Slot);
  r->current = Tick;
  return 0;
}

template <StateTableFn Tick>
i32 StandLevelAnimation(StateTableRunner* r, QTask* o) {
  StandEntry(r, o);
  // StandEntry installs the common soldier's tick, so it is replaced straight after. That tick
  // would enter states by the large table's numbers, which mean something else in a small table.
  r->current = Tick;
  return 0;
}

// The story character: F enters 8, H 9, K 10; aim is its own bit.
constexpr auto* kFemaleRules = Rules<SoldierFemaleState_Falling, SoldierFemaleState_Flinch, SoldierFemaleState_Death>;
constexpr u32 kFemaleAim = SoldierFemaleCondition_Aim;

i32 FemaleStandTick(StateTableRunner* r, QTask* o) {
  // The same scheme as the common stand with fewer rules: no kneeling, lying down, rolls, grenades
  // or kicks, and movement comes last.
  if (kFemaleRules(r, o) || When(r, o, kFemaleAim, SoldierFemaleState_RaiseWeapon) ||
      When(r, o, SoldierCondition_Reload, SoldierFemaleState_Reload) ||
      When(r, o, SoldierFemaleCondition_PlayAnimation, SoldierFemaleState_PlayAnimation))
    return 0;
  if (Has(r, SoldierCondition_Forward)) Enter(r, o, Has(r, SoldierCondition_WalkMode) ? 2 : 1);
  return 0;
}

template <bool Walking>
constexpr StateTableFn kFemaleGait = SmallGaitTick<kFemaleRules, kFemaleAim, SoldierFemaleState_RaiseWeapon,
                                                   SoldierFemaleState_Reload, 0, kNone, Walking>;

i32 FemaleReloadTick(StateTableRunner* r, QTask* o) {
  // Returns before the refill when interrupted, so an unfinished reload does not fill the clip.
  if (kFemaleRules(r, o) || !Done(r)) return 0;
  Refill(Body(o));
  Enter(r, o, Has(r, kFemaleAim) ? SoldierFemaleState_Aim : SoldierFemaleState_Stand);
  return 0;
}
i32 FemaleAimTick(StateTableRunner* r, QTask* o) {
  // Fire is reached from the aimed state alone in this table, so the weapon has to be raised
  // first.
  kFemaleRules(r, o) || Unless(r, o, kFemaleAim, SoldierFemaleState_LowerWeapon) ||
      When(r, o, SoldierCondition_Fire, SoldierFemaleState_Fire);
  return 0;
}
i32 DoorTick(StateTableRunner* r, QTask* o) {
  WhenDone(r, o, SoldierFemaleState_Stand);
  return 0;
}

// The soldier's table, and the pistol soldier's, whose rolls, kneeling and lying transitions
// also flinch.
constexpr std::array<StateTableFn, kHumanSoldierStates> SoldierStates(bool pistol) {
  // The rows must stand in the order of the state numbers, because HumanSoldier_EnterState uses
  // the number as the index. The pistol flag changes the tick of nine rows; their posture flags
  // and slots are the same either way.
  return {
      StandEntry,
      Gait<SoldierState_PanicRun, PanicRunTick>,
      Gait<SoldierState_Run, RunTick>,
      Gait<SoldierState_Walk, WalkTick>,
      pistol ? Plain<SoldierState_RollLeft, 1, 0, UntilDone<kKneelingHit, SoldierState_Kneel>>
             : Plain<SoldierState_RollLeft, 1, 0, UntilDone<KneelingMove, SoldierState_Kneel>>,
      pistol ? Plain<SoldierState_RollRight, 1, 0, UntilDone<kKneelingHit, SoldierState_Kneel>>
             : Plain<SoldierState_RollRight, 1, 0, UntilDone<KneelingMove, SoldierState_Kneel>>,
      Plain<SoldierState_Fire, 1, 0, FireTick<StandingRules, SoldierCondition_Aim, SoldierState_Aim, SoldierState_LowerWeapon>>,
      Plain<SoldierState_Reload, -1, 0, ReloadTick>,
      GrenadeEntry,
      KickEntry,
      Plain<SoldierState_Aim, 0, 0, AimTick>,
      Plain<SoldierState_RaiseWeapon, 0, 0, UntilDone<StandingRules, SoldierState_Aim>>,
      Plain<SoldierState_LowerWeapon, 0, 0, UntilDone<StandingRules, SoldierState_Stand>>,
      pistol ? Plain<SoldierState_KneelDown, 0, 0, UntilDone<kKneelingHit, SoldierState_Kneel>>
             : Plain<SoldierState_KneelDown, 0, 0, UntilDone<KneelingMove, SoldierState_Kneel>>,
      pistol ? Plain<SoldierState_StandUp, 0, 0, UntilDone<kKneelingHit, SoldierState_Stand>>
             : Plain<SoldierState_StandUp, 0, 0, UntilDone<KneelingMove, SoldierState_Stand>>,
      pistol ? Plain<SoldierState_LieDown, 0, 0, UntilDone<kProneHit, SoldierState_Prone>>
             : Plain<SoldierState_LieDown, 0, 0, UntilDone<ProneMove, SoldierState_Prone>>,
      pistol ? Plain<SoldierState_GetUp, 0, 0, UntilDone<kProneHit, SoldierState_Stand>>
             : Plain<SoldierState_GetUp, 0, 0, UntilDone<ProneMove, SoldierState_Stand>>,
      Gait<SoldierState_AdvanceAiming, AdvanceAimingTick>,
      Plain<SoldierState_AdvanceFiring, 1, 0, AdvanceFiringTick>,
      Plain<SoldierState_Kneel, 1, 0, KneelTick>,
      pistol ? Plain<SoldierState_KneelRollLeft, 1, 0, UntilDone<kKneelingHit, SoldierState_Kneel>>
             : Plain<SoldierState_KneelRollLeft, 1, 0, UntilDone<KneelingMove, SoldierState_Kneel>>,
      pistol ? Plain<SoldierState_KneelRollRight, 1, 0, UntilDone<kKneelingHit, SoldierState_Kneel>>
             : Plain<SoldierState_KneelRollRight, 1, 0, UntilDone<KneelingMove, SoldierState_Kneel>>,
      Plain<SoldierState_KneelFire, -1, 0, FireTick<KneelingRules, SoldierCondition_Aim, SoldierState_KneelAim, SoldierState_Kneel>>,
      Plain<SoldierState_KneelReload, -1, 0, ReloadUntilDone<KneelingRules, SoldierState_Kneel>>,
      Plain<SoldierState_KneelAim, -1, 0, KneelAimTick>,
      pistol ? Plain<SoldierState_KneelToProne, 1, 0, UntilDone<kKneelingHit, SoldierState_Prone>>
             : Plain<SoldierState_KneelToProne, 1, 0, UntilDone<KneelingMove, SoldierState_Prone>>,
      Plain<SoldierState_Prone, 0, 0, ProneTick>,
      Plain<SoldierState_ProneFire, -1, 0, FireTick<ProneRules, 0, kNone, SoldierState_Prone>>,
      Plain<SoldierState_ProneReload, -1, 0, ReloadUntilDone<ProneRules, SoldierState_Prone>>,
      FallingEntry<SoldierState_Falling, FallingTick<SoldierState_Flinch, SoldierState_StandingDeath>>,
      FlinchEntry<true, FlinchTick<SoldierState_Falling, SoldierState_StandingDeath, true>>,
      ProneFlinchEntry,
      DeathEntry<kStandingDeath, true>,
      DeathEntry<kKneelingDeath, true>,
      DeathEntry<kProneDeath, true>,
      PlayAnimationEntry<kAnimationSlot, 0, true, PlayAnimationTick<StandingRules, kSoldierAnimationBreak, true>>,
      MountedGunEntry,
      Plain<SoldierState_OpenDoor, -1, 0, OpenDoorTick>,
  };
}

}  // namespace

// Both tables are built at compile time from the one list, so a change to a common row reaches
// both.
const std::array<StateTableFn, kHumanSoldierStates> kHumanSoldierStateTable = SoldierStates(false);
const std::array<StateTableFn, kHumanSoldierStates> kHumanSoldierPistolStateTable = SoldierStates(true);

// The falling, flinch and play-animation ticks are shared with the large table and return to
// SoldierState_Stand, so the stand must stay at index 0 here too. A hit in the air is not tested,
// and no row of this table touches the aim bones.
const StateTableFn kHumanSoldierRPGStateTable[kSoldierRPGStates] = {
    StandLevelAnimation<RPGStandTick>,
    OneGait<SoldierRPGState_Run, kRPGGait<false>, SoldierRPGState_Walk>,
    OneGait<SoldierRPGState_Walk, kRPGGait<true>, SoldierRPGState_Run>,
    Plain<SoldierRPGState_Fire, 1, 0, FireTick<kRPGRules, 0, kNone, SoldierRPGState_Stand>>,
    Plain<SoldierRPGState_TakeAim, 0, 0, UntilDone<kRPGRules, SoldierRPGState_Fire>>,
    Plain<SoldierRPGState_KneelDown, 0, 0, UntilDone<kRPGMove, SoldierRPGState_Kneel>>,
    Plain<SoldierRPGState_StandUp, 0, 0, UntilDone<kRPGMove, SoldierRPGState_Stand>>,
    Plain<SoldierRPGState_Kneel, 1, 0, RPGKneelTick>,
    Plain<SoldierRPGState_KneelFire, -1, 0, FireTick<kRPGRules, 0, kNone, SoldierRPGState_Kneel>>,
    Plain<SoldierRPGState_KneelReload, -1, 0, ReloadUntilDone<kRPGRules, SoldierRPGState_Kneel>>,
    Plain<SoldierRPGState_KneelTakeAim, -1, 0, UntilDone<kRPGRules, SoldierRPGState_KneelFire>>,
    FallingEntry<SoldierRPGState_Falling, FallingTick<kNone, SoldierRPGState_Death>>,
    FlinchEntry<false, FlinchTick<SoldierRPGState_Falling, SoldierRPGState_Death, false>>,
    DeathEntry<kStandingDeath, false>,
    PlayAnimationEntry<kAnimationSlot, 0, false, PlayAnimationTick<kRPGRules, 0x81FE1, false>>,
};

// The stand at index 0 serves the shared ticks here as well. Unlike the other tables, a requested
// animation is played with repeat 1, and it ends on a break bit or a request of -1.
const StateTableFn kHumanSoldierFemaleStateTable[kSoldierFemaleStates] = {
    StandLevelAnimation<FemaleStandTick>,
    OneGait<SoldierFemaleState_Run, kFemaleGait<false>, SoldierFemaleState_Walk>,
    OneGait<SoldierFemaleState_Walk, kFemaleGait<true>, SoldierFemaleState_Run>,
    Plain<SoldierFemaleState_Fire, 1, 0, FireTick<kFemaleRules, kFemaleAim, SoldierFemaleState_Aim, SoldierFemaleState_LowerWeapon>>,
    Plain<SoldierFemaleState_Reload, -1, 0, FemaleReloadTick>,
    Plain<SoldierFemaleState_Aim, 0, 0, FemaleAimTick>,
    Plain<SoldierFemaleState_RaiseWeapon, 0, 0, UntilDone<kFemaleRules, SoldierFemaleState_Aim>>,
    Plain<SoldierFemaleState_LowerWeapon, 0, 0, UntilDone<kFemaleRules, SoldierFemaleState_Stand>>,
    FallingEntry<SoldierFemaleState_Falling, FallingTick<SoldierFemaleState_Flinch, SoldierFemaleState_Death>>,
    FlinchEntry<true, FlinchTick<SoldierFemaleState_Falling, SoldierFemaleState_Death, true>>,
    DeathEntry<kStandingDeath, true>,
    PlayAnimationEntry<6, 1, true, PlayAnimationTick<kFemaleRules, 0x301FE1, true>>,
    Plain<SoldierFemaleState_OpenDoor, -1, 0, DoorTick>,
};
