/*
 * Defines four kinds of level object: two simulated bodies that bullets and blasts push about, a
 * generator that launches simpoint objects at intervals, and a model part that explodes once it
 * has taken enough damage. Creation files each in the world's tree, directly or through its base
 * type, and the bodies and the exploding part also join the game's explosion targets, which their
 * delete handlers undo. Hit and blast handlers only add forces or damage; the Run handlers act on
 * them later. Type ids and parameter lists are kept in g, filled by the Init functions and emptied
 * by the Shutdown functions.
 */
#include "level_objects/physicsobjects.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ai/aievent.h"
#include "core/error.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "core/tasklist.h"
#include "engine_objects/physics/simpointobj.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "level/level.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "render/objectdraw.h"
#include "weapons/explosion.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/models/virmodel.h"
#include "world/trace.h"

namespace {

constexpr u32 kCategoryObject = 2;
constexpr f32 kBurnSize = 6144.0f;
constexpr f32 kAIRange = 102400.0f;
constexpr const char* kDebrisModel = "1009_01_1";
// Seconds far past any level's length whose tick counts still fit an integer.
constexpr i32 kLongestSeconds = 10000000;

// An id of kQTaskTypeUndefined means the type is not defined, which the Shutdown functions test.
// The magic and explode types have no parameter list, as they are made from a create record and
// not from level parameters.
struct Types {
  u16 physics = kQTaskTypeUndefined, magic = kQTaskTypeUndefined, generator = kQTaskTypeUndefined,
      explode = kQTaskTypeUndefined;
  ParamList* physicsParams = nullptr;
  ParamList* generatorParams = nullptr;
};
Types g;

PhysicsObj* Phys(QTask* t) { return QTask_As<PhysicsObj>(t); }

void SetIfAllocated(u16 type, int event, QTaskHandler handler) {
  QTaskType_SetHandlerIfAllocated(type, event, handler);
}

// An object is filed in the tree before its model is known, so one without a model counts as a
// ball of one unit.
f32 RadiusOrOne(const RigidDynCubeObj* r) { return r->model ? RigidDynCubeObj_GetRadius(r) : 1.0f; }

// v in the body's frame: component i along column i of the orientation.
Vec3f InBody(const Mat3& m, f32 x, f32 y, f32 z) {
  // This multiplies by the transpose, the inverse of a rotation. If column 0 of the orientation is
  // (0, 1, 0), the world vector (0, 5, 0) comes out with 5 as its first component.
  return {m.m[0][0] * x + m.m[1][0] * y + m.m[2][0] * z, m.m[0][1] * x + m.m[1][1] * y + m.m[2][1] * z,
          m.m[0][2] * x + m.m[1][2] * y + m.m[2][2] * z};
}

// A zero vector stays zero instead of being divided by its length, so a blast centred exactly on
// an object gives it no direction and no force.
Vec3f Normalised(Vec3f v) {
  const f32 len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return len > 0.0f ? Vec3f{v.x / len, v.y / len, v.z / len} : Vec3f{0, 0, 0};
}

// An object without a physics type counts as 1000, so it can still be pushed.
f32 MassOf(const PhysicsObj* o) { return o->physicsType ? o->physicsType->mass : 1000.0f; }

// The force must already be in the body's frame; the callers turn it with InBody first. Each push
// also marks the object as disturbed.
void Push(PhysicsObj* o, const Vec3f& force) {
  RigidBody_AddForce(&o->body, ForceRecord{force, {0, 0, 0}});
  o->disturbed = 1;
}

// There may be no target list, in which case joining and leaving do nothing. Each create handler
// that joins needs a delete handler that leaves, or the list would keep a task that no longer
// exists.
void JoinTargets(QTask* task) {
  if (QTaskList* l = Game_GetExplosionTargetList()) QTaskList_Add(l, task);
}
void LeaveTargets(QTask* task) {
  if (QTaskList* l = Game_GetExplosionTargetList()) QTaskList_Remove(l, task);
}

// ---- GenericPhysicsObj and GenericPhysicsMagicObj ----

void Simulate(QTask* task, f32 kv, f32 kw) {
  // The step for both physics types, which differ here only in the kv and kw they hand on. A
  // resting object skips its own step, but its children still run.
  PhysicsObj* o = Phys(task);
  if (!PhysicsObj_IsResting(task)) {
    // Names the object itself to the exclude event, so that its traces do not collide with it. The
    // record lives on the stack and is good for this call only.
    TraceFilterRecord filter{1, task};
    PhysicsObj_Simulate(task, kPhysicsGravity, kv, kw, o->rigid.world, QTaskEvent_TraceExclude, &filter);
  }
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

void PhysicsCreate(QTask* task, void*) {
  DynCubeObj_Init(task);
  PhysicsObj* o = Phys(task);
  RigidDynCubeObj_InitTransform(LevelObject_GetWorld(), task, nullptr);
  const Vec3d origin{0, 0, 0};
  // The parameters are not loaded yet, so the object is filed at the origin with a radius of 1;
  // PhysicsLoad moves it to its real place and size. Without a world it stays out of the tree, and
  // the later tree calls test for that.
  if (o->rigid.world) DynCubeTree_Insert(o->rigid.world, &o->rigid.dyn, &origin, RadiusOrOne(&o->rigid), kCategoryObject);
  std::memset(o->modelName, 0, sizeof o->modelName);
  PhysicsObj_Setup(task);
  JoinTargets(task);
}

void PhysicsRun(QTask* task, void*) { Simulate(task, 0.95f, 0.95f); }
void MagicRun(QTask* task, void*) { Simulate(task, 0.96f, 0.92f); }

// Serves both physics types. It undoes creation: out of the explosion targets, then the physics
// state released, then out of the tree if there is a world.
void PhysicsDelete(QTask* task, void*) {
  PhysicsObj* o = Phys(task);
  LeaveTargets(task);
  PhysicsObj_Release(task);
  if (o->rigid.world) DynCubeTree_Remove(o->rigid.world, &o->rigid.dyn);
}

void PhysicsDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g.physicsParams; }

// Turns the loaded fields into the live state; GenericPhysicsObj_Spawn also calls it directly. The
// model is set before the tree is updated, because the object's radius comes from it.
void PhysicsLoad(QTask* task, void*) {
  PhysicsObj* o = Phys(task);
  o->rigid.orientation = o->secondOrientation;
  o->modelName[sizeof o->modelName - 1] = '\0';
  // A name that is found sets both the model and the physics type registered for it. One that is
  // not found gets marked, and an empty name just leaves the object without a model.
  if (VirModel* model = o->modelName[0] ? VirModel_Find(o->modelName) : nullptr) {
    RigidDynCubeObj_SetModel(task, model);
    PhysicsObj_SetType(task, PhysicsObjType_FindByModel(o->modelName));
  } else if (o->modelName[0]) {
    LevelObject_MarkMissingModel(o->modelName);
  }
  o->body.velocity = o->vector;
  // The velocity was written straight into the body, so its speed has to be brought up to date.
  RigidBody_UpdateSpeed(&o->body);
  if (o->rigid.world && o->rigid.dyn.node)
    DynCubeTree_Move(o->rigid.world, &o->rigid.dyn, &o->startPosition, RadiusOrOne(&o->rigid));
  o->rigid.dyn.qobj.position = o->startPosition;
  // The placed pose is where the first step starts from.
  o->previousPosition = o->startPosition;
  o->previousOrientation = o->rigid.orientation;
}

// The traced segment in the body's frame, unnormalised: a longer trace pushes harder.
void PhysicsBulletHit(QTask* task, void* param) {
  const auto* hit = static_cast<const HitRecord*>(param);
  if (!hit) return;
  PhysicsObj* o = Phys(task);
  const Vec3f s = InBody(o->rigid.orientation, hit->segment.x, hit->segment.y, hit->segment.z);
  // The mass plays no part: a segment 1000 units long gives a force of 200 on any object.
  // MagicBulletHit does the reverse, dropping the length and scaling by the mass.
  Push(o, {s.x * 0.2f, s.y * 0.2f, s.z * 0.2f});
}

void MagicBulletHit(QTask* task, void* param) {
  const auto* hit = static_cast<const HitRecord*>(param);
  if (!hit) return;
  PhysicsObj* o = Phys(task);
  const Vec3f d = Normalised(InBody(o->rigid.orientation, hit->segment.x, hit->segment.y, hit->segment.z));
  // With the direction normalised, the force is 100 per unit of mass: a mass of 1000 gets 100,000,
  // so light and heavy objects are set moving alike.
  const f32 k = MassOf(o) * 100.0f;
  Push(o, {d.x * k, d.y * k, d.z * k});
}

// Away from the blast's centre, in the body's frame, by the mass: only from blasts that reach.
void PhysicsBlast(QTask* task, void* param) {
  const auto* blast = static_cast<const BlastRecord*>(param);
  if (!blast || !blast->centre) return;
  PhysicsObj* o = Phys(task);
  const Vec3d& at = o->rigid.dyn.qobj.position;
  const f64 p[3] = {at.x, at.y, at.z};
  // The damage only decides whether the blast reaches the object. Its size does not scale the
  // push, which is 200 per unit of mass near the centre and at the edge alike.
  if (Game_GetExplosionDamage(blast, task, p, RadiusOrOne(&o->rigid)) <= 0.0f) return;
  // The differences are taken in double precision and only then narrowed, so objects far from the
  // world's origin keep an exact direction.
  const Vec3f d = Normalised(InBody(o->rigid.orientation, f32(at.x - blast->centre[0]), f32(at.y - blast->centre[1]),
                                    f32(at.z - blast->centre[2])));
  const f32 k = MassOf(o) * 200.0f;
  Push(o, {d.x * k, d.y * k, d.z * k});
}

// The base handler builds the object from its create record; joining the targets is all this type
// adds, and PhysicsDelete takes it out again.
void MagicCreate(QTask* task, void* param) {
  PhysicsMagicObj_Create(task, param);
  JoinTargets(task);
}

// ---- SimpointObjGenerator ----

SimpointObjGenerator* Gen(QTask* t) { return QTask_As<SimpointObjGenerator>(t); }

void GeneratorCreate(QTask* task, void*) {
  DynCubeObj_Init(task);
  SimpointObjGenerator* s = Gen(task);
  // Clears only what lies beyond the base record, which DynCubeObj_Init has just set up. The
  // defaults below must follow it.
  std::memset(reinterpret_cast<u8*>(s) + sizeof(RigidDynCubeObj), 0, sizeof *s - sizeof(RigidDynCubeObj));
  RigidDynCubeObj_InitTransform(LevelObject_GetWorld(), task, nullptr);
  const Vec3d origin{0, 0, 0};
  if (s->rigid.world) DynCubeTree_Insert(s->rigid.world, &s->rigid.dyn, &origin, RadiusOrOne(&s->rigid), kCategoryObject);
  Mat3_Identity(s->rigid.orientation);
  // Whole seconds, turned into ticks by SecondsToTicks: 900 ticks of life and a launch every 450.
  // The velocity is in metres, so the default sends objects off along z with 4096 units.
  s->lifetime = 30;
  s->interval = 15;
  s->velocityFactor = 0.98f;
  s->secondFactor = 1.0f;
  s->timeFactor = 10.0f;
  s->velocity = {0, 0, 1};
}

// Found by tree queries where it stands: load files it at its position (as the door does).
void GeneratorLoad(QTask* task, void*) {
  SimpointObjGenerator* s = Gen(task);
  // These names are loaded parameters and may fill their fields to the last byte, so they are
  // terminated before anything reads them as strings.
  s->model[sizeof s->model - 1] = '\0';
  s->debrisModel[sizeof s->debrisModel - 1] = '\0';
  s->secondName[sizeof s->secondName - 1] = '\0';
  VirModel* model = s->model[0] ? VirModel_Find(s->model) : nullptr;
  // An empty name is marked as well. The null model is still passed on, and the radius in the tree
  // is then 1.
  if (!model) LevelObject_MarkMissingModel(s->model);
  RigidDynCubeObj_SetModel(task, model);
  if (s->rigid.world && s->rigid.dyn.node)
    DynCubeTree_Move(s->rigid.world, &s->rigid.dyn, &s->rigid.dyn.qobj.position, RadiusOrOne(&s->rigid));
  // Makes the first run launch at once instead of waiting out an interval.
  s->countdown = 0;
}

// Clamped before multiplying: the largest result, 300,000,000, fits an i32, and a negative time
// counts as 0.
i32 SecondsToTicks(i32 seconds) { return LevelParam_ClampInt(seconds, 0, kLongestSeconds) * 30; }

void GeneratorRun(QTask* task, void*) {
  SimpointObjGenerator* s = Gen(task);
  QTask* container = QTaskHandle_Get(s->container);
  // The container is made on the first run and again whenever the old one has gone. The handle
  // notices that; a plain pointer would be left dangling.
  if (!container) {
    container = SimpointObjContainer_Create(SecondsToTicks(s->lifetime), s->debrisModel, s->secondName,
                                            s->velocityFactor, s->secondFactor, kPhysicsGravity, s->timeFactor,
                                            s->tumbling, 0);
    LevelObject_SetHandle(&s->container, container);
  }
  // An interval of 15 s sets 450, and the decrement below already counts this run, so launches
  // come exactly 450 runs apart. An interval of 0 launches on every run.
  if (s->countdown < 1 && container) {
    const Vec3f v{s->velocity.x * 4096.0f, s->velocity.y * 4096.0f, s->velocity.z * 4096.0f};
    SimpointObj_Create(container, SimpointObj_GetTypeId(), s->rigid.dyn.qobj.position, s->rigid.orientation, v);
    s->countdown = SecondsToTicks(s->interval);
  }
  --s->countdown;
}

void GeneratorDelete(QTask* task, void* param) {
  // Only the handle is released. The container is not deleted here, so objects already launched
  // outlast their generator.
  LevelObject_SetHandle(&Gen(task)->container, nullptr);
  MagicObj_Delete(task, param);
}

void GeneratorDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g.generatorParams; }

