/*
 * Fights for a brain through states that are the run operation of one action. A tick enters
 * through a->run, Start refreshes the target from the attack group and ends the action when there
 * is none, and a sub-step in stateWord then holds the tick until it reports that it has finished.
 * Otherwise a decision picks the next sub-step or a moving state, which comes back through
 * a->saved. The member states kept in the group limit how many soldiers fire at once. Moving
 * states go to the grid cell that the free-position search has reserved, so that search has to
 * succeed before they have a goal.
 */
#include "ai/aicombat.h"

#include <cmath>
#include <initializer_list>

#include "ai/ainav.h"
#include "ai/aisquad.h"
#include "ai/aistates.h"
#include "ai/humanai.h"
#include "ai/nodegrid.h"
#include "core/error.h"
#include "core/level/itemslots.h"
#include "core/level/loader.h"
#include "core/random.h"
#include "engine_objects/graphs/aigraph.h"
#include "engine_objects/graphs/graph.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "game/weapons/weapondef.h"
#include "humans/human.h"
#include "humans/humanplayer.h"
#include "world/geometry.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

// The soldier frame's channels the states write directly.
constexpr u32 kRollLeftChannel = 2;
constexpr u32 kRollRightChannel = 3;
constexpr u32 kFireChannel = 6;
constexpr u32 kReloadChannel = 8;
constexpr u32 kAdvanceAimChannel = 26;

// One instance serves all brains. A shout by one soldier therefore delays the shouts of the
// others, and each grid scan shifts the scan order of the next, whoever makes it.
struct Module {
  i32 lastShoutTick = -1;
  i32 scanOrder = 0;
  AICombatGunFunctions guns{};
  // The node test's route ends, set by the free-position search.
  i32 routeTarget = -1;
  // Hidden arguments of AICombat_TryNode: with approach set it reads both, so they must be written
  // before such a call.
  i32 routeOwn = -1;
};
Module g_c;

// The array must stay as long as the count, since Shout draws its index below kAICombatShoutCount.
constexpr const char* kShouts[kAICombatShoutCount] = {"detected_01", "detected_02", "detected_03",
                                                      "detected_04", "detected_05", "detected_06"};

// The settings as the combat reads them.
i32 LookLimit(const HumanAI* ai) { return ai->settings.setting4; }
i32 MaxBurst(const HumanAI* ai) { return ai->settings.setting3; }
// The array starts at setting 5, so n must lie in 5 to 19; n = 12 reads element 7.
f32 Setting(const HumanAI* ai, i32 n) { return ai->settings.settings5to19[n - 5]; }
f64 EvadeChance(const HumanAI* ai) { return Setting(ai, 5); }
f64 ProneSplit(const HumanAI* ai) { return Setting(ai, 6); }
f64 RollSplit(const HumanAI* ai) { return Setting(ai, 7); }
f64 NearAccuracy(const HumanAI* ai) { return Setting(ai, 10); }
f64 FarAccuracy(const HumanAI* ai) { return Setting(ai, 11); }
f64 BurstMinimum(const HumanAI* ai) { return Setting(ai, 12); }
f64 BurstRange(const HumanAI* ai) { return Setting(ai, 13); }
f64 SinglePauseMinimum(const HumanAI* ai) { return Setting(ai, 16); }
f64 SinglePauseRange(const HumanAI* ai) { return Setting(ai, 17); }
f64 GrenadeChanceOnReload(const HumanAI* ai) { return Setting(ai, 18); }
f64 GrenadeChance(const HumanAI* ai) { return Setting(ai, 19); }
f64 GrenadeMinimum(const HumanAI* ai) { return ai->settings.setting20; }
f64 GrenadeMaximum(const HumanAI* ai) { return ai->settings.setting21; }
f64 ProneDistance(const HumanAI* ai) { return ai->settings.setting28; }
f64 FollowDistance(const HumanAI* ai) { return ai->settings.setting29; }
f64 AimTracking(const HumanAI* ai) { return ai->settings.setting30; }

f64 Random() { return Rand_Float(*HumanAI_GetRandom()); }
i32 Now() { return i32(Game_GetTickCount()); }
void End(HumanAI* ai, AIAction* a) { HumanAI_RemoveAction(ai, a); }
AICombatBlock* Block(AIAction* a) { return AICombat_GetBlock(a); }

