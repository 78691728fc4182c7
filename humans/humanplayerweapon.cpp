/*
 * Drives the player's hand weapon as a state machine: the entry functions in
 * PlayerWeaponStateTable set a state up and put a tick function in r->current, which works until
 * it enters another state. TickRest is the hub. It weighs keys, ammunition and the requested
 * weapon in a fixed order and picks the next state, and the other states lead back to it. Shots
 * are asked for through h->trigger or h->secondaryTrigger, and h->shotFired tells the ticks that
 * one happened. Peeking and the map computer also switch the body's own state machine, so those
 * two ticks watch both.
 */
#include "humans/humanplayerweapon.h"

#include "core/level/itemslots.h"
#include "core/random.h"
#include "core/script/symbols.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "game/weapons/ammopouch.h"
#include "game/weapons/weapondef.h"
#include "humans/humandamage.h"
#include "humans/humanplayerstates.h"
#include "humans/humanplayeruse.h"
#include "humans/humanuse.h"
#include "humans/humanview.h"
#include "humans/humanweapon.h"
#include "world/bones/boneobj.h"
#include "world/bones/boneplay.h"

namespace {

// The first-person weapon's pose: lowered for a change, raised to use it.
constexpr f32 kLoweredPitch = -0.61086524f;
// Both lowered angles are 10.5 times their rate (0.6109 / 0.05818 and 0.3491 / 0.03324), so pitch
// and yaw arrive together. Change an angle and its rate in step.
constexpr f32 kLoweredYaw = -0.34906587f;
constexpr f32 kPitchRate = 0.058177643f;
constexpr f32 kYawRate = 0.033244368f;
constexpr f32 kPostureBlend = 0.4f;
constexpr f32 kShotStartSpread = 0.175f;
// The stab number is added to 2 to index viewAnim, which PlayEyeAnimation limits to 6 entries.
// Three stabs use 2, 3 and 4; more than four would index past the end.
constexpr i32 kKnifeStabs = 3;
constexpr u32 kPinOutTrigger = 4;
constexpr u32 kReleaseTrigger = 3;

HumanPlayer* Player(QTask* owner) { return HumanPlayer_Of(owner); }
Human* Body(QTask* owner) { return Human_Of(owner); }
bool Has(const StateTableRunner* r, u32 bit) { return (r->word & bit) != 0; }
bool On(const Human* h, u32 channel) { return InputFrame_IsOn(h->currentFrame, channel); }
bool Pressed(const Human* h, u32 channel) { return InputFrame_IsPress(h->currentFrame, h->previousFrame, channel); }

// Returns 0 so that a tick can end with it. The caller must return at once, because a later write
// to r->current would undo the new state.
i32 Enter(StateTableRunner* r, QTask* owner, i32 state) {
  HumanPlayer_EnterState(r, state, owner);
  return 0;
}

QTask* Hand(Human* h) { return ItemSlot_Get(&h->items, 0); }
const WeaponType* HandDefinition(Human* h) {
  QTask* hand = Hand(h);
  return hand ? WeaponType_FromTask(hand) : nullptr;
}
// Loaded rounds are ammo[0], and PouchRoundsFor below reads the reserve from ammo[1]. A null
// weapon counts as 0 in both.
i32 Rounds(QTask* weapon) {
  i32 ammo[2] = {0, 0};
  if (weapon) ItemSlot_GetAmmo(weapon, ammo);
  return ammo[0];
}
i32 PouchRoundsFor(QTask* weapon) {
  i32 ammo[2] = {0, 0};
  if (weapon) ItemSlot_GetAmmo(weapon, ammo);
  return ammo[1];
}

// A negative id gives null, so the -1 that Constant returns for an undefined name can be passed
// straight in and reads as having no such ammunition.
AmmoPouchEntry* PouchEntry(Human* h, i32 ammoId) {
  AmmoPouch* pouch = ammoId >= 0 ? HumanPlayer_GetPouch(h) : nullptr;
  return pouch ? AmmoPouch_Find(pouch, ammoId) : nullptr;
}

// A weapon or ammunition id of the definitions, looked up without compiling anything; -1 when
// the data defines no such name.
i32 Constant(const char* name) {
  ScriptSymbol* s = nullptr;
  if (!Script_FindSymbol(name, &s) || !s || s->kind != ScriptSymbolKind::Constant) return -1;
  return i32(s->userData);
}

void ClearZoom(Human* h) { HumanView_ClearZoom(h->view); }
void LowerPose(Human* h) { HumanView_SetHandsAngles(h->view, kLoweredPitch, kPitchRate, kLoweredYaw, kYawRate); }
void RaisePose(Human* h) { HumanView_SetHandsAngles(h->view, 0.0f, kPitchRate, 0.0f, kYawRate); }
// Without first-person hands in the world nothing moves the pose: it counts as reached.
bool PoseReached(Human* h) { return !h->view || !h->view->handsInWorld || HumanView_HandsAnglesSettled(h->view); }
bool EyeAnimEnded(const StateTableRunner* r) { return Has(r, PlayerCondition_AnimEnded); }
// Without a view the id is u32(-1), which equals neither grenade trigger and reaches the reload
// request as -1.
u32 EyeTrigger(Human* h) { return h->view ? h->view->handsTriggers[0].id : u32(-1); }

// Leaves weaponAnimation untouched, so TickRest sees no difference from posture and does not
// restart the posture animation. That is why TickGrenadeThrow starts entry 0 again itself.
void PlayEyeAnimation(Human* h, i32 v, u32 repeat) {
  const WeaponType* def = HandDefinition(h);
  if (def && v >= 0 && v < 6 && def->viewAnim[v] != -1) Human_PlayViewAnimation(h, def->viewAnim[v], repeat, 0.0f);
}

// ---- States ----

i32 TickRest(StateTableRunner* r, QTask* owner);

i32 TickDown(StateTableRunner* r, QTask* owner) {
  if (Player(owner)->specialAction) return 0;
  return Enter(r, owner, PlayerWeaponState_Rest);
}
i32 EnterDown(StateTableRunner* r, QTask* owner) {
  HumanPlayer_PlayWeaponAnimation(Player(owner), 0);
  r->current = TickDown;
  return 0;
}

i32 EnterRest(StateTableRunner* r, QTask*) {
  r->current = TickRest;
  return 0;
}

// The trigger is set on every tick the key is held, and a reload is considered only once it is up,
// so reloading never cuts into held fire. An empty weapon first lets its last animation finish
// before it goes to dry fire.
i32 TickFire(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  if (Player(owner)->specialAction) return Enter(r, owner, PlayerWeaponState_Down);
  QTask* hand = Hand(h);
  const i32 rounds = Rounds(hand);
  const WeaponType* def = HandDefinition(h);
  if (On(h, InputChannel_Fire)) {
    if (rounds == 0 && EyeAnimEnded(r)) return Enter(r, owner, PlayerWeaponState_DryFire);
    h->trigger = 1;
  } else if ((On(h, InputChannel_Reload) || rounds == 0) && PouchRoundsFor(hand) > 0 && def &&
             rounds < def->clipSize) {
    ClearZoom(h);
    return Enter(r, owner, PlayerWeaponState_Reload);
  }
  // Tied to shotFired and not to the trigger, so ticks between two shots do not restart the
  // animation. Code 6 also leaves weaponAnimation different from the posture, which makes TickRest
  // bring the posture animation back.
  if (h->shotFired) HumanPlayer_PlayWeaponAnimation(Player(owner), 6);
  if (EyeAnimEnded(r) && !Has(r, PlayerCondition_Fire)) return Enter(r, owner, PlayerWeaponState_Rest);
  return 0;
}
i32 EnterFire(StateTableRunner* r, QTask*) {
  r->current = TickFire;
  return 0;
}

// Waits for the key to come up, so holding fire on an empty weapon gives one click per press.
i32 TickDryFire(StateTableRunner* r, QTask* owner) {
  if (Player(owner)->specialAction) return Enter(r, owner, PlayerWeaponState_Down);
  if (!On(Body(owner), InputChannel_Fire)) return Enter(r, owner, PlayerWeaponState_Rest);
  return 0;
}
i32 EnterDryFire(StateTableRunner* r, QTask* owner) {
  HumanPlayer_PlayWeaponAnimation(Player(owner), 1);
  HumanPlayer_CreateEyeSound(Body(owner), "guns_dry_1");
  r->current = TickDryFire;
  return 0;
}

// Sends the reload event to the weapon on each tick until it sets done. The request is built anew
// every time, so nothing stored in it lasts to the next tick. Unlike TickFire, this does not break
// off for specialAction.
i32 TickReload(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  h->weaponRaised = 0;
  QTask* hand = Hand(h);
  const int event = HumanEvent_Reload();
  WeaponReloadRequest request{owner, 0, HumanPlayer_GetTables()->unlimitedAmmo, i32(EyeTrigger(h))};
  if (hand && event >= 0 && event < 255) QTask_Call(hand, event, &request);
  // A hand emptied meanwhile has nothing to reload.
  if (request.done || !hand) {
    h->weaponRaised = 1;
    return Enter(r, owner, PlayerWeaponState_Rest);
  }
  return 0;
}
i32 EnterReload(StateTableRunner* r, QTask*) {
  r->current = TickReload;
  return 0;
}

i32 TickChangeLowering(StateTableRunner* r, QTask* owner);
// A request that arrives while the hands come up starts the change over. weaponRaised is set only
// when the pose is reached, so it stays 0 through the whole change.
i32 TickChangeRaising(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  if (p->requestedWeapon != -1) return Enter(r, owner, PlayerWeaponState_Change);
  if (!PoseReached(h)) return 0;
  h->weaponRaised = 1;
  return Enter(r, owner, PlayerWeaponState_Rest);
}
// The swap waits until the hands are down, and the request is read only then, so the last weapon
// asked for during the lowering wins. If the player does not carry it, the old weapon stays and
// comes up again.
i32 TickChangeLowering(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  if (!PoseReached(h)) return 0;
  if (QTask* next = p->requestedWeapon != -1 ? WeaponType_FindChildTask(owner, p->requestedWeapon) : nullptr)
    ItemSlot_Set(&h->items, 0, next);
  // Must be cleared before the raising tick runs, which would otherwise take it for a new request
  // and start the change again without end.
  p->requestedWeapon = -1;
  // Has to follow the swap, since the animation is looked up in the definition of the weapon now
  // in the hand.
  HumanPlayer_PlayWeaponAnimation(p, 10);
  RaisePose(h);
  r->current = TickChangeRaising;
  return 0;
}
i32 EnterChange(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  HumanPlayer_PlayWeaponAnimation(Player(owner), 9);
  LowerPose(h);
  h->weaponRaised = 0;
  r->current = TickChangeLowering;
  return 0;
}

// After a grenade or a mine left the hand: the next one, or another weapon when none is left.
i32 AfterThrow(StateTableRunner* r, QTask* owner, bool raise) {
  // With 0 rounds loaded and 2 in the pouch the hand is reloaded; with 0 and 0 another weapon is
  // chosen. That path installs TickChangeLowering directly, skipping EnterChange, because the
  // callers have already put the hands at the lowered angles. raise is false when the caller has
  // started the raising itself.
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  const bool unlimited = HumanPlayer_GetTables()->unlimitedAmmo;
  QTask* hand = Hand(h);
  if (!unlimited && Rounds(hand) + PouchRoundsFor(hand) == 0) {
    HumanPlayer_UpdateWeaponCycle(p, 1);
    h->weaponRaised = 0;
    r->current = TickChangeLowering;
    return 0;
  }
  if (hand) ItemSlot_Reload(hand, unlimited);
  if (raise) RaisePose(h);
  r->current = TickChangeRaising;
  return 0;
}

i32 TickPeek(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  if (On(h, InputChannel_Peek) && !(h->bodyStates.word & HumanCondition_Killed)) return 0;
  Human_ClearBusy(h);
  if (h->view) h->view->peekOffset = Vec3f{};
  // The body goes back to standing only if it is still peeking; a state it took meanwhile, such as
  // after being killed, must not be overwritten.
  if (h->bodyStates.currentState == PlayerBodyState_Peek)
    HumanPlayer_EnterState(&h->bodyStates, PlayerBodyState_Stand, owner);
  RaisePose(h);
  return Enter(r, owner, PlayerWeaponState_Rest);
}
i32 EnterPeek(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  HumanPlayer_PlayWeaponAnimation(Player(owner), 1);
  Human_SetBusy(h);
  HumanPlayer_EnterState(&h->bodyStates, PlayerBodyState_Peek, owner);
  LowerPose(h);
  r->current = TickPeek;
  return 0;
}

i32 TickEyeAnimation(StateTableRunner* r, QTask* owner) {
  if (EyeAnimEnded(r)) return Enter(r, owner, PlayerWeaponState_Rest);
  return 0;
}
i32 EnterRifleGrenade(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  // Set once, on entry. The grenade itself was already taken from the pouch by TickRest.
  h->secondaryTrigger = 1;
  PlayEyeAnimation(h, 3, 0);
  r->current = TickEyeAnimation;
  return 0;
}

// Once the pin is out the held ticks count, up to the throw: the longer the grenade is held,
// the faster it leaves the hand (Human_UpdateWeapon reads them in the same tick).
void CountHeldTicks(Human* h) {
  if (h->throwState.fuseLit) ++h->throwState.grenadeHeldTicks;
}

i32 TickGrenadeThrow(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  // Counted before the release is handled, so the tick of the throw is included. In TickGrenadePin
  // the count comes before fuseLit is set, so the tick that lights it is not: pin out on tick 10
  // and release on tick 40 make 30 held ticks.
  CountHeldTicks(h);
  if (EyeTrigger(h) == kReleaseTrigger) {
    h->trigger = 1;
    // Only stops the sound. The handle stays in actionSound and is released when the next grenade
    // is readied.
    if (QTask* tick = QTaskHandle_Get(p->actionSound)) SoundSys_Stop(tick);
  }
  if (!EyeAnimEnded(r)) return 0;
  PlayEyeAnimation(h, 0, 1);
  if (h->view) HumanView_SetHandsAnglesNow(h->view, kLoweredPitch, kLoweredYaw);
  RaisePose(h);
  return AfterThrow(r, owner, false);
}
i32 TickGrenadePin(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  CountHeldTicks(h);
  if (EyeTrigger(h) == kPinOutTrigger) {
    h->throwState.fuseLit = 1;
    if (p->actionSound) QTaskHandle_Release(p->actionSound);
    QTask* tick = HumanPlayer_CreateEyeSound(h, "grenade_tick_1");
    p->actionSound = tick ? QTaskHandle_New(tick) : nullptr;
  }
  // The throw needs both the finished pin animation and the key up, so a short tap still plays the
  // whole pull, and a longer hold keeps counting ticks.
  if (EyeAnimEnded(r) && !On(h, InputChannel_Fire)) {
    PlayEyeAnimation(h, 3, 0);
    r->current = TickGrenadeThrow;
  }
  return 0;
}
i32 EnterGrenade(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  PlayEyeAnimation(h, 2, 0);
  // Cleared here so that the held ticks of the previous grenade do not add to this throw.
  h->throwState.fuseLit = 0;
  h->throwState.grenadeHeldTicks = 0;
  if (p->actionSound) QTaskHandle_Release(p->actionSound);
  p->actionSound = nullptr;
  r->current = TickGrenadePin;
  return 0;
}

i32 TickMine(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  // No shot means the mine never left the hand, so the player goes back to rest without a reload
  // or a weapon change.
  if (!h->shotFired) return Enter(r, owner, PlayerWeaponState_Rest);
  if (h->view) HumanView_SetHandsAnglesNow(h->view, kLoweredPitch, kLoweredYaw);
  return AfterThrow(r, owner, true);
}
i32 EnterMine(StateTableRunner* r, QTask* owner) {
  Body(owner)->trigger = 1;
  r->current = TickMine;
  return 0;
}

i32 TickKnife(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  // Holding the key chains up to three stabs. After the third the trigger stays off and the state
  // ends with the animation.
  if (On(h, InputChannel_Fire) && h->throwState.knifeStabs < kKnifeStabs) h->trigger = 1;
  if (h->shotFired) {
    HumanPlayer_PlayWeaponAnimation(p, 8);
    // Counted after the animation is started, because code 8 picks its view animation from the
    // stabs already made: 2, 3, then 4. Counting first would skip entry 2 and leave the third stab
    // without one.
    ++h->throwState.knifeStabs;
  }
  if (EyeAnimEnded(r)) return Enter(r, owner, PlayerWeaponState_Rest);
  return 0;
}
i32 EnterKnife(StateTableRunner* r, QTask* owner) {
  Body(owner)->throwState.knifeStabs = 0;
  r->current = TickKnife;
  return 0;
}

i32 TickMedipackClosing(StateTableRunner* r, QTask* owner) { return TickEyeAnimation(r, owner); }
// Uses one pack at a time, with healDelay ticks between, until the key is released, the packs run
// out or no damage is left. Releasing the key starts the closing animation but does not return, so
// a pack that is due on that same tick is still used.
i32 TickMedipackHealing(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  if (!On(h, InputChannel_Fire)) {
    PlayEyeAnimation(h, 4, 0);
    r->current = TickMedipackClosing;
  }
  if (p->healDelay > 0) {
    --p->healDelay;
    return 0;
  }
  AmmoPouchEntry* packs = PouchEntry(h, Constant("AMMO_ID_MEDIPACK"));
  const WeaponType* def = HandDefinition(h);
  if (packs && packs->rounds > 0 && h->damage.damageTaken != 0.0f) {
    --packs->rounds;
    const f32 heal = def && def->weaponArgs ? static_cast<const f32*>(def->weaponArgs)[0] : 0.0f;
    // The first weapon argument is the share of damageLimit healed by a pack. With a limit of 100
    // and a share of 0.5, damage of 70 drops to 20, and damage of 30 would give -20 and is held at
    // 0.
    f32 taken = h->damage.damageTaken - h->damage.damageLimit * heal;
    if (taken < 0.0f) taken = 0.0f;
    if (taken > h->damage.damageLimit) taken = h->damage.damageLimit;
    h->damage.damageTaken = taken;
    // The wait between packs at 30 ticks a second: 60 rounds per minute gives 30 ticks, 400 gives
    // 4.5, cut to 4. Without a rate there is no wait.
    p->healDelay = def && def->roundsPerMinute > 0 ? i32(60.0f / f32(def->roundsPerMinute) * 30.0f) : 0;
  } else if (r->current != TickMedipackClosing) {
    // Reached only if the released key has not already started the closing on this tick, so the
    // animation does not start twice.
    PlayEyeAnimation(h, 4, 0);
    r->current = TickMedipackClosing;
  }
  return 0;
}
i32 TickMedipackOpening(StateTableRunner* r, QTask* owner) {
  if (!EyeAnimEnded(r)) return 0;
  PlayEyeAnimation(Body(owner), 3, 1);
  r->current = TickMedipackHealing;
  return 0;
}
i32 EnterMedipack(StateTableRunner* r, QTask* owner) {
  PlayEyeAnimation(Body(owner), 2, 0);
  // Zero lets the first pack work on the first healing tick.
  Player(owner)->healDelay = 0;
  r->current = TickMedipackOpening;
  return 0;
}

i32 TickMapComputer(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  if (h->bodyStates.currentState == PlayerBodyState_MapComputer) return 0;
  h->weaponRaised = 1;
  return Enter(r, owner, PlayerWeaponState_Rest);
}
i32 EnterMapComputer(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  // The body must enter its state before TickMapComputer runs, since that tick takes any other
  // body state as the end of map use.
  HumanPlayer_EnterState(&h->bodyStates, PlayerBodyState_MapComputer, owner);
  h->weaponRaised = 0;
  r->current = TickMapComputer;
  return 0;
}

// The binoculars key: raises them in place of the hand weapon, or puts them away and asks for
// the weapon they replaced.
void ToggleBinoculars(HumanPlayer* p, QTask* binoculars) {
  // heldBeforeBinoculars is both the memory of the replaced weapon and the sign that TickRest must
  // stay out of its other actions. When the binoculars go away it is cleared, so TickRest can
  // reach the weapon request on the same tick; they stay in the hand until TickChangeLowering
  // swaps them.
  Human* h = &p->human;
  QTask* hand = Hand(h);
  if (hand == binoculars) {
    const int deselect = ItemSlotEvent_Deselect();
    if (deselect >= 0 && deselect < 255) QTask_Call(binoculars, deselect, nullptr);
    if (p->heldBeforeBinoculars) {
      const WeaponType* def = WeaponType_FromTask(QTaskHandle_Get(p->heldBeforeBinoculars));
      if (def) p->requestedWeapon = def->weaponId;
      QTaskHandle_Release(p->heldBeforeBinoculars);
      p->heldBeforeBinoculars = nullptr;
    }
  } else {
    ItemSlot_Set(&h->items, 0, binoculars);
    if (p->heldBeforeBinoculars) QTaskHandle_Release(p->heldBeforeBinoculars);
    p->heldBeforeBinoculars = hand ? QTaskHandle_New(hand) : nullptr;
  }
  h->currentFrame.channels[InputChannel_Fire] = 1.0f;
}

// The order of the tests is the priority: special action, binoculars, fire, alternate fire,
// reload, peek, weapon change, use, map computer. The first that enters a state ends the tick.
i32 TickRest(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  const HumanPlayerTables* t = HumanPlayer_GetTables();
  if (p->posture != p->weaponAnimation) HumanPlayer_PlayWeaponAnimation(p, p->posture);
  if (p->specialAction) {
    ClearZoom(h);
    return Enter(r, owner, PlayerWeaponState_Down);
  }
  if (Pressed(h, InputChannel_Binoculars)) {
    if (QTask* binoculars = WeaponType_FindChildTask(owner, Constant("WEAPON_ID_BINOCULARS")))
      ToggleBinoculars(p, binoculars);
  }
  // While the binoculars stand in for a weapon, nothing below runs, so firing, changing weapons
  // and using objects wait until they are put away.
  if (p->heldBeforeBinoculars) return 0;
  if (QTask* hand = Hand(h)) {
    const WeaponType* def = WeaponType_FromTask(hand);
    const i32 rounds = Rounds(hand);
    if (def && Has(r, PlayerCondition_Fire)) {
      switch (def->kind) {
        case WEAPONTYPE_KNIFE: return Enter(r, owner, PlayerWeaponState_Knife);
        // An empty grenade hand ends the tick here, so with fire held the automatic reload below
        // is not reached.
        case WEAPONTYPE_GRENADE: return rounds ? Enter(r, owner, PlayerWeaponState_Grenade) : 0;
        case WEAPONTYPE_MEDIPACK: {
          AmmoPouchEntry* packs = PouchEntry(h, Constant("AMMO_ID_MEDIPACK"));
          return packs && packs->rounds > 0 && h->damage.damageTaken != 0.0f
                     ? Enter(r, owner, PlayerWeaponState_Medipack)
                     : 0;
        }
        case WEAPONTYPE_PROXIMITYMINE: return rounds ? Enter(r, owner, PlayerWeaponState_Mine) : 0;
        default: return Enter(r, owner, rounds ? PlayerWeaponState_Fire : PlayerWeaponState_DryFire);
      }
    }
    if (def && Has(r, PlayerCondition_AlternateFire)) {
      // A missing definition name gives -1 here. Without grenades in the pouch this branch enters
      // nothing, and the reload and peek tests below still get their turn.
      if (def->weaponId == Constant("WEAPON_ID_M16A2")) {
        if (t->unlimitedAmmo) return Enter(r, owner, PlayerWeaponState_RifleGrenade);
        AmmoPouchEntry* grenades = PouchEntry(h, Constant("AMMO_ID_M203"));
        if (grenades && grenades->rounds > 0) {
          --grenades->rounds;
          return Enter(r, owner, PlayerWeaponState_RifleGrenade);
        }
      } else if (def->weaponId == Constant("WEAPON_ID_PROXIMITYMINE")) {
        // EnterMine sets the ordinary trigger as well, so on this path both are set.
        h->secondaryTrigger = 1;
        return Enter(r, owner, PlayerWeaponState_Mine);
      }
    }
    // An empty weapon reloads without the key. The clip test stops a full weapon from reloading,
    // and a weapon with clipSize 0 never gets here, since 0 < 0 is false.
    if (def && (Has(r, PlayerCondition_Reload) || rounds == 0) && (PouchRoundsFor(hand) > 0 || t->unlimitedAmmo) &&
        rounds < def->clipSize) {
      ClearZoom(h);
      return Enter(r, owner, PlayerWeaponState_Reload);
    }
    if (Has(r, PlayerCondition_Peek) && (h->bodyStates.word & HumanCondition_OnGround)) {
      ClearZoom(h);
      return Enter(r, owner, PlayerWeaponState_Peek);
    }
  }
  // Outside the block for the hand weapon, so a player with empty hands can still draw one.
  if (p->requestedWeapon != -1) {
    ClearZoom(h);
    return Enter(r, owner, PlayerWeaponState_Change);
  }
  const bool activate = On(h, InputChannel_Activate);
  // After an action ends with the key still down, busyEnded blocks the next use until a tick with
  // the key up, so one long press does not start a second use.
  if (h->busyEnded && !activate) h->busyEnded = 0;
  if (QTask* candidate = Human_GetUseCandidate(h); candidate && !h->busyEnded && activate) {
    const i32 action = Human_GetUseAction(candidate);
    ClearZoom(h);
    HumanPlayer_StartUse(h, action);
  }
  if (Pressed(h, InputChannel_MapComputer) && (h->bodyStates.word & HumanCondition_OnGround)) {
    ClearZoom(h);
    return Enter(r, owner, PlayerWeaponState_MapComputer);
  }
  return 0;
}

struct CodeRow {
  i32 view;  // index into viewAnim, -1 none
  i32 body;  // index into bodyAnim, -1 none
  u32 repeat;
  f32 blend;
};
// Indexed by the code given to HumanPlayer_PlayWeaponAnimation. Codes 1 to 5 are repeating and
// blended. 9 and 10 differ only in the blend, so a new weapon starts its animation without
// blending from the old one. The view entry of row 8 is replaced at play time by the stab number.
constexpr CodeRow kCodes[11] = {
    {-1, -1, 0, 0.0f},                {0, 0, 1, kPostureBlend}, {1, 1, 1, kPostureBlend}, {1, 2, 1, kPostureBlend},
    {0, 3, 1, kPostureBlend},         {0, 4, 1, kPostureBlend}, {2, 5, 0, 0.0f},          {5, 6, 0, 0.0f},
    {2, 5, 0, 0.0f},                  {0, 0, 1, kPostureBlend}, {0, 0, 1, 0.0f},
};

}  // namespace

