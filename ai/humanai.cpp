/*
 * Runs the brain of a computer-controlled human, a task that sits as a child of the body it
 * steers. Creation sets defaults; the level-loaded event then resolves the AI type, loads the
 * mission script, finds the graph, sets up detection and applies the config. Each later run reads
 * the body's state, turns sightings, alarms and timers into events, has them processed, runs the
 * action stack and sends the resulting channels to the body. Brains share the common scripts,
 * parameter list and object functions in g_ai, so HumanAI_Init must come before a brain is made.
 */
#include "ai/humanai.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ai/ainav.h"
#include "ai/aisquad.h"
#include "ai/nodegrid.h"
#include "core/error.h"
#include "core/level/itemslots.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/random.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "engine_objects/animation/animtask.h"
#include "engine_objects/graphs/aigraph.h"
#include "engine_objects/graphs/graph.h"
#include "engine_objects/physicsobjtype.h"
#include "game/game.h"
#include "game/shell/levellogic.h"
#include "game/weapons/weapondef.h"
#include "humans/human.h"
#include "humans/humandamage.h"
#include "humans/humanmove.h"
#include "humans/humanplayerstates.h"
#include "humans/humanview.h"
#include "render/screen/screen.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/world.h"

namespace {

constexpr f64 kDegrees = 0.017453292;
constexpr f64 kPi = 3.14159265358979323846;

// The index is the AI type's number, so the order must match the AITYPE_ values and the types of
// the config grid. The wording counts too: HumanAI_GetCommonScriptIndex searches these names for
// "_GUARD_".
const char* const kTypeNames[kHumanAITypeCount] = {
    "AITYPE_RPG", "AITYPE_GUNNER", "AITYPE_SNIPER", "AITYPE_VESKA", "AITYPE_DROMM", "AITYPE_KASTEL",
    "AITYPE_CIVILIAN", "AITYPE_PATROL_UZI", "AITYPE_PATROL_AK", "AITYPE_PATROL_SPAS",
    "AITYPE_PATROL_PISTOL", "AITYPE_GUARD_UZI", "AITYPE_GUARD_AK", "AITYPE_GUARD_SPAS",
    "AITYPE_GUARD_PISTOL", "AITYPE_SECURITY_PATROL_UZI", "AITYPE_SECURITY_PATROL_SPAS",
    "AITYPE_MAFIA_PATROL_UZI", "AITYPE_MAFIA_PATROL_AK", "AITYPE_MAFIA_PATROL_SPAS",
    "AITYPE_MAFIA_GUARD_UZI", "AITYPE_MAFIA_GUARD_AK", "AITYPE_MAFIA_GUARD_SPAS",
    "AITYPE_SPETNAZ_PATROL_UZI", "AITYPE_SPETNAZ_PATROL_AK", "AITYPE_SPETNAZ_PATROL_SPAS",
    "AITYPE_SPETNAZ_GUARD_UZI", "AITYPE_SPETNAZ_GUARD_AK", "AITYPE_SPETNAZ_GUARD_SPAS",
};

// Entries 0 to 6 line up with the first seven AI types, which have a script each. Entries 7 and 8
// are shared by the remaining patrol and guard types.
const char* const kCommonScripts[kHumanAICommonScripts] = {
    "LOCAL:common/ai/rpg.qsc",    "LOCAL:common/ai/gunner.qsc",   "LOCAL:common/ai/sniper.qsc",
    "LOCAL:common/ai/veska.qsc",  "LOCAL:common/ai/dromm.qsc",    "LOCAL:common/ai/kastel.qsc",
    "LOCAL:common/ai/civilian.qsc", "LOCAL:common/ai/patrol.qsc", "LOCAL:common/ai/guard.qsc",
};

struct Module {
  u16 type = kQTaskTypeUndefined;
  ParamList* params = nullptr;
  ScriptRecord* common[kHumanAICommonScripts] = {};
  RandState random{};  // without a running game
  // The pointers are null until HumanAI_SetObjectFunctions fills them, so a caller has to test
  // each one before use.
  HumanAIObjectFunctions objects{};
};
Module g_ai;

HumanAI* Ai(QTask* t) { return HumanAI_Of(t); }

i32 LevelId(HumanAI* ai) { return Level_GetIDOfTask(&ai->header); }

void SendFrame(HumanAI* ai, Human* body) {
  AnimChannelRecord record{-1, ai->channels};
  QTask_Call(Human_Task(body), AnimTaskEvent_ApplyChannels(), &record);
}

void VarName(QTask* task, char* out, u32 size) {
  char display[64];
  Task_GetDisplayName(task, display);
  std::snprintf(out, size, "%s.isDetection", display);
}

// Scripts get the address of the brain's own field under a name such as "Guard.isDetection", so
// the binding has to be undone before the brain's memory goes. The flag keeps a second export from
// binding again.
void OnExport(QTask* task, void*) {
  HumanAI* ai = Ai(task);
  if (ai->varsExported) return;
  VarName(task, ai->exportedVar, sizeof ai->exportedVar);
  Script_BindChar(ai->exportedVar, reinterpret_cast<i8*>(&ai->isDetection));
  ai->varsExported = 1;
}

// By the name bound, which stays right when the task's display name has changed since.
void OnUnexport(QTask* task, void*) {
  HumanAI* ai = Ai(task);
  if (!ai->varsExported) return;
  // The symbol may already be gone, so it is looked up first; the flag is cleared either way.
  if (Script_FindSymbol(ai->exportedVar, nullptr)) Script_Unbind(ai->exportedVar);
  ai->varsExported = 0;
}

void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_ai.params; }

