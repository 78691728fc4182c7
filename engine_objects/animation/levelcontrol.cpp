/*
 * Registers six task types with the engine and supplies the handlers that create, load, tick and
 * delete them. An Init defines the type and its parameter list; Create then sets the defaults, and
 * the load event prepares the task for its ticks. Four of the types are driven by expressions:
 * their tick evaluates these into a value that scripts reach through bound variables, and they
 * share export and delete code through templates that ask VarsOf and ExpressionsOf for the fields.
 * Type id and ParamList live together in one TypeState per type, so Init has to come before the
 * first task of that type.
 */
#include "engine_objects/animation/levelcontrol.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/childforward.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/random.h"
#include "core/script/symbols.h"
#include "engine_objects/animation/levelvars.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "render/qcube.h"
#include "render/screen/screengrab.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/models/model.h"
#include "world/models/virmodel.h"
#include "world/world.h"

namespace {

// An undefined type marks a state that is not set up: the parameter lookup skips it and
// UndefineWith returns at once.
struct TypeState {
  u16 type = kQTaskTypeUndefined;
  ParamList* params = nullptr;
};
TypeState g_timer, g_smooth, g_noise, g_move, g_origo, g_script;
// One generator serves every NoiseQTask, so the offsets one task draws depend on how many draws
// the others made before it.
RandState g_noiseRand{};
// 255 stands for no event allocated; LevelScript_Shutdown frees any other value and puts 255 back.
int g_stepEvent = 255;

template <typename T>
T* As(QTask* t) {
  return QTask_As<T>(t);
}

bool Set(const LevelExpression& e) { return LevelExpression_IsSet(&e); }
f64 Eval(LevelExpression& e, QTask* t) { return LevelExpression_Evaluate(&e, t); }
// Keeps only the low 8 bits of the integer, so a script result of 256 becomes 0 and counts as off.
u8 LowByte(f64 v) { return u8(Script_RealToInt(v)); }

void DefineWith(TypeState& s, const char* name, u32 size, u16 parent, u32 capacity, const char* constant) {
  s.type = QTaskType_Define(name, size, parent, 0);
  s.params = ParamList_Create(capacity);
  // The handler captures nothing, so one function serves all six types by walking their states.
  // Testing with QTaskType_IsA instead of comparing ids lets a type derived from one of them
  // answer with the same list; out stays untouched when none matches.
  QTaskType_SetHandler(s.type, ParamEvent_GetDeclarations(), [](QTask* task, void* out) {
    for (TypeState* t : {&g_timer, &g_smooth, &g_noise, &g_move, &g_origo, &g_script})
      if (t->type != kQTaskTypeUndefined && QTaskType_IsA(task->type, t->type)) *static_cast<ParamList**>(out) = t->params;
  });
  if (constant) Script_RegisterIntConstant(constant, s.type);
}

// Does nothing for a type that was never defined, so a second call is harmless. The state is reset
// at the end, which lets DefineWith fill it again later.
void UndefineWith(TypeState& s, const char* constant) {
  if (s.type == kQTaskTypeUndefined) return;
  if (constant) Script_UnregisterSymbol(constant);
  ParamList_Free(s.params);
  s.params = nullptr;
  QTaskType_Undefine(s.type);
  s.type = kQTaskTypeUndefined;
}

template <typename T>
void DeclarePlacement(ParamList* l, T& o) {
  Param_Declare(l, &o, &o.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &o, &o.orientation, i32(ParamType_GetReal32x9()), kParamFlagsDefault, nullptr);
}

template <typename T>
void DeclareReal(ParamList* l, T& o, std::initializer_list<f64*> fields) {
  for (f64* f : fields) Param_Declare(l, &o, f, i32(ParamType_GetReal64()), kParamFlagsDefault, nullptr);
}

// Each type's variables, its expressions and the shared export, unexport and delete.
template <typename T>
u32 VarsOf(T* o, LevelVar* v);
template <typename T>
void ExpressionsOf(T* o, LevelExpression** out);  // fills two slots, null for none

// Export and Unexport build the same table from VarsOf, so what was bound is what gets unbound.
// The table has room for two variables; a type with a third needs larger arrays in both.
template <typename T>
void Export(QTask* task, void*) {
  LevelVar v[2];
  LevelVars_Bind(task, v, VarsOf(As<T>(task), v), &As<T>(task)->exported);
}
template <typename T>
void Unexport(QTask* task, void*) {
  LevelVar v[2];
  LevelVars_Unbind(task, v, VarsOf(As<T>(task), v), &As<T>(task)->exported);
}
// Unbinds the variables first, since scripts were given the addresses of fields inside this task,
// then frees the expressions. It is separate from Delete so that a type with more to tear down,
// such as MoveRigidObj, can call it from its own handler.
template <typename T>
void DeleteShared(QTask* task) {
  if (Level_GetIDOfTask(task) >= 0) Unexport<T>(task, nullptr);
  LevelExpression* e[2];
  ExpressionsOf(As<T>(task), e);
  for (LevelExpression* x : e)
    if (x) LevelExpression_Free(x);
}
template <typename T>
void Delete(QTask* task, void*) {
  DeleteShared<T>(task);
}

// Needs the id that DefineWith stored, so it is called after it. The export and unexport handlers
// are instantiated for T, which therefore needs its own VarsOf and ExpressionsOf.
template <typename T>
void SetShared(u16 t, QTaskHandler create, QTaskHandler run, QTaskHandler loaded, QTaskHandler del = Delete<T>) {
  QTaskType_SetHandler(t, QTaskEvent_Create, create);
  QTaskType_SetHandler(t, QTaskEvent_Run, run);
  QTaskType_SetHandler(t, QTaskEvent_Delete, del);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), loaded);
  QTaskType_SetHandler(t, LevelEvent_ExportVars(), Export<T>);
  QTaskType_SetHandler(t, LevelEvent_UnexportVars(), Unexport<T>);
}