Vec3d V(const f64 p[3]) { return {p[0], p[1], p[2]}; }
void Store(f64 out[3], const Vec3d& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// Negative ids mean no node and give null, as does a brain without a graph; 0 is a valid id.
GraphNodeData* NodeOf(HumanAI* ai, i32 id) { return ai->graph && id >= 0 ? Graph_GetNode(&ai->graph->graph, id) : nullptr; }

// Called by the states after Start has succeeded, when a target slot implies that ai->squad is
// set.
void SetMember(HumanAI* ai, i32 state) { AISquad_SetMemberState(ai->squad, ai, state); }
i32 Firing(HumanAI* ai) { return AISquad_CountMembersInState(ai->squad, AICombatMember_Firing); }

bool Visible(HumanAI* ai) { return ai->combat.targetSlot && ai->combat.targetSlot->visible; }
bool InCone(HumanAI* ai) { return ai->combat.targetSlot && ai->combat.targetSlot->inCone; }

bool ReceivedAny(const HumanAI* ai, std::initializer_list<u32> types) {
  for (u32 t : types)
    if (ai->flushedCounts[t] > 0) return true;
  return false;
}

void TakeTargetEyePoint(HumanAI* ai) { HumanAI_GetTargetEyePoint(ai->combat.targetEyePoint, ai); }

// ---- weapons

struct HandWeapon {
  // All members stay null or 0 when there is no body or no weapon, so users test the definition
  // first, as Fires does.
  QTask* task;
  const WeaponType* definition;
  i32 clip;
};

// The weapon the soldier fires: a manned gun's own, its muzzle pose taken into the eye, or the
// body's hand weapon.
HandWeapon TakeWeapon(HumanAI* ai) {
  // Besides returning the weapon this moves the brain's eye: on a manned gun the eye position and
  // orientation become those of the muzzle, so later aiming starts from the barrel.
  HandWeapon w{nullptr, nullptr, 0};
  Human* body = HumanAI_GetBody(ai);
  if (!body) return w;
  if (QTask* gun = AICombat_GetMannedGun(ai)) {
    Vec3d p;
    Mat3 m;
    if (g_c.guns.muzzlePose && g_c.guns.muzzlePose(gun, &p, &m)) {
      ai->eyePosition = p;
      ai->eyeOrientation = m;
    }
    w.task = g_c.guns.weapon ? g_c.guns.weapon(gun) : nullptr;
  } else {
    w.task = ItemSlot_Get(&body->items, 0);
  }
  if (!w.task) return w;
  w.definition = WeaponType_FromTask(w.task);
  // The first entry is the number of rounds in the clip, which PrepareBurst and FireWeapon compare
  // to notice shots.
  i32 ammo[2] = {0, 0};
  ItemSlot_GetAmmo(w.task, ammo);
  w.clip = ammo[0];
  return w;
}

// A null definition and a grenade both give false, so grenades need their own branch.
bool Fires(const WeaponType* d) {
  return d && (d->kind == WEAPONTYPE_GUN || d->kind == WEAPONTYPE_PISTOL || d->kind == WEAPONTYPE_SHOTGUN);
}

// ---- the target

void Alert(Human* body, QTask* target) {
  AIWorldEvent e{AIEVENT_ALERT, Human_GetTeam(body), kAICombatAlertFilter, kAICombatAlertRange,
                 &Human_Position(body), Human_Task(body), target};
  HumanAI_BroadcastWorldEvent(&e);
}

void Shout(Human* body, AICombatBlock* b, QTask* target) {
  // At most once per action, and only when the target is the player.
  if (b->detected || target->type != HumanPlayer_GetTypeId()) return;
  const i32 now = Now();
  if (g_c.lastShoutTick < 0 || now - g_c.lastShoutTick > kAICombatShoutInterval) {
    SoundSys_CreateSound(Human_Task(body), kShouts[Rand_Int(*HumanAI_GetRandom(), kAICombatShoutCount)]);
    g_c.lastShoutTick = now;
  }
  // Set even if the interval suppressed the sound, so this soldier does not make up for it later
  // in the same action.
  b->detected = 1;
}

// ---- free positions

constexpr i32 kScanOrders = 4;

// The world position of cell (x, y) of a node: offsets clamped to the node's square, turned by
// the node.
void CellPosition(f64 out[3], const GraphNodeData* node, i32 x, i32 y, i32 w, i32 h) {
  // Cells are counted from the middle with integer division: for w = 5 cell 2 lies on the centre
  // and cell 0 two cells before it, for w = 4 the offsets run from -2 to 1. The clamp keeps outer
  // cells inside a node that is smaller than its grid.
  const f64 limit = f64(node->radius) * 4096.0;
  auto clamp = [limit](f64 v) { return v < -limit ? -limit : v > limit ? limit : v; };
  const Vec3d offset{clamp(f64(x - w / 2) * kNodeGridCell), clamp(f64(y - h / 2) * kNodeGridCell), 0.0};
  Mat3 m;
  GraphNode_GetWorldMatrix(&m, node, true);
  f64 centre[3];
  GraphNode_GetWorldPosition(centre, node);
  Store(out, V(centre) + Mat3_TransformVec3d(m, offset));
}

// A brain holds one cell at a time: the old one is released before the new one is taken.
// NodeGrid_Occupy may yield null, which leaves the brain without a cell, so callers test
// reservedGrid afterwards.
void Reserve(HumanAI* ai, GraphNodeData* node, i32 x, i32 y, i32 w, i32 h) {
  f64 at[3];
  CellPosition(at, node, x, y, w, h);
  if (ai->reservedGrid) NodeGrid_Release(ai->reservedGrid, ai->reservedCellX, ai->reservedCellY);
  ai->reservedGrid = NodeGrid_Occupy(ai->graph, node->id, x, y);
  ai->reservedCellX = x;
  ai->reservedCellY = y;
  ai->reservedPosition = V(at);
}

// False means that the table has no route, and the cost is then not written.
bool RouteCost(HumanAI* ai, i32 from, i32 to, f64* cost) {
  const RouteTableEntry* e = AIGraph_GetRoute(ai->graph, from, to);
  if (!e) return false;
  *cost = e->cost;
  return true;
}

// ---- sub-step helpers

bool Reload(HumanAI* ai, i32 posture, bool flip) {
  Human* body = HumanAI_GetBody(ai);
  // Finished only when there are rounds in the clip and the posture's channel plays again, so the
  // state does not go on to decide in the middle of the movement.
  if (AICombat_GetClipAmmo(ai) > 0 && AIAction_IsChannelPlaying(ai, posture)) {
    // Alternates between the two ways of reloading below: through the reload channel, or directly
    // on the weapon in slot 0.
    if (flip) ai->combat.reloadStyle ^= 1;
    return true;
  }
  // The trigger is released first, in case the burst before left the fire channel set.
  ai->channels[kFireChannel] = 0.0f;
  if (ai->combat.reloadStyle) {
    ai->channels[kReloadChannel] = 1.0f;
  } else if (QTask* w = body ? ItemSlot_Get(&body->items, 0) : nullptr) {
    ItemSlot_Reload(w, 1);
  }
  return false;
}

// Rolls from standing and from kneeling both count as finished once the Kneel channel plays; until
// then the roll channel is set again in each tick. lastRoll stops AICombat_Evade from choosing the
// same side twice running.
bool Roll(HumanAI* ai, bool left, bool kneel) {
  if (kneel) AIAction_RunChannel(ai, AIChannel_Kneel, 1.0f);
  ai->channels[left ? kRollLeftChannel : kRollRightChannel] = 1.0f;
  ai->combat.lastRoll = left ? 1 : -1;
  return AIAction_IsChannelPlaying(ai, AIChannel_Kneel);
}

// ---- state helpers

// The common start of a combat tick: false when the action has ended.
bool Start(HumanAI* ai, AIAction* a) {
  // After a false result the action has been removed and its record is free for reuse, so the
  // caller has to return without touching it.
  if (!a->item) {
    End(ai, a);
    return false;
  }
  AICombat_UpdateTarget(ai, Block(a));
  if (ai->combat.targetSlot) return true;
  End(ai, a);
  return false;
}

// Runs the state word's sub-step: true when one ran (the tick is then over).
bool RunStep(HumanAI* ai, AIAction* a) {
  // Even a sub-step that finishes uses up the tick; the next decision falls in the following one.
  // A finished sub-step cannot name its successor, because the word is cleared after the call.
  if (!a->stateWord) return false;
  if (a->stateWord(ai, a)) a->stateWord = nullptr;
  return true;
}

void Fire(HumanAI* ai, AIAction* a, AIActionStep step) {
  // The eye point is taken first because the burst measures its distance and starts its aim from
  // it.
  TakeTargetEyePoint(ai);
  AICombat_PrepareBurst(ai, Block(a)->firstBurst != 0);
  // Only the first burst of an action is prepared with the halved accuracy value.
  Block(a)->firstBurst = 0;
  a->stateWord = step;
}

void TurnToTarget(HumanAI* ai) {
  TakeTargetEyePoint(ai);
  HumanAI_AimAtUnlimited(ai, ai->combat.targetEyePoint, kAICombatAimTolerance, 0);
}

// Takes the unseen ticks and clears them.
i32 TakeUnseen(AIAction* a) {
  // A state that still does not see the target writes n + 1 back; on other paths the count starts
  // again at 0. Unseen at 4, the next blind decision stores 5, and a decision with the target in
  // view leaves 0.
  const i32 n = Block(a)->unseenTicks;
  Block(a)->unseenTicks = 0;
  return n;
}

bool ClipEmpty(HumanAI* ai) { return AICombat_GetClipAmmo(ai) == 0; }

bool GrenadeChoice(HumanAI* ai, AIAction* a, f64 chance) {
  // Both limits are exclusive. The random number is drawn last, so none is used up when the
  // distance or the missing grenade already rules the throw out.
  const f64 d = Block(a)->targetDistance;
  return GrenadeMinimum(ai) < d && d < GrenadeMaximum(ai) && ai->hasGrenade && Random() <= chance;
}

// A found node other than the current one becomes the reserved node.
bool TakeFreePosition(HumanAI* ai, bool approach) {
  // The search reserves a cell as it succeeds. If it lands on the current node this returns false
  // and leaves reservedNode alone, but the brain's reserved cell may have changed.
  i32 node = -1;
  if (!AICombat_FindFreePosition(&node, ai, approach, kAICombatSearchMaximum) || node == ai->currentNode) return false;
  ai->combat.reservedNode = node;
  return true;
}

// The moving states set run and leave saved as it is, because Resume needs it to find the way back
// to the posture.
void EnterRePosition(HumanAI*, AIAction* a) {
  a->run = AICombat_RePosition;
  if (AICombatBlock* b = Block(a)) b->positionWarned = 0;
}
void EnterFollow(HumanAI*, AIAction* a) { a->run = AICombat_Follow; }
void EnterLook(HumanAI*, AIAction* a) { a->run = AICombat_LookForTarget; }
void EnterRPGStand(HumanAI*, AIAction* a) { a->run = AICombat_RPGStand; }
void EnterRPGKneel(HumanAI*, AIAction* a) { a->run = AICombat_RPGKneel; }

// Back to the posture state the action came from.
void Resume(HumanAI* ai, AIAction* a) {
  if (a->saved)
    a->saved(ai, a);
  else
    AICombat_EnterStand(ai, a);
}

// The moving decisions of the kneel and lie-down states: up first, then the move.
void StandThen(HumanAI* ai, AIAction* a, AIActionOp next) {
  // The order matters: next replaces run, and a stand entry made after it would cancel the move.
  // Because the soldier has stood up, the moving state later returns to standing.
  AICombat_SetState(ai, a, AICombat_EnterStand, nullptr);
  if (next) next(ai, a);
}

// Close combat gives null: the soldier only stands up, and the stand state decides afresh.
AIActionOp MoveState(i32 decision) {
  switch (decision) {
    case AICombatDecision_Reposition: return EnterRePosition;
    case AICombatDecision_Follow: return EnterFollow;
    case AICombatDecision_Look: return EnterLook;
    default: return nullptr;
  }
}

void LeaveGroup(HumanAI* ai) {
  if (!ai->squad) return;
  // Reset before leaving, so that a firing or waiting member does not stay behind in the group's
  // counts.
  AISquad_SetMemberState(ai->squad, ai, AICombatMember_None);
  AISquad_Leave(ai->squad, ai, ai->deadHandled);
  ai->squad = nullptr;
}

// The begin operations' shared part: end, last choice, the attack group of the first event
// whose source human still exists; the event queue is not read again. A brain is in one group at
// a time: begun over a combat action for another target, it leaves that one's group first.
void JoinGroup(HumanAI* ai, AIAction* a) {
  // Set before the test of the block, so an action that joins no group still gets its end
  // operation.
  a->end = AICombat_End;
  ai->combat.lastChoice = AICombatChoice_None;
  AICombatBlock* b = Block(a);
  if (!b) return;
  if (b->queue) {
    for (ListNode* n = List_First(b->queue); n->next; n = n->next) {
      // The cast needs the list link to be the first member of AIEventEntry.
      QTask* human = QTaskHandle_Get(reinterpret_cast<AIEventEntry*>(n)->sourceHuman);
      if (!human) continue;
      if (ai->squad && QTaskHandle_Get(ai->squad->target) != human) LeaveGroup(ai);
      ai->squad = AISquad_Join(ai, human);
      // Only the first event with a living handle counts. If there is none, a group the brain is
      // already in stays as it was.
      break;
    }
  }
  b->queue = nullptr;
}

// The begin of an action whose item was not to be had: it ends at its first tick.
bool HasBlock(HumanAI*, AIAction* a) {
  // Begin operations call this after choosing their state, because it replaces run. They return
  // before JoinGroup, so end stays null and the removal does not run AICombat_End.
  if (a->item) return true;
  a->run = End;
  return false;
}

// Whether the target lies in the cone of the brain's mounted gun.
bool InGunCone(HumanAI* ai, QTask* gun) {
  Human* body = HumanAI_GetBody(ai);
  const HumanAIObjectFunctions* objects = HumanAI_GetObjectFunctions();
  // A gun in use by someone else counts as out of reach, while the soldier's own gun passes
  // although it is manned.
  const bool mine = body && QTaskHandle_Get(body->usedObject) == gun;
  if (!mine && objects->gunIsManned && objects->gunIsManned(gun)) return false;
  Vec3d p;
  Mat3 m;
  f32 yaw = 0, lower = 0, upper = 0;
  // Guns whose functions are not set, or which give no frame or limits, are treated as having no
  // cone.
  if (!g_c.guns.frame || !g_c.guns.frame(gun, &p, &m) || !g_c.guns.limits || !g_c.guns.limits(gun, &yaw, &lower, &upper))
    return false;
  TakeTargetEyePoint(ai);
  // Turned into the gun's own frame, so the limits hold whichever way the gun has been placed. The
  // angles are taken from the negated vector.
  const Vec3d local = Mat3_TransposeTransformVec3d(m, V(ai->combat.targetEyePoint) - p);
  const Vec3d v{-local.x, -local.y, -local.z};
  const f64 pitch = Math_RadiansToDegrees(Math_VectorPitch(v));
  const f64 heading = Math_RadiansToDegrees(Math_VectorHeading(v));
  // The yaw limit works on both sides, the pitch limits separately, and all are exclusive: with
  // yaw 45, a heading of -44 is inside and 45 is outside.
  return std::fabs(heading) < yaw && lower < pitch && pitch < upper;
}

}  // namespace

