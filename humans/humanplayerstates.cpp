/*
 * Steps the player's body through numbered states. Entering a state runs its function from
 * PlayerBodyStateTable, which sets up the animation and flags and installs a tick function in
 * r->current; that tick reads condition bits from r->word and enters the next state.
 * HumanPlayer_BodyStep refreshes the key and animation bits of that word, so it has to run before
 * the tick that should see them. Jump, fall and death share HumanPlayer_UpdateFall, which must see
 * the landing speed before the state clears it.
 */
#include "humans/humanplayerstates.h"

#include <cmath>

#include "core/random.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/computer.h"
#include "game/game.h"
#include "game/options/material.h"
#include "humans/humandamage.h"
#include "humans/humanplayeruse.h"
#include "humans/humanplayerweapon.h"
#include "humans/humanview.h"
#include "level/level.h"
#include "world/bones/boneplay.h"

namespace {

constexpr f32 kBlend = 0.2f;
constexpr f32 kJumpAnimSpeed = 0.4f;
constexpr i32 kFallZone = 13;
constexpr f32 kLandingDip = -1024.0f;
constexpr f32 kLandingDipSpeed = 8.0f;  // m/s at which the dip is full
constexpr f32 kFallDamageSpan = 13.0f;  // m/s over the hard landing that cost the whole limit

HumanWorldEventRaise g_raise = nullptr;

Human* Body(QTask* owner) { return Human_Of(owner); }
HumanPlayer* Player(QTask* owner) { return HumanPlayer_Of(owner); }

bool Has(const StateTableRunner* r, u32 bit) { return (r->word & bit) != 0; }
bool JumpPressed(const Human* h) { return InputFrame_IsPress(h->currentFrame, h->previousFrame, InputChannel_Jump); }

// The new state's entry has already run when this returns, so a tick must return at once and leave
// r->current alone. The 0 lets it do both in one statement.
i32 Enter(StateTableRunner* r, QTask* owner, i32 state) {
  HumanPlayer_EnterState(r, state, owner);
  return 0;
}

// Falling or dead: the first two rules of every resting and moving state.
bool LeftGroundOrKilled(StateTableRunner* r, QTask* owner) {
  // Falling is tested first, so a body killed as it leaves the ground enters Fall, lands in Stand
  // and goes to Death only on the next tick.
  if (!Has(r, HumanCondition_OnGround)) return Enter(r, owner, PlayerBodyState_Fall), true;
  if (Has(r, HumanCondition_Killed)) return Enter(r, owner, PlayerBodyState_Death), true;
  return false;
}

// ---- Movement ----

// Directions of the gaits, in the order of the run states 1 to 8.
enum Direction : i32 { F, FR, FL, B, BR, BL, R, L, kDirections };
// Lies outside the directions 0 to 7. It means Stand for the upright gaits and Crouch for the
// crouched ones.
constexpr i32 kRest = -1;

// Holds when the state of the bit equals whenSet, so a rule can wait for a key held or a key
// released.
struct Rule {
  u32 bit;
  bool whenSet;
  i32 target;  // a direction, or kRest
};
struct Rules {
  Rule rule[3];
  i32 count;
};
constexpr u32 kMR = PlayerCondition_MoveRight, kML = PlayerCondition_MoveLeft, kMU = PlayerCondition_MoveUp,
              kMD = PlayerCondition_MoveDown;

// The first rule that holds wins, and one tick makes one change. From FR with both keys let go at
// once, the first tick finds Up clear and goes to R, and the next finds Right clear and goes to
// rest.
constexpr Rules kGaitRules[kDirections] = {
    {{{kMR, true, FR}, {kML, true, FL}, {kMU, false, kRest}}, 3},  // F
    {{{kMU, false, R}, {kMR, false, F}}, 2},                       // FR
    {{{kMU, false, L}, {kML, false, F}}, 2},                       // FL
    {{{kMR, true, BR}, {kML, true, BL}, {kMD, false, kRest}}, 3},  // B
    {{{kMD, false, R}, {kMR, false, B}}, 2},                       // BR
    {{{kMD, false, L}, {kML, false, B}}, 2},                       // BL
    {{{kMR, false, kRest}, {kMU, true, FR}, {kMD, true, BR}}, 3},  // R
    {{{kML, false, kRest}, {kMU, true, FL}, {kMD, true, BL}}, 3},  // L
};
// Crouched, the forward diagonals test their side key first.
constexpr Rules kCrouchRules[kDirections] = {
    kGaitRules[F],
    {{{kMR, false, F}, {kMU, false, R}}, 2},
    {{{kML, false, F}, {kMU, false, L}}, 2},
    kGaitRules[B],
    kGaitRules[BR],
    kGaitRules[BL],
    kGaitRules[R],
    kGaitRules[L],
};

// The target of the first rule that holds, kRest included; false when none holds.
bool Match(const Rules& rules, u32 word, i32* target) {
  for (i32 i = 0; i < rules.count; ++i) {
    const Rule& rule = rules.rule[i];
    if (((word & rule.bit) != 0) == rule.whenSet) {
      *target = rule.target;
      return true;
    }
  }
  return false;
}

// These sums need the Direction order to match the state numbers: FL is 2, so it gives run 3, walk
// 11 and crouch 22.
constexpr i32 RunState(i32 d) { return PlayerBodyState_RunForward + d; }
constexpr i32 WalkState(i32 d) { return PlayerBodyState_WalkForward + d; }
constexpr i32 CrouchState(i32 d) { return PlayerBodyState_CrouchForward + d; }

// What EnterMove applies for one state. kMoveRows is indexed by the state number, so its rows must
// stay in order.
struct MoveRow {
  u8 crouching;
  i32 posture;
  const i8* carry;  // the previous states whose gait phase this state takes over, -1 ended
};
constexpr i8 kNone[] = {-1};
// State 3, running FL, continues the stride of 1 (running F), 11 (walking FL) and 22 (crouched
// FL). From another state its animation starts afresh.
constexpr i8 kC3[] = {1, 11, 22, -1};
constexpr i8 kC4[] = {5, 6, 12, 23, -1};
constexpr i8 kC5[] = {4, 13, 24, -1};
constexpr i8 kC6[] = {4, 14, 25, -1};
constexpr i8 kC9[] = {1, 10, 11, 20, -1};
constexpr i8 kC10[] = {2, 9, 21, -1};
constexpr i8 kC11[] = {3, 9, 22, -1};
constexpr i8 kC12[] = {4, 13, 14, 23, -1};
constexpr i8 kC13[] = {5, 12, 24, -1};
constexpr i8 kC14[] = {6, 12, 25, -1};
constexpr i8 kC15[] = {26, -1};
constexpr i8 kC16[] = {27, -1};
constexpr i8 kC20[] = {1, -1};
constexpr i8 kC21[] = {2, 20, 26, -1};
constexpr i8 kC22[] = {3, 20, 27, -1};
constexpr i8 kC23[] = {12, -1};
constexpr i8 kC24[] = {5, 13, 23, -1};
constexpr i8 kC25[] = {6, 14, 23, -1};
constexpr i8 kC26[] = {7, -1};
constexpr i8 kC27[] = {8, -1};

// States 0 to 27; 17 and 18 are never entered.
constexpr MoveRow kMoveRows[28] = {
    {0, 1, kNone}, {0, 3, kNone}, {0, 3, kNone}, {0, 3, kC3},  {0, 3, kC4},  {0, 3, kC5},  {0, 3, kC6},
    {0, 3, kNone}, {0, 3, kNone}, {0, 2, kC9},   {0, 2, kC10}, {0, 2, kC11}, {0, 2, kC12}, {0, 2, kC13},
    {0, 2, kC14},  {0, 2, kC15},  {0, 2, kC16},  {0, 0, kNone}, {0, 0, kNone}, {1, 4, kNone}, {1, 5, kC20},
    {1, 5, kC21},  {1, 5, kC22},  {1, 5, kC23},  {1, 5, kC24}, {1, 5, kC25}, {1, 5, kC26}, {1, 5, kC27},
};

bool Carries(const i8* set, i32 state) {
  for (; *set >= 0; ++set)
    if (*set == state) return true;
  return false;
}

bool HasTrackAnimation(Human* h) { return h->bone.bones.bones && BoneObj_GetAnimState(&h->bone.bones, 0); }

i32 TickStand(StateTableRunner* r, QTask* owner);
i32 TickGait(StateTableRunner* r, QTask* owner);
i32 TickCrouch(StateTableRunner* r, QTask* owner);
i32 TickCrouchMove(StateTableRunner* r, QTask* owner);

i32 EnterMove(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  const i32 state = r->currentState;
  const MoveRow& row = kMoveRows[state];
  h->crouching = row.crouching;
  // Read before the new slot replaces the animation; afterwards the old stride's phase is gone.
  const f32 phase = HasTrackAnimation(h) ? BoneObj_GetAnimPhase(&h->bone.bones, 0) : 0.0f;
  // The four running states a jump can land in while a key is held; after a jump they start
  // without a blend.
  const bool straight = state == 1 || state == 4 || state == 7 || state == 8;
  Human_PlayAnimationSlot(h, state, straight && r->previousState == PlayerBodyState_Jump ? 0.0f : kBlend);
  // A phase of 0.25 on a new animation of length 1000 sets its time to 250, so the stride carries
  // on from the same point.
  if (Carries(row.carry, r->previousState) && HasTrackAnimation(h))
    BoneObj_SetAnimTime(&h->bone.bones, 0, BoneObj_GetAnimLength(&h->bone.bones, 0) * phase);
  Player(owner)->posture = row.posture;
  if (state == PlayerBodyState_Stand) r->current = TickStand;
  else if (state == PlayerBodyState_Crouch) r->current = TickCrouch;
  else if (state > PlayerBodyState_Crouch) r->current = TickCrouchMove;
  else r->current = TickGait;
  return 0;
}

// A held direction of the current gait (walking or running), or the stand state.
i32 HeldDirectionState(const StateTableRunner* r) {
  // Only straight directions come out. With Up and Right held this gives F, and TickGait turns it
  // into FR a tick later.
  const bool walking = Has(r, PlayerCondition_Walking);
  const i32 base = walking ? PlayerBodyState_WalkForward : PlayerBodyState_RunForward;
  if (Has(r, kMU)) return base + F;
  if (Has(r, kMD)) return base + B;
  if (Has(r, kMR)) return base + R;
  if (Has(r, kML)) return base + L;
  return PlayerBodyState_Stand;
}

i32 TickStand(StateTableRunner* r, QTask* owner) {
  if (LeftGroundOrKilled(r, owner)) return 0;
  const i32 moving = HeldDirectionState(r);
  if (moving != PlayerBodyState_Stand) return Enter(r, owner, moving);
  if (JumpPressed(Body(owner))) return Enter(r, owner, PlayerBodyState_Jump);
  if (Has(r, PlayerCondition_Crouch)) return Enter(r, owner, PlayerBodyState_Crouch);
  return 0;
}

i32 TickGait(StateTableRunner* r, QTask* owner) {
  if (LeftGroundOrKilled(r, owner)) return 0;
  const i32 state = r->currentState;
  const bool walkState = state >= PlayerBodyState_WalkForward;
  // The remainder drops the gait and keeps the direction: walking state 11 gives 10 % 8 = 2, which
  // is FL, as does running state 3.
  const i32 d = (state - PlayerBodyState_RunForward) % kDirections;
  const bool walking = Has(r, PlayerCondition_Walking);
  // Changing between walk and run keeps the direction, 3 to 11 or back, and uses up the tick
  // before any key rule is read.
  if (walking != walkState) return Enter(r, owner, walking ? WalkState(d) : RunState(d));
  if (JumpPressed(Body(owner))) return Enter(r, owner, PlayerBodyState_Jump);
  i32 target;
  if (Match(kGaitRules[d], r->word, &target))
    return Enter(r, owner, target == kRest ? PlayerBodyState_Stand : walkState ? WalkState(target) : RunState(target));
  if (Has(r, PlayerCondition_Crouch)) return Enter(r, owner, CrouchState(d));
  return 0;
}

i32 TickCrouch(StateTableRunner* r, QTask* owner) {
  if (LeftGroundOrKilled(r, owner)) return 0;
  if (Has(r, kMR)) return Enter(r, owner, CrouchState(R));
  if (Has(r, kML)) return Enter(r, owner, CrouchState(L));
  // Right and Left are tested above this, Up and Down below. Letting go of Crouch with Right held
  // thus passes through a crouched move first, while with Up held the body stands up at once.
  // Under a roof it cannot rise.
  if (!Has(r, PlayerCondition_Crouch) && !Has(r, HumanCondition_RoofAbove))
    return Enter(r, owner, PlayerBodyState_Stand);
  if (Has(r, kMU)) return Enter(r, owner, CrouchState(F));
  if (Has(r, kMD)) return Enter(r, owner, CrouchState(B));
  return 0;
}

i32 TickCrouchMove(StateTableRunner* r, QTask* owner) {
  if (LeftGroundOrKilled(r, owner)) return 0;
  const i32 d = r->currentState - PlayerBodyState_CrouchForward;
  i32 target;
  if (Match(kCrouchRules[d], r->word, &target))
    return Enter(r, owner, target == kRest ? PlayerBodyState_Crouch : CrouchState(target));
  // The roof holds the body down even after the key is released. Once clear, 22 rises to 3 or,
  // walking, to 11.
  if (Has(r, PlayerCondition_Crouch) || Has(r, HumanCondition_RoofAbove)) return 0;
  return Enter(r, owner, Has(r, PlayerCondition_Walking) ? WalkState(d) : RunState(d));
}

// ---- Jump and fall ----

bool OnElevator(Human* h) {
  QTask* ground = Human_GetGroundTask(h);
  if (!ground || !QTaskType_Exists("Elevator")) return false;
  return QTaskType_IsA(ground->type, QTaskType_FindByName("Elevator"));
}

void PlayLandingSound(Human* h) {
  const auto* m = static_cast<const GameMaterialRecord*>(h->groundHit.frontMaterial);
  QTask* root = Level_GetDynamicRoot();
  if (!h->groundHit.hit || !m || !m->soundName7[0] || !root) return;
  if (QTask* s = SoundSys_CreateSound(root, m->soundName7)) SoundSys_SetPosition(s, &h->groundHit.hitPoint.x);
}

// Clears the speed that HumanPlayer_UpdateFall has just measured, so it may run only after that
// call.
void Land(Human* h) {
  PlayLandingSound(h);
  h->velocity = Vec3f{};
  h->pushVelocity = Vec3f{};
}

i32 TickJump(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  // Runs before the ground test: on the landing tick it turns the fall speed into damage and
  // noise.
  HumanPlayer_UpdateFall(Player(owner));
  if (!Has(r, HumanCondition_OnGround)) return 0;
  Land(h);
  return Enter(r, owner, HeldDirectionState(r));
}

i32 EnterJump(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  // A jump from an elevator is refused. The nested entry has already made TickStand current, so
  // nothing after it may run.
  if (OnElevator(h)) return Enter(r, owner, PlayerBodyState_Stand);
  h->crouching = 0;
  Human_PlayAnimationSlot(h, PlayerBodyState_Jump, 0.0f);
  if (HasTrackAnimation(h)) BoneObj_SetAnimSpeed(&h->bone.bones, 0, kJumpAnimSpeed);
  HumanPlayer_CreateEyeSound(h, "jump_1");
  const HumanPlayerTables* t = HumanPlayer_GetTables();
  Vec3f v{};
  const f32 x = h->rootMotion.x, y = h->rootMotion.y;
  if (x != 0.0f || y != 0.0f) {
    // Only the direction of the motion counts: (3, 4) has length 5 and gives 0.6 and 0.8 of
    // jumpSpeed. A body at rest skips this and gets no sideways speed of its own.
    const f32 len = std::sqrt(x * x + y * y);
    v.x = x / len * t->jumpSpeed;
    v.y = y / len * t->jumpSpeed;
  }
  v.x += h->groundMotion.x;
  v.y += h->groundMotion.y;
  v.z = t->jumpLift + h->groundMotion.z;
  h->velocity = v;
  // TickJump lands as soon as it sees the ground bit, so the body has to be taken off the ground
  // here.
  Human_LeaveGround(h);
  r->current = TickJump;
  return 0;
}

i32 TickFall(StateTableRunner* r, QTask* owner) {
  HumanPlayer_UpdateFall(Player(owner));
  if (!Has(r, HumanCondition_OnGround)) return 0;
  Land(Body(owner));
  return Enter(r, owner, PlayerBodyState_Stand);
}

i32 EnterFall(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  h->crouching = 0;
  Human_PlayAnimationSlot(h, PlayerBodyState_Fall, 0.0f);
  // Leaving an edge keeps the current motion, plus that of the ground just left, with no lift of
  // its own.
  h->velocity = {h->rootMotion.x + h->groundMotion.x, h->rootMotion.y + h->groundMotion.y, h->groundMotion.z};
  r->current = TickFall;
  return 0;
}

// ---- Peek ----

f32 Toward(f32 value, f32 target, f32 rate) {
  if (value < target) return value + rate < target ? value + rate : target;
  if (value > target) return value - rate > target ? value - rate : target;
  return value;
}

// Distance a lean or a rise covers per tick; at once when the time is no tick at all.
f32 PeekRate(f32 distance) {
  const i32 ticks = HumanPlayer_GetTables()->peekTicks;
  return ticks > 0 ? distance / f32(ticks) : std::fabs(distance);
}

i32 TickPeek(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  if (!h->view) return 0;
  const HumanPlayerTables* t = HumanPlayer_GetTables();
  Vec3f& offset = h->view->peekOffset;
  const f32 lean = PeekRate(t->leanDistance);
  const bool left = Has(r, kML), right = Has(r, kMR);
  // With both keys held the two steps undo each other, except at the far left, where the limit
  // stops the first and the second moves one step in.
  if (left) offset.x = Toward(offset.x, -t->leanDistance, lean);
  if (right) offset.x = Toward(offset.x, t->leanDistance, lean);
  if (!left && !right) offset.x = Toward(offset.x, 0.0f, lean);
  if (h->crouching) offset.z = Toward(offset.z, Has(r, kMU) ? t->peekHeight : 0.0f, PeekRate(t->peekHeight));
  return 0;
}

i32 EnterPeek(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  // h->crouching is left as it was: it picks the slot here and lets TickPeek raise the view.
  Human_PlayAnimationSlot(h, h->crouching ? PlayerBodyState_Crouch : PlayerBodyState_Peek, kBlend);
  r->current = TickPeek;
  return 0;
}

// ---- Map computer ----

i32 TickMapComputer(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  const bool killed = Has(r, HumanCondition_Killed);
  if (!killed && !InputFrame_IsPress(h->currentFrame, h->previousFrame, InputChannel_MapComputer)) return 0;
  Computer_DeleteCurrent();
  // Undoes the locks of EnterMapComputer. h->crouching is not reset here because the entry of
  // either next state clears it.
  HumanView_UnlockLook(h->view);
  Human_UnlockTurn(h);
  h->pushVelocity = Vec3f{};
  return Enter(r, owner, killed ? PlayerBodyState_Death : PlayerBodyState_Stand);
}

i32 EnterMapComputer(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  h->crouching = 1;
  Human_PlayAnimationSlot(h, PlayerBodyState_MapComputer, kBlend);
  Player(owner)->posture = 4;
  HumanView_LockLook(h->view);
  Human_LockTurn(h);
  Computer_New(owner);
  r->current = TickMapComputer;
  return 0;
}

// ---- Death ----

i32 TickDeathFinished(StateTableRunner*, QTask* owner) {
  Body(owner)->deathFinished = 1;
  return 0;
}

i32 TickDeath(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  HumanPlayer* p = Player(owner);
  HumanPlayer_UpdateFall(p);
  if (!Has(r, HumanCondition_OnGround)) return 0;
  // HumanPlayer_UpdateFall is still called while the body lies on the ground. Clearing the
  // velocity each tick keeps gravity from building up into a hard landing: one tick of it is about
  // 0.62 m/s, far below 14.
  h->velocity = Vec3f{};
  h->pushVelocity = Vec3f{};
  if (!Has(r, PlayerCondition_AnimEnded)) return 0;
  if (QTask* weapon = ItemSlot_Get(&h->items, 0)) {
    // The weapon is dropped and its slot emptied before ItemSlot_DeleteItems, so that call does
    // not find it among the items.
    ItemSlot_Drop(weapon);
    h->items.items[0] = nullptr;
    HumanPlayer_EnterState(&p->weaponStates, PlayerWeaponState_Rest, owner);
  }
  ItemSlot_DeleteItems(owner);
  r->current = TickDeathFinished;
  return 0;
}

i32 EnterDeath(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  HumanPlayer* p = Player(owner);
  h->crouching = 0;
  // A body killed by no hit (a script, a level) dies as from the front.
  i32 zone = h->damage.lastHitZone;
  if (zone < 0 || u32(zone) >= kHumanHitZones) zone = kFallZone;
  const HumanHitZoneRow& row = HumanPlayer_GetHitZoneTable()[zone];
  RandState* random = Game_GetRandom();
  const u32 pick = random ? Rand_Int(*random, 2) : 0;
  Human_PlayAnimation(h, row.values[pick ? kPlayerZoneDeathAnimationB : kPlayerZoneDeathAnimationA], 0, kBlend);
  HumanPlayer_PlayWeaponAnimation(p, 0);
  Human_DisableAimBones(h);
  p->specialAction = 1;
  Human_SetCameraMode(h, 5);
  HumanView_LockLook(h->view);
  Human_LockTurn(h);
  Human_PlayDeathSound(h, "player_death_", 3);
  h->velocity = h->displacement;
  r->current = TickDeath;
  return 0;
}

// ---- The unused numbers ----

i32 TickReturnToStand(StateTableRunner* r, QTask* owner) { return Enter(r, owner, PlayerBodyState_Stand); }
// Stands in the table where a number has no action of its own; the body's next tick takes it back
// to Stand.
i32 EnterUnbuilt(StateTableRunner* r, QTask*) {
  r->current = TickReturnToStand;
  return 0;
}

}  // namespace