// The grid pointer doubles as the mark that a cell is held. Clearing it makes a repeated call do
// nothing, which HandleCorpse relies on as it calls this every tick.
void ReleaseGridCell(HumanAI* ai) {
  if (ai->reservedGrid) NodeGrid_Release(ai->reservedGrid, ai->reservedCellX, ai->reservedCellY);
  ai->reservedGrid = nullptr;
}

void ReleaseClaims(HumanAI* ai) {
  for (ClaimRecord** c : {&ai->claimedObject, &ai->claimedAlarmControl}) {
    if (*c) Claim_Release(*c);
    *c = nullptr;
  }
}

// Loads a script with its errors held back, so that a script that does not compile is reported
// naming its file and then not run; null for a missing or broken one (*broken tells which).
ScriptRecord* LoadScript(const char* path, bool* broken) {
  Script_PushWarningLevel(SCRIPT_WARNINGLEVEL_NO_WARNINGS);
  // An error left by earlier work would otherwise be blamed on this script. For the same reason
  // the flag is read right after loading, before it is cleared again below.
  Script_ClearErrorFlag();
  ScriptRecord* record = Script_Load(path);
  *broken = Script_GetErrorFlag();
  Script_PopWarningLevel();
  Script_ClearErrorFlag();
  if (*broken && record) Script_Unload(record);
  return *broken ? nullptr : record;
}

// A brain with level id 12 loads "MISSION:AI/12.qsc"; this overwrites the path held in the
// scriptPath parameter. On failure missionScript stays null, and HumanAI_OnRun then stops early on
// each tick.
void LoadMissionScript(HumanAI* ai, i32 id) {
  std::snprintf(ai->scriptPath, sizeof ai->scriptPath, "MISSION:AI/%d.qsc", int(id));
  bool broken = false;
  ai->missionScript = LoadScript(ai->scriptPath, &broken);
  if (broken)
    Sys_Warning("HumanAI #%d: AI script \"%s\" does not compile", int(id), ai->scriptPath);
  else if (!ai->missionScript)
    Sys_Warning("HumanAI #%d: no AI script \"%s\"", int(id), ai->scriptPath);
}

