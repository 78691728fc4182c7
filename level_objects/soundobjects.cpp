/*
 * Starts, places and fades sounds for three kinds of level task. The first plays when its
 * condition turns true, the second plays random picks from a list while the listener is inside a
 * box, and the third turns rain into a background sound plus sounds where drops land. Sound tasks
 * are held by weak handles: an empty handle means none was started, while a set one that yields no
 * task means the sound has ended. Fades move by a fixed step a tick and are passed on through
 * SoundSys_SetLevels. Each type's Init has to run before tasks of that type are created.
 */
#include "level_objects/soundobjects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/random.h"
#include "core/script/symbols.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "game/game.h"
#include "game/options/material.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "platform/display/transcontext.h"
#include "render/effects/raindyncubeobj.h"
#include "render/screen/debugtext.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/trace.h"

namespace {

// ---- ConditionalSound ----

u16 g_condType = kQTaskTypeUndefined;
ParamList* g_condParams = nullptr;

ConditionalSound* Cond(QTask* t) { return QTask_As<ConditionalSound>(t); }

// One published variable: its name, where it lies in ConditionalSound and whether it is bound as a
// byte or as an i32. The flag must agree with the field's real width, because the binding goes
// through a cast pointer.
struct CondVar {
  const char* field;
  u32 offset;
  bool byte;
};
const CondVar kCondVars[] = {{"isRun", offsetof(ConditionalSound, isRun), true},
                             {"isLastRun", offsetof(ConditionalSound, isLastRun), true},
                             {"isPlaying", offsetof(ConditionalSound, isPlaying), true},
                             {"nPlayTick", offsetof(ConditionalSound, playTick), false}};

// Walks the same table as CondUnexport, so both build identical names.
void CondExport(QTask* task, void*) {
  ConditionalSound* c = Cond(task);
  if (c->exported) return;
  char name[96];
  for (const CondVar& v : kCondVars) {
    LevelObject_VarName(task, v.field, name, sizeof name);
    u8* at = reinterpret_cast<u8*>(c) + v.offset;
    if (v.byte)
      Script_BindChar(name, reinterpret_cast<i8*>(at));
    else
      Script_BindInt(name, reinterpret_cast<i32*>(at));
  }
  c->exported = 1;
}

void CondUnexport(QTask* task, void*) {
  ConditionalSound* c = Cond(task);
  if (!c->exported) return;
  char name[96];
  for (const CondVar& v : kCondVars) {
    LevelObject_VarName(task, v.field, name, sizeof name);
    Script_Unbind(name);
  }
  c->exported = 0;
}

void CondCreate(QTask* task, void*) {
  ConditionalSound* c = Cond(task);
  std::memset(reinterpret_cast<u8*>(c) + sizeof(QTask), 0, sizeof(ConditionalSound) - sizeof(QTask));
  c->playTick = -1;
  LevelExpression_Init(&c->condition);
}

void CondLoaded(QTask* task, void*) {
  ConditionalSound* c = Cond(task);
  // Terminated here because the hashing and CreateSound calls in CondStart read it as a C string.
  c->soundName[sizeof c->soundName - 1] = '\0';
  LevelExpression_Compile(&c->condition, task);
}

// Also called on ticks when the condition is off and nothing plays, so an empty handle is a normal
// case here.
void CondStop(ConditionalSound* c) {
  LevelObject_DeleteHandled(&c->sound);
  c->isPlaying = 0;
}

// Stops first, so that a restart does not leave the earlier sound task running beside the new one.
// The sound is played either through the embedded emitter, which has no task, or as a sound task
// kept in the handle.
void CondStart(QTask* task, ConditionalSound* c) {
  CondStop(c);
  if (c->useEmitter) {
    // Wiped first so that nothing from an earlier play carries over into this one.
    c->emitter = SoundEmitter{};
    c->emitter.hash101 = Sound_HashName101(c->soundName);
    c->emitter.hash = Sound_HashName(c->soundName);
    SoundParams_Reset(&c->emitter.params);
    SoundSys_PlayEmitter(&c->emitter);
  } else if (QTask* s = SoundSys_CreateSound(task, c->soundName)) {
    if (c->nonPositional)
      SoundSys_SetNonPositional(s, 1);
    else
      SoundSys_SetPosition(s, &c->position.x);
    LevelObject_SetHandle(&c->sound, s);
  }
  // Stays set from the first start on; with playOnce it is what bars a second start.
  c->hasPlayed = 1;
  c->isPlaying = 1;
}

// Starts on the rising edge of the condition rather than on its level. For condition values 0, 1,
// 1, 0 on successive ticks the sound starts on the second, is left alone on the third and is
// stopped on the fourth.
void CondRun(QTask* task, void*) {
  ConditionalSound* c = Cond(task);
  if (LevelExpression_IsSet(&c->condition)) {
    // The old value is saved before the new one replaces it, or the edge would be lost.
    c->isLastRun = c->isRun;
    c->isRun = LevelParam_TruncByte(LevelExpression_Evaluate(&c->condition, task));
  }
  if (c->useEmitter) {
    c->isPlaying = c->hasPlayed && SoundSys_IsPlaying(&c->emitter) ? 1 : 0;
    // A playing emitter is handed in again on every such tick.
    if (c->isPlaying) SoundSys_PlayEmitter(&c->emitter);
  } else if (c->sound) {
    // The handle yields no task once the sound has ended by itself, which clears the flag without
    // stopping anything.
    c->isPlaying = QTaskHandle_Get(c->sound) ? 1 : 0;
  }
  // Returning here also skips the stop below, so a one-time sound plays to its end even if the
  // condition falls.
  if (c->playOnce && c->hasPlayed) return;
  if (!c->isRun)
    CondStop(c);
  else if (!c->isLastRun)
    CondStart(task, c);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

void CondDelete(QTask* task, void*) {
  ConditionalSound* c = Cond(task);
  if (Level_GetIDOfTask(task) >= 0) CondUnexport(task, nullptr);
  LevelObject_SetHandle(&c->sound, nullptr);
  LevelExpression_Free(&c->condition);
}

void CondWorldRemove(QTask* task, void*) {
  ConditionalSound* c = Cond(task);
  CondStop(c);
  // With both flags clear, a condition that still holds counts as a new rising edge on the next
  // run, and the sound starts again unless playOnce has used it up.
  c->isRun = c->isLastRun = 0;
}

void CondDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_condParams; }

// ---- AmbientArea ----

u16 g_areaType = kQTaskTypeUndefined;
ParamList* g_areaParams = nullptr;

AmbientArea* Area(QTask* t) { return QTask_As<AmbientArea>(t); }

// Draws from the game's generator, or from a private one when the game has none. The private state
// is static, so its sequence goes on between calls.
f64 Random() {
  RandState* r = Game_GetRandom();
  static RandState own{};
  return Rand_Float(r ? *r : own);
}

// Tries the game's view first, then the active display context, and settles for the world's origin
// when neither exists.
Vec3d Listener() {
  if (const ViewRecord* v = Game_GetView()) return v->position;
  const TransContext* c = TransContext_GetActive();
  return c ? Vec3d{c->position[0], c->position[1], c->position[2]} : Vec3d{0, 0, 0};
}

// Half sizes are in metres and delays in seconds. With both delays at their limit of an hour,
// NextDelay gives at most 216000 ticks, which an i32 holds easily.
void SanitizeArea(AmbientArea* a) {
  for (f64& h : a->halfSize) h = LevelParam_Clamp(h, 0.0, 1.0e6, 1.0);
  a->minDelay = LevelParam_Clamp(a->minDelay, 0.0, 3600.0, 0.0);
  a->randomDelay = LevelParam_Clamp(a->randomDelay, 0.0, 3600.0, 0.0);
}

// A minimum of 2 s, a random part of 4 s and a draw of 0.5 give 4 s, or 120 ticks.
i32 NextDelay(const AmbientArea* a) { return i32((Random() * a->randomDelay + a->minDelay) * 30.0); }

void AreaCreate(QTask* task, void*) {
  AmbientArea* a = Area(task);
  std::memset(reinterpret_cast<u8*>(a) + sizeof(QTask), 0, sizeof(AmbientArea) - sizeof(QTask));
  // A zeroed matrix would turn every point into the box's centre and make AmbientArea_Contains
  // true everywhere.
  Mat3_Identity(a->orientation);
  a->halfSize[0] = a->halfSize[1] = a->halfSize[2] = 1.0;
}

void AreaLoaded(QTask* task, void*) {
  AmbientArea* a = Area(task);
  a->soundList[sizeof a->soundList - 1] = '\0';
  // Must precede NextDelay, which multiplies the delays and converts them to an integer.
  SanitizeArea(a);
  a->nameCount = AmbientArea_SplitList(a->soundList, a->names);
  a->delayTicks = NextDelay(a);
}

// The fade rises while the listener is inside and falls outside. A sound starts when the fade is
// above zero, none is held and the delay has run out; it is let go once it has ended or the fade
// is back at zero, and a new delay is drawn.
void AreaRun(QTask* task, void*) {
  AmbientArea* a = Area(task);
  const Vec3d l = Listener();
  const bool inside = AmbientArea_Contains(a, l);
  a->fade = std::clamp(a->fade + (inside ? kAmbientAreaFadeStep : -kAmbientAreaFadeStep), 0.0, 1.0);
  QTask* sound = QTaskHandle_Get(a->sound);
  // Tells a finished sound from one that was never started, for which the handle itself is empty.
  const bool ended = a->sound && !sound;
  if (a->fade != 0.0) {
    if (!a->sound) {
      if (inside && a->nameCount > 0) {
        // The min guards against a draw of 1, which would index one past the last name. With three
        // names a draw of 0.5 picks index 1.
        const i32 pick = std::min(a->nameCount - 1, i32(Random() * a->nameCount));
        // The pick is drawn before the delay is tested, so waiting ticks use up random numbers
        // too; moving it changes the sequence other users of the generator see.
        if (a->delayTicks == 0)
          if (QTask* s = SoundSys_CreateSound(task, a->names[pick])) {
            SoundSys_SetPosition(s, &l.x);
            SoundSys_SetLevels(s, -1.0f, f32(a->fade));
            LevelObject_SetHandle(&a->sound, s);
          }
      }
    } else if (sound) {
      // Inside, the sound travels with the listener. After leaving it stays at the last place
      // inside and fades out there.
      if (inside) SoundSys_SetPosition(sound, &l.x);
      SoundSys_SetLevels(sound, -1.0f, f32(a->fade));
    }
  }
  // The clamp yields exactly 0.0, so the comparison is reliable. Outside a silent area a new delay
  // is drawn on each tick, and the last one drawn counts when the listener enters.
  if (a->fade == 0.0 || ended) {
    a->delayTicks = NextDelay(a);
    LevelObject_DeleteHandled(&a->sound);
  }
  if (a->delayTicks > 0) --a->delayTicks;
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

void AreaDelete(QTask* task, void*) { LevelObject_SetHandle(&Area(task)->sound, nullptr); }

void AreaDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_areaParams; }

// ---- EnvironmentSound ----

u16 g_envType = kQTaskTypeUndefined;
ParamList* g_envParams = nullptr;
// Borrowed from the caller of EnvironmentSound_SetView; while null, Listener decides.
const ViewRecord* g_view = nullptr;

EnvironmentSound* Env(QTask* t) { return QTask_As<EnvironmentSound>(t); }

Vec3d EnvListener() { return g_view ? g_view->position : Listener(); }

// Starts the rain sound at level zero and leaves it running; EnvRun raises and lowers it. It is
// called at creation with the default name and again after loading with the level's name, so the
// earlier sound is deleted first.
void EnvStartRain(QTask* task) {
  EnvironmentSound* e = Env(task);
  e->rainLevel = 0.0f;
  LevelObject_DeleteHandled(&e->rain);
  e->rainSound[sizeof e->rainSound - 1] = '\0';
  if (QTask* s = SoundSys_CreateSound(task, e->rainSound)) {
    SoundSys_SetLevels(s, -1.0f, 0.0f);
    LevelObject_SetHandle(&e->rain, s);
  }
}

void EnvCreate(QTask* task, void*) {
  EnvironmentSound* e = Env(task);
  std::memset(reinterpret_cast<u8*>(e) + sizeof(QTask), 0, sizeof(EnvironmentSound) - sizeof(QTask));
  std::strcpy(e->rainSound, "rain_2");
  EnvStartRain(task);
}

void EnvLoaded(QTask* task, void*) { EnvStartRain(task); }

// Finds the slot already sounding under this name, or starts the sound in the first free slot.
// Returns null when no slot is free or the sound cannot be created. A non-null result has a live
// sound, which RainOnSurfaces relies on.
EnvironmentSurfaceSound* Surface(EnvironmentSound* e, QTask* task, const char* name) {
  EnvironmentSurfaceSound* free = nullptr;
  for (EnvironmentSurfaceSound& s : e->surfaces) {
    if (s.sound && std::strncmp(s.name, name, sizeof s.name) == 0) {
      if (QTaskHandle_Get(s.sound)) return &s;
      LevelObject_SetHandle(&s.sound, nullptr);  // ended: make it again
    }
    // A slot just emptied above qualifies as well, so an ended sound can be made again in its own
    // place.
    if (!s.sound && !free) free = &s;
  }
  if (!free) return nullptr;
  QTask* t = SoundSys_CreateSound(task, name);
  if (!t) return nullptr;
  std::strncpy(free->name, name, sizeof free->name - 1);
  free->name[sizeof free->name - 1] = '\0';
  // A new surface starts silent, and its first gain comes from the caller.
  free->volume = 0.0f;
  LevelObject_SetHandle(&free->sound, t);
  return free;
}

// The rain's ground hits of this tick, grouped by the rain sound of the material hit; each
// group sounds at the running mean of its hits.
void RainOnSurfaces(EnvironmentSound* e, QTask* task) {
  // All surfaces lose one step before this tick's hits are added, so one that is hit changes by
  // the gain less the step, within 0 and 1, and one no longer hit dies away.
  for (EnvironmentSurfaceSound& s : e->surfaces)
    if (QTask* t = QTaskHandle_Get(s.sound)) {
      s.volume = std::max(0.0f, s.volume - kEnvironmentRainStep);
      SoundSys_SetLevels(t, -1.0f, s.volume);
    }
  const TraceResult* results[kRainObjects];
  i32 counts[kRainObjects];
  i32 number = 0;
  RainDynCubeObj_GetGroundHits(results, counts, &number);
  struct Group {
    const char* name;
    Vec3d point;
  };
  Group groups[kEnvironmentSurfaceSounds];
  i32 groupCount = 0;
  for (i32 r = 0; r < number && r < i32(kRainObjects); ++r)
    for (i32 i = 0; i < counts[r]; ++i) {
      const TraceResult& hit = results[r][i];
      const auto* m = static_cast<const GameMaterialRecord*>(hit.frontMaterial);
      // Misses, hits without a material and materials without a rain sound add nothing.
      if (!hit.hit || !m || !m->soundName8[0]) continue;
      Group* g = nullptr;
      for (i32 k = 0; k < groupCount; ++k)
        if (std::strncmp(groups[k].name, m->soundName8, sizeof m->soundName8) == 0) g = &groups[k];
      if (g) {
        // The newest hit weighs half. Hits at x 0, 100 and 200 give 50 and then 125, where an even
        // average would be 100.
        g->point = Vec3d{(g->point.x + hit.hitPoint.x) / 2, (g->point.y + hit.hitPoint.y) / 2,
                         (g->point.z + hit.hitPoint.z) / 2};
      } else if (groupCount < i32(kEnvironmentSurfaceSounds)) {
        // Once the groups are used up, further sound names are passed over for this tick, while
        // known ones still take in hits.
        groups[groupCount++] = {m->soundName8, hit.hitPoint};
      }
    }
  for (i32 k = 0; k < groupCount; ++k)
    if (EnvironmentSurfaceSound* s = Surface(e, task, groups[k].name)) {
      QTask* t = QTaskHandle_Get(s->sound);
      s->volume = std::min(1.0f, s->volume + kEnvironmentHitGain);
      SoundSys_SetPosition(t, &groups[k].point.x);
      SoundSys_SetLevels(t, -1.0f, s->volume);
    }
}

// Traces 10 m to both sides of the view and lights the band that matches each hit's distance, then
// prints all eight values. Without a world or a set view the old values just fade.
void EchoDebug(EnvironmentSound* e) {
  // A lit band takes 90 ticks, three seconds, to fade from 1 to 0.
  for (f32& v : e->echo) v = std::max(0.0f, v - 1.0f / 90.0f);
  World* world = LevelObject_GetWorld();
  if (!world || !g_view) return;
  const Vec3d from = g_view->position;
  // The first column of the view's orientation is its sideways axis in world space.
  const f64 side[3] = {g_view->orientation.m[0][0], g_view->orientation.m[1][0], g_view->orientation.m[2][0]};
  const Vec3d starts[2] = {from, from};
  const Vec3d ends[2] = {{from.x + side[0] * 40960, from.y + side[1] * 40960, from.z + side[2] * 40960},
                         {from.x - side[0] * 40960, from.y - side[1] * 40960, from.z - side[2] * 40960}};
  TraceResult results[2] = {};
  GameShotFilterRecord filter{1, {Game_GetPlayer(0), nullptr, nullptr}};
  const int event = GameEvent_SightTraceFilter();
  // A negative event id does not fit the byte parameter, so the trace then runs without a filter.
  DynCubeTree_TraceSegments(world, results, starts, ends, 2, event >= 0 ? u8(event) : kTraceNoFilter, &filter,
                            kTraceMaskAll);
  for (int s = 0; s < 2; ++s) {
    if (!results[s].hit) continue;
    const Vec3d d{results[s].hitPoint.x - from.x, results[s].hitPoint.y - from.y, results[s].hitPoint.z - from.z};
    const f64 metres = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) / 4096.0;
    // The first trace, along the positive side axis, fills entries 0 to 3 and the second fills 4
    // to 7, which is why the right side is printed from the lower half.
    if (metres < 10.0) e->echo[s * 4 + EnvironmentSound_EchoBand(metres)] = 1.0f;
  }
  DebugText_Printf("Left ecco: %.2f %.2f %.2f %.2f\n", e->echo[4], e->echo[5], e->echo[6], e->echo[7]);
  DebugText_Printf("Right ecco: %.2f %.2f %.2f %.2f\n", e->echo[0], e->echo[1], e->echo[2], e->echo[3]);
}

