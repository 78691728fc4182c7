/*
 * Runs two devices built on ExplodeObject, each as a small state machine stepped once per tick. A
 * tick lets the base run first, remembers the old switch state, works out the new one through
 * Switched, and passes both to Off, which handles the silent case. What is left is the sound for
 * the on state: a Radio alternates between tunes and pauses, while a Generator keeps one sound
 * going and can override the switch with its backup timer. The handlers rely on loading to
 * terminate the sound names and compile the expression before the first tick.
 */
#include "level_objects/radio.h"

#include <cstring>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/random.h"
#include "engine_objects/animation/levelvars.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/markers.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "level_objects/terminal.h"
#include "weapons/explosion.h"

namespace {

// A backup delay of a level beyond a day is held there: the tick count must fit.
constexpr f32 kMaxBackupDelay = 86400.0f;

u16 g_radioType = kQTaskTypeUndefined;
u16 g_generatorType = kQTaskTypeUndefined;
ParamList* g_radioParams = nullptr;
ParamList* g_generatorParams = nullptr;

ExplodeObject* Base(QTask* t) { return QTask_As<ExplodeObject>(t); }
// Gives the address of the first coordinate inside the object, so it is valid only as long as the
// task lives.
const f64* At(QTask* t) { return &Base(t)->position.x; }

// The expression's value while not exploded; 0 for good once exploded.
u8 Switched(QTask* task, LevelExpression* e, u8 current) {
  if (Base(task)->isExploded) return 0;
  // With no expression the state stays as it is, which for a freshly loaded radio means off.
  return LevelExpression_IsSet(e) ? LevelParam_TruncByte(LevelExpression_Evaluate(e, task)) : current;
}

// Off: the sound playing stops, and the off sound plays once when it was on the tick before.
bool Off(QTask* task, QTaskHandle* playing, u8 wasOn, u8 isOn, const char* offSound) {
  if (isOn) return false;
  // Reached on each tick while off, not just on the change; wasOn is what limits the off sound to
  // a single play.
  LevelObject_StopSound(playing);
  if (wasOn) LevelObject_PlaySoundAt(task, offSound, At(task));
  return true;
}

// ---- Radio ----

Radio* RadioOf(QTask* t) { return QTask_As<Radio>(t); }

constexpr u32 kRadioVars = 1;
// The entry points at the live field, and export and unexport share this list. A further variable
// needs a higher kRadioVars as well.
void RadioVars(Radio* r, LevelVar (&vars)[kRadioVars]) { vars[0] = {"isOn", LevelVarKind::Char, &r->isOn}; }

void Radio_Create(QTask* task, void* param) {
  ExplodeObject_Create(task, param);
  Radio* r = RadioOf(task);
  // Only the bytes behind the base are cleared, since ExplodeObject_Create has already run on the
  // front part.
  std::memset(reinterpret_cast<u8*>(r) + sizeof(ExplodeObject), 0, sizeof(Radio) - sizeof(ExplodeObject));
  LevelExpression_Init(&r->onExpression);
}

void Radio_Load(QTask* task, void* param) {
  ExplodeObject_Load(task, param);
  Radio* r = RadioOf(task);
  // A name that fills all 16 bytes would have no end, so the last byte is given up for the
  // terminator.
  for (auto& name : r->tuneSounds) name[sizeof name - 1] = '\0';
  r->offSound[sizeof r->offSound - 1] = '\0';
  r->isOn = 0;
  // With no pause pending, the first tune starts on the first tick that the radio is on.
  r->pause = 0;
  LevelExpression_Compile(&r->onExpression, task);
}

void Radio_Run(QTask* task, void* param) {
  // The base goes first so that an explosion during its run already switches the radio off in this
  // tick.
  ExplodeObject_Run(task, param);
  Radio* r = RadioOf(task);
  const u8 wasOn = r->isOn;
  r->isOn = Switched(task, &r->onExpression, r->isOn);
  // Past this line the radio is on and no tune is playing. The pause therefore stands still during
  // a tune and while the radio is off. Switching off in the middle of a tune leaves its pause
  // pending, so switching on again waits that out first.
  if (Off(task, &r->tune, wasOn, r->isOn, r->offSound) || QTaskHandle_Get(r->tune)) return;
  LevelObject_SetHandle(&r->tune, nullptr);
  if (r->pause > 0) {
    --r->pause;
    return;
  }
  // The generator state belongs to the explosion code, and each tune takes two numbers from it:
  // one for the tune and one for the pause.
  RandState& random = Explosion_GetRandom();
  const u32 pick = Rand_Int(random, kRadioTunes);
  LevelObject_SetHandle(&r->tune, LevelObject_PlaySoundAt(task, r->tuneSounds[pick], At(task)));
  // Drawn when the tune starts but counted down only after it ends. A draw of 30 gives 180 ticks,
  // or 6 seconds. If no sound could be started, the wait begins on the next tick, which spaces out
  // the attempts.
  r->pause = kRadioPauseTicks + i32(Rand_Int(random, kRadioPauseTicks));
}

void Radio_Delete(QTask* task, void* param) {
  ExplodeObject_Delete(task, param);
  Radio* r = RadioOf(task);
  LevelObject_SetHandle(&r->tune, nullptr);
  LevelExpression_Free(&r->onExpression);
}

constexpr auto Radio_Export = LevelObject_ExportVarsAfter<Radio, kRadioVars, RadioVars, ExplodeObject_ExportVars>;
constexpr auto Radio_Unexport =
    LevelObject_UnexportVarsAfter<Radio, kRadioVars, RadioVars, ExplodeObject_UnexportVars>;

void Radio_Declarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_radioParams; }