void HumanAICombat_Init(HumanAICombat* c) {
  *c = HumanAICombat{};
  // The ids start at -1 because 0 is a real node; -1 in nextEvadeTick lets the first evade pass
  // without waiting.
  c->reservedNode = -1;
  c->targetNode = -1;
  c->nextEvadeTick = -1;
  c->lastChoice = AICombatChoice_None;
}

// The table is copied, so the caller's may go away. Null empties it, which is why each function
// pointer is tested before it is called.
void AICombat_SetGunFunctions(const AICombatGunFunctions* functions) {
  g_c.guns = functions ? *functions : AICombatGunFunctions{};
}
const AICombatGunFunctions* AICombat_GetGunFunctions() { return &g_c.guns; }

// Clears the shared counters only; the gun functions stay registered.
void AICombat_Reset() {
  g_c.lastShoutTick = -1;
  g_c.scanOrder = 0;
}
i32 AICombat_GetLastShoutTick() { return g_c.lastShoutTick; }
i32 AICombat_GetScanOrder() { return g_c.scanOrder; }

AICombatBlock* AICombat_GetBlock(AIAction* action) {
  return action->item ? AIActionItem_Args<AICombatBlock>(action->item) : nullptr;
}

// Both must hold: usedObject names the gun, and the UseObject channel shows that the soldier is
// really on it.
QTask* AICombat_GetMannedGun(HumanAI* ai) {
  Human* body = HumanAI_GetBody(ai);
  if (!body || !AIAction_IsChannelPlaying(ai, AIChannel_UseObject)) return nullptr;
  return QTaskHandle_Get(body->usedObject);
}

// Refreshes what the rest of the tick reads: target slot, target node and distance. The slot is
// cleared first and set only near the end, so each early return (no group, no slot, target gone or
// dead) leaves it null, and Start then ends the action.
void AICombat_UpdateTarget(HumanAI* ai, AICombatBlock* b) {
  HumanAICombat& c = ai->combat;
  c.targetSlot = nullptr;
  Human* body = HumanAI_GetBody(ai);
  if (!ai->squad || !body || !b) return;
  DetectionSlot* slot = HumanAI_GetSquadTargetSlot(ai);
  QTask* target = QTaskHandle_Get(ai->squad->target);
  if (!slot || !target) return;
  if (QTaskType_IsA(target->type, Human_GetTypeId()) && Human_IsDead(Human_Of(target))) return;
  f64 eye[3];
  HumanAI_GetTargetEyePoint(eye, ai);
  if (slot->visible) {
    // The point belongs to the group: a member who sees the target updates it for the others too.
    for (i32 i = 0; i < 3; ++i) ai->squad->targetPoint[i] = eye[i];
    Shout(body, b, target);
  } else if (ReceivedAny(ai, {AIEVENT_ALERT, AIEVENT_WALK, AIEVENT_GROUNDIMPACT, AIEVENT_DOOR, AIEVENT_FENCE,
                              AIEVENT_LADDER, AIEVENT_TAKINGDAMAGE, AIEVENT_GUNSHOT, AIEVENT_GRENADELAND,
                              AIEVENT_GUNSHOTMISS})) {
    for (i32 i = 0; i < 3; ++i) ai->squad->targetPoint[i] = eye[i];  // hearing tells where it is
  }
  const GraphNodeData* node = HumanMonitor_Get(ai);
  const i32 id = node ? node->id : -1;
  // targetMoved is raised only by a change from one known node to another. Node 5 then 7 raises
  // it; 5, then none, then 7 does not. It stays up until Decide or AICombat_Follow has dealt with
  // it.
  if (id == -1) {
    c.targetNode = -1;
  } else if (c.targetNode == -1) {
    c.targetNode = id;
  } else if (id != c.targetNode) {
    c.targetNode = id;
    c.targetMoved = 1;
  }
  c.targetSlot = slot;
  // Measured to the group's last known point, which can lag behind a target that is neither seen
  // nor heard.
  b->targetDistance = Vec3d_Distance(Human_Position(body), V(ai->squad->targetPoint));
  // The counter passes through 0 once per period and the alert goes out there. If the period were
  // 4, the ticks would read 0, 1, 2, 3, 0, with an alert at each 0. A new block starts at 0 and so
  // alerts at once.
  if (b->alertCounter <= 0 || b->alertCounter >= kAICombatAlertPeriod) {
    b->alertCounter = 0;
    Alert(body, target);
  }
  b->alertCounter = (b->alertCounter + 1) % kAICombatAlertPeriod;
}