// Clears everything behind the QTask header, not only the placement, so it must run before any
// default is set or any expression initialised. T has to begin with its QTask. The identity is
// written afterwards because a zeroed matrix is no rotation.
template <typename T>
void ClearPlacement(T* o) {
  std::memset(reinterpret_cast<u8*>(o) + sizeof(QTask), 0, sizeof(T) - sizeof(QTask));
  Mat3_Identity(o->orientation);
}

// Toward the ideal by at most rise up or fall down, never past it.
f64 Follow(f64 value, f64 ideal, f64 rise, f64 fall) {
  // With value 0, ideal 10 and rise 3 the results of successive ticks are 3, 6, 9 and 10. A rise
  // or fall of 0 blocks that direction.
  if (value < ideal) return std::min(value + rise, ideal);
  if (value > ideal) return std::max(value - fall, ideal);
  return value;
}

// Steps first and clamps second, so a limit is returned exactly even when it is no multiple of the
// step: 1.2 with step 0.5 gives 2 steps, 1.0, and a maximum of 0.8 then makes it 0.8. A step of 0
// turns stepping off and avoids the division.
f64 StepAndClamp(f64 v, f64 step, f64 minimum, f64 maximum) {
  if (step != 0.0) v = f64(Script_RealToInt(v / step)) * step;
  if (v < minimum) return minimum;
  if (v > maximum) return maximum;
  return v;
}

// ---- LevelTimer ----

template <>
u32 VarsOf(LevelTimer* o, LevelVar* v) {
  v[0] = {"isRun", LevelVarKind::Char, &o->run};
  v[1] = {"nTick", LevelVarKind::Int, &o->tickCount};
  return 2;
}
template <>
void ExpressionsOf(LevelTimer* o, LevelExpression** e) {
  e[0] = &o->runCondition;
  e[1] = &o->resetCondition;
}

void TimerCreate(QTask* task, void*) {
  LevelTimer* o = As<LevelTimer>(task);
  ClearPlacement(o);
  // A timer without a run condition counts from its first tick unless the level or a script clears
  // run.
  o->run = 1;
  LevelExpression_Init(&o->runCondition);
  LevelExpression_Init(&o->resetCondition);
}

void TimerLoaded(QTask* task, void* param) {
  LevelTimer* o = As<LevelTimer>(task);
  LevelVars_ForwardLevelLoaded(task, param);
  LevelExpression_Compile(&o->runCondition, task);
  LevelExpression_Compile(&o->resetCondition, task);
}