// ---- Generator ----

Generator* GeneratorOf(QTask* t) { return QTask_As<Generator>(t); }

constexpr u32 kGeneratorVars = 2;
void GeneratorVars(Generator* g, LevelVar (&vars)[kGeneratorVars]) {
  vars[0] = {"isOn", LevelVarKind::Char, &g->isOn};
  vars[1] = {"nBackupTimer", LevelVarKind::Int, &g->backupTimer};
}

void Generator_Create(QTask* task, void* param) {
  ExplodeObject_Create(task, param);
  Generator* g = GeneratorOf(task);
  std::memset(reinterpret_cast<u8*>(g) + sizeof(ExplodeObject), 0, sizeof(Generator) - sizeof(ExplodeObject));
  LevelExpression_Init(&g->onExpression);
  g->backupDelay = 10.0f;
  g->backup = 1;
  // The cleared value 0 would count as a timer that has run out and switch the generator on at the
  // first tick.
  g->backupTimer = kGeneratorBackupNotStarted;
}

void Generator_Load(QTask* task, void* param) {
  ExplodeObject_Load(task, param);
  Generator* g = GeneratorOf(task);
  g->runningSound[sizeof g->runningSound - 1] = '\0';
  g->stopSound[sizeof g->stopSound - 1] = '\0';
  // The limit gives 86400 * 30 = 2592000 ticks, which fits an i32. The lower bound keeps a started
  // timer from being negative and so from looking like the not-started mark.
  g->backupDelay = LevelParam_Clamp(g->backupDelay, 0.0f, kMaxBackupDelay, 10.0f);
  LevelExpression_Compile(&g->onExpression, task);
}

void Generator_Run(QTask* task, void* param) {
  ExplodeObject_Run(task, param);
  Generator* g = GeneratorOf(task);
  const u8 wasOn = g->isOn;
  g->isOn = Switched(task, &g->onExpression, g->isOn);
  if (g->backup) {
    // Starts once, on the first tick off, and keeps counting even if the expression comes back on.
    // A delay of 10 sets 300 and drops to 299 in the same tick; it reaches 0 on the 300th tick and
    // the override acts on the next. A delay of 0 overrides at once, so Off sees no change and
    // plays no stop sound.
    if (!g->isOn && g->backupTimer == kGeneratorBackupNotStarted) g->backupTimer = i32(g->backupDelay * 30.0f);
    // Run out, the timer keeps the generator on for the rest of the mission.
    if (g->backupTimer != kGeneratorBackupNotStarted) {
      // The count stops at 0 and does not reach -1, so the timer cannot start a second time.
      if (g->backupTimer < 1)
        g->isOn = 1;
      else
        --g->backupTimer;
    }
  }
  // Must follow the backup step, because it judges the state after the override.
  if (Off(task, &g->running, wasOn, g->isOn, g->stopSound)) return;
  if (g->runningSound[0]) LevelObject_KeepSound(&g->running, task, g->runningSound, At(task));
}

