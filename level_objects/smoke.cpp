/*
 * Turns a rate in particles per second into single particles thrown into a cone from a disc.
 * Loading clamps the level's values, creates the particle system and notes where the emitter sits
 * relative to its nearest rigid ancestor. When that ancestor moves, the emitter's position changes
 * at once, but particles already in the air are shifted in the next run. A run takes the rate from
 * the expression or the published variable and saves up fractions of a particle in an accumulator.
 * The system is held by a weak handle and may be absent, which the run allows for.
 */
#include "level_objects/smoke.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/random.h"
#include "core/script/symbols.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "game/game.h"
#include "level/level.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "render/effects/particles.h"
#include "world/rigiddyncubeobj.h"

namespace {

constexpr f32 kPi = 3.14159265f;

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
RandState g_random{};  // shared by every emitter, reset at each creation
Sprite* g_sprites[kSmokeSprites] = {};  // by sprite choice

// These ranges go with the declarations in Smoke_Init and repeat limits that Sanitize enforces, so
// change both together. The speed factor differs: its declared range is zero to one, while
// Sanitize starts at 0.01.
const ParamRange kTiltRange{0.0f, kPi};
const ParamRange kHeadingRange{-kPi, kPi};
const ParamRange kParticlesRange{1.0f, 255.0f};
const ParamRange kRadiusRange{0.0f, 5.0f};
const ParamRange kSpeedRange{0.0f, 14.6484375f};
const ParamRange kTimeRange{0.0f, 4.0f};
const ParamRange kBlendRange{0.0f, 2.0f};
const ParamRange kSpriteRange{0.0f, 3.0f};
const ParamRange kRiseRange{-150.0f, 150.0f};
const ParamRange kRateRange{0.0f, 150.0f};

Smoke* SmokeOf(QTask* t) { return QTask_As<Smoke>(t); }
f32 Random() { return f32(Rand_Float(g_random)); }

// Binds the script variable straight to the field, so a script's write lands in generateFactor
// without further code. The exported flag keeps it from being bound twice.
void Export(QTask* task, void*) {
  Smoke* s = SmokeOf(task);
  if (s->exported) return;
  char name[96];
  LevelObject_VarName(task, "vGenerateFactor", name, sizeof name);
  Script_BindReal(name, &s->generateFactor);
  s->exported = 1;
}

// The name is built the same way as in Export and so matches it. A second call, as from OnDelete
// after the event, returns at once.
void Unexport(QTask* task, void*) {
  Smoke* s = SmokeOf(task);
  if (!s->exported) return;
  char name[96];
  LevelObject_VarName(task, "vGenerateFactor", name, sizeof name);
  Script_Unbind(name);
  s->exported = 0;
}

void OnCreate(QTask* task, void*) {
  Smoke* s = SmokeOf(task);
  std::memset(reinterpret_cast<u8*>(s) + sizeof(QTask), 0, sizeof(Smoke) - sizeof(QTask));
  s->maxParticles = 100;
  s->coneAngle = kPi / 4.0f;
  s->minSpeed = 4.5f;
  s->maxSpeed = 6.0f;
  s->colour = Vec3f{2.0f, 2.0f, 2.0f};
  s->fadeTime = 0.5f;
  s->lifeTime = 1.0f;
  s->spriteChoice = 3;
  s->particleSize = 0.5f;
  s->rise = 2.6666667f;
  s->speedFactor = 1.0f;
  s->generateFactor = 30.0;
  // NaN equals nothing, so the first load cannot take the speed factor for unchanged.
  s->appliedSpeedFactor = std::numeric_limits<f32>::quiet_NaN();
  LevelExpression_Init(&s->generateExpression);
  Rand_Reset(g_random);
}

// Every value back into its range: they feed the particle system's size, the emission loop
// and the life-time division.
void Sanitize(Smoke* s) {
  s->tilt = LevelParam_Clamp(s->tilt, 0.0f, kPi, 0.0f);
  s->heading = LevelParam_Clamp(s->heading, -kPi, kPi, 0.0f);
  s->maxParticles = LevelParam_ClampInt(s->maxParticles, 1, 255);
  s->sourceRadius = LevelParam_Clamp(s->sourceRadius, 0.0f, 5.0f, 0.0f);
  s->coneAngle = LevelParam_Clamp(s->coneAngle, 0.0f, kPi, kPi / 4.0f);
  s->minSpeed = LevelParam_Clamp(s->minSpeed, 0.0f, 14.6484375f, 4.5f);
  s->maxSpeed = LevelParam_Clamp(s->maxSpeed, 0.0f, 14.6484375f, 6.0f);
  s->colour.x = LevelParam_Clamp(s->colour.x, 0.0f, 2.0f, 2.0f);
  s->colour.y = LevelParam_Clamp(s->colour.y, 0.0f, 2.0f, 2.0f);
  s->colour.z = LevelParam_Clamp(s->colour.z, 0.0f, 2.0f, 2.0f);
  s->fadeTime = LevelParam_Clamp(s->fadeTime, 0.0f, 4.0f, 0.5f);
  s->lifeTime = LevelParam_Clamp(s->lifeTime, 0.0f, 4.0f, 1.0f);
  s->blendMode = LevelParam_ClampInt(s->blendMode, 0, 2);
  // CreateParticles indexes g_sprites with this value unchecked.
  s->spriteChoice = LevelParam_ClampInt(s->spriteChoice, 0, 3);
  s->particleSize = LevelParam_Clamp(s->particleSize, 0.0f, 5.0f, 0.5f);
  s->rise = LevelParam_Clamp(s->rise, -150.0f, 150.0f, 2.6666667f);
  s->spinMin = LevelParam_Clamp(s->spinMin, -100.0f, 100.0f, 0.0f);
  s->spinMax = LevelParam_Clamp(s->spinMax, -100.0f, 100.0f, 0.0f);
  // At 0 the particles would never die: the slowest time scale is a hundredth.
  s->speedFactor = LevelParam_Clamp(s->speedFactor, 0.01f, 1.0f, 1.0f);
  s->generateFactor = LevelParam_Clamp(s->generateFactor, 0.0, kSmokeMaxRate, 30.0);
}

// Converts level units to those of the particle system: 4096 world units a metre and 30 ticks a
// second. Without a world no system is made and the emitter stays silent until a later load.
void CreateParticles(Smoke* s) {
  World* world = LevelObject_GetWorld();
  QTask* root = Level_GetDynamicRoot();
  if (!world) return;
  s->axis = Smoke_Axis(s->tilt, s->heading);
  const f32 gravity[3] = {0.0f, 0.0f, s->rise / 30.0f};
  // A colour component of 1 becomes 63, the upper limit of 2 becomes 126.
  const f32 colour[3] = {s->colour.x * 63.0f, s->colour.y * 63.0f, s->colour.z * 63.0f};
  const f32 size[2] = {s->particleSize * 4096.0f, s->particleSize * 4096.0f};
  Particle2DDynCubeObjTask* p =
      Particles_Create(root, world, g_sprites[s->spriteChoice], gravity, colour, size, kSmokeViewDistance,
                       Smoke_BlendFlags(s->blendMode), 0, 0.0f, 0.0f, s->maxParticles, nullptr);
  // The emitter decides how long the system lives: OnLevelLoaded and OnDelete remove it through
  // the handle.
  Particles_SetAutoDelete(p, 0);
  LevelObject_SetHandle(&s->particles, &p->base.qobj.task);
}

// The transposed rotation takes the world offset into the ancestor's frame, and OnParentMoved
// applies the forward rotation to get back. With an unturned ancestor at x 1000 and the emitter at
// 1400 the offset is 400; once the ancestor is at 1500, the emitter is at 1900.
void ComputeParentOffset(Smoke* s) {
  QTask* a = QTask_FindAncestor(&s->task, RigidDynCubeObj_GetTypeId());
  if (!a) {
    s->parentOffset = Vec3d{0.0, 0.0, 0.0};
    return;
  }
  const RigidDynCubeObj* r = QTask_As<RigidDynCubeObj>(a);
  const Vec3d& p = r->dyn.qobj.position;
  s->parentOffset =
      Mat3_TransposeTransformVec3d(r->orientation, Vec3d{s->position.x - p.x, s->position.y - p.y, s->position.z - p.z});
}

void OnLevelLoaded(QTask* task, void*) {
  Smoke* s = SmokeOf(task);
  Sanitize(s);
  // Set before ComputeParentOffset, which measures from position.
  s->position = s->origin;
  // With an unchanged speed factor the system is dropped and built again, so new sprites, colours
  // or sizes take effect. With a changed one it stays, and Emit applies the new factor to the
  // particles that follow.
  if (Smoke_GetParticles(s) && s->speedFactor == s->appliedSpeedFactor) LevelObject_DeleteHandled(&s->particles);
  s->appliedSpeedFactor = s->speedFactor;
  // The position before this load is no base for a shift, so the next run skips the translation.
  s->moved = 0;
  if (!Smoke_GetParticles(s)) CreateParticles(s);
  LevelExpression_Compile(&s->generateExpression, task);
  ComputeParentOffset(s);
}

// Picks a level angle and a distance, both evenly spread, which makes the disc denser towards its
// middle. The rate loop calls this once for each particle due.
void Emit(Smoke* s, Particle2DDynCubeObjTask* p) {
  const f32 a = 2.0f * kPi * Random();
  const f32 d = Random() * s->sourceRadius * 4096.0f;
  const Vec3d at{s->position.x + std::cos(a) * d, s->position.y + std::sin(a) * d, s->position.z};
  const f32 axis[3] = {s->axis.x, s->axis.y, s->axis.z};
  // A draw of 0 gives spinMin and a draw near 1 gives almost spinMax, turned from radians per
  // second into radians per tick.
  const f32 spin = ((s->spinMax - s->spinMin) * Random() + s->spinMin) / 30.0f;
  const f32 k = kSmokeSpeedScale * s->speedFactor;
  const i16 fade = i16(s->fadeTime * 30.0f);
  // Speed is multiplied by the factor and life divided by it, so a slowed particle covers about
  // the same path apart from the rise. One second at factor 0.5 lasts 60 ticks instead of 30.
  const i32 life = i32(s->lifeTime * 30.0f / s->speedFactor);
  Particles_EmitCone(p, at, axis, s->coneAngle, s->minSpeed * k, s->maxSpeed * k, 1.0f, spin, 0.0f, 1.0f, fade, life);
}

void OnRun(QTask* task, void*) {
  Smoke* s = SmokeOf(task);
  Particle2DDynCubeObjTask* p = Smoke_GetParticles(s);
  // Must come before previous is overwritten below, since the shift is the difference between the
  // two. The first run after a load has no valid previous and shifts nothing.
  if (p && s->followParent && s->moved)
    Particles_Translate(p, Vec3d{s->position.x - s->previous.x, s->position.y - s->previous.y,
                                 s->position.z - s->previous.z});
  s->moved = 1;
  s->previous = s->position;
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  // An expression, where there is one, overrides whatever a script wrote since the last tick.
  if (LevelExpression_IsSet(&s->generateExpression))
    s->generateFactor = LevelExpression_Evaluate(&s->generateExpression, task);
  // Scripts write the rate through the published variable: it is outside input each tick.
  s->generateFactor = LevelParam_Clamp(s->generateFactor, 0.0, kSmokeMaxRate, 0.0);
  s->accumulator += f32(s->generateFactor);
  // A particle costs 30, the ticks in a second. At a rate of 45 the first tick emits one and keeps
  // 15, the second emits one and keeps 30, the third emits two and keeps 15. The comparison is
  // strict, so exactly 30 waits for the next tick.
  while (s->accumulator > 30.0f) {
    // Without a system the debt is still paid off, so no burst is stored up.
    if (p) Emit(s, p);
    s->accumulator -= 30.0f;
  }
}

void OnDelete(QTask* task, void*) {
  Smoke* s = SmokeOf(task);
  // The script binding points into this object and has to go before it does.
  if (Level_GetIDOfTask(task) >= 0) Unexport(task, nullptr);
  LevelObject_DeleteHandled(&s->particles);
  LevelExpression_Free(&s->generateExpression);
}

// Just the position is carried along; the emission axis keeps its direction. Unless followParent
// is set, older particles stay behind while new ones start from the new place.
void OnParentMoved(QTask* task, void* param) {
  Smoke* s = SmokeOf(task);
  const auto* pose = static_cast<const RigidParentMovedParam*>(param);
  const Vec3d turned = Mat3_TransformVec3d(*pose->orientation, s->parentOffset);
  s->position = Vec3d{pose->position->x + turned.x, pose->position->y + turned.y, pose->position->z + turned.z};
}

void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

}  // namespace