void TimerRun(QTask* task, void*) {
  Task_RunChildren(task);
  LevelTimer* o = As<LevelTimer>(task);
  if (Set(o->runCondition)) o->run = LowByte(Eval(o->runCondition, task));
  // The reset comes before the count, so a running timer at 7 that is reset ends this tick at 1,
  // while a stopped one ends at 0.
  if (Set(o->resetCondition) && Eval(o->resetCondition, task) != 0.0) o->tickCount = 0;
  if (o->run) o->tickCount += 1;
}

// ---- SmoothQTask ----

template <>
u32 VarsOf(SmoothQTask* o, LevelVar* v) {
  v[0] = {"vRealValue", LevelVarKind::Real, &o->real};
  v[1] = {"vIdealValue", LevelVarKind::Real, &o->ideal};
  return 2;
}
template <>
void ExpressionsOf(SmoothQTask* o, LevelExpression** e) {
  e[0] = &o->idealExpression;
  e[1] = nullptr;
}

void SmoothCreate(QTask* task, void*) {
  SmoothQTask* o = As<SmoothQTask>(task);
  ClearPlacement(o);
  o->maximum = 1.0;
  o->step = 1.0;
  LevelExpression_Init(&o->idealExpression);
}

void SmoothLoaded(QTask* task, void* param) {
  SmoothQTask* o = As<SmoothQTask>(task);
  LevelVars_ForwardLevelLoaded(task, param);
  LevelExpression_Compile(&o->idealExpression, task);
  // Each level load restarts the followed value from start; the step and the limits first apply to
  // it in the next tick.
  o->real = o->start;
}

void SmoothRun(QTask* task, void*) {
  Task_RunChildren(task);
  SmoothQTask* o = As<SmoothQTask>(task);
  o->ideal = Set(o->idealExpression) ? Eval(o->idealExpression, task) : o->defaultIdeal;
  // The stepped value is stored back and is where the next tick starts, so fractions do not add
  // up: from 0 with rise 1.2, step 1 and limits far enough away, it goes 1, 2, 3, losing 0.2 each
  // tick. NoiseQTask keeps an unstepped base instead.
  o->real = StepAndClamp(Follow(o->real, o->ideal, o->rise, o->fall), o->step, o->minimum, o->maximum);
}

// ---- NoiseQTask ----

template <>
u32 VarsOf(NoiseQTask* o, LevelVar* v) {
  v[0] = {"vValue", LevelVarKind::Real, &o->value};
  return 1;
}
template <>
void ExpressionsOf(NoiseQTask* o, LevelExpression** e) {
  e[0] = &o->idealExpression;
  e[1] = nullptr;
}

void NoiseCreate(QTask* task, void*) {
  NoiseQTask* o = As<NoiseQTask>(task);
  ClearPlacement(o);
  o->maximum = 1.0;
  o->step = 1.0;
  LevelExpression_Init(&o->idealExpression);
}

void NoiseLoaded(QTask* task, void* param) {
  NoiseQTask* o = As<NoiseQTask>(task);
  LevelVars_ForwardLevelLoaded(task, param);
  LevelExpression_Compile(&o->idealExpression, task);
  // NoiseRun adds a random share of noiseMax - noiseMin, so a reversed range is closed to the
  // single value noiseMin.
  if (o->noiseMax < o->noiseMin) o->noiseMax = o->noiseMin;
  // The hold draw takes longest - shortest + 1 values: a longest hold below the shortest is
  // raised to it, so the count is at least 1.
  if (o->longestHold < o->shortestHold) o->longestHold = o->shortestHold;
  o->base = o->start;
}