// Searches outwards from the target's node, not from the soldier's, so the places found lie near
// the target. Success has a side effect: the cell is already reserved and ai->reservedPosition
// holds its place.
bool AICombat_FindFreePosition(i32* outNode, HumanAI* ai, bool approach, i32 maximum) {
  *outNode = -1;
  if (!ai->graph) return false;
  // The search keeps arrays of kAICombatMaxNodes entries on the call stack, indexed by node id.
  if (ai->graph->graph.nodeCount >= kAICombatMaxNodes) {
    Sys_Warning("FindFreePosition stack not large enough");
    return false;
  }
  GraphNodeData* start = HumanMonitor_Get(ai);
  if (!start) {
    Sys_Warning("No nodes near target");
    return false;
  }
  // AICombat_NodeSeesTarget reads this point for each node tried, so it must be fresh before the
  // search.
  TakeTargetEyePoint(ai);
  g_c.routeTarget = start->id;
  g_c.routeOwn = ai->currentNode;
  struct Test {
    static bool Run(HumanAI* ai, GraphNodeData* node, void* approach) {
      return AICombat_TryNode(ai, node, *static_cast<bool*>(approach), true);
    }
  };
  GraphNodeData* found = nullptr;
  if (!AIAction_SearchNodes(ai, start, maximum, Test::Run, &approach, &found)) return false;
  *outNode = found->id;
  return true;
}

// Breadth-first over the links, testing a node when it is discovered, so nodes with fewer links
// between them and the start are tried first. The maximum counts nodes added after the start: with
// 0 only the start is tested, with 3 the search gives up after three further nodes have failed.
bool AIAction_SearchNodes(HumanAI* ai, GraphNodeData* start, i32 maximum, AISearchTest test, void* data,
                          GraphNodeData** found) {
  if (found) *found = nullptr;
  if (!start || !test || !ai->graph) return false;
  if (start->id < 0 || start->id >= kAICombatMaxNodes) return false;
  if (test(ai, start, data)) {
    if (found) *found = start;
    return true;
  }
  u8 visited[kAICombatMaxNodes] = {};
  GraphNodeData* queue[kAICombatMaxNodes];
  i32 head = 0, tail = 0, appended = 0;
  visited[start->id] = 1;
  queue[tail++] = start;
  while (head < tail && appended < maximum) {
    GraphNodeData* node = queue[head++];
    for (GraphLink* link : node->links) {
      if (!link) continue;
      // A link holds its two ends in no fixed order, so the end that is not this node is the
      // neighbour.
      const i32 other = link->id1 == node->id ? link->id2 : link->id1;
      if (other < 0 || other >= kAICombatMaxNodes || visited[other]) continue;
      GraphNodeData* next = Graph_GetNode(&ai->graph->graph, other);
      if (!next) continue;
      if (test(ai, next, data)) {
        if (found) *found = next;
        return true;
      }
      // Marked when queued, so a node reached over several links is tested only once.
      visited[other] = 1;
      queue[tail++] = next;
      if (++appended >= maximum || tail >= kAICombatMaxNodes) return false;
    }
  }
  return false;
}

// Tries to take a cell on one node. The approach and occupancy tests come before the sight test,
// so no line is traced for a node that is out of the question anyway.
bool AICombat_TryNode(HumanAI* ai, GraphNodeData* node, bool approach, bool sight) {
  if (!ai->graph || !node) return false;
  if (approach) {
    f64 c1, c2, c3;
    if (!RouteCost(ai, node->id, g_c.routeTarget, &c1) || !RouteCost(ai, node->id, g_c.routeOwn, &c2) ||
        !RouteCost(ai, g_c.routeOwn, g_c.routeTarget, &c3))
      return false;
    // The way over a node on a shortest route costs no more than the direct one. With a direct
    // cost of 10, a node at 4 + 6 passes and one at 5 + 6 fails.
    if (c3 < c1 + c2) return false;  // off every shortest way from the soldier to the target
  }
  NodeGrid* grid = NodeGrid_Find(ai->graph->graph.levelId, node->id);
  i32 w, h;
  NodeGrid_GetSize(&w, &h, ai->graph, node->id);
  // No grid exists for the node yet, so there are no occupants to compare and the first cell is
  // taken.
  if (!grid) {
    if (sight && !AICombat_NodeSeesTarget(node, ai)) return false;
    Reserve(ai, node, 0, 0, w, h);
    return ai->reservedGrid != nullptr;
  }
  // The soldier's own cell is here already; it is kept without a new sight test.
  if (grid == ai->reservedGrid) return true;
  if (grid->occupants >= w * h) return false;
  if (sight && !AICombat_NodeSeesTarget(node, ai)) return false;
  // Each scan starts from another corner, so soldiers do not all crowd into the same one. Orders 0
  // to 3 begin at (0, 0), (w - 1, 0), (0, h - 1) and (w - 1, h - 1). Orders 0 and 2 run along y
  // first and the others along x, which is why outer and inner swap.
  const i32 order = g_c.scanOrder = (g_c.scanOrder + 1) % kScanOrders;
  const i32 outer = order == 0 || order == 2 ? w : h;
  const i32 inner = order == 0 || order == 2 ? h : w;
  for (i32 i = 0; i < outer; ++i)
    for (i32 j = 0; j < inner; ++j) {
      i32 x, y;
      switch (order) {
        case 0: x = i, y = j; break;
        case 1: y = i, x = w - 1 - j; break;
        case 2: x = i, y = h - 1 - j; break;
        default: y = h - 1 - i, x = w - 1 - j; break;
      }
      if (AICombat_TryCell(ai, node, x, y)) return true;
    }
  return false;
}

bool AICombat_TryCell(HumanAI* ai, GraphNodeData* node, i32 x, i32 y) {
  NodeGrid* grid = ai->graph ? NodeGrid_Find(ai->graph->graph.levelId, node->id) : nullptr;
  if (!grid || x < 0 || y < 0 || x >= grid->width || y >= grid->height) return false;
  // The stride is the fixed side of the cell array, not the height of this node's grid. A cell may
  // be shared as long as its value is below the limit.
  if (grid->cells[x * kNodeGridSide + y] >= kAICombatCellLimit) return false;
  Reserve(ai, node, x, y, grid->width, grid->height);
  return ai->reservedGrid != nullptr;
}