void EnvRun(QTask* task, void*) {
  EnvironmentSound* e = Env(task);
  if (e->ambientRain) {
    const Vec3d l = EnvListener();
    const bool raining = RainDynCubeObj_GetRainAt(&l) != 0.0;
    if (raining) DebugText_Printf("Ambient rain\n");
    // Rain starting or stopping at the listener's place fades the sound instead of cutting it.
    e->rainLevel = std::clamp(e->rainLevel + (raining ? kEnvironmentRainStep : -kEnvironmentRainStep), 0.0f, 1.0f);
    if (QTask* r = QTaskHandle_Get(e->rain)) {
      SoundSys_SetLevels(r, -1.0f, e->rainLevel);
      SoundSys_SetPosition(r, &l.x);
    }
    // Runs even when the listener stands in the dry, since drops may land elsewhere and the
    // surface sounds have to go on fading.
    RainOnSurfaces(e, task);
  }
  if (e->echoDebug) EchoDebug(e);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

void EnvDelete(QTask* task, void*) {
  EnvironmentSound* e = Env(task);
  LevelObject_SetHandle(&e->rain, nullptr);
  for (EnvironmentSurfaceSound& s : e->surfaces) LevelObject_SetHandle(&s.sound, nullptr);
}

void EnvDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_envParams; }