void NoiseRun(QTask* task, void*) {
  Task_RunChildren(task);
  NoiseQTask* o = As<NoiseQTask>(task);
  o->ideal = Set(o->idealExpression) ? Eval(o->idealExpression, task) : o->defaultIdeal;
  o->base = Follow(o->base, o->ideal, o->rise, o->fall);
  // The countdown excludes the tick of the draw: a hold of 2 keeps one offset for three ticks, the
  // drawing one and two that count down. A hold of 0 or less draws again every tick.
  if (o->countdown > 0) {
    o->countdown -= 1;
  } else {
    o->countdown = o->shortestHold;
    if (o->longestHold > o->shortestHold) {
      // Computed in 64 bits because the distance between two i32 values can exceed i32. Holds of 2
      // to 4 give a span of 3; the full i32 range gives 4294967296, one more than u32 holds, hence
      // the cap.
      const i64 span = i64(o->longestHold) - i64(o->shortestHold) + 1;
      o->countdown = i32(i64(o->countdown) + Rand_Int(g_noiseRand, u32(std::min<i64>(span, 0xFFFFFFFF))));
    }
    o->offset = o->noiseMin;
    // An empty range leaves the offset at noiseMin and takes no number from the shared generator.
    if (o->noiseMax - o->noiseMin > 0.0) o->offset += Rand_Float(g_noiseRand) * (o->noiseMax - o->noiseMin);
  }
  // The base stays free of offset and stepping, so slow rises still add up: from 0 with rise 0.25
  // and step 1 the value is 0 for three ticks and 1 on the fourth.
  o->value = o->base;
  // Only the adding depends on the grab; holds and draws go on without it. The clamp below comes
  // after the offset, so noise cannot push the value past the limits.
  if (ScreenGrab_IsActive()) o->value += o->offset;
  o->value = StepAndClamp(o->value, o->step, o->minimum, o->maximum);
}

// ---- MoveRigidObj ----

template <>
u32 VarsOf(MoveRigidObj* o, LevelVar* v) {
  v[0] = {"vValue", LevelVarKind::Real, &o->value};
  return 1;
}
template <>
void ExpressionsOf(MoveRigidObj* o, LevelExpression** e) {
  e[0] = &o->condition;
  e[1] = nullptr;
}

// The largest of the three scales is used so that the sphere covers a model stretched along one
// axis: radius 2 with scales 1, 3 and 2 gives 6.
f32 ScaledRadius(const RigidDynCubeObj& r) {
  return Model_GetRadius(r.model) * std::max({r.scale[0], r.scale[1], r.scale[2]});
}

void MoveCreate(QTask* task, void*) {
  MoveRigidObj* o = As<MoveRigidObj>(task);
  DynCubeObj_Init(task);
  World* world = World_GetCurrent();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  // The rigid part has been set up by the two calls above, so clearing starts at positions, the
  // first field behind it. Fields added to the struct after that one are zeroed here as well.
  std::memset(o->positions, 0, sizeof(MoveRigidObj) - offsetof(MoveRigidObj, positions));
  // A wrapped value lies in [0, 1] and so never equals -1, which marks that nothing has been
  // placed yet.
  o->lastApplied = -1.0;
  o->rigid.attachments = QTask_As<MagicObjContainer>(MagicObjContainer_Create(nullptr, task));
  LevelExpression_Init(&o->condition);
  // Remembered angles of -1 differ from angles of 0, so a placement left at all zeros still counts
  // as changed at the first load.
  for (auto& angles : o->rememberedAngles) angles[0] = angles[1] = -1.0f;
  o->inWorld = world ? 1 : 0;
  const Vec3d origin{0.0, 0.0, 0.0};
  if (world) DynCubeTree_Insert(world, &o->rigid.dyn, &origin, ScaledRadius(o->rigid), kDynCubeCategoryObject);
}