bool AICombat_NodeSeesTarget(GraphNodeData* node, HumanAI* ai) {
  World* world = Game_GetWorld();
  if (!world) world = World_GetCurrent();
  f64 p[3];
  GraphNode_GetWorldPosition(p, node);
  // Raised from the floor to viewing height, since the question is what a soldier standing there
  // would see.
  p[2] += ai->graph->viewHeight * 4096.0;
  if (!world) return true;  // nothing to block the view
  const Vec3d from = V(p), to = V(ai->combat.targetEyePoint);
  const int event = GameEvent_SightTraceFilter();
  Human* body = HumanAI_GetBody(ai);
  TraceFilterRecord filter{1, body ? Human_Task(body) : nullptr};
  f32 transmission = 0.0f;
  const u32 clear = DynCubeTree_LineOfSight(world, &from, &to, event, &filter, -1,
                                            kTraceMaskAll, &transmission);
  // A blocked line still counts as sight when enough gets through what lies between.
  return clear || f64(transmission) >= kAICombatSightTransmission;
}

// Looks at the weapon in slot 0 even while a gun is manned, unlike TakeWeapon. No weapon also
// gives 0, so ClipEmpty cannot tell it from an empty clip.
i32 AICombat_GetClipAmmo(HumanAI* ai) {
  Human* body = HumanAI_GetBody(ai);
  QTask* w = body ? ItemSlot_Get(&body->items, 0) : nullptr;
  if (!w) return 0;
  i32 ammo[2] = {0, 0};
  ItemSlot_GetAmmo(w, ammo);
  return ammo[0];
}

// Fixes the number of shots, the accuracy and the starting aim for one burst; AICombat_FireWeapon
// then uses them up tick by tick. It has to run before the first firing tick, or the clip count
// compared there is stale.
void AICombat_PrepareBurst(HumanAI* ai, bool firstBurst) {
  HumanAICombat& c = ai->combat;
  const f64 r = Random();
  const HandWeapon w = TakeWeapon(ai);
  Human* body = HumanAI_GetBody(ai);
  const WeaponType* d = w.definition;
  if (d && d->kind == WEAPONTYPE_GRENADE) {
    c.shotsLeft = 1;
    if (body) body->accuracy = 1.0f;
  } else if (Fires(d)) {
    // A limit of 2 or more below the clip size is a fixed burst: limit 3 with a clip of 30 gives 3
    // shots. A limit equal to the clip, or below 2, gets a random length instead.
    if (d->burstLimit == d->clipSize || d->burstLimit < 2) {
      // With a clip of 30, minimum 0.1, range 0.2 and r = 0.5 the share is 0.2, which makes 6
      // shots. The cap comes next, and at least one shot remains.
      i32 n = i32(std::lround(f64(d->clipSize) * (r * BurstRange(ai) + BurstMinimum(ai))));
      if (n > MaxBurst(ai)) n = MaxBurst(ai);
      c.shotsLeft = n < 1 ? 1 : n;
    } else {
      c.shotsLeft = d->burstLimit;
    }
    const f64 length = ai->viewLength;
    f64 dist = Vec3d_Distance(ai->position, V(c.targetEyePoint));
    // Capped so that the blend below does not run past the far value.
    if (dist > length) dist = length;
    // Blends linearly from near to far: 0.2 near, 0.8 far and half the view length give 0.5, or
    // 0.25 in the first burst. The test also avoids dividing by a zero view length.
    f64 accuracy = dist < 0.01 || length <= 0.0 ? NearAccuracy(ai)
                                                 : NearAccuracy(ai) + (FarAccuracy(ai) - NearAccuracy(ai)) * dist / length;
    if (firstBurst) accuracy *= 0.5;
    if (body) body->accuracy = f32(accuracy);
  }
  c.lastClipCount = w.clip;
  c.shotPause = 0;
  // The aim starts exactly on the target; it falls behind only as the target moves during the
  // burst.
  for (i32 i = 0; i < 3; ++i) c.aimPoint[i] = c.targetEyePoint[i];
}

bool AICombat_FireWeapon(HumanAI* ai, i32) {
  HumanAICombat& c = ai->combat;
  const HandWeapon w = TakeWeapon(ai);
  const Vec3d diff = V(c.targetEyePoint) - V(c.aimPoint);
  // Closes a fixed share of the gap per tick, so the aim trails a moving target. With a share of
  // 0.25 a gap of 8 shrinks to 6 and then to 4.5.
  if (diff.x != 0.0 || diff.y != 0.0 || diff.z != 0.0) Store(c.aimPoint, V(c.aimPoint) + diff * AimTracking(ai));
  if (!Fires(w.definition)) return false;
  // True ends the burst: the shots are used up or the clip is empty.
  if (c.shotsLeft <= 0 || w.clip == 0) return true;
  AIAction_RunChannel(ai, AIChannel_Aim, 1.0f);
  // Setting the fire channel does not prove that a shot was fired, so shots are counted by the
  // change in the clip.
  if (w.clip != c.lastClipCount) {  // a shot has left
    c.lastClipCount = w.clip;
    --c.shotsLeft;
    if (w.definition->burstLimit == 1) {
      // Single-shot weapons wait between shots: a minimum of 0.5, a range of 1 and a random 0.5
      // give 1.0 times 30, so 30 ticks.
      c.shotPause = i32(std::lround((Random() * SinglePauseRange(ai) + SinglePauseMinimum(ai)) * 30.0));
      return false;
    }
    c.shotPause = 0;
  }
  // The pause runs down only in ticks where the aim is on the point, so a target that is hard to
  // follow stretches it.
  if (HumanAI_AimAtUnlimited(ai, c.aimPoint, kAICombatAimTolerance, 0)) {
    if (c.shotPause == 0)
      ai->channels[kFireChannel] = 1.0f;
    else
      --c.shotPause;
  }
  return false;
}

// ---- decisions

i32 AICombat_Evade(HumanAI* ai, AIAction* a) {
  HumanAICombat& c = ai->combat;
  const f64 r0 = Random();
  const i32 now = Now();
  if (c.nextEvadeTick >= 0 && now <= c.nextEvadeTick) return AICombatEvade_None;
  // Set before the tests below, so a refusal also uses up the turn and the soldier considers
  // evading once per pause at most.
  c.nextEvadeTick = now + kAICombatEvadePause;
  if (!ReceivedAny(ai, {AIEVENT_GUNSHOTMISS, AIEVENT_GUNSHOT, AIEVENT_TAKINGDAMAGE})) return AICombatEvade_None;
  if (const GraphNodeData* node = NodeOf(ai, ai->currentNode);
      node && AIGraphNode_HasCriteria(node, AIGraph_GetStairCriteria()))
    return AICombatEvade_None;
  if (Random() > EvadeChance(ai)) return AICombatEvade_None;
  // A split of 0 always means prone. Otherwise the draw must exceed the split and the target must
  // be farther than the prone distance, so soldiers do not lie down close to it.
  if (ProneSplit(ai) == 0.0 || (r0 > ProneSplit(ai) && Block(a)->targetDistance > ProneDistance(ai)))
    return AICombatEvade_Prone;
  const f64 r2 = Random();
  const u32 room = HumanAI_GetSideRoom(ai);
  // Bit 1 of the side room is left and bit 2 right. lastRoll is 1 after a left roll and -1 after a
  // right one, which rules out the same side twice in a row.
  const bool left = (room & 1) && c.lastRoll != 1;
  const bool right = (room & 2) && c.lastRoll != -1;
  // The split is the share of right rolls: at 0.3 a draw of 0.5 goes left and 0.2 goes right. When
  // the drawn side is blocked the other is not tried instead, so the result may be no roll.
  if (left && (RollSplit(ai) == 0.0 || RollSplit(ai) < r2)) return AICombatEvade_RollLeft;
  if (right && (RollSplit(ai) == 1.0 || r2 <= RollSplit(ai))) return AICombatEvade_RollRight;
  return AICombatEvade_None;
}