// ---- ExplodeMagicObj ----

ExplodeMagicObj* Exp(QTask* t) { return QTask_As<ExplodeMagicObj>(t); }
// Used when the create record brings no type data, so that define is never null and the other
// handlers can read it untested.
const ExplodeMagicObjDefine kNoDefine{};

// A null or empty name is not looked up but fails like an unknown one. The callers use the answer
// without testing it.
VirModel* ModelOrFatal(const char* name) {
  VirModel* m = name && name[0] ? VirModel_Find(name) : nullptr;
  if (!m) Sys_Fatal("VirModel \"%s\" not available", name ? name : "");
  return m;
}

void ExplodeCreate(QTask* task, void* param) {
  DynCubeObj_Init(task);
  ExplodeMagicObj* e = Exp(task);
  std::memset(reinterpret_cast<u8*>(e) + sizeof(RigidDynCubeObj), 0, sizeof *e - sizeof(RigidDynCubeObj));
  JoinTargets(task);
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  if (!rec) Sys_Fatal("VirModel \"%s\" not available", "");
  VirModel* model = ModelOrFatal(rec->modelName);
  e->localOffset = rec->localOffset;
  e->localOrientation = rec->localOrientation;
  // The model is passed in here, so unlike in PhysicsCreate the insert below can already use the
  // real radius.
  RigidDynCubeObj_InitTransform(rec->world, task, model);
  if (e->rigid.world)
    DynCubeTree_Insert(e->rigid.world, &e->rigid.dyn, &rec->position, RigidDynCubeObj_GetRadius(&e->rigid), kCategoryObject);
  e->rigid.dyn.qobj.position = rec->position;
  e->rigid.orientation = rec->orientation;
  // Kept as a pointer, not copied: ExplodeRun reads the names, counts and ranges from it later, so
  // the data must outlive the object. Threshold and blast damage are copied into the object
  // itself.
  e->define = rec->typeData ? static_cast<const ExplodeMagicObjDefine*>(rec->typeData) : &kNoDefine;
  e->threshold = e->define->threshold;
  e->blastDamage = e->define->damage;
  e->owner = rec->owner;
  // Comes last because the parts are made from the object's model, under an object whose pose is
  // already set.
  MagicObj_CreateFromModel(task, task, rec->owner);
}