void Generator_Delete(QTask* task, void* param) {
  ExplodeObject_Delete(task, param);
  Generator* g = GeneratorOf(task);
  LevelObject_SetHandle(&g->running, nullptr);
  LevelExpression_Free(&g->onExpression);
}

constexpr auto Generator_Export =
    LevelObject_ExportVarsAfter<Generator, kGeneratorVars, GeneratorVars, ExplodeObject_ExportVars>;
constexpr auto Generator_Unexport =
    LevelObject_UnexportVarsAfter<Generator, kGeneratorVars, GeneratorVars, ExplodeObject_UnexportVars>;

void Generator_Declarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_generatorParams; }

}  // namespace

void Radio_Init() {
  g_radioType = QTaskType_Define("Radio", sizeof(Radio), ExplodeObject_GetTypeId(), 0);
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, Radio_Create},
      {QTaskEvent_Run, Radio_Run},
      {QTaskEvent_Delete, Radio_Delete},
      {ParamEvent_GetDeclarations(), Radio_Declarations},
      {ParamEvent_LevelLoaded(), Radio_Load},
      {LevelEvent_ExportVars(), Radio_Export},
      {LevelEvent_UnexportVars(), Radio_Unexport},
      {ComputerObject_GetDrawEventId(), Terminal_DrawMapMarker},
  };
  LevelObject_SetHandlers(g_radioType, handlers, sizeof handlers / sizeof handlers[0]);
  Radio r{};
  const u8 f = kParamFlagsDefault;
  // Room for four tunes, the off sound and the expression on top of the base's parameters, so
  // ExplodeObject must be initialised first. The local r only supplies field addresses relative to
  // its start.
  g_radioParams = ParamList_Grow(ExplodeObject_GetParamList(), 6);
  for (auto& name : r.tuneSounds) Param_Declare(g_radioParams, &r, name, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_radioParams, &r, r.offSound, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_radioParams, &r, &r.onExpression.source, i32(ParamType_GetVarString()), f, nullptr);
}

void Radio_Shutdown() { LevelObject_UndefineType(&g_radioType, &g_radioParams); }
u16 Radio_GetTypeId() { return g_radioType; }

void Generator_Init() {
  g_generatorType = QTaskType_Define("Generator", sizeof(Generator), ExplodeObject_GetTypeId(), 0);
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, Generator_Create},
      {QTaskEvent_Run, Generator_Run},
      {QTaskEvent_Delete, Generator_Delete},
      {ParamEvent_GetDeclarations(), Generator_Declarations},
      {ParamEvent_LevelLoaded(), Generator_Load},
      {LevelEvent_ExportVars(), Generator_Export},
      {LevelEvent_UnexportVars(), Generator_Unexport},
  };
  LevelObject_SetHandlers(g_generatorType, handlers, sizeof handlers / sizeof handlers[0]);
  Generator g{};
  const u8 f = kParamFlagsDefault;
  // The 5 must match the number of declarations below.
  g_generatorParams = ParamList_Grow(ExplodeObject_GetParamList(), 5);
  Param_Declare(g_generatorParams, &g, g.runningSound, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_generatorParams, &g, g.stopSound, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_generatorParams, &g, &g.onExpression.source, i32(ParamType_GetVarString()), f, nullptr);
  Param_Declare(g_generatorParams, &g, &g.backup, i32(ParamType_GetBool8()), f, nullptr);
  Param_Declare(g_generatorParams, &g, &g.backupDelay, i32(ParamType_GetReal32()), f, nullptr);
}

void Generator_Shutdown() { LevelObject_UndefineType(&g_generatorType, &g_generatorParams); }
u16 Generator_GetTypeId() { return g_generatorType; }