// Blends the two placements by the current value and moves the object there. An unchanged value
// returns early and spares the tree update; forced is for a load, where the placements or the
// model may have changed while the value did not. Expects a value already wrapped into [0, 1].
void MovePlace(MoveRigidObj* o, bool forced) {
  if (o->value == o->lastApplied && !forced) return;
  // k is 1 only at the value 1 itself, where t is 0 and placement 1 is taken unblended. At 0.25 k
  // is 0 and the result is 0.75 of placement 0 plus 0.25 of placement 1. Angles are blended as
  // plain numbers, not along the shorter turn.
  const i32 k = o->value >= 1.0 ? 1 : 0;
  const i32 k2 = (k + 1) % 2;
  const f64 t = o->value - k, s = 1.0 - t;
  const f32 a = f32(s * o->alpha[k] + t * o->alpha[k2]);
  const f32 b = f32(s * o->beta[k] + t * o->beta[k2]);
  const f32 c = f32(s * o->gamma[k] + t * o->gamma[k2]);
  const Vec3d& p = o->positions[k];
  const Vec3d& q = o->positions[k2];
  const Vec3d at{s * p.x + t * q.x, s * p.y + t * q.y, s * p.z + t * q.z};
  Mat3_FromAngles(o->rigid.orientation, a, b, c);
  // An object in the tree has to be moved through it, so that its entry follows the position and
  // radius; without a world the position is simply written.
  if (o->inWorld && o->rigid.world)
    DynCubeTree_Move(o->rigid.world, &o->rigid.dyn, &at, ScaledRadius(o->rigid));
  else
    o->rigid.dyn.qobj.position = at;
  o->lastApplied = o->value;
}

void MoveLoaded(QTask* task, void* param) {
  MoveRigidObj* o = As<MoveRigidObj>(task);
  // A placement that differs from the last load pulls the value to itself, so the object appears
  // where it was just edited. Placement 1 comes first, so when both changed, as on a usual first
  // load, the value ends at 0. With no change the value is kept.
  for (int i = 1; i >= 0; --i) {
    f32* angles[3] = {&o->alpha[i], &o->beta[i], &o->gamma[i]};
    bool changed = !Vec3d_Equal(o->positions[i], o->rememberedPositions[i]);
    for (int j = 0; j < 3; ++j) changed = changed || *angles[j] != o->rememberedAngles[j][i];
    if (!changed) continue;
    o->rememberedPositions[i] = o->positions[i];
    for (int j = 0; j < 3; ++j) o->rememberedAngles[j][i] = *angles[j];
    o->value = i;
  }
  // A value written by a script after the last tick is wrapped as the tick wraps it.
  o->value = MoveRigidObj_WrapValue(o->value);
  // The name fills a fixed field of 16 bytes; ending it here limits it to 15 characters and keeps
  // the lookup inside the field.
  o->model[sizeof o->model - 1] = 0;
  // The model is set before MovePlace, which reads its radius for the tree.
  RigidDynCubeObj_SetModel(task, VirModel_Find(o->model));
  MovePlace(o, true);
  if (o->rigid.attachments) {
    QTask* parts = &o->rigid.attachments->task;
    // The parts of the previous load are deleted before the new model's are created, otherwise
    // each reload would add another set.
    QTask_DeleteChildren(parts);
    MagicObj_CreateFromModel(parts, task, task);
  }
  LevelVars_ForwardLevelLoaded(task, param);
  LevelExpression_Compile(&o->condition, task);
}

void MoveRun(QTask* task, void*) {
  Task_RunChildren(task);
  MoveRigidObj* o = As<MoveRigidObj>(task);
  if (Set(o->condition)) o->value = Eval(o->condition, task);
  // Wrapped even without a condition, since a script may have written vValue directly.
  o->value = MoveRigidObj_WrapValue(o->value);
  MovePlace(o, false);
}

// Unbinds and frees the expression first, then leaves the tree and deletes the attachment
// container. Clearing inWorld stops MovePlace from using the tree entry afterwards.
void MoveDelete(QTask* task, void*) {
  DeleteShared<MoveRigidObj>(task);
  MoveRigidObj* o = As<MoveRigidObj>(task);
  if (o->inWorld && o->rigid.world) DynCubeTree_Remove(o->rigid.world, &o->rigid.dyn);
  o->inWorld = 0;
  if (o->rigid.attachments) {
    QTask* parts = &o->rigid.attachments->task;
    // The pointer is cleared before the deletion, so code reached while the container goes finds
    // none instead of a dying one.
    o->rigid.attachments = nullptr;
    QTask_Delete(parts);
  }
}

// ---- Origo ----

constexpr f32 kOrigoRadius = 4096.0f;

