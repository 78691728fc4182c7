// The AI's combat: keeping the attack group's target (from sight and from what the soldier
// hears), the detected shout and the alert to team mates, free positions on the AI graph near
// the target, bursts (how many shots, how accurate), the fire step, the posture states' sub-steps
// and the combat states of each AI type. Everything acts through the brain's channel frame.
#pragma once
#include <cstddef>

#include "ai/aiaction.h"
#include "core/math.h"
#include "core/memory.h"
#include "core/task.h"
#include "core/types.h"

struct HumanAI;
struct DetectionSlot;
struct GraphNodeData;

constexpr i32 kAICombatMaxNodes = 1024;  // the searches' visited marks
constexpr i32 kAICombatSearchMaximum = 5;
constexpr i32 kAICombatShoutCount = 6;
constexpr i32 kAICombatShoutInterval = 90;  // ticks between two detected shouts of any soldier
constexpr i32 kAICombatAlertPeriod = 20;    // target updates between two alerts
constexpr f32 kAICombatAlertRange = 28672.0f;  // 7 m
constexpr u32 kAICombatAlertFilter = 0x26;     // within range, from a human, same team
constexpr f32 kAICombatAimTolerance = 0.03490658f;  // 2 degrees
constexpr f64 kAICombatSightTransmission = 0.79;
constexpr i32 kAICombatCellLimit = 25;      // occupancy at which a cell is full
constexpr i32 kAICombatMountTicks = 30;
constexpr i32 kAICombatEvadePause = 10;     // ticks between two evade decisions
constexpr i32 kAICombatMaxFiring = 3;       // standard soldiers firing at a time
constexpr i32 kAICombatMaxFiringGuards = 4;
constexpr f64 kAICombatFacingDot = 0.96;

// Attack-group member states.
enum : i32 {
  AICombatMember_None = -1,
  AICombatMember_Firing = 0,
  AICombatMember_Reloading = 1,
  AICombatMember_Waiting = 2,
};

// Decisions of the standard soldier.
enum : i32 {
  AICombatDecision_Reload = 0,
  AICombatDecision_Grenade = 1,
  AICombatDecision_Fire = 2,
  AICombatDecision_CloseCombat = 3,
  AICombatDecision_Reposition = 4,
  AICombatDecision_Follow = 5,
  AICombatDecision_Look = 6,
  AICombatDecision_GiveUp = 7,
};

// Evade decisions.
enum : i32 {
  AICombatEvade_None = -1,
  AICombatEvade_Prone = 0,
  AICombatEvade_RollLeft = 1,
  AICombatEvade_RollRight = 2,
};

// Last choice of the rocket soldier.
enum : i32 {
  AICombatChoice_None = -1,
  AICombatChoice_Fired = 0,
  AICombatChoice_Reloaded = 1,
  AICombatChoice_Posture = 2,
};

// The brain's combat working fields.
struct HumanAICombat {
  DetectionSlot* targetSlot;  // the attack group's target's slot; null when the target is lost
  i32 reservedNode;           // next position, -1 none
  i32 targetNode;             // the target's node at the last update, -1 none
  u8 targetMoved;
  u8 reloadStyle;  // 0: the next reload is instant; 1: animated
  i32 lastRoll;    // 1 left, -1 right, 0 none
  i32 nextEvadeTick;  // -1: none
  i32 shotsLeft;
  i32 lastClipCount;
  i32 shotPause;  // ticks before the next single shot
  i32 lastChoice;
  f64 aimPoint[3];
  f64 targetEyePoint[3];
};
// The values of a new brain.
void HumanAICombat_Init(HumanAICombat* c);

// The combat block in the action's argument item. Its first fields are those AIAction_Combat
// writes (the event queue, a first-run byte 1, a byte 0, a word 0).
struct AICombatBlock {
  List* queue;  // read by the begin operation, then cleared
  u8 firstBurst;
  u8 detected;
  i32 alertCounter;  // 0..19
  f64 targetDistance;
  i32 mountCountdown;
  i32 unseenTicks;
  u8 positionWarned;  // the reposition state has warned that it holds no cell
};
static_assert(offsetof(AICombatBlock, queue) == offsetof(AIActionArgsCombat, queue));
static_assert(offsetof(AICombatBlock, firstBurst) == offsetof(AIActionArgsCombat, firstRun));
static_assert(offsetof(AICombatBlock, detected) == offsetof(AIActionArgsCombat, byte0));
static_assert(offsetof(AICombatBlock, alertCounter) == offsetof(AIActionArgsCombat, word0));
static_assert(sizeof(AICombatBlock) <= kAIActionItemSize);