// Finds the brain's graph by id, where -1 means it has none, and then reserves a place near the
// body. If no nearest node is found, the graph is still kept, so the brain can run without a
// reservation.
void FindGraph(HumanAI* ai, Human* body) {
  ai->graph = nullptr;
  if (ai->graphId == -1) return;
  Graph* g = Graph_FindByLevelID(ai->graphId);
  // The type test has to come before the cast to AIGraph, because the id may belong to another
  // kind of graph.
  if (!g || !QTaskType_IsA(g->task.type, AIGraph_GetTypeId())) {
    Sys_Warning("HumanAI #%d has AIGraph ID (#%d) but no matching AIGraph was found", int(LevelId(ai)),
                int(ai->graphId));
    return;
  }
  ai->graph = reinterpret_cast<AIGraph*>(g);
  if (!body) return;
  const Vec3d& p = Human_Position(body);
  const f64 point[3] = {p.x, p.y, p.z};
  GraphNodeData* node = nullptr;
  if (!AIGraph_FindNearestNode(&node, ai->graph, point) || !node) {
    Sys_Warning("HumanAI #%d couldn't find closest node in graph #%d", int(LevelId(ai)), int(ai->graphId));
    return;
  }
  // The current node starts at -1, so the first search always reserves a cell. When the nearest
  // node has not changed, the held cell is kept; otherwise it is released first, since the next
  // call overwrites the only record of it.
  if (node->id != ai->currentNode) {
    ReleaseGridCell(ai);
    f64 at[3];
    ai->reservedGrid = NodeGrid_OccupyAt(&ai->reservedCellX, &ai->reservedCellY, at, ai->graph, node->id, point);
    ai->reservedPosition = {at[0], at[1], at[2]};
    ai->currentNode = node->id;
  }
}

// Takes this tick's snapshot of position and orientation from the body, which detection and the
// actions then work from.
void Refresh(HumanAI* ai, Human* body) {
  f32 bone[3] = {0.0f, 0.0f, 0.0f};
  Human_GetBonePosition(bone, body, 0);
  ai->position = Human_Position(body);
  // The height of bone 0 is taken off: a body at height 5000 whose bone 0 is at 1000 puts the
  // brain's position at 4000.
  ai->position.z -= bone[2];
  ai->bodyOrientation = body->bone.orientation;
  if (HumanView* view = body->view) {
    HumanView_GetPosition(&ai->eyePosition, view);
    HumanView_GetOrientation(&ai->eyeOrientation, view);
    // The look target lasts one tick, so an action that wants to keep looking at something must
    // set it again each time it runs.
    HumanView_SetLookTarget(view, nullptr, 0);
  } else {
    ai->eyePosition = ai->position;
    ai->eyeOrientation = ai->bodyOrientation;
  }
}

void FillDetectionEye(HumanAI* ai) {
  DetectionEye& e = ai->detectionEye;
  e.position[0] = ai->eyePosition.x;
  e.position[1] = ai->eyePosition.y;
  e.position[2] = ai->eyePosition.z;
  e.matrix = ai->eyeOrientation;
  e.primaryAlpha = ai->viewAlpha;
  e.primaryGamma = ai->viewGamma;
  // During the scan alarmMode still holds the value of the tick before, because HumanAI_OnRun
  // updates it only afterwards.
  e.primaryLength = ai->alarmMode ? ai->alarmViewLength : ai->viewLength;
  e.secondaryAlpha = ai->secondaryViewAlpha;
  e.secondaryGamma = ai->secondaryViewGamma;
  e.secondaryLength = ai->alarmMode ? ai->secondaryAlarmViewLength : ai->secondaryViewLength;
  e.secondaryOn = 1;
}

// One event per visible slot of the list whose target is a human alive (enemies) or dead
// (friends).
void ReportSightings(HumanAI* ai, List* list, u32 type, bool dead) {
  // The list ends in a node whose next is null and which is not a slot, so an empty list gives no
  // pass. The cast relies on the list node being the first member of DetectionSlot.
  for (ListNode* n = List_First(list); n->next; n = n->next) {
    const DetectionSlot* slot = reinterpret_cast<DetectionSlot*>(n);
    // The handle gives null once the target is gone, which the next test must catch before the
    // type is read.
    QTask* target = QTaskHandle_Get(slot->target);
    if (!slot->visible || !target || !QTaskType_IsA(target->type, Human_GetTypeId())) continue;
    Human* h = Human_Of(target);
    if ((Human_IsDead(h) != 0) != dead) continue;
    AIWorldEvent e{type, Human_GetTeam(h), 0, 0.0f, &Human_Position(h), target, target};
    HumanAI_SendWorldEvent(&ai->header, &e);
  }
}

