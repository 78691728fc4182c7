// HumanAI: the brain of a computer-controlled human, a child task of its soldier body. It never
// moves anything itself: every tick it reads where its body and eye are, looks for enemies and
// dead friends, turns what it sees and hears into AI world events, lets the level's per-AI
// script and its type's common script decide on actions, runs the top action of its stack
// (whose states fill the brain's channel frame) and sends that frame to the body, as the
// player's input task does for the player's body. A dead body's corpse is taken out of the
// world after a delay, once nobody is looking.
//
// World units: 4096 to the metre; angles in radians; 30 ticks to the second.
#pragma once
#include "ai/aiaction.h"
#include "ai/aicombat.h"
#include "ai/aidetection.h"
#include "ai/aievent.h"
#include "ai/patrolpath.h"
#include "core/math.h"
#include "core/memory.h"
#include "core/task.h"
#include "core/types.h"
#include "humans/inputframe.h"

#include "ai/config_ai.h"
#include "ai/humansoldier.h"

struct AIGraph;
struct AISquad;
struct NodeGrid;
struct ClaimRecord;
struct ScriptRecord;
struct Human;
struct RandState;

constexpr i32 kHumanAITypeCount = 29;
constexpr u32 kHumanAIPatrolCursors = 8;
constexpr u32 kHumanAIAnimationEntries = 5;
constexpr u32 kHumanAIScriptIntegers = 5;
constexpr u32 kHumanAIScriptReals = 4;
constexpr u32 kHumanAICommonScripts = 9;
constexpr i32 kHumanAICorpseDelay = 300;
constexpr f64 kHumanAINearDistance = 6144.0;  // 1.5 m
constexpr f32 kHumanAIStepLimit = 0.025925925f;

enum : i32 {
  AITYPE_RPG = 0,
  AITYPE_GUNNER,
  AITYPE_SNIPER,
  AITYPE_VESKA,
  AITYPE_DROMM,
  AITYPE_KASTEL,
  AITYPE_CIVILIAN,
  AITYPE_PATROL_UZI,
  AITYPE_PATROL_AK,
  AITYPE_PATROL_SPAS,
  AITYPE_PATROL_PISTOL,
  AITYPE_GUARD_UZI,
  AITYPE_GUARD_AK,
  AITYPE_GUARD_SPAS,
  AITYPE_GUARD_PISTOL,
  AITYPE_SECURITY_PATROL_UZI,
  AITYPE_SECURITY_PATROL_SPAS,
  AITYPE_MAFIA_PATROL_UZI,
  AITYPE_MAFIA_PATROL_AK,
  AITYPE_MAFIA_PATROL_SPAS,
  AITYPE_MAFIA_GUARD_UZI,
  AITYPE_MAFIA_GUARD_AK,
  AITYPE_MAFIA_GUARD_SPAS,
  AITYPE_SPETNAZ_PATROL_UZI,
  AITYPE_SPETNAZ_PATROL_AK,
  AITYPE_SPETNAZ_PATROL_SPAS,
  AITYPE_SPETNAZ_GUARD_UZI,
  AITYPE_SPETNAZ_GUARD_AK,
  AITYPE_SPETNAZ_GUARD_SPAS,
};

constexpr i32 AIALARMACCESS_BEFORECOMBAT = 0;
constexpr i32 AIALARMACCESS_AFTERCOMBAT = 1;

struct HumanAIAnimationEntry {
  i32 animation;
  f64 weight;
};

struct HumanAI {
  QTask header;
  Vec3d position;  // the body's, bone 0's height taken from z
  Vec3d eyePosition;
  Mat3 bodyOrientation;
  Mat3 eyeOrientation;  // second column: the eye's forward
  f64 viewAlpha;        // primary cone, vertical half-angle
  f64 viewGamma;        // primary cone, horizontal half-angle
  f64 viewLength;
  f64 alarmViewLength;
  f64 secondaryViewAlpha;
  f64 secondaryViewGamma;
  f64 secondaryViewLength;
  f64 secondaryAlarmViewLength;
  List movementQueue;  // waypoints of the current path

  AIEventEntry eventRecords[kAIEventEntries];
  List eventQueues[kAIEventTypes];  // one FIFO per AIEVENT_ type
  List freeEvents;
  i32 priorityList[kAIEventTypes];  // the type at each rank; rank 0 first
  i32 flushedCounts[kAIEventTypes];
  i32 priorityCount;
  i32 queuedEventCount;
  u8 listed[kAIEventTypes];

  List actionStack;  // head = top
  AIAction actionRecords[kAIActionRecords];
  AIActionItem actionItems[kAIActionRecords];
  List freeItems;

  i32 patrolDepth;
  PatrolCursor patrolCursors[kHumanAIPatrolCursors];  // level 1 first
  AIDetection detection;
  u8 detectionReady;
  DetectionEye detectionEye;  // this tick's
  AISquad* squad;
  DetectionSlot* squadTargetSlot;
  ClaimRecord* claimedObject;
  ClaimRecord* claimedAlarmControl;