// Sets its own fields one by one instead of clearing the struct, so a new field needs its start
// value here. Without a current world the object is left out of the tree, and inWorld records that
// for the later move and removal.
void OrigoCreate(QTask* task, void*) {
  Origo* o = As<Origo>(task);
  DynCubeObj_Init(task);
  World* world = World_GetCurrent();
  o->originWorld = world;
  o->position = Vec3d{0.0, 0.0, 0.0};
  for (int i = 0; i < 3; ++i) o->current[i] = o->initial[i] = 0;
  o->initialised = 0;
  RigidDynCubeObj_InitTransform(world, task, VirModel_Find("bramik"));
  o->inWorld = world ? 1 : 0;
  if (world) DynCubeTree_Insert(world, &o->rigid.dyn, &o->position, kOrigoRadius, kDynCubeCategoryFixed);
}

// Truncated, then made even.
i32 EvenInt(f64 v) { return i32(u32(Script_RealToInt(v)) & ~1u); }

// The first load fixes initial and hands it to the world; later loads update only current, and the
// object is placed relative to initial. A first x of 1001 gives an origin of 1000 and a local x of
// 1; moved to 1500 and loaded again, the origin stays 1000 and the local x is 500. Clearing the
// lowest bit lowers odd values, negative ones too: 7 becomes 6 and -3 becomes -4.
void OrigoLoaded(QTask* task, void*) {
  Origo* o = As<Origo>(task);
  const f64 p[3] = {o->position.x, o->position.y, o->position.z};
  if (!o->initialised) {
    for (int i = 0; i < 3; ++i) o->initial[i] = EvenInt(p[i]);
    o->initialised = 1;
    if (o->originWorld) World_SetOrigin(o->originWorld, o->initial[0], o->initial[1], o->initial[2]);
  }
  for (int i = 0; i < 3; ++i) o->current[i] = EvenInt(p[i]);
  const Vec3d at{p[0] - o->initial[0], p[1] - o->initial[1], p[2] - o->initial[2]};
  if (o->inWorld && o->rigid.world)
    DynCubeTree_Move(o->rigid.world, &o->rigid.dyn, &at, kOrigoRadius);
  else
    o->rigid.dyn.qobj.position = at;
}

// Reports the scaled radius of the model, not the much larger kOrigoRadius under which the object
// sits in the tree, and an identity orientation whatever the object's own is.
void OrigoBounds(QTask* task, void* param) {
  Origo* o = As<Origo>(task);
  auto* b = static_cast<QObjBounds*>(param);
  b->position = o->rigid.dyn.qobj.position;
  b->words[0] = b->words[1] = b->words[2] = 0;
  Mat3_Identity(b->orientation);
  b->orientation.counter = 0;
  b->radius = ScaledRadius(o->rigid);
}

void OrigoDelete(QTask* task, void*) {
  Origo* o = As<Origo>(task);
  if (o->inWorld && o->rigid.world) DynCubeTree_Remove(o->rigid.world, &o->rigid.dyn);
  o->inWorld = 0;
}

// ---- LevelScript ----

void SetStep(LevelScript* s, QTask* step) {
  if (s->currentStep) QTaskHandle_Release(s->currentStep);
  s->currentStep = step ? QTaskHandle_New(step) : nullptr;
}

// Steps the children in order, several in one tick if they report done at once. After the last one
// the handle is null, so the next tick starts over at the first child and the sequence repeats. It
// does not call Task_RunChildren: the children are driven by the step event.
void ScriptRun(QTask* task, void*) {
  LevelScript* s = As<LevelScript>(task);
  if (!QTaskHandle_Get(s->currentStep)) {
    SetStep(s, QTask_FirstChild(task));
    // LevelScript ignores the load event itself, so its children receive it here, at every start
    // of the sequence.
    QTask_CallChildren(task, ParamEvent_LevelLoaded(), nullptr);
  }
  // A child without a step handler never reports done: the script holds there.
  while (QTask* step = QTaskHandle_Get(s->currentStep)) {
    // Fresh arguments for each step, so a done set by the previous child does not carry over.
    LevelScriptStepArgs args{s->argument, 0};
    QTask_Call(step, g_stepEvent, &args);
    if (!args.done) return;
    // The step may have deleted itself or its siblings: the next one is taken afresh.
    step = QTaskHandle_Get(s->currentStep);
    // If the step is gone, the null handle ends the loop for this tick; the restart waits for the
    // next one.
    SetStep(s, step ? QTask_NextSibling(step) : nullptr);
  }
}