// Defines a type and sets the five handlers that all three kinds have. Handlers for further events
// are added by the calling Init.
u16 DefineType(const char* name, u32 size, u16 parent, QTaskHandler create, QTaskHandler run, QTaskHandler del,
               QTaskHandler declarations, QTaskHandler loaded) {
  const u16 t = QTaskType_Define(name, size, parent, 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, create);
  QTaskType_SetHandler(t, QTaskEvent_Run, run);
  QTaskType_SetHandler(t, QTaskEvent_Delete, del);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(), declarations);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), loaded);
  return t;
}

}  // namespace

void ConditionalSound_Init() {
  g_condType = DefineType("ConditionalSound", sizeof(ConditionalSound), QTask_GetBaseType(), CondCreate, CondRun,
                          CondDelete, CondDeclarations, CondLoaded);
  QTaskType_SetHandler(g_condType, LevelEvent_ExportVars(), CondExport);
  QTaskType_SetHandler(g_condType, LevelEvent_UnexportVars(), CondUnexport);
  QTaskType_SetHandler(g_condType, DynCubeTreeEvent_WorldRemove(), CondWorldRemove);
  ConditionalSound c{};
  const u8 f = kParamFlagsDefault;
  // The six matches the declarations below. The sample object c is there for its field addresses
  // and ends with the function.
  g_condParams = ParamList_Create(6);
  Param_Declare(g_condParams, &c, &c.condition.source, i32(ParamType_GetVarString()), f, nullptr);
  Param_Declare(g_condParams, &c, &c.soundName, i32(ParamType_GetString32()), f, nullptr);
  Param_Declare(g_condParams, &c, &c.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_condParams, &c, &c.useEmitter, i32(ParamType_GetBool8()), f, nullptr);
  Param_Declare(g_condParams, &c, &c.playOnce, i32(ParamType_GetBool8()), f, nullptr);
  Param_Declare(g_condParams, &c, &c.nonPositional, i32(ParamType_GetBool8()), f, nullptr);
}