// The order must match the PlayerWeaponState values, as a state's number is its index. A state
// added to the enumeration without an entry here would leave a null function at the end.
const StateTableFn PlayerWeaponStateTable[PlayerWeaponState_Count] = {
    EnterDown,  EnterRest,   EnterFire,  EnterReload,   EnterChange,      EnterPeek,    EnterRifleGrenade,
    EnterGrenade, EnterMine, EnterKnife, EnterMedipack, EnterMapComputer, EnterDryFire,
};

void HumanPlayer_PlayWeaponAnimation(HumanPlayer* p, i32 code) {
  Human* h = &p->human;
  // Stored even when there is no weapon or the definition lacks the animation; otherwise TickRest
  // would see a mismatch with posture and call again on every tick.
  p->weaponAnimation = code;
  if (code == 0) {
    p->posture = 0;
    // Code 0 ends only the upper body animation; the first-person view keeps playing what it had.
    Human_StopUpperBodyAnimation(h, kPostureBlend);
    return;
  }
  const WeaponType* def = HandDefinition(h);
  if (!def || code < 0 || code > 10) return;
  CodeRow row = kCodes[code];
  if (code == 8) row.view = h->throwState.knifeStabs < kKnifeStabs ? 2 + h->throwState.knifeStabs : -1;
  if (row.view >= 0 && def->viewAnim[row.view] != -1) {
    Human_PlayViewAnimation(h, def->viewAnim[row.view], row.repeat, row.blend);
    if (code == 6 && h->view && h->view->bone.bones.bones && BoneObj_GetAnimState(&h->view->bone.bones, 0)) {
      RandState* random = Game_GetVisualRandom();
      // Starts a shot's animation a random distance in, so shots in a row do not all look the
      // same: a draw of 0.5 gives 0.5 * 0.175 * 30 = 2.625 tick steps. Without a generator it
      // starts at the beginning.
      const f32 time = BoneObj_GetTickStep() * f32((random ? Rand_Float(*random) : 0.0) * kShotStartSpread) * 30.0f;
      if (time != 0.0f) BoneObj_SetAnimTime(&h->view->bone.bones, 0, time);
    }
  }
  // View and body are looked up separately, so a weapon that defines only one of them still plays
  // that one.
  if (row.body >= 0 && def->bodyAnim[row.body] != -1)
    Human_PlayUpperBodyAnimation(h, def->bodyAnim[row.body], row.repeat, row.blend);
}