namespace {

// The tests run in order of urgency: leave a wrong place, find the target, then close combat,
// reload, approach, grenade and fire. The female form leaves out close combat and grenades.
i32 Decide(HumanAI* ai, AIAction* a, bool female) {
  HumanAICombat& c = ai->combat;
  AICombatBlock* b = Block(a);
  const i32 n = TakeUnseen(a);
  // Cleared first so that the count of firing members below does not include this soldier.
  SetMember(ai, AICombatMember_None);
  // Without a current node there is no square to leave: the soldier fights where it stands.
  if (c.reservedNode == -1) {
    const GraphNodeData* node = NodeOf(ai, ai->currentNode);
    const f64 at[3] = {ai->position.x, ai->position.y, ai->position.z};
    if (node && !GraphNode_ContainsPoint(at, node, kNodeMargin, false)) return AICombatDecision_Reposition;
  }
  if (!Visible(ai)) {
    b->unseenTicks = n + 1;
    // Searches only in the later part of each 30 counts, which gives the soldier time to look
    // first: counts 16 to 29 search, 30 to 45 do not, 46 does again.
    if ((n + 1) % 30 > 15 && TakeFreePosition(ai, false)) {
      c.targetMoved = 0;
      b->unseenTicks = 0;
      return AICombatDecision_Follow;
    }
    // Gives up only above the limit: with a limit of 90 the 91st blind decision ends the action.
    return n + 1 > LookLimit(ai) ? AICombatDecision_GiveUp : AICombatDecision_Look;
  }
  if (!female && b->targetDistance < ai->nearDistance) return AICombatDecision_CloseCombat;
  if (ClipEmpty(ai)) {
    // An empty clip is a separate occasion for a grenade, with its own chance; if it fails the
    // soldier reloads.
    if (!female && GrenadeChoice(ai, a, GrenadeChanceOnReload(ai))) return AICombatDecision_Grenade;
    SetMember(ai, AICombatMember_Reloading);
    return AICombatDecision_Reload;
  }
  // Far away the soldier moves closer, but only if a free place on the way was found; otherwise it
  // goes on to fight from here.
  if (b->targetDistance > FollowDistance(ai) && TakeFreePosition(ai, true)) return AICombatDecision_Follow;
  if (!female && GrenadeChoice(ai, a, GrenadeChance(ai))) return AICombatDecision_Grenade;
  if (Firing(ai) < kAICombatMaxFiring) {
    SetMember(ai, AICombatMember_Firing);
    return AICombatDecision_Fire;
  }
  // Enough members are firing. This one keeps turning towards the target and asks again when the
  // look state has handed back.
  SetMember(ai, AICombatMember_Waiting);
  return AICombatDecision_Look;
}

// The stand and kneel states' evade: prone (a running sub-step is dropped) or a roll; true
// when the tick is over.
bool Evade(HumanAI* ai, AIAction* a, AIActionStep rollLeft, AIActionStep rollRight) {
  const i32 e = AICombat_Evade(ai, a);
  if (e == AICombatEvade_Prone) {
    AICombat_SetState(ai, a, AICombat_EnterLieDown, nullptr);
    return true;
  }
  if (e != AICombatEvade_RollLeft && e != AICombatEvade_RollRight) return false;
  const bool left = e == AICombatEvade_RollLeft;
  // Set here as well as in the sub-step, so the roll starts in this tick instead of the next.
  ai->channels[left ? kRollLeftChannel : kRollRightChannel] = 1.0f;
  ai->combat.lastRoll = left ? 1 : -1;
  AICombat_SetState(ai, a, nullptr, left ? rollLeft : rollRight);
  return true;
}

// The stand state's tick, shared by the female stand (no evade decision, its own decision).
void StandTick(HumanAI* ai, AIAction* a, bool female) {
  if (!Start(ai, a)) return;
  // Comes before the sub-step, so being shot at can break off a burst or a reload.
  if (!female && Evade(ai, a, AICombat_StandRollLeft, AICombat_StandRollRight)) return;
  if (RunStep(ai, a)) return;
  // Waits until the soldier is back in the standing posture; a decision made during a throw or a
  // roll could not be carried out.
  if (!AIAction_IsChannelPlaying(ai, AIChannel_ToggleWalk)) {
    if (AIAction_IsChannelPlaying(ai, AIChannel_PlayAnimation)) AIAction_RunChannel(ai, AIChannel_PlayAnimation, -1.0f);
    return;
  }
  switch (female ? AICombat_DecideFemale(ai, a) : AICombat_Decide(ai, a)) {
    case AICombatDecision_Reload: a->stateWord = AICombat_StandReload; break;
    case AICombatDecision_Grenade: a->stateWord = AICombat_StandGrenade; break;
    case AICombatDecision_Fire: Fire(ai, a, AICombat_StandFire); break;
    case AICombatDecision_CloseCombat: a->stateWord = AICombat_StandCloseCombat; break;
    case AICombatDecision_Reposition: EnterRePosition(ai, a); break;
    case AICombatDecision_Follow: EnterFollow(ai, a); break;
    case AICombatDecision_Look: EnterLook(ai, a); break;
    // Giving up ends here, and so does any decision without a case of its own.
    default: End(ai, a); break;
  }
}

// The kneel and lie-down states' tick from the point where the posture is reached.
void LowTick(HumanAI* ai, AIAction* a, i32 posture, AIActionStep reload, AIActionStep fire) {
  if (RunStep(ai, a)) return;
  if (!AIAction_IsChannelPlaying(ai, posture)) return;
  // A negative prone distance forbids low postures: the soldier gets up as soon as it is down.
  if (ProneDistance(ai) < 0.0) {
    AIAction_RunChannel(ai, posture, 0.0f);
    return AICombat_EnterStand(ai, a);
  }
  const i32 decision = AICombat_Decide(ai, a);
  switch (decision) {
    case AICombatDecision_Reload: a->stateWord = reload; break;
    // No throw from a low posture: the tick passes and the next one decides again.
    case AICombatDecision_Grenade: break;
    case AICombatDecision_Fire: Fire(ai, a, fire); break;
    case AICombatDecision_CloseCombat:
    case AICombatDecision_Reposition:
    case AICombatDecision_Follow:
    case AICombatDecision_Look:
      // The low posture is released before the change, as moving and close combat start from
      // standing.
      AIAction_RunChannel(ai, posture, 0.0f);
      StandThen(ai, a, MoveState(decision));
      break;
    default: End(ai, a); break;
  }
}

// The RPG stand and kneel ticks.
void RPGTick(HumanAI* ai, AIAction* a, bool kneel) {
  if (!Start(ai, a)) return;
  // Taken before the sub-step, so ticks spent firing or reloading reset the unseen count.
  const i32 n = TakeUnseen(a);
  if (RunStep(ai, a)) return;
  if (kneel) AIAction_RunChannel(ai, AIChannel_Kneel, 1.0f);
  if (!AIAction_IsChannelPlaying(ai, kneel ? AIChannel_Kneel : AIChannel_ToggleWalk)) return;
  HumanAICombat& c = ai->combat;
  if (!Visible(ai)) {
    Block(a)->unseenTicks = n + 1;
    if (n + 1 > LookLimit(ai)) return End(ai, a);
    if (!InCone(ai)) return TurnToTarget(ai);
  }
  // One reload at a time: lastChoice stays at Reloaded until the soldier fires, so a clip that
  // stays empty does not start another.
  if (ClipEmpty(ai) && c.lastChoice != AICombatChoice_Reloaded) {
    c.lastChoice = AICombatChoice_Reloaded;
    a->stateWord = AICombat_KneelReload;
    if (!kneel) {  // the reload is done kneeling
      a->run = AICombat_RPGKneel;
      // Called at once so that the reload sub-step already runs in this tick.
      AICombat_RPGKneel(ai, a);
    }
    return;
  }
  // The posture may change only straight after a shot. Noting Posture as the last choice prevents
  // a second change before the next burst.
  if (c.lastChoice == AICombatChoice_Fired && Random() < 0.4) {
    a->run = kneel ? AICombat_RPGStand : AICombat_RPGKneel;
    c.lastChoice = AICombatChoice_Posture;
    return;
  }
  if (Visible(ai)) {
    Fire(ai, a, kneel ? AICombat_KneelFire : AICombat_StandFire);
    c.lastChoice = AICombatChoice_Fired;
  }
}

// The guard stand's tick after the common start.
void GuardTick(HumanAI* ai, AIAction* a) {
  // The caller must have run Start. Guards keep their place: this tick only turns, reloads or
  // fires, and has no moving states.
  const i32 n = TakeUnseen(a);
  if (RunStep(ai, a)) return;
  if (!AIAction_IsChannelPlaying(ai, AIChannel_ToggleWalk)) return;
  const bool visible = Visible(ai);
  if (!visible) {
    SetMember(ai, AICombatMember_None);
    Block(a)->unseenTicks = n + 1;
    if (n + 1 > LookLimit(ai)) return End(ai, a);
    if (!InCone(ai)) return TurnToTarget(ai);
  }
  // Tested even when the target is out of sight but in the cone, so the pause is used to reload.
  if (ClipEmpty(ai)) {
    a->stateWord = AICombat_StandReload;
    SetMember(ai, AICombatMember_Reloading);
  } else if (!visible) {
    SetMember(ai, AICombatMember_None);
  } else if (Firing(ai) < kAICombatMaxFiringGuards) {
    SetMember(ai, AICombatMember_Firing);
    Fire(ai, a, AICombat_StandFire);
  } else {
    SetMember(ai, AICombatMember_Waiting);
  }
}

}  // namespace