void ExplodeRun(QTask* task, void*) {
  ExplodeMagicObj* e = Exp(task);
  // Bullets and blasts add to the same sum, and reaching the threshold exactly is enough: with a
  // threshold of 50, hits of 20 and 30 set it off on the next run. A threshold that is not a
  // number is never reached.
  if (e->exploded || !(e->threshold <= e->damage)) return;
  const ExplodeMagicObjDefine* d = e->define;
  // The define is const and may serve several objects, so its strings are copied and terminated
  // here and not in place.
  char destroyed[sizeof d->destroyedModel];
  std::memcpy(destroyed, d->destroyedModel, sizeof destroyed);
  destroyed[sizeof destroyed - 1] = '\0';
  RigidDynCubeObj_SetModel(task, ModelOrFatal(destroyed));
  // The light maps are dropped with the model they were used for, then the children are told that
  // it was replaced.
  e->rigid.lightMaps = nullptr;
  const int replaced = ObjectDrawEvent_ModelReplaced();
  // An id of -1 or 255 means the event was not allocated, and calling it would be meaningless.
  if (replaced >= 0 && replaced < 255) QTask_CallChildren(task, replaced, nullptr);
  char sound[sizeof d->soundName];
  std::memcpy(sound, d->soundName, sizeof sound);
  sound[sizeof sound - 1] = '\0';
  const Vec3d& at = e->rigid.dyn.qobj.position;
  const f64 p[3] = {at.x, at.y, at.z};
  // The ranges are defined in metres, hence the 4096. The counts come from a script and are
  // clamped before they can drive loops.
  Explosion_Spawn(p, 1, 0, e->blastDamage, d->innerRadius * 4096.0f, d->falloffRange * 4096.0f, kBurnSize,
                  LevelParam_ClampInt(d->fragmentCount, 0, 1000), LevelParam_ClampInt(d->fireballCount, 0, 100), nullptr,
                  kDebrisModel, sound, AIEVENT_EXPLOSION, 2, kAIRange, nullptr);
  // From here on Run returns early and further blasts are ignored. Bullets still add to the
  // damage, without effect.
  e->exploded = 1;
}