void ScriptDelete(QTask* task, void*) { SetStep(As<LevelScript>(task), nullptr); }

}  // namespace

f64 MoveRigidObj_WrapValue(f64 v) {
  // fmod and ceil would turn an infinity into a NaN, and MovePlace would carry that into the
  // position.
  if (!std::isfinite(v)) return 0.0;
  if (v < 0.0) {
    // fmod keeps the sign, so one more 2 brings a remainder below 0 into range: -1.5 becomes 0.5,
    // while -0.25 becomes 1.75, which the next step turns into 0.75.
    v = std::fmod(v, 2.0);
    if (v < 0.0) v += 2.0;
  }
  // Takes off just enough whole units to get to 1 or below: 1.25 gives 0.25 and 2.5 gives 0.5. A
  // whole 3 gives 1 and not 0, so placement 1 can be reached exactly.
  if (v > 1.0) v -= std::ceil(v - 1.0);
  return v < 0.0 ? 0.0 : v;
}

void LevelTimer_Init() {
  // The capacity of 5 is used up by the two placement entries and the three declared below; a
  // further parameter has to raise it.
  DefineWith(g_timer, "LevelTimer", sizeof(LevelTimer), EditorRigidObj_GetTypeId(), 5, "TASKTYPE_LEVELTIMER");
  SetShared<LevelTimer>(g_timer.type, TimerCreate, TimerRun, TimerLoaded);
  // This local object is gone when Init returns; it serves only to show where each field lies
  // relative to its start.
  LevelTimer o{};
  DeclarePlacement(g_timer.params, o);
  Param_Declare(g_timer.params, &o, &o.runCondition.source, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
  Param_Declare(g_timer.params, &o, &o.resetCondition.source, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
  Param_Declare(g_timer.params, &o, &o.run, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
}
void LevelTimer_Shutdown() { UndefineWith(g_timer, "TASKTYPE_LEVELTIMER"); }
u16 LevelTimer_GetTypeId() { return g_timer.type; }

void SmoothQTask_Init() {
  // The capacity of 10 is filled exactly: two placement entries, the expression and seven reals.
  DefineWith(g_smooth, "SmoothQTask", sizeof(SmoothQTask), EditorRigidObj_GetTypeId(), 10, "TASKTYPE_SMOOTHQTASK");
  SetShared<SmoothQTask>(g_smooth.type, SmoothCreate, SmoothRun, SmoothLoaded);
  SmoothQTask o{};
  DeclarePlacement(g_smooth.params, o);
  Param_Declare(g_smooth.params, &o, &o.idealExpression.source, i32(ParamType_GetVarString()), kParamFlagsDefault,
                nullptr);
  DeclareReal(g_smooth.params, o, {&o.defaultIdeal, &o.start, &o.rise, &o.fall, &o.minimum, &o.maximum, &o.step});
}
void SmoothQTask_Shutdown() { UndefineWith(g_smooth, "TASKTYPE_SMOOTHQTASK"); }
u16 SmoothQTask_GetTypeId() { return g_smooth.type; }

void NoiseQTask_Init() {
  DefineWith(g_noise, "NoiseQTask", sizeof(NoiseQTask), EditorRigidObj_GetTypeId(), 20, "TASKTYPE_NOISEQTASK");
  SetShared<NoiseQTask>(g_noise.type, NoiseCreate, NoiseRun, NoiseLoaded);
  Rand_Reset(g_noiseRand);
  NoiseQTask o{};
  ParamList* l = g_noise.params;
  DeclarePlacement(l, o);
  Param_Declare(l, &o, &o.idealExpression.source, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
  DeclareReal(l, o, {&o.defaultIdeal, &o.start, &o.rise, &o.fall, &o.noiseMin, &o.noiseMax});
  Param_Declare(l, &o, &o.shortestHold, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &o, &o.longestHold, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  DeclareReal(l, o, {&o.minimum, &o.maximum, &o.step});
}
void NoiseQTask_Shutdown() { UndefineWith(g_noise, "TASKTYPE_NOISEQTASK"); }
u16 NoiseQTask_GetTypeId() { return g_noise.type; }

void MoveRigidObj_Init() {
  DefineWith(g_move, "MoveRigidObj", sizeof(MoveRigidObj), RigidDynCubeObj_GetTypeId(), 20, "TASKTYPE_MOVERIGIDOBJ");
  // Passes its own delete handler, because the shared one knows nothing of the tree entry and the
  // attachments.
  SetShared<MoveRigidObj>(g_move.type, MoveCreate, MoveRun, MoveLoaded, MoveDelete);
  MoveRigidObj o{};
  ParamList* l = g_move.params;
  for (int i = 0; i < 2; ++i) {
    Param_Declare(l, &o, &o.positions[i], i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
    for (f32* a : {&o.alpha[i], &o.beta[i], &o.gamma[i]})
      Param_Declare(l, &o, a, i32(ParamType_GetAngle()), kParamFlagsDefault, nullptr);
  }
  Param_Declare(l, &o, &o.model, i32(ParamType_GetString16()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &o, &o.condition.source, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &o, &o.value, i32(ParamType_GetReal64()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &o, &o.flag, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
}
void MoveRigidObj_Shutdown() { UndefineWith(g_move, "TASKTYPE_MOVERIGIDOBJ"); }
u16 MoveRigidObj_GetTypeId() { return g_move.type; }

void Origo_Init() {
  // Has neither expressions nor script variables, so it sets its handlers directly instead of
  // through SetShared.
  DefineWith(g_origo, "Origo", sizeof(Origo), RigidDynCubeObj_GetTypeId(), 1, nullptr);
  const u16 t = g_origo.type;
  QTaskType_SetHandler(t, QTaskEvent_Create, OrigoCreate);
  QTaskType_SetHandler(t, QTaskEvent_Draw, QTask_NullHandler);
  QTaskType_SetHandler(t, QTaskEvent_GetBounds, OrigoBounds);
  QTaskType_SetHandler(t, QTaskEvent_Delete, OrigoDelete);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), OrigoLoaded);
  for (int e : {int(QTaskEvent_HitSegment), int(QTaskEvent_TraceBatch), int(QTaskEvent_TraceVerticalBatch),
                int(QTaskEvent_PointQuery), int(QTaskEvent_TraceExclude), QCubeEvent_NearestDepth()})
    QTaskType_SetHandlerIfAllocated(t, e, nullptr);
  // Answers 0 so that the origin marker does not count as occupying any area.
  QTaskType_SetHandlerIfAllocated(t, DynCubeObjEvent_OccupiesArea(),
                                  [](QTask*, void* answer) { *static_cast<u32*>(answer) = 0; });
  Origo o{};
  Param_Declare(g_origo.params, &o, &o.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
}
void Origo_Shutdown() { UndefineWith(g_origo, nullptr); }
u16 Origo_GetTypeId() { return g_origo.type; }

void LevelScript_Init() {
  DefineWith(g_script, "LevelScript", sizeof(LevelScript), QTask_GetBaseType(), 2, nullptr);
  const u16 t = g_script.type;
  // The event is allocated on the type just defined, so Shutdown frees it before the type is
  // undefined.
  g_stepEvent = QTaskEvent_Allocate(t);
  QTaskType_SetHandler(t, QTaskEvent_Create, [](QTask* task, void*) {
    As<LevelScript>(task)->argument = 0;
    As<LevelScript>(task)->currentStep = nullptr;
  });
  QTaskType_SetHandler(t, QTaskEvent_Run, ScriptRun);
  QTaskType_SetHandler(t, QTaskEvent_Delete, ScriptDelete);
  // Keeps a level load from reaching the children at this point; ScriptRun sends it to them when
  // the sequence starts.
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), QTask_NullHandler);
  LevelScript o{};
  Param_Declare(g_script.params, &o, &o.argument, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
}
void LevelScript_Shutdown() {
  if (g_stepEvent != 255) QTaskEvent_Free(g_stepEvent);
  g_stepEvent = 255;
  UndefineWith(g_script, nullptr);
}
u16 LevelScript_GetTypeId() { return g_script.type; }
int LevelScriptEvent_Step() { return g_stepEvent; }