i32 AICombat_Decide(HumanAI* ai, AIAction* a) { return Decide(ai, a, false); }
i32 AICombat_DecideFemale(HumanAI* ai, AIAction* a) { return Decide(ai, a, true); }

// ---- sub-steps

bool AICombat_StandFire(HumanAI* ai, AIAction*) {
  // Refreshed in each tick of the burst, which is what lets the aim follow a moving target.
  TakeTargetEyePoint(ai);
  return AICombat_FireWeapon(ai, AIChannel_ToggleWalk);
}
bool AICombat_KneelFire(HumanAI* ai, AIAction* a) {
  AIAction_RunChannel(ai, AIChannel_Kneel, 1.0f);
  return AICombat_StandFire(ai, a);
}
bool AICombat_LieDownFire(HumanAI* ai, AIAction* a) {
  AIAction_RunChannel(ai, AIChannel_LieDown, 1.0f);
  return AICombat_StandFire(ai, a);
}
// Standing and kneeling reloads switch the style for the next time; the lying one leaves it
// unchanged.
bool AICombat_StandReload(HumanAI* ai, AIAction*) { return Reload(ai, AIChannel_ToggleWalk, true); }
bool AICombat_KneelReload(HumanAI* ai, AIAction*) {
  AIAction_RunChannel(ai, AIChannel_Kneel, 1.0f);
  return Reload(ai, AIChannel_Kneel, true);
}
bool AICombat_LieDownReload(HumanAI* ai, AIAction*) {
  AIAction_RunChannel(ai, AIChannel_LieDown, 1.0f);
  return Reload(ai, AIChannel_LieDown, false);
}
bool AICombat_StandRollLeft(HumanAI* ai, AIAction*) { return Roll(ai, true, false); }
bool AICombat_StandRollRight(HumanAI* ai, AIAction*) { return Roll(ai, false, false); }
bool AICombat_KneelRollLeft(HumanAI* ai, AIAction*) { return Roll(ai, true, true); }
bool AICombat_KneelRollRight(HumanAI* ai, AIAction*) { return Roll(ai, false, true); }
bool AICombat_StandGrenade(HumanAI* ai, AIAction*) {
  if (!AIAction_IsChannelPlaying(ai, AIChannel_ToggleWalk)) return true;  // the throw has begun
  AIAction_RunChannel(ai, AIChannel_Throw, 1.0f);
  return false;
}
bool AICombat_StandCloseCombat(HumanAI* ai, AIAction*) {
  AIAction_RunChannel(ai, AIChannel_CloseCombat, 1.0f);
  // Finished as soon as the standing channel stops, which shows that the movement has begun.
  // StandTick then waits for that channel to return before it decides again.
  return !AIAction_IsChannelPlaying(ai, AIChannel_ToggleWalk);
}

// ---- states

// A posture's entry is what the moving states come back through: coming back to the tick
// itself would run the posture from inside them and never leave them.
void AICombat_EnterStand(HumanAI*, AIAction* a) { a->run = AICombat_Stand, a->saved = AICombat_EnterStand; }
void AICombat_EnterKneel(HumanAI*, AIAction* a) { a->run = AICombat_Kneel, a->saved = AICombat_EnterKneel; }
void AICombat_EnterLieDown(HumanAI*, AIAction* a) { a->run = AICombat_LieDown, a->saved = AICombat_EnterLieDown; }
void AICombat_EnterFemaleStand(HumanAI*, AIAction* a) {
  a->run = AICombat_FemaleStand, a->saved = AICombat_EnterFemaleStand;
}

void AICombat_Stand(HumanAI* ai, AIAction* a) { StandTick(ai, a, false); }
void AICombat_FemaleStand(HumanAI* ai, AIAction* a) { StandTick(ai, a, true); }

void AICombat_Kneel(HumanAI* ai, AIAction* a) {
  if (!Start(ai, a)) return;
  AIAction_RunChannel(ai, AIChannel_Kneel, 1.0f);
  // The Kneel channel is set before the evade test, so the posture is requested even in a tick
  // that ends in a roll.
  if (Evade(ai, a, AICombat_KneelRollLeft, AICombat_KneelRollRight)) return;
  LowTick(ai, a, AIChannel_Kneel, AICombat_KneelReload, AICombat_KneelFire);
}

void AICombat_LieDown(HumanAI* ai, AIAction* a) {
  if (!Start(ai, a)) return;
  // Without an evade step: a lying soldier neither rolls nor drops further, and gets up only
  // through a decision.
  AIAction_RunChannel(ai, AIChannel_LieDown, 1.0f);
  LowTick(ai, a, AIChannel_LieDown, AICombat_LieDownReload, AICombat_LieDownFire);
}

void AICombat_RePosition(HumanAI* ai, AIAction* a) {
  ai->channels[kAdvanceAimChannel] = 1.0f;
  if (!Start(ai, a)) return;
  // Off its node without a cell: a cell on the current node stands in; without one the state
  // stays where it is (warned once) until something replaces the action.
  if (!ai->reservedGrid) AICombat_TryNode(ai, NodeOf(ai, ai->currentNode), false, false);
  NodeGrid* grid = ai->reservedGrid;
  if (!grid) {
    if (!Block(a)->positionWarned)
      Sys_Warning("HumanAI #%d has no nodeoccupationiten", int(Level_GetIDOfTask(&ai->header)));
    Block(a)->positionWarned = 1;
    return;
  }
  const f64 at[3] = {ai->reservedPosition.x, ai->reservedPosition.y, ai->reservedPosition.z};
  // Called tick after tick until the place is reached; then the posture saved before the move
  // takes over.
  if (HumanAI_MoveTo(ai, grid->nodeId, at, 0)) Resume(ai, a);
}