// Alarm control: ALARMON while it sounds (and alarm mode next tick), ALARMOFF in the tick after.
bool CheckAlarmControl(HumanAI* ai) {
  if (ai->alarmControlId == -1) return false;
  QTask* control = Level_GetTaskByID(ai->alarmControlId);
  if (!control) {
    Sys_Warning("AlarmControl ID #%d not defined", int(ai->alarmControlId));
    // Forgetting the id keeps the warning from coming back on every tick.
    ai->alarmControlId = -1;
    return false;
  }
  const HumanAIObjectFunctions& f = g_ai.objects;
  if (f.alarmIsOn && f.alarmIsOn(control)) {
    HumanAI_SendSimpleEvent(&ai->header, AIEVENT_ALARMON, 0);
    return true;
  }
  if (f.alarmWasOn && f.alarmWasOn(control)) HumanAI_SendSimpleEvent(&ai->header, AIEVENT_ALARMOFF, 0);
  return false;
}

// A negative countdown means the timer is off. From 2 it goes to 1, then to 0, and the event is
// sent on the third tick, after which a new interval is drawn.
void CountDownAnimation(HumanAI* ai) {
  if (ai->animationCountdown < 0 || ai->animationEntryCount <= 0) return;
  if (ai->animationCountdown == 0) {
    HumanAI_SendSimpleEvent(&ai->header, AIEVENT_ANIMATION, 0);
    HumanAI_RestartAnimationCountdown(ai);
  } else {
    --ai->animationCountdown;
  }
}

// In a squad: keeps the target's detection slot (and alarm mode), or leaves the squad.
bool FollowSquad(HumanAI* ai) {
  if (!ai->squad) return false;
  // The slot is looked up anew each tick, because the squad may have lost its target or this brain
  // may no longer have a detection slot for it. Either case ends the membership.
  QTask* target = QTaskHandle_Get(ai->squad->target);
  DetectionSlot* slot = target && ai->detectionReady ? AIDetection_FindSlot(&ai->detection, target) : nullptr;
  if (!slot) {
    AISquad_Leave(ai->squad, ai, ai->deadHandled);
    ai->squad = nullptr;
    ai->squadTargetSlot = nullptr;
    return false;
  }
  ai->squadTargetSlot = slot;
  return true;
}

// Runs each tick once the death has finished and while the body is still in the world. It gives
// back whatever the dead brain holds, waits out the delay and then takes the body out of the
// world.
void HandleCorpse(HumanAI* ai, Human* body) {
  HumanAI_ClearPath(ai);
  ReleaseClaims(ai);
  ReleaseGridCell(ai);
  // The test includes 0, so a countdown of 2 holds the body for three calls and the fourth goes
  // on.
  if (ai->corpseCountdown >= 0) {
    --ai->corpseCountdown;
    return;
  }
  QTask* task = Human_Task(body);
  const bool generated = task->parent && QTaskType_IsA(task->parent->type, GuardGenerator_GetTypeId());
  // The body's draw stamps the screen's frame count: the same count is read here.
  const bool unseen =
      body->lastVisibleFrame < 0 || i64(Screen_GetFrameCount()) - i64(body->lastVisibleFrame) > 1;
  // Bodies made by a guard generator go as soon as the delay is over; others wait until nobody
  // sees them. At frame 500 a body last drawn in 499 still counts as seen, one last drawn in 498
  // does not.
  if (!generated && !unseen) return;
  DynCubeTreeRemoveParam remove{Game_GetWorld() ? Game_GetWorld() : World_GetCurrent()};
  QTask_Call(task, DynCubeTreeEvent_WorldRemove(), &remove);
}

}  // namespace