void ConditionalSound_Shutdown() { LevelObject_UndefineType(&g_condType, &g_condParams); }
u16 ConditionalSound_GetTypeId() { return g_condType; }

void AmbientArea_Init() {
  g_areaType = DefineType("AmbientArea", sizeof(AmbientArea), EditorRigidObj_GetTypeId(), AreaCreate, AreaRun,
                          AreaDelete, AreaDeclarations, AreaLoaded);
  AmbientArea a{};
  const u8 f = kParamFlagsDefault;
  g_areaParams = ParamList_Create(6);
  Param_Declare(g_areaParams, &a, &a.centre, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_areaParams, &a, &a.orientation, i32(ParamType_GetReal32x9()), f, nullptr);
  Param_Declare(g_areaParams, &a, &a.halfSize, i32(ParamType_GetReal64x3()), f, nullptr);
  Param_Declare(g_areaParams, &a, &a.minDelay, i32(ParamType_GetReal64()), f, nullptr);
  Param_Declare(g_areaParams, &a, &a.randomDelay, i32(ParamType_GetReal64()), f, nullptr);
  Param_Declare(g_areaParams, &a, &a.soundList, i32(ParamType_GetString256()), f, nullptr);
}

void AmbientArea_Shutdown() { LevelObject_UndefineType(&g_areaType, &g_areaParams); }
u16 AmbientArea_GetTypeId() { return g_areaType; }