// Runs to the reserved place and fires on the way when the target is seen ahead.
void AICombat_Follow(HumanAI* ai, AIAction* a) {
  ai->channels[kAdvanceAimChannel] = 1.0f;
  if (!Start(ai, a)) return;
  HumanAICombat& c = ai->combat;
  if (c.reservedNode == -1) return Resume(ai, a);
  HumanAI_SetRunning(ai);
  // Handled before the goal is read below, because a new search replaces both the reserved node
  // and the position. Only a visible target restricts the search to nodes on the way to it.
  if (c.targetMoved) {
    if (TakeFreePosition(ai, Visible(ai))) Block(a)->unseenTicks = 0;
    c.targetMoved = 0;
  }
  const f64 at[3] = {ai->reservedPosition.x, ai->reservedPosition.y, ai->reservedPosition.z};
  if (HumanAI_MoveTo(ai, c.reservedNode, at, 0)) {
    // Back to -1, so the next decision checks again whether the soldier stands inside its node.
    c.reservedNode = -1;
    SetMember(ai, AICombatMember_None);
    return Resume(ai, a);
  }
  Vec3d d = V(ai->squad->targetPoint) - ai->position;
  const f64 length = Vec3d_Length(d);
  const Vec3f forward = Mat3_Column(ai->eyeOrientation, 1);
  // Compares the cosine between the view direction and the direction to the target; the length is
  // tested first to avoid dividing by zero.
  const bool facing = length > 0.0 && (d.x * forward.x + d.y * forward.y + d.z * forward.z) / length > kAICombatFacingDot;
  if (!Visible(ai) || !facing) return SetMember(ai, AICombatMember_None);
  // A member already marked as firing keeps its place, so soldiers do not hand the turn back and
  // forth while running.
  if (Firing(ai) > kAICombatMaxFiring && AISquad_GetMemberState(ai->squad, ai) != AICombatMember_Firing) {
    SetMember(ai, AICombatMember_Waiting);
  } else {
    ai->channels[kFireChannel] = 1.0f;
    SetMember(ai, AICombatMember_Firing);
  }
}

void AICombat_LookForTarget(HumanAI* ai, AIAction* a) {
  ai->channels[kAdvanceAimChannel] = 1.0f;
  if (!Start(ai, a)) return;
  TurnToTarget(ai);
  // Turns for one tick and hands back whatever the result, so the posture state can react to a
  // target coming into view.
  Resume(ai, a);
}

void AICombat_RPGStand(HumanAI* ai, AIAction* a) { RPGTick(ai, a, false); }
void AICombat_RPGKneel(HumanAI* ai, AIAction* a) { RPGTick(ai, a, true); }

void AICombat_GuardStand(HumanAI* ai, AIAction* a) {
  if (!Start(ai, a)) return;
  GuardTick(ai, a);
}

// Fights as a guard on foot and from the stationary gun once it is manned. The same countdown
// delays both changes: on foot it runs while the target is in the gun's cone, on the gun while the
// target is out of it. A target crossing the edge for a moment therefore causes neither mounting
// nor leaving.
void AICombat_GunnerStand(HumanAI* ai, AIAction* a) {
  if (!Start(ai, a)) return;
  AICombatBlock* b = Block(a);
  QTask* gun = nullptr;
  if (ai->gunnerId != -1) {
    gun = Level_GetTaskByID(ai->gunnerId);
    if (!gun) Sys_Warning("Stationary gun ID #%d not found", int(ai->gunnerId));
  }
  const bool cone = gun && InGunCone(ai, gun);
  if (!AICombat_GetMannedGun(ai)) {
    if (cone) {
      if (b->mountCountdown <= 0)
        AIAction_RunChannel(ai, AIChannel_UseObject, f32(ai->gunnerId));
      else
        --b->mountCountdown;
    } else {
      // The wait starts over whenever the target leaves the cone.
      b->mountCountdown = kAICombatMountTicks;
    }
    // Without a hand weapon the soldier only waits for the gun.
    if (ai->hasGun) GuardTick(ai, a);
    return;
  }
  const i32 n = TakeUnseen(a);
  if (cone) {
    b->mountCountdown = kAICombatMountTicks;
  } else if (b->mountCountdown <= 0) {
    AIAction_RunChannel(ai, AIChannel_UseObject, 1.0f);  // a new press leaves the gun
    SetMember(ai, AICombatMember_None);
    return;
  } else {
    --b->mountCountdown;
  }
  TakeWeapon(ai);  // the eye takes the muzzle pose
  if (Visible(ai)) {
    if (RunStep(ai, a)) return;
    if (Firing(ai) < kAICombatMaxFiringGuards) {
      SetMember(ai, AICombatMember_Firing);
      Fire(ai, a, AICombat_StandFire);
    } else {
      SetMember(ai, AICombatMember_Waiting);
    }
    return;
  }
  SetMember(ai, AICombatMember_None);
  b->unseenTicks = n + 1;
  if (n + 1 > LookLimit(ai)) return End(ai, a);
  // A burst begun on a visible target is dropped, so the gun does not go on firing at one out of
  // sight.
  a->stateWord = nullptr;
  // Aims at the group's last known point, which another member may still be updating.
  HumanAI_AimAtUnlimited(ai, ai->squad->targetPoint, kAICombatAimTolerance, 0);
}

// Runs from HumanAI_RemoveAction however the combat ends, so neither the group place nor the gun
// stays taken.
void AICombat_End(HumanAI* ai, AIAction*) {
  LeaveGroup(ai);
  if (AICombat_GetMannedGun(ai)) AIAction_RunChannel(ai, AIChannel_UseObject, 1.0f);
}

// ---- begins

void AICombat_Begin(HumanAI* ai, AIAction* a) {
  // Takes over the posture that the body already has, so a crouching or lying soldier does not
  // stand up just because combat starts.
  Human* body = HumanAI_GetBody(ai);
  if (body && Human_IsCrouching(body))
    AICombat_EnterKneel(ai, a);
  else if (AIAction_IsChannelPlaying(ai, AIChannel_LieDown))
    AICombat_EnterLieDown(ai, a);
  else
    AICombat_EnterStand(ai, a);
  if (!HasBlock(ai, a)) return;
  // A node left from an earlier combat would otherwise make Decide skip its check of the current
  // place.
  ai->combat.reservedNode = -1;
  JoinGroup(ai, a);
  Block(a)->unseenTicks = 0;
  Block(a)->mountCountdown = 0;
}

void AICombat_BeginFemale(HumanAI* ai, AIAction* a) {
  AICombat_Begin(ai, a);
  if (!a->item) return;
  // Replaces the posture that AICombat_Begin chose. The test above must come first, or this would
  // overwrite the End operation set for a missing item.
  AICombat_EnterFemaleStand(ai, a);
  ai->nearDistance = 0.0;  // the story characters never kick
}

void AICombat_BeginRPG(HumanAI* ai, AIAction* a) {
  Human* body = HumanAI_GetBody(ai);
  if (body && Human_IsCrouching(body))
    EnterRPGKneel(ai, a);
  else
    EnterRPGStand(ai, a);
  // Unlike AICombat_Begin this leaves reservedNode as it is; the RPG states do not move.
  if (!HasBlock(ai, a)) return;
  JoinGroup(ai, a);
}

void AICombat_BeginGuard(HumanAI* ai, AIAction* a) {
  a->run = AICombat_GuardStand;
  if (!HasBlock(ai, a)) return;
  JoinGroup(ai, a);
  Block(a)->unseenTicks = 0;
}

void AICombat_BeginGunner(HumanAI* ai, AIAction* a) {
  a->run = AICombat_GunnerStand;
  if (!HasBlock(ai, a)) return;
  JoinGroup(ai, a);
  // Starts full, so the target has to stay in the cone for the whole wait before the soldier goes
  // to the gun.
  Block(a)->mountCountdown = kAICombatMountTicks;
  Block(a)->unseenTicks = 0;
}