// Null when the parent is missing or is not a human, so callers must test the result.
Human* HumanAI_GetBody(HumanAI* ai) {
  QTask* parent = ai->header.parent;
  return parent && QTaskType_IsA(parent->type, Human_GetTypeId()) ? Human_Of(parent) : nullptr;
}

const char* HumanAI_GetTypeName(i32 type) {
  return type >= 0 && type < kHumanAITypeCount ? kTypeNames[type] : "";
}

// The first seven types use their own number as the index. A later type is sorted by its name:
// "AITYPE_MAFIA_GUARD_AK" gives 8, "AITYPE_MAFIA_PATROL_AK" gives 7.
i32 HumanAI_GetCommonScriptIndex(i32 type) {
  if (type < 0 || type >= kHumanAITypeCount) return -1;
  if (type <= AITYPE_CIVILIAN) return type;
  return std::strstr(kTypeNames[type], "_GUARD_") ? 8 : 7;
}

ScriptRecord* HumanAI_GetCommonScript(i32 index) {
  return index >= 0 && index < i32(kHumanAICommonScripts) ? g_ai.common[index] : nullptr;
}

void HumanAI_RunCommonScript(HumanAI* ai) {
  const i32 index = HumanAI_GetCommonScriptIndex(ai->aiType);
  ScriptRecord* script = HumanAI_GetCommonScript(index);
  if (!script) {
    Sys_Warning("HumanAI #%d: no common AI script %s", int(LevelId(ai)), index < 0 ? "" : kCommonScripts[index]);
    return;
  }
  Script_Run(script);
}

void HumanAI_StartMission() {
  HumanMonitor_Reset();
  AICombat_Reset();
}

// Draws come from the game's random state while there is one; otherwise from the module's own,
// which HumanAI_Init resets.
RandState* HumanAI_GetRandom() {
  RandState* r = Game_GetRandom();
  return r ? r : &g_ai.random;
}

void HumanAI_RestartAnimationCountdown(HumanAI* ai) {
  const i32 range = ai->animationIntervalRange;
  // A range of zero or less adds nothing and uses up no random number.
  ai->animationCountdown = ai->animationIntervalMin + (range > 0 ? i32(Rand_Int(*HumanAI_GetRandom(), u32(range))) : 0);
}

void HumanAI_SetObjectFunctions(const HumanAIObjectFunctions* functions) {
  // The table is copied, so the caller's need not stay alive; null takes all functions away again.
  g_ai.objects = functions ? *functions : HumanAIObjectFunctions{};
}
const HumanAIObjectFunctions* HumanAI_GetObjectFunctions() { return &g_ai.objects; }

u16 HumanAI_GetTypeId() { return g_ai.type; }
bool HumanAI_IsInvulnerable(QTask* brain) { return brain && Ai(brain)->invulnerable != 0; }
i32 HumanAI_GetAIType(QTask* ai) { return ai ? Ai(ai)->aiType : AITYPE_PATROL_AK; }
HumanAISettingsBlock* HumanAI_GetSettings(QTask* ai) { return ai ? &Ai(ai)->settings : nullptr; }
f64 HumanAI_GetFallFlatDistance(const HumanAI* ai) { return ai->settings.setting28; }