  u8 varsExported;
  char exportedVar[80];  // the name bound while exported
  u8 isDetection;  // published as "%s.isDetection"; stays 0
  u8 deadHandled;
  u8 alarmMode;     // the cones use their alarm lengths this tick
  u8 invulnerable;  // read by the soldier body
  u8 instantDeathOff;
  i32 alarmTriggerId;  // level ids, -1 none
  i32 alarmControlId;
  i32 gunnerId;
  i32 alarmAccess;
  i32 deathAnimation;  // -1: the body chooses
  i32 scriptIntegers[kHumanAIScriptIntegers];
  f64 scriptReals[kHumanAIScriptReals];
  HumanAIAnimationEntry animationEntries[kHumanAIAnimationEntries];
  i32 animationIntervalMin;    // ticks
  i32 animationIntervalRange;  // ticks
  i32 animationCountdown;      // -1 off
  i32 animationEntryCount;

  i32 graphId;  // parameter; -1 none
  AIGraph* graph;
  char scriptPath[256];  // parameter slot; the mission script's path after level load
  ScriptRecord* missionScript;
  f32 channels[kInputFrameChannels];
  u8 started;
  char aiTypeName[32];  // parameter: a script expression
  i32 aiType;
  i32 corpseDelay;

  HumanAISettingsBlock settings;  // from the AI configuration at level load
  f64 nearDistance;               // read and rewritten by the combat states

  u8 hasGun;
  u8 hasGrenade;
  i32 gunWeaponId;  // -1 none
  i32 grenadeWeaponId;
  i32 grenadeFuse;  // ticks
  i32 corpseCountdown;
  i32 currentNode;     // -1 none
  i32 pathTargetNode;  // -1 none
  u8 doorLookedUp;
  QTaskHandle door;
  NodeGrid* reservedGrid;
  i32 reservedCellX;
  i32 reservedCellY;
  Vec3d reservedPosition;
  f32 lookStepLimit;  // largest pitch change per tick
  f32 turnStepLimit;  // largest heading change per tick
  HumanAICombat combat;  // the combat states' working fields
};

inline HumanAI* HumanAI_Of(QTask* task) { return reinterpret_cast<HumanAI*>(task); }
inline QTask* HumanAI_Task(HumanAI* ai) { return &ai->header; }
// The body: the brain's parent task.
Human* HumanAI_GetBody(HumanAI* ai);

// Module start-up and shutdown: the type, its parameters, the script functions and
// constants, the common scripts.
void HumanAI_Init();
void HumanAI_Shutdown();
u16 HumanAI_GetTypeId();
// Whether the brain is invulnerable (death zones spare its body); no brain is not.
bool HumanAI_IsInvulnerable(QTask* brain);

// The handlers.
void HumanAI_OnCreate(QTask* task, void* param);
void HumanAI_OnRun(QTask* task, void* param);
void HumanAI_OnDelete(QTask* task, void* param);
void HumanAI_OnLevelInit(QTask* task, void* param);

// The AITYPE_ constant's name of a type ("" outside 0 to 28); the common script index of a
// type (0 to 8; -1 outside).
const char* HumanAI_GetTypeName(i32 type);
i32 HumanAI_GetCommonScriptIndex(i32 type);
ScriptRecord* HumanAI_GetCommonScript(i32 index);
// Runs the common script of the brain's AI type in the current dispatch.
void HumanAI_RunCommonScript(HumanAI* ai);

i32 HumanAI_GetAIType(QTask* ai);
HumanAISettingsBlock* HumanAI_GetSettings(QTask* ai);

// Accessors other modules call.
void HumanAI_ScanWeapons(HumanAI* ai);
f64 HumanAI_GetFallFlatDistance(const HumanAI* ai);
// Starts the AI's state of a mission afresh (the game does at each mission's start): the human
// monitors, the last detected shout, the free-cell scan order.
void HumanAI_StartMission();
// The running game's gameplay random state; a state of the module's own without a game.
RandState* HumanAI_GetRandom();
// Restarts the idle-animation countdown: minimum + a random integer below the range.
void HumanAI_RestartAnimationCountdown(HumanAI* ai);

// What the brain asks of objects of the layers above it (alarm controls, mounted guns), handed
// in by them. A function not handed in answers no.
struct HumanAIObjectFunctions {
  bool (*alarmIsOn)(QTask* alarmControl);
  bool (*alarmWasOn)(QTask* alarmControl);  // on before this tick
  bool (*gunIsManned)(QTask* stationaryGun);
};
void HumanAI_SetObjectFunctions(const HumanAIObjectFunctions* functions);
const HumanAIObjectFunctions* HumanAI_GetObjectFunctions();

// Script functions and constants (the AIAction_ and AIFunction_ functions, the AIEVENT_,
// AIACTIONFLAG_, HUMANAI_DETECTIONEVENT_, AITYPE_ and AIALARMACCESS_ constants).
void HumanAI_RegisterScriptFunctions();
void HumanAI_UnregisterFunctions();
void HumanAI_RegisterConstants();
void HumanAI_UnregisterConstants();