// Needs AmbientArea_Init first, as it creates the task from the type id set there.
QTask* AmbientArea_New(QTask* parent) { return QTask_New(parent, g_areaType, nullptr); }

// Writes just the level parameters: centre in world units, half sizes in metres. Clamping,
// splitting the list and drawing the delay happen in AreaLoaded, so a new list has no effect until
// that handler runs. A null list counts as empty.
void AmbientArea_Set(AmbientArea* area, const Vec3d& centre, const Mat3& orientation, const f64 halfSize[3],
                     const char* soundList) {
  area->centre = centre;
  area->orientation = orientation;
  for (int i = 0; i < 3; ++i) area->halfSize[i] = halfSize[i];
  std::strncpy(area->soundList, soundList ? soundList : "", sizeof area->soundList - 1);
  area->soundList[sizeof area->soundList - 1] = '\0';
}

// Splits at spaces, semicolons and commas, a run of them counting as one break: "wind; ,owl" gives
// wind and owl. Names too long for a slot are cut, names beyond the last slot are dropped, and an
// empty list gives 0.
i32 AmbientArea_SplitList(const char* list, char names[kAmbientAreaNames][kAmbientAreaNameSize]) {
  i32 count = 0;
  const char* p = list;
  while (*p && count < i32(kAmbientAreaNames)) {
    while (*p == ' ' || *p == ';' || *p == ',') ++p;
    // Trailing separators lead here and must not add an empty name.
    if (!*p) break;
    const char* start = p;
    while (*p && *p != ' ' && *p != ';' && *p != ',') ++p;
    const size_t n = std::min(size_t(p - start), size_t(kAmbientAreaNameSize - 1));
    std::memcpy(names[count], start, n);
    names[count][n] = '\0';
    ++count;
  }
  return count;
}