void HumanAI_OnCreate(QTask* task, void*) {
  HumanAI* ai = Ai(task);
  // Only the part behind the task header is cleared, since the header already links the task to
  // its parent. Fields for which 0 is a real value, such as ids, nodes and countdowns, are then
  // set to -1 below.
  std::memset(reinterpret_cast<u8*>(ai) + sizeof(QTask), 0, sizeof(HumanAI) - sizeof(QTask));
  if (Human* body = HumanAI_GetBody(ai)) Human_SetAI(body, task);
  ai->graphId = -1;
  List_Init(&ai->movementQueue);
  HumanAI_InitEvents(ai);
  HumanAI_InitActions(ai);
  ai->alarmTriggerId = ai->alarmControlId = ai->gunnerId = -1;
  ai->deathAnimation = -1;
  ai->viewAlpha = kPi / 4.0;
  ai->viewGamma = 50.0 * kDegrees;
  ai->viewLength = ai->alarmViewLength = 122880.0;
  ai->secondaryViewAlpha = 45.0 * kDegrees;
  ai->secondaryViewGamma = 80.0 * kDegrees;
  ai->secondaryViewLength = ai->secondaryAlarmViewLength = 40960.0;
  ai->aiType = AITYPE_PATROL_AK;
  std::snprintf(ai->aiTypeName, sizeof ai->aiTypeName, "%s", kTypeNames[AITYPE_PATROL_AK]);
  ai->corpseDelay = ai->corpseCountdown = kHumanAICorpseDelay;
  ai->nearDistance = kHumanAINearDistance;
  ai->gunWeaponId = ai->grenadeWeaponId = -1;
  ai->currentNode = ai->pathTargetNode = -1;
  ai->lookStepLimit = ai->turnStepLimit = kHumanAIStepLimit;
  ai->animationCountdown = -1;
  for (PatrolCursor& c : ai->patrolCursors) c.delayEnd = -1;
  HumanAICombat_Init(&ai->combat);
}

// Runs after the level has filled in the parameters. It may run again for the same brain, so the
// old mission script is unloaded first and detection is set up only once.
void HumanAI_OnLevelInit(QTask* task, void*) {
  HumanAI* ai = Ai(task);
  Human* body = HumanAI_GetBody(ai);
  HumanAI_SetCurrentBrain(ai);
  // Level text: a name that does not evaluate is this module's warning, not a script error.
  Script_PushWarningLevel(SCRIPT_WARNINGLEVEL_NO_WARNINGS);
  Script_ClearErrorFlag();
  const i32 type = Script_EvalIntString(ai->aiTypeName);
  const bool failed = Script_GetErrorFlag();
  Script_PopWarningLevel();
  Script_ClearErrorFlag();
  if (failed || type < 0 || type >= kHumanAITypeCount) {
    Sys_Warning("HumanAI #%d: AI type \"%s\" is none of AITYPE_", int(LevelId(ai)), ai->aiTypeName);
    ai->aiType = AITYPE_PATROL_AK;
  } else {
    ai->aiType = type;
  }
  if (ai->missionScript) Script_Unload(ai->missionScript);
  ai->missionScript = nullptr;
  // A brain without a level id has no script name to build and stays without a mission script.
  if (const i32 id = LevelId(ai); id != -1) {
    LoadMissionScript(ai, id);
    // A script loaded anew ranks its event types anew.
    ai->priorityCount = 0;
    std::memset(ai->listed, 0, sizeof ai->listed);
  }
  FindGraph(ai, body);
  if (body && !ai->detectionReady) {
    AIDetection_Setup(&ai->detection, Human_GetTeam(body), DetectFlag_DeadFriends | DetectFlag_LivingEnemies,
                      AIDetection_GetHumanMask(), 4, 8);
    ai->detectionReady = 1;
  }
  // This comes last because it picks the config item by the aiType resolved above.
  HumanAIConfig_Apply(task);
}

// Looks through the body's children for weapons. With several guns the last one found decides the
// weapon id and takes item slot 0; the same holds for the id and fuse of grenades.
void HumanAI_ScanWeapons(HumanAI* ai) {
  Human* body = HumanAI_GetBody(ai);
  // The gun type may not be defined at all, so this is asked before it is looked up by name.
  if (!body || !QTaskType_Exists("Gun")) return;
  const u16 gun = QTaskType_FindByName("Gun");
  for (QTask* c = QTask_FirstChild(Human_Task(body)); c; c = QTask_NextSibling(c)) {
    if (!QTaskType_IsA(c->type, gun)) continue;
    const WeaponType* w = WeaponType_FromTask(c);
    if (!w) {
      Sys_Warning("Weapon not initialized, human #%d", int(Level_GetIDOfTask(Human_Task(body))));
      continue;
    }
    if (w->kind >= 0 && w->kind <= 2) {
      ai->hasGun = 1;
      ai->gunWeaponId = w->weaponId;
      ItemSlot_Set(&body->items, 0, c);
    } else if (w->kind == 4) {
      ai->hasGrenade = 1;
      ai->grenadeWeaponId = w->weaponId;
      const PhysicsObjType* p = PhysicsObjType_FindByModel(w->modelName);
      // The fuse becomes ticks at 30 to the second: 3.5 gives 105. Without a matching physics type
      // it is 0.
      ai->grenadeFuse = p ? i32(f64(p->value) * 30.0) : 0;
    }
  }
}