// Indexed by state number. States 38 and 39 share animation 170, played backward to get on at a
// ladder's top and forward to get off. The states with {0, 0} do not play their slot; their entry
// function chooses an animation, if any.
const HumanAnimationSlot PlayerAnimationSlotTable[PlayerBodyState_Count] = {
    {2, 1},   {4, 1},   {37, 1},  {35, 1},  {64, 1},  {70, 1},  {68, 1},  {11, 1},  {10, 1},  {57, 1},
    {74, 1},  {72, 1},  {75, 1},  {77, 1},  {76, 1},  {81, 1},  {80, 1},  {14, 0},  {15, 0},  {19, 1},
    {17, 1},  {41, 1},  {39, 1},  {27, 1},  {49, 1},  {47, 1},  {29, 1},  {28, 1},  {25, 1},  {2, 1},
    {0, 0},   {0, 0},   {0, 0},   {0, 0},   {0, 0},   {0, 0},   {0, 0},   {168, 1}, {170, 2}, {170, 0},
    {169, 1}, {171, 0}, {172, 1}, {173, 1}, {2, 1},   {19, 1},  {0, 0},   {0, 0},   {2, 1},
};

const StateTableFn PlayerBodyStateTable[PlayerBodyState_Count] = {
    EnterMove,    EnterMove,    EnterMove,    EnterMove,    EnterMove,    EnterMove,    EnterMove,
    EnterMove,    EnterMove,    EnterMove,    EnterMove,    EnterMove,    EnterMove,    EnterMove,
    EnterMove,    EnterMove,    EnterMove,    EnterUnbuilt, EnterUnbuilt, EnterMove,    EnterMove,
    EnterMove,    EnterMove,    EnterMove,    EnterMove,    EnterMove,    EnterMove,    EnterMove,
    EnterJump,    EnterFall,
    // 30 to 43: the use actions, ladders, fences and wires (humans/humanplayeruse.h); 34 unused.
    HumanPlayer_EnterTimedAction, HumanPlayer_EnterTimedAction, HumanPlayer_EnterTimedAction,
    HumanPlayer_EnterMountedGun,  EnterUnbuilt,                 HumanPlayer_EnterTimedAction,
    HumanPlayer_EnterTimedAction, HumanPlayer_EnterLadderClimb, HumanPlayer_EnterLadderTop,
    HumanPlayer_EnterLadderTop,   HumanPlayer_EnterLadderSlide, HumanPlayer_EnterFence,
    HumanPlayer_EnterWireHang,    HumanPlayer_EnterWireSlide,
    EnterPeek,    EnterMapComputer, EnterUnbuilt, EnterDeath, EnterUnbuilt,
};