// What the brain asks of a mounted gun (a higher layer), handed in by it. A function not handed
// in answers no.
struct AICombatGunFunctions {
  // The muzzle's position and orientation (second column forward).
  bool (*muzzlePose)(QTask* gun, Vec3d* position, Mat3* orientation);
  // The gun's own position and frame, and its cone: yaw limit, lower and upper pitch, degrees.
  bool (*frame)(QTask* gun, Vec3d* position, Mat3* orientation);
  bool (*limits)(QTask* gun, f32* yaw, f32* lowerPitch, f32* upperPitch);
  // The weapon in the gun's own hand slot.
  QTask* (*weapon)(QTask* gun);
};
void AICombat_SetGunFunctions(const AICombatGunFunctions* functions);
const AICombatGunFunctions* AICombat_GetGunFunctions();

// Module state: the tick of the last detected shout and the scan-order counter.
void AICombat_Reset();
i32 AICombat_GetLastShoutTick();
i32 AICombat_GetScanOrder();

AICombatBlock* AICombat_GetBlock(AIAction* action);

// Target, free positions, weapons.
void AICombat_UpdateTarget(HumanAI* ai, AICombatBlock* block);
bool AICombat_FindFreePosition(i32* outNode, HumanAI* ai, bool approach, i32 maximum);
bool AICombat_TryNode(HumanAI* ai, GraphNodeData* node, bool approach, bool sight);
bool AICombat_TryCell(HumanAI* ai, GraphNodeData* node, i32 x, i32 y);
bool AICombat_NodeSeesTarget(GraphNodeData* node, HumanAI* ai);
i32 AICombat_GetClipAmmo(HumanAI* ai);
void AICombat_PrepareBurst(HumanAI* ai, bool firstBurst);
bool AICombat_FireWeapon(HumanAI* ai, i32 posture);
// Whether the body mans a mounted gun (logical channel 4 playing) and which one.
QTask* AICombat_GetMannedGun(HumanAI* ai);

// Decisions.
i32 AICombat_Decide(HumanAI* ai, AIAction* action);
i32 AICombat_DecideFemale(HumanAI* ai, AIAction* action);
i32 AICombat_Evade(HumanAI* ai, AIAction* action);

// Sub-steps.
bool AICombat_StandFire(HumanAI* ai, AIAction* action);
bool AICombat_KneelFire(HumanAI* ai, AIAction* action);
bool AICombat_LieDownFire(HumanAI* ai, AIAction* action);
bool AICombat_StandReload(HumanAI* ai, AIAction* action);
bool AICombat_KneelReload(HumanAI* ai, AIAction* action);
bool AICombat_LieDownReload(HumanAI* ai, AIAction* action);
bool AICombat_StandRollLeft(HumanAI* ai, AIAction* action);
bool AICombat_StandRollRight(HumanAI* ai, AIAction* action);
bool AICombat_KneelRollLeft(HumanAI* ai, AIAction* action);
bool AICombat_KneelRollRight(HumanAI* ai, AIAction* action);
bool AICombat_StandGrenade(HumanAI* ai, AIAction* action);
bool AICombat_StandCloseCombat(HumanAI* ai, AIAction* action);

// State entries and ticks (the begin operations are declared with the other actions' begins).
void AICombat_EnterStand(HumanAI* ai, AIAction* action);
void AICombat_EnterKneel(HumanAI* ai, AIAction* action);
void AICombat_EnterLieDown(HumanAI* ai, AIAction* action);
void AICombat_EnterFemaleStand(HumanAI* ai, AIAction* action);
void AICombat_Stand(HumanAI* ai, AIAction* action);
void AICombat_Kneel(HumanAI* ai, AIAction* action);
void AICombat_LieDown(HumanAI* ai, AIAction* action);
void AICombat_RePosition(HumanAI* ai, AIAction* action);
void AICombat_Follow(HumanAI* ai, AIAction* action);
void AICombat_LookForTarget(HumanAI* ai, AIAction* action);
void AICombat_FemaleStand(HumanAI* ai, AIAction* action);
void AICombat_RPGStand(HumanAI* ai, AIAction* action);
void AICombat_RPGKneel(HumanAI* ai, AIAction* action);
void AICombat_GuardStand(HumanAI* ai, AIAction* action);
void AICombat_GunnerStand(HumanAI* ai, AIAction* action);
void AICombat_End(HumanAI* ai, AIAction* action);

// Breadth-first search over the brain's graph from a start node: the first node (start
// included, at most `maximum` appended) for which the test answers true.
using AISearchTest = bool (*)(HumanAI* ai, GraphNodeData* node, void* data);
bool AIAction_SearchNodes(HumanAI* ai, GraphNodeData* start, i32 maximum, AISearchTest test, void* data,
                          GraphNodeData** found);