void HumanAI_OnRun(QTask* task, void*) {
  HumanAI* ai = Ai(task);
  Human* body = HumanAI_GetBody(ai);
  if (!body) return;
  // Channels start each tick at zero, so input from the last tick does not go on unless an action
  // sets it again.
  std::memset(ai->channels, 0, sizeof ai->channels);
  Refresh(ai, body);
  // Without a script or a graph the tick ends here: no event is processed, no action runs and the
  // body gets no frame.
  if (!ai->missionScript) {
    Sys_Warning("No AI script in HumanAI #%d", int(LevelId(ai)));
    return;
  }
  if (!ai->graph) {
    Sys_Warning("No AI graph in HumanAI #%d", int(LevelId(ai)));
    return;
  }
  // The first tick only sets the brain up. CREATE is dispatched directly instead of being queued,
  // so the script has handled it before the action stack runs below.
  if (!ai->started) {
    SendFrame(ai, body);
    HumanAI_ScanWeapons(ai);
    ai->started = 1;
    HumanAI_DispatchSimple(ai, AIEVENT_CREATE, -1);
    // CREATE has no rank, so no pass would free what came before this tick.
    HumanAI_FlushAllEvents(ai);
  } else {
    // Done once per brain. The actions of the living are cleared first, so that what the DEAD
    // handler starts is not removed with them.
    if (Human_IsDead(body) && !ai->deadHandled) {
      HumanAI_RemoveAllActions(ai);
      HumanAI_DispatchSimple(ai, AIEVENT_DEAD, HumanAI_GetEventRank(ai, AIEVENT_DEAD));
      ai->deadHandled = 1;
    }
    bool alarm = false;
    if (!Human_IsDead(body)) {
      FillDetectionEye(ai);
      if (ai->detectionReady) {
        AIDetection_Scan(&ai->detection, &ai->detectionEye, Human_Task(body), Human_GetTeam(body));
        ReportSightings(ai, &ai->detection.enemies, AIEVENT_ENEMYDETECTION, false);
        ReportSightings(ai, &ai->detection.friends, AIEVENT_FRIENDLYDETECTION, true);
      }
      alarm = CheckAlarmControl(ai);
      CountDownAnimation(ai);
    }
    // Called whether or not the alarm sounds, because it also refreshes the squad's target slot or
    // leaves the squad. A brain in a squad is thus in alarm mode even when its alarm control is
    // silent.
    if (FollowSquad(ai)) alarm = true;
    ai->alarmMode = alarm ? 1 : 0;
    // A dead brain gets IDLE as well, since only detection, the alarm check and the animation
    // timer are limited to the living.
    if (!HumanAI_GetTopAction(ai)) {
      AIWorldEvent idle{AIEVENT_IDLE, -1, 0, 0.0f, nullptr, nullptr, nullptr};
      HumanAI_SendWorldEvent(task, &idle);
    }
    HumanAI_ProcessEvents(ai);
  }
  // The stack runs after the events so that an action started by one acts in the same tick, and
  // before the frame is sent so that the body gets this tick's channels.
  HumanAI_RunActionStack(ai);
  if (Human_IsInWorld(body)) SendFrame(ai, body);
  if (Human_IsDead(body) && Human_IsInWorld(body) && body->deathFinished) HandleCorpse(ai, body);
}