// Turns the point into the box's own frame and compares it with each half size, 4096 units to the
// metre. The border counts as outside, so a half size of zero contains nothing.
bool AmbientArea_Contains(const AmbientArea* area, const Vec3d& point) {
  const Vec3d local = Mat3_TransposeTransformVec3d(
      area->orientation, Vec3d{point.x - area->centre.x, point.y - area->centre.y, point.z - area->centre.z});
  const f64 c[3] = {local.x, local.y, local.z};
  for (int i = 0; i < 3; ++i) {
    const f64 h = area->halfSize[i] * 4096.0;
    // Written as a negated test so that a NaN coordinate is also outside.
    if (!(c[i] > -h && c[i] < h)) return false;
  }
  return true;
}

void EnvironmentSound_Init() {
  g_envType = DefineType("EnvironmentSound", sizeof(EnvironmentSound), QTask_GetBaseType(), EnvCreate, EnvRun,
                         EnvDelete, EnvDeclarations, EnvLoaded);
  EnvironmentSound e{};
  const u8 f = kParamFlagsDefault;
  g_envParams = ParamList_Create(5);
  Param_Declare(g_envParams, &e, &e.echoDebug, i32(ParamType_GetBool8()), f, nullptr);
  Param_Declare(g_envParams, &e, &e.ambientRain, i32(ParamType_GetBool8()), f, nullptr);
  Param_Declare(g_envParams, &e, &e.unused[0], i32(ParamType_GetBool8()), f, nullptr);
  Param_Declare(g_envParams, &e, &e.unused[1], i32(ParamType_GetBool8()), f, nullptr);
  Param_Declare(g_envParams, &e, &e.rainSound, i32(ParamType_GetString16()), f, nullptr);
}

void EnvironmentSound_Shutdown() {
  LevelObject_UndefineType(&g_envType, &g_envParams);
  // The view belongs to someone else and may not outlast this shutdown.
  g_view = nullptr;
}
u16 EnvironmentSound_GetTypeId() { return g_envType; }
// Keeps the pointer, not a copy, so the record has to stay alive until it is replaced or cleared
// with null.
void EnvironmentSound_SetView(const ViewRecord* view) { g_view = view; }

// Rounds to whole metres first: 1.4 gives band 0, 2.3 band 1, 3.6 band 2 and 7 band 3. The result
// stays within 0 to 3 and is used directly as an index into a side's four values.
i32 EnvironmentSound_EchoBand(f64 metres) {
  const i64 m = std::llround(metres);
  return m <= 1 ? 0 : (m == 2 ? 1 : (m <= 4 ? 2 : 3));
}