void HumanPlayer_EnterState(StateTableRunner* r, i32 state, QTask* owner) {
  r->previousState = r->currentState;
  r->currentState = state;
  // The state is not checked against the table's size. currentState is set before the call because
  // shared entries such as EnterMove read it to tell which state they serve.
  r->current = r->table[state];
  r->current(r, owner);
}

void HumanPlayer_BodyStep(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  // 0x7FE0 covers the ten key bits from 0x20 to 0x4000. Bits outside the mask are not recomputed
  // here and keep their values.
  u32 bits = r->word & ~u32(0x7FE0u | PlayerCondition_AnimEnded | PlayerCondition_Walking);
  // Relies on the channels running in the same order as the bits: the third from MoveLeft gives
  // 0x20 << 2 = 0x80, PlayerCondition_MoveUp.
  for (u32 c = InputChannel_MoveLeft; c <= InputChannel_Jump; ++c)
    if (InputFrame_IsOn(h->currentFrame, c)) bits |= PlayerCondition_MoveLeft << (c - InputChannel_MoveLeft);
  if (h->bone.bones.bones && (h->bone.bones.bones[0].flags & BoneFlag_AnimEnded)) bits |= PlayerCondition_AnimEnded;
  if (Player(owner)->walkMode) bits |= PlayerCondition_Walking;
  r->word = bits;
}