// Gives back everything the brain holds while its memory is still there. Detection is freed only
// after the actions are removed and the squad is left, as the squad's target slot points into it.
void HumanAI_OnDelete(QTask* task, void*) {
  HumanAI* ai = Ai(task);
  if (ai->door) QTaskHandle_Release(ai->door);
  ai->door = nullptr;
  if (ai->missionScript) Script_Unload(ai->missionScript);
  ai->missionScript = nullptr;
  ReleaseGridCell(ai);
  HumanAI_ClearPath(ai);
  HumanAI_FlushAllEvents(ai);
  ReleaseClaims(ai);
  // Also when the level took its id first: a bound variable must not outlive the brain.
  OnUnexport(task, nullptr);
  HumanAI_RemoveAllActions(ai);
  if (ai->squad) AISquad_Leave(ai->squad, ai, 1);
  ai->squad = nullptr;
  if (ai->detectionReady) AIDetection_Free(&ai->detection);
  ai->detectionReady = 0;
  // The body may have been given another brain meanwhile, so it is detached only if it still
  // points to this one.
  if (Human* body = HumanAI_GetBody(ai); body && body->ai == task) Human_SetAI(body, nullptr);
  HumanAI_ForgetBrain(ai);
}

void HumanAI_Init() {
  g_ai.type = QTaskType_Define("HumanAI", sizeof(HumanAI), QTask_GetBaseType(), 0);
  AICombat_Reset();
  const u16 t = g_ai.type;
  QTaskType_SetHandler(t, QTaskEvent_Create, HumanAI_OnCreate);
  QTaskType_SetHandler(t, QTaskEvent_Run, HumanAI_OnRun);
  QTaskType_SetHandler(t, QTaskEvent_Delete, HumanAI_OnDelete);
  QTaskType_SetHandler(t, HumanAI_GetWorldEventId(), HumanAI_OnWorldEvent);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(), OnDeclarations);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), HumanAI_OnLevelInit);
  QTaskType_SetHandler(t, LevelEvent_ExportVars(), OnExport);
  QTaskType_SetHandler(t, LevelEvent_UnexportVars(), OnUnexport);
  QTaskType_SetHandler(t, QTaskEvent_Draw, nullptr);  // a brain is never drawn

  static HumanAI prototype;  // only its field offsets are read
  const u8 f = kParamFlagsDefault;
  // The three declarations below set the order in which a level gives the values: type name, graph
  // id, script path.
  g_ai.params = ParamList_Create(3);
  Param_Declare(g_ai.params, &prototype, &prototype.aiTypeName, i32(ParamType_GetString32()), f, nullptr);
  Param_Declare(g_ai.params, &prototype, &prototype.graphId, i32(ParamType_GetInt32()), f, nullptr);
  Param_Declare(g_ai.params, &prototype, &prototype.scriptPath, i32(ParamType_GetScriptFile()), f, nullptr);

  // Functions and constants are registered before the common scripts are loaded at the end, so
  // that names used in those scripts are known when they compile.
  HumanAI_RegisterScriptFunctions();
  HumanAI_RegisterConstants();
  Rand_Reset(g_ai.random);
  // The pools of the brains' shared services.
  AISquad_Init();
  AINav_Init();
  NodeGrid_Init();
  // A missing common script is told of when a brain of its types asks for it.
  for (u32 i = 0; i < kHumanAICommonScripts; ++i) {
    bool broken = false;
    g_ai.common[i] = LoadScript(kCommonScripts[i], &broken);
    if (broken) Sys_Warning("HumanAI: common AI script \"%s\" does not compile", kCommonScripts[i]);
  }
}

// Undoes HumanAI_Init. Freed pointers and the type id are reset, so a second call does not free
// the list or the scripts twice, and a later init starts from a clean state.
void HumanAI_Shutdown() {
  if (g_ai.params) ParamList_Free(g_ai.params);
  g_ai.params = nullptr;
  if (g_ai.type != kQTaskTypeUndefined) QTaskType_Undefine(g_ai.type);
  g_ai.type = kQTaskTypeUndefined;
  NodeGrid_Shutdown();
  AINav_Shutdown();
  AISquad_Shutdown();
  HumanAIEvent_Shutdown();
  HumanAI_UnregisterConstants();
  HumanAI_UnregisterFunctions();
  for (ScriptRecord*& s : g_ai.common) {
    if (s) Script_Unload(s);
    s = nullptr;
  }
  g_ai.objects = {};
}