void ExplodeDelete(QTask* task, void*) {
  ExplodeMagicObj* e = Exp(task);
  LeaveTargets(task);
  if (e->rigid.world) DynCubeTree_Remove(e->rigid.world, &e->rigid.dyn);
}

void ExplodeBulletHit(QTask* task, void* param) {
  if (const auto* hit = static_cast<const HitRecord*>(param)) Exp(task)->damage += hit->damage;
}

void ExplodeBlast(QTask* task, void* param) {
  ExplodeMagicObj* e = Exp(task);
  const auto* blast = static_cast<const BlastRecord*>(param);
  if (e->exploded || !blast) return;
  const Vec3d& at = e->rigid.dyn.qobj.position;
  const f64 p[3] = {at.x, at.y, at.z};
  // The share of the blast that reaches the object is worked out from its centre and radius, then
  // added to what bullets have already done.
  e->damage += Game_GetExplosionDamage(blast, task, p, RigidDynCubeObj_GetRadius(&e->rigid));
}

void ExplodeDefineArgs(QTask*, void* param) {
  auto* define = static_cast<MagicObjDefineArgs*>(param);
  auto* d = static_cast<ExplodeMagicObjDefine*>(define->data);
  const ScriptArgs* a = define->args;
  const u32 n = define->next;
  Script_GetStringArg(a, n, d->destroyedModel, sizeof d->destroyedModel);
  d->destroyedModel[sizeof d->destroyedModel - 1] = '\0';
  Script_GetStringArg(a, n + 1, d->soundName, sizeof d->soundName);
  d->soundName[sizeof d->soundName - 1] = '\0';
  // The script's order differs from that of Explosion_Spawn: fireballs come before fragments, and
  // the falloff range and damage before the inner radius. Nine arguments are read, counted from
  // define->next.
  d->threshold = f32(Script_GetRealArg(a, n + 2));
  d->fireballCount = Script_GetIntArg(a, n + 3);
  d->fragmentCount = Script_GetIntArg(a, n + 4);
  d->spareReal = f32(Script_GetRealArg(a, n + 5));
  d->falloffRange = f32(Script_GetRealArg(a, n + 6));
  d->damage = f32(Script_GetRealArg(a, n + 7));
  d->innerRadius = f32(Script_GetRealArg(a, n + 8));
}

