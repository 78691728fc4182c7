/*
 * Sets off explosions at another level object whenever a level expression holds. OnCreate fills in
 * defaults, the parameter list from OnDeclarations describes the fields a level can set, and
 * OnLevelLoaded compiles the trigger from its source text. After that OnRun counts the cooldown
 * down, tests the trigger and calls Explode, which looks the target up and spawns the explosion at
 * its bounds. The type id and the parameter list are shared by all instances and live from
 * MineField_Init to MineField_Shutdown.
 */
#include "level_objects/minefield.h"

#include <cmath>
#include <cstring>

#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "weapons/explosion.h"
#include "world/geometry.h"
#include "world/qobj.h"

namespace {

// World units in a metre: an innerRadius of 3 reaches Explosion_Spawn as 12288.
constexpr f32 kMetre = 4096.0f;
constexpr f32 kBurnSize = 6144.0f;
constexpr f32 kAIRange = 102400.0f;
constexpr const char* kDebrisModel = "1009_01_1";
// Seconds far past any level's length: their tick counts still fit an integer.
constexpr f32 kLongestDelay = 1.0e7f;

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;

MineField* Of(QTask* t) { return QTask_As<MineField>(t); }

// Rounds to the nearest tick at 30 a second: 5 s gives 150, -1 s gives -30, and -0.01 s gives 0,
// which does not spend the field. Clamping comes first, so the largest product, 300,000,000, fits
// an i32.
i32 Ticks(f32 seconds) { return i32(std::lround(LevelParam_Clamp(seconds, -kLongestDelay, kLongestDelay, 0.0f) * 30.0f)); }

void OnCreate(QTask* task, void*) {
  MineField* m = Of(task);
  // Clears what follows the QTask header, the trigger included, so the defaults and
  // LevelExpression_Init must come after it.
  std::memset(reinterpret_cast<u8*>(m) + sizeof(QTask), 0, sizeof(MineField) - sizeof(QTask));
  m->innerRadius = 3.0f;
  m->falloffRange = 1.5f;
  m->damage = 3.0f;
  m->fragmentCount = 3;
  m->fireballCount = 3;
  m->repeatDelay = 5.0f;
  m->toGround = 1;
  LevelExpression_Init(&m->trigger);
}

void OnDelete(QTask* task, void*) { LevelExpression_Free(&Of(task)->trigger); }

void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

void OnLevelLoaded(QTask* task, void*) { LevelExpression_Compile(&Of(task)->trigger, task); }

// Without this test a target that does not answer would leave the bounds zeroed, and the explosion
// would go off at the world's origin.
bool AnswersBounds(QTask* t) {
  const QTaskHandler h = QTask_GetHandler(t->type, QTaskEvent_GetBounds);
  return h && h != QTask_NullHandler;
}

// The target is looked up anew for each explosion, so one that is gone by then simply yields none.
void Explode(MineField* m) {
  QTask* target = Level_GetTaskByID(m->target);
  if (!target || !AnswersBounds(target)) return;
  QObjBounds bounds{};
  QTask_Call(target, QTaskEvent_GetBounds, &bounds);
  Vec3d point = bounds.position;
  if (m->toGround) World_ProbeHeight(target, &point);
  const f64 at[3] = {point.x, point.y, point.z};
  // The counts are level parameters: held to their editing ranges before they drive loops.
  Explosion_Spawn(at, 1, Ticks(m->pulseInterval), m->damage, m->innerRadius * kMetre, m->falloffRange * kMetre,
                  kBurnSize, LevelParam_ClampInt(m->fragmentCount, 0, 1000), LevelParam_ClampInt(m->fireballCount, 0, 100),
                  nullptr, kDebrisModel, m->soundName, -1, 0, kAIRange, nullptr);
}

void OnRun(QTask* task, void*) {
  MineField* m = Of(task);
  // A negative cooldown is spent for good (the count down from a negative delay stops there).
  if (m->cooldown < 0) return;
  if (m->cooldown > 0) {
    --m->cooldown;
    return;
  }
  if (!LevelExpression_IsSet(&m->trigger) || LevelExpression_Evaluate(&m->trigger, task) == 0.0) return;
  m->soundName[sizeof m->soundName - 1] = '\0';
  Explode(m);
  // Set whether or not Explode found a target. With 150 ticks the next 150 runs only count down
  // and the one after them tests the trigger, so a trigger that keeps holding fires every 151
  // runs; a delay of 0 fires on every run.
  m->cooldown = Ticks(m->repeatDelay);
}

// In the parameters' own units, metres and seconds. The fragment and fireball ranges repeat the
// limits in Explode, so change both together.
const ParamRange kRadiusRange{0.0f, 100.0f};
const ParamRange kDamageRange{0.0f, 10.0f};
const ParamRange kIntervalRange{0.0f, 60.0f};
const ParamRange kFragmentRange{0.0f, 1000.0f};
const ParamRange kFireballRange{0.0f, 100.0f};
const ParamRange kTargetRange{-1.0f, 4096.0f};
const ParamRange kDelayRange{-1.0f, 10000.0f};

}  // namespace

void MineField_Init() {
  g_type = QTaskType_Define("MineField", sizeof(MineField), EditorRigidObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, OnRun);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, OnDelete);
  QTaskType_SetHandler(g_type, ParamEvent_GetDeclarations(), OnDeclarations);
  QTaskType_SetHandler(g_type, ParamEvent_LevelLoaded(), OnLevelLoaded);
  // Lends its address and those of its fields to the declarations; the defaults of real instances
  // come from OnCreate.
  MineField m{};
  const u8 f = kParamFlagsDefault;
  g_params = ParamList_Create(12);
  Param_Declare(g_params, &m, &m.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_params, &m, &m.trigger.source, i32(ParamType_GetVarString()), f, nullptr);
  Param_Declare(g_params, &m, &m.innerRadius, i32(ParamType_GetReal32()), f, &kRadiusRange);
  Param_Declare(g_params, &m, &m.falloffRange, i32(ParamType_GetReal32()), f, &kRadiusRange);
  Param_Declare(g_params, &m, &m.damage, i32(ParamType_GetReal32()), f, &kDamageRange);
  Param_Declare(g_params, &m, &m.pulseInterval, i32(ParamType_GetReal32()), f, &kIntervalRange);
  Param_Declare(g_params, &m, &m.fragmentCount, i32(ParamType_GetInt32()), f, &kFragmentRange);
  Param_Declare(g_params, &m, &m.fireballCount, i32(ParamType_GetInt32()), f, &kFireballRange);
  Param_Declare(g_params, &m, &m.soundName, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_params, &m, &m.target, i32(ParamType_GetInt32()), f, &kTargetRange);
  Param_Declare(g_params, &m, &m.repeatDelay, i32(ParamType_GetReal32()), f, &kDelayRange);
  Param_Declare(g_params, &m, &m.toGround, i32(ParamType_GetBool8()), f, nullptr);
}

void MineField_Shutdown() { LevelObject_UndefineType(&g_type, &g_params); }

u16 MineField_GetTypeId() { return g_type; }