// The clamp keeps a stray mode inside the three-entry table. Mode 1, for example, gives bits 24
// and 3.
u32 Smoke_BlendFlags(i32 mode) {
  static constexpr u32 kModes[3] = {1u << 19, 1u << 3, 1u << 4};
  return (1u << 24) | kModes[LevelParam_ClampInt(mode, 0, 2)];
}

// The result has unit length. Tilt 0 points straight up whatever the heading; tilt pi/2 gives (0,
// -1, 0) at heading 0 and (1, 0, 0) at heading pi/2.
Vec3f Smoke_Axis(f32 tilt, f32 heading) {
  const f32 st = std::sin(tilt);
  return Vec3f{std::sin(heading) * st, -std::cos(heading) * st, std::cos(tilt)};
}

void Smoke_Init() {
  g_sprites[0] = Game_RegisterSprite("fireball.spr");
  g_sprites[1] = Game_RegisterSprite("blood1.spr");
  // The index is the level's sprite choice, not the order of registration; 3 is the default set in
  // OnCreate.
  g_sprites[3] = Game_RegisterSprite("smoke1.spr");
  g_sprites[2] = Game_RegisterSprite("smoke2.spr");
  g_type = QTaskType_Define("Smoke", sizeof(Smoke), EditorRigidObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, OnRun);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, OnDelete);
  // The emitter draws nothing itself; its particles belong to a separate task.
  QTaskType_SetHandler(g_type, QTaskEvent_Draw, QTask_NullHandler);
  QTaskType_SetHandler(g_type, ParamEvent_GetDeclarations(), OnDeclarations);
  QTaskType_SetHandler(g_type, ParamEvent_LevelLoaded(), OnLevelLoaded);
  QTaskType_SetHandler(g_type, LevelEvent_ExportVars(), Export);
  QTaskType_SetHandler(g_type, LevelEvent_UnexportVars(), Unexport);
  QTaskType_SetHandler(g_type, RigidDynCubeObjEvent_ParentMoved(), OnParentMoved);
  Smoke s{};
  const u8 f = kParamFlagsDefault;
  // The 21 matches the number of declarations below. The sample object s just supplies field
  // addresses and ends with this function.
  g_params = ParamList_Create(21);
  Param_Declare(g_params, &s, &s.origin, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_params, &s, &s.tilt, i32(ParamType_GetAngle()), f, &kTiltRange);
  Param_Declare(g_params, &s, &s.heading, i32(ParamType_GetAngle()), f, &kHeadingRange);
  Param_Declare(g_params, &s, &s.maxParticles, i32(ParamType_GetInt32()), f, &kParticlesRange);
  Param_Declare(g_params, &s, &s.sourceRadius, i32(ParamType_GetReal32()), f, &kRadiusRange);
  Param_Declare(g_params, &s, &s.coneAngle, i32(ParamType_GetAngle()), f, nullptr);
  Param_Declare(g_params, &s, &s.minSpeed, i32(ParamType_GetReal32()), f, &kSpeedRange);
  Param_Declare(g_params, &s, &s.maxSpeed, i32(ParamType_GetReal32()), f, &kSpeedRange);
  Param_Declare(g_params, &s, &s.colour, i32(ParamType_GetRGB()), f, nullptr);
  Param_Declare(g_params, &s, &s.fadeTime, i32(ParamType_GetReal32()), f, &kTimeRange);
  Param_Declare(g_params, &s, &s.lifeTime, i32(ParamType_GetReal32()), f, &kTimeRange);
  Param_Declare(g_params, &s, &s.blendMode, i32(ParamType_GetInt32()), f, &kBlendRange);
  Param_Declare(g_params, &s, &s.spriteChoice, i32(ParamType_GetInt32()), f, &kSpriteRange);
  Param_Declare(g_params, &s, &s.particleSize, i32(ParamType_GetReal32()), f, &kRadiusRange);
  Param_Declare(g_params, &s, &s.rise, i32(ParamType_GetReal32()), f, &kRiseRange);
  Param_Declare(g_params, &s, &s.spinMin, i32(ParamType_GetAngle()), f, nullptr);
  Param_Declare(g_params, &s, &s.spinMax, i32(ParamType_GetAngle()), f, nullptr);
  Param_Declare(g_params, &s, &s.speedFactor, i32(ParamType_GetReal32()), f, ParamRange_ZeroToOne());
  Param_Declare(g_params, &s, &s.generateFactor, i32(ParamType_GetReal64()), f, &kRateRange);
  Param_Declare(g_params, &s, &s.generateExpression.source, i32(ParamType_GetVarString()), f, nullptr);
  Param_Declare(g_params, &s, &s.followParent, i32(ParamType_GetBool8()), f, nullptr);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_SMOKE", g_type);
}

void Smoke_Shutdown() {
  // Makes a second shutdown, or one without an Init, do nothing.
  if (g_type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_SMOKE");
  LevelObject_UndefineType(&g_type, &g_params);
  for (Sprite*& sp : g_sprites) sp = nullptr;
}

u16 Smoke_GetTypeId() { return g_type; }

// Gives null before the first load and once the system is gone, so callers have to check. The cast
// relies on the task being the very first member of the particle object.
Particle2DDynCubeObjTask* Smoke_GetParticles(Smoke* smoke) {
  QTask* t = QTaskHandle_Get(smoke->particles);
  return t ? reinterpret_cast<Particle2DDynCubeObjTask*>(t) : nullptr;
}