// Must agree with the record that ExplodeDefineArgs fills, since that handler writes a whole
// ExplodeMagicObjDefine into define->data.
void ExplodeDefineSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(ExplodeMagicObjDefine); }

}  // namespace

void GenericPhysicsObj_Init() {
  // The base type's id is read here, so PhysicsObj must be defined first.
  const u16 t = g.physics = QTaskType_Define("GenericPhysicsObj", sizeof(GenericPhysicsObj), PhysicsObj_GetTypeId(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, PhysicsCreate);
  QTaskType_SetHandler(t, QTaskEvent_Run, PhysicsRun);
  QTaskType_SetHandler(t, QTaskEvent_Delete, PhysicsDelete);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(), PhysicsDeclarations);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), PhysicsLoad);
  // Events of a game module that has not started have no id, and their handlers are then skipped.
  SetIfAllocated(t, GameEvent_BulletHit(), PhysicsBulletHit);
  SetIfAllocated(t, GameEvent_Explosion(), PhysicsBlast);
  PhysicsObj o{};
  const u8 f = kParamFlagsDefault;
  // Six entries for the six declarations below; raise the number when adding one.
  g.physicsParams = ParamList_Create(6);
  Param_Declare(g.physicsParams, &o, &o.startPosition, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g.physicsParams, &o, &o.secondOrientation, i32(ParamType_GetReal32x9()), f, nullptr);
  Param_Declare(g.physicsParams, &o, &o.vector, i32(ParamType_GetReal32x3()), f, nullptr);
  Param_Declare(g.physicsParams, &o, &o.modelName, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g.physicsParams, &o, &o.collide, i32(ParamType_GetBool8()), f, nullptr);
  Param_Declare(g.physicsParams, &o, &o.upright, i32(ParamType_GetBool8()), f, nullptr);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_GENERICPHYSICSOBJ", t);
}