void HumanPlayer_SetWorldEventRaise(HumanWorldEventRaise raise) { g_raise = raise; }
HumanWorldEventRaise HumanPlayer_GetWorldEventRaise() { return g_raise; }

void HumanPlayer_UpdateFall(HumanPlayer* p) {
  Human* h = &p->human;
  const HumanPlayerTables* t = HumanPlayer_GetTables();
  h->velocity.z -= kPlayerFallGravity;
  auto key = [&](u32 channel) { return InputFrame_IsOn(h->currentFrame, channel) ? 1.0f : 0.0f; };
  const f32 a = t->airControl * (key(InputChannel_MoveRight) - key(InputChannel_MoveLeft));
  const f32 f = t->airControl * (key(InputChannel_MoveUp) - key(InputChannel_MoveDown));
  const Mat3& m = h->bone.orientation;
  h->velocity.x += a * m.m[0][0] + f * m.m[0][1];
  h->velocity.y += a * m.m[1][0] + f * m.m[1][1];
  h->velocity.z += a * m.m[2][0] + f * m.m[2][1];
  if (!(h->bodyStates.word & HumanCondition_OnGround)) return;

  // Units per tick to m/s, at 30 ticks a second and 4096 units a metre: about 1911 units is 14
  // m/s.
  const f32 s = std::fabs(h->velocity.z) * 30.0f / 4096.0f;
  // Landing at 4 m/s dips by half, -512; from 8 m/s on the dip is full.
  if (h->view) HumanView_Dip(h->view, kLandingDip * std::fmin(1.0f, s / kLandingDipSpeed));
  f32 noise = kPlayerLandingNoise;
  if (s > kPlayerHardLanding) {
    HumanDamage& d = h->damage;
    d.lastHitZone = kFallZone;
    // At 20.5 m/s this is 6.5 / 13, half the damage limit; at 27 m/s it is the whole.
    const f32 damage = (s - kPlayerHardLanding) / kFallDamageSpan * d.damageLimit;
    if (!Game_IsDamageDisabled()) Human_AddZoneDamage(h, kFallZone, damage);
    // Tests the computed damage, not whether it was applied, so the sound and the louder noise
    // come even when damage is disabled.
    if (damage != 0.0f) {
      const f32 share = d.damageLimit != 0.0f ? damage / d.damageLimit : 1.0f;
      HumanPlayer_CreateEyeSound(h, share >= 0.2f ? "player_fall_3" : share >= 0.1f ? "player_fall_2" : "player_fall_1");
      noise = kPlayerHurtLandingNoise;
    }
  }
  if (g_raise)
    g_raise(kPlayerGroundImpactEvent, h->team, kPlayerWorldEventFilter, noise, &Human_Position(h), Human_Task(h),
            Human_Task(h));
}