void GenericPhysicsObj_Shutdown() {
  // Keeps a second shutdown from unregistering a symbol that is already gone. The script name is
  // removed before the type it refers to.
  if (g.physics == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_GENERICPHYSICSOBJ");
  LevelObject_UndefineType(&g.physics, &g.physicsParams);
}

u16 GenericPhysicsObj_GetTypeId() { return g.physics; }

// An object made at run time gets its values written into the same fields a level would load, and
// then the load handler is called by hand. Null arguments keep what creation left there; a null
// model gives an empty name, and one too long is cut to fit.
QTask* GenericPhysicsObj_Spawn(QTask* parent, const Vec3d* position, const Mat3* orientation, const char* model,
                               const Vec3f* velocity) {
  QTask* t = QTask_New(parent, g.physics, nullptr);
  PhysicsObj* o = Phys(t);
  if (position) o->startPosition = *position;
  if (orientation) o->secondOrientation = *orientation;
  if (velocity) o->vector = *velocity;
  std::snprintf(o->modelName, sizeof o->modelName, "%s", model ? model : "");
  u8 flag = 0;
  PhysicsLoad(t, &flag);
  return t;
}

// Shares its delete and blast handlers with GenericPhysicsObj; creation, the step factors and the
// answer to bullets are its own.
void GenericPhysicsMagicObj_Init() {
  const u16 t = g.magic =
      QTaskType_Define("GenericPhysicsMagicObj", sizeof(PhysicsMagicObj), PhysicsMagicObj_GetTypeId(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, MagicCreate);
  QTaskType_SetHandler(t, QTaskEvent_Run, MagicRun);
  QTaskType_SetHandler(t, QTaskEvent_Delete, PhysicsDelete);
  SetIfAllocated(t, GameEvent_BulletHit(), MagicBulletHit);
  SetIfAllocated(t, GameEvent_Explosion(), PhysicsBlast);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_GENERICPHYSICSMAGICOBJ", t);
}

void GenericPhysicsMagicObj_Shutdown() {
  if (g.magic == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_GENERICPHYSICSMAGICOBJ");
  // There is no parameter list to free, so the type is undefined directly and not through
  // LevelObject_UndefineType.
  QTaskType_Undefine(g.magic);
  g.magic = kQTaskTypeUndefined;
}

u16 GenericPhysicsMagicObj_GetTypeId() { return g.magic; }

void SimpointObjGenerator_Init() {
  const u16 t = g.generator =
      QTaskType_Define("SimpointObjGenerator", sizeof(SimpointObjGenerator), RigidDynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, GeneratorCreate);
  QTaskType_SetHandler(t, QTaskEvent_Run, GeneratorRun);
  QTaskType_SetHandler(t, QTaskEvent_Delete, GeneratorDelete);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(), GeneratorDeclarations);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), GeneratorLoad);
  // Lifetime and interval are in seconds, so the longest life is 18,000 ticks. The ranges are
  // static so that the addresses given to the list stay valid after this function returns.
  static const ParamRange kLifetime{0.0f, 600.0f}, kInterval{0.0f, 300.0f}, kTime{0.0f, 1000.0f};
  SimpointObjGenerator s{};
  const u8 f = kParamFlagsDefault;
  ParamList* l = g.generatorParams = ParamList_Create(12);
  // Position and orientation load straight into the live pose, not into separate fields as for
  // GenericPhysicsObj. That is why GeneratorLoad hands the tree the object's own position.
  Param_Declare(l, &s, &s.rigid.dyn.qobj.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(l, &s, &s.rigid.orientation, i32(ParamType_GetReal32x9()), f, nullptr);
  Param_Declare(l, &s, &s.model, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(l, &s, &s.debrisModel, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(l, &s, &s.secondName, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(l, &s, &s.lifetime, i32(ParamType_GetInt32()), f, &kLifetime);
  Param_Declare(l, &s, &s.interval, i32(ParamType_GetInt32()), f, &kInterval);
  Param_Declare(l, &s, &s.velocityFactor, i32(ParamType_GetReal32()), f, ParamRange_ZeroToOne());
  Param_Declare(l, &s, &s.secondFactor, i32(ParamType_GetReal32()), f, ParamRange_ZeroToOne());
  Param_Declare(l, &s, &s.timeFactor, i32(ParamType_GetReal32()), f, &kTime);
  Param_Declare(l, &s, &s.velocity, i32(ParamType_GetReal32x3()), f, nullptr);
  Param_Declare(l, &s, &s.tumbling, i32(ParamType_GetReal32x3()), f, nullptr);
}

void SimpointObjGenerator_Shutdown() { LevelObject_UndefineType(&g.generator, &g.generatorParams); }

u16 SimpointObjGenerator_GetTypeId() { return g.generator; }

void ExplodeMagicObj_Init() {
  const u16 t = g.explode = QTaskType_Define("ExplodeMagicObj", sizeof(ExplodeMagicObj), MagicObj_GetTypeId(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, ExplodeCreate);
  QTaskType_SetHandler(t, QTaskEvent_Run, ExplodeRun);
  QTaskType_SetHandler(t, QTaskEvent_Delete, ExplodeDelete);
  // These two work as a pair: one tells how large the define record is, the other fills it from
  // the script's arguments.
  SetIfAllocated(t, RigidDynCubeObjEvent_ParseDefineArgs(), ExplodeDefineArgs);
  SetIfAllocated(t, RigidDynCubeObjEvent_GetDefineArgsSize(), ExplodeDefineSize);
  SetIfAllocated(t, GameEvent_BulletHit(), ExplodeBulletHit);
  SetIfAllocated(t, GameEvent_Explosion(), ExplodeBlast);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_EXPLODEMAGICOBJ", t);
}

void ExplodeMagicObj_Shutdown() {
  if (g.explode == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_EXPLODEMAGICOBJ");
  QTaskType_Undefine(g.explode);
  g.explode = kQTaskTypeUndefined;
}

u16 ExplodeMagicObj_GetTypeId() { return g.explode; }
