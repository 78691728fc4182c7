/*
 * Lets a level object soak up bullet and blast damage, then shows its wreck and sets off an
 * explosion. Create registers the task as a blast target and puts it in the world; Load checks the
 * level's numbers and resets the run-time state. The hit handlers do not detonate by themselves:
 * they add to damageTaken and set fuseTicks, and Run, which also evaluates the trigger, calls
 * Explode once the count stands at 0. From then on isExploded shuts out further hits and triggers.
 * The remaining handlers carry the object along with a moving parent, in and out of the world, and
 * bind its script variable.
 */
#include "weapons/destructible.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ai/aievent.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "core/tasklist.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "render/objectdraw.h"
#include "weapons/explosion.h"
#include "world/dyncubetree.h"
#include "world/geometry.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"
#include "world/world.h"

namespace {

constexpr f32 kMetre = 4096.0f;

// Doubles as the mark that Init has run; Shutdown does nothing while it is undefined.
u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
// Passed to Param_Declare by address, so both ranges must outlive Init. Their limits repeat the
// ones in Sanitize, and a change belongs in both places.
const ParamRange kRealRange{0.0f, 100.0f};
const ParamRange kIntRange{0.0f, 1000.0f};

ExplodeObject* Obj(QTask* t) { return QTask_As<ExplodeObject>(t); }

World* CurrentWorld() {
  World* w = Game_GetWorld();
  return w ? w : World_GetCurrent();
}

f32 Radius(const ExplodeObject* o) { return RigidDynCubeObj_GetRadius(&o->object.rigid); }

// A level's value outside its declared range (or not a number) takes the default: the
// numbers feed tick counts, task counts and radii.
f32 Held(f32 v, f32 lo, f32 hi, f32 otherwise) { return (v >= lo && v <= hi) ? v : otherwise; }
i32 HeldInt(i32 v, i32 lo, i32 hi, i32 otherwise) { return (v >= lo && v <= hi) ? v : otherwise; }

// A bad value is replaced, not clamped: a blast radius of 150 becomes 2.0, not 100. The last byte
// of each name is zeroed so that a name filling its whole array still ends inside it, which the
// model lookups in Load rely on.
void Sanitize(ExplodeObject* o) {
  o->health = Held(o->health, 0.0f, 100.0f, 1.0f);
  o->blastRadius = Held(o->blastRadius, 0.0f, 100.0f, 2.0f);
  o->blastFalloff = Held(o->blastFalloff, 0.0f, 100.0f, 1.5f);
  o->blastDamageParam = Held(o->blastDamageParam, 0.0f, 100.0f, 1.0f);
  o->fuseTime = Held(o->fuseTime, 0.0f, 100.0f, 1.0f);
  o->fragments = HeldInt(o->fragments, 0, 1000, 3);
  o->fireballs = HeldInt(o->fireballs, 0, 1000, 3);
  o->model[sizeof o->model - 1] = 0;
  o->explodedModel[sizeof o->explodedModel - 1] = 0;
  o->sound[sizeof o->sound - 1] = 0;
}

// Export and unexport each build the name afresh, so the display name must be the same both times,
// or Script_Unbind is given a name that was not bound.
void VarName(QTask* task, char* out, u32 size) {
  char display[64];
  Task_GetDisplayName(task, display);
  std::snprintf(out, size, "%s.isExploded", display);
}

// Explosion_Spawn only sets up a task whose burst comes in that task's own Run. By then isExploded
// is 1, so this object, which is still on the target list, ignores its own blast.
void Explode(ExplodeObject* o) {
  QTask* task = &o->object.rigid.dyn.qobj.task;
  if (o->wreck) {
    RigidDynCubeObj_SetModel(task, o->wreck);
    o->object.rigid.lightMaps = nullptr;
    // The decals of the intact model go with it.
    if (ObjectDrawEvent_ModelReplaced() >= 0) QTask_SendEventToChildren(task, ObjectDrawEvent_ModelReplaced(), nullptr);
  }
  // At the model's reference point 0, wherever the model puts it.
  Vec3d offset{};
  // Read after the model swap, so an object with a wreck explodes at the wreck's reference point.
  Object_GetAttachPointOffset(&offset, task, 0);
  const f64 centre[3] = {o->position.x + offset.x, o->position.y + offset.y, o->position.z + offset.z};
  // The level gives metres and the explosion takes world units: a blastRadius of 2.0 goes in as
  // 2.0 * 4096 = 8192.
  Explosion_Spawn(centre, 1, 0, o->blastDamage, o->blastRadius * kMetre, o->blastFalloff * kMetre,
                  kExplodeObjectBurnSize, o->fragments, o->fireballs, nullptr, kExplodeObjectDebrisModel, o->sound,
                  AIEVENT_EXPLOSION, AIEventFilter_InRange, kExplodeObjectAIRange, nullptr);
  o->isExploded = 1;
}

void Declarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

// A SetTransform event leaves the object where it is; its pose comes from the level parameters and
// from ParentMoved.
void SetTransformOff(QTask*, void*) {}

// Passes the object's position on to its rigid base. With a tree node the change has to go through
// the tree, which is given the radius as well; without one the position is simply stored.
void Move(ExplodeObject* o) {
  RigidDynCubeObj& r = o->object.rigid;
  if (r.world && r.dyn.node)
    DynCubeTree_Move(r.world, &r.dyn, &o->position, Radius(o));
  else
    r.dyn.qobj.position = o->position;
}

}  // namespace

u16 ExplodeObject_GetTypeId() { return g_type; }
ParamList* ExplodeObject_GetParamList() { return g_params; }

// For code that sets the numbers itself. Nothing is range-checked here, and health reaches
// damageLimit only through Load, so a call after Load leaves the damage needed as it was, while
// the new blast damage counts at once. A null sound means none, and a long name is cut to fit.
void ExplodeObject_SetExplosion(QTask* task, f32 health, f32 blastRadius, f32 blastFalloff, f32 damage, f32 fuseTime,
                                i32 fragments, i32 fireballs, const char* sound) {
  ExplodeObject* o = Obj(task);
  o->health = health;
  o->blastRadius = blastRadius;
  o->blastFalloff = blastFalloff;
  o->blastDamage = o->blastDamageParam = damage;
  o->fuseTime = fuseTime;
  o->fragments = fragments;
  o->fireballs = fireballs;
  std::strncpy(o->sound, sound ? sound : "", sizeof o->sound - 1);
  o->sound[sizeof o->sound - 1] = 0;
}

void ExplodeObject_Create(QTask* task, void*) {
  ExplodeObject* o = Obj(task);
  // The rigid base keeps what the task system and its own type put there; all that follows it
  // starts at zero. This must come before the list, world and default steps, or it would wipe what
  // they set.
  std::memset(reinterpret_cast<u8*>(o) + sizeof(RigidDynCubeObj), 0, sizeof(ExplodeObject) - sizeof(RigidDynCubeObj));
  QTaskList_Add(Game_GetExplosionTargetList(), task);
  DynCubeObj_Init(task);
  World* world = CurrentWorld();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  o->position = Vec3d{0, 0, 0};
  // Without a world the object goes into neither tree nor sectors, and Move later stores its
  // position directly.
  if (world) {
    DynCubeTree_Insert(world, &o->object.rigid.dyn, &o->position, Radius(o), o->object.rigid.category);
    Sector_AddObject(world, &o->object.rigid.dyn, &o->position);
  }
  Mat3_Identity(o->orientation);
  Mat3_Identity(o->localOrientation);
  o->fuseTicks = kExplodeObjectNoFuse;
  // The same numbers as the fallbacks in Sanitize; keep the two in step.
  o->health = 1.0f;
  o->blastRadius = 2.0f;
  o->blastFalloff = 1.5f;
  o->blastDamage = o->blastDamageParam = 1.0f;
  o->fuseTime = 1.0f;
  o->fragments = 3;
  o->fireballs = 3;
  LevelExpression_Init(&o->trigger);
  o->inWorld = 1;
}

// Sanitize must come first, since the model lookups need terminated names and damageLimit is
// copied from the checked health. The model is set before Move, which reads the object's radius.
void ExplodeObject_Load(QTask* task, void*) {
  ExplodeObject* o = Obj(task);
  Sanitize(o);
  RigidDynCubeObj_SetModel(task, VirModel_Find(o->model));
  o->wreck = VirModel_Find(o->explodedModel);
  Move(o);
  if (o->object.rigid.world) Sector_UpdateObject(o->object.rigid.world, &o->object.rigid.dyn, &o->position);
  o->object.rigid.orientation = o->orientation;
  o->isExploded = 0;
  o->triggerValue = 0;
  o->damageTaken = 0.0f;
  o->fuseTicks = kExplodeObjectNoFuse;
  o->damageLimit = o->health;
  o->blastDamage = o->blastDamageParam;
  LevelExpression_Compile(&o->trigger, task);
  if (QTask* a = QTask_FindAncestor(task, RigidDynCubeObj_GetTypeId())) {
    const RigidDynCubeObj* r = QTask_As<RigidDynCubeObj>(a);
    const Vec3d& P = r->dyn.qobj.position;
    // The ancestor's rotation is undone so that ParentMoved can apply the new one. With an
    // unrotated ancestor at x = 1000 and the object at x = 1500 the offset is 500; when the
    // ancestor moves to x = 2000, the object lands at 2500.
    o->localOffset = Mat3_TransposeTransformVec3d(r->orientation, Vec3d{o->position.x - P.x, o->position.y - P.y,
                                                                          o->position.z - P.z});
    Mat3 t;
    Mat3_Transpose(t, r->orientation);
    const u32 counter = r->orientation.counter + 1 + o->orientation.counter;
    Mat3_Multiply(o->localOrientation, o->orientation, t);
    o->localOrientation.counter = counter;
  } else {
    o->localOffset = Vec3d{0, 0, 0};
    Mat3_Identity(o->localOrientation);
  }
}

// Children run first and go on running after the explosion, since the isExploded test stands below
// their call.
void ExplodeObject_Run(QTask* task, void*) {
  ExplodeObject* o = Obj(task);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  if (o->isExploded) return;
  if (LevelExpression_IsSet(&o->trigger)) {
    // The bound keeps the conversion to i32 defined. After it only the low byte counts: 0.5 and
    // 256 both give 0 and do nothing, while -1 gives 255 and sets the object off.
    const f64 v = LevelExpression_Evaluate(&o->trigger, task);
    // Truncated to a byte; a value that is not a number counts as 0.
    o->triggerValue = (v == v && std::fabs(v) < 2147483648.0) ? u8(i32(v)) : 0;
  }
  // A true trigger skips any fuse. A count of 0 explodes now, a positive one loses a tick, and
  // kExplodeObjectNoFuse, being negative, does neither.
  if (o->triggerValue != 0 || o->fuseTicks == 0) {
    Explode(o);
    return;
  }
  if (o->fuseTicks > 0) --o->fuseTicks;
}

// Damage adds up over hits: with a limit of 1.0, two hits of 0.4 leave it standing and a third
// brings 1.2. The count is then set to 0, so the next Run explodes without waiting for fuseTime.
void ExplodeObject_BulletHit(QTask* task, void* record) {
  ExplodeObject* o = Obj(task);
  if (o->isExploded || !record) return;
  o->damageTaken += static_cast<const HitRecord*>(record)->damage;
  if (o->damageTaken >= o->damageLimit) o->fuseTicks = 0;
}

// Unlike bullets, blasts are ignored while the object is out of the world.
void ExplodeObject_Explosion(QTask* task, void* record) {
  ExplodeObject* o = Obj(task);
  if (o->isExploded || !o->inWorld || !record) return;
  const f64 at[3] = {o->position.x, o->position.y, o->position.z};
  o->damageTaken += Game_GetExplosionDamage(static_cast<const BlastRecord*>(record), task, at, Radius(o));
  // At 30 ticks a second a fuseTime of 1.0 gives 30: thirty Runs count it down to 0 and the one
  // after explodes.
  if (o->damageTaken >= o->damageLimit) o->fuseTicks = i32(o->fuseTime * 30.0f);
}

void ExplodeObject_ParentMoved(QTask* task, void* param) {
  ExplodeObject* o = Obj(task);
  const auto* p = static_cast<const RigidParentMovedParam*>(param);
  const Vec3d off = Mat3_TransformVec3d(*p->orientation, o->localOffset);
  o->position = Vec3d{p->position->x + off.x, p->position->y + off.y, p->position->z + off.z};
  const u32 counter = p->orientation->counter + 1 + o->localOrientation.counter;
  Mat3_Multiply(o->orientation, *p->orientation, o->localOrientation);
  o->orientation.counter = counter;
  Move(o);
  o->object.rigid.orientation = o->orientation;
  // The children get this object's new pose as their parent's, so a chain of attached objects
  // follows link by link. The record lives on the stack and is valid only during the call.
  RigidParentMovedParam mine{&o->position, &o->orientation};
  QTask_SendEventToChildren(task, RigidDynCubeObjEvent_ParentMoved(), &mine);
}

// With skip set the object stays out of the tree but still joins the sectors. It enters before its
// children do; WorldRemove goes the other way, children first.
void ExplodeObject_WorldInsert(QTask* task, void* param) {
  ExplodeObject* o = Obj(task);
  const auto* p = static_cast<const DynCubeTreeInsertParam*>(param);
  o->object.rigid.world = p->world;
  if (!p->skip) DynCubeTree_Insert(p->world, &o->object.rigid.dyn, &o->position, Radius(o), o->object.rigid.category);
  Sector_AddObject(p->world, &o->object.rigid.dyn, &o->position);
  QTask_SendEventToChildren(task, DynCubeTreeEvent_WorldInsert(), param);
  o->inWorld = 1;
}

void ExplodeObject_WorldRemove(QTask* task, void* param) {
  ExplodeObject* o = Obj(task);
  const auto* p = static_cast<const DynCubeTreeRemoveParam*>(param);
  QTask_SendEventToChildren(task, DynCubeTreeEvent_WorldRemove(), param);
  Sector_RemoveObject(&o->object.rigid.dyn);
  if (o->object.rigid.dyn.node) DynCubeTree_Remove(p->world, &o->object.rigid.dyn);
  o->inWorld = 0;
}

// The flag makes a second call harmless. The script is bound to the byte itself and so sees the
// change when Explode sets it, which also means that the name must be unbound before the task's
// memory goes.
void ExplodeObject_ExportVars(QTask* task, void*) {
  ExplodeObject* o = Obj(task);
  if (o->isExported) return;
  char name[96];
  VarName(task, name, sizeof name);
  Script_BindChar(name, reinterpret_cast<i8*>(&o->isExploded));
  o->isExported = 1;
}

void ExplodeObject_UnexportVars(QTask* task, void*) {
  ExplodeObject* o = Obj(task);
  if (!o->isExported) return;
  char name[96];
  VarName(task, name, sizeof name);
  Script_Unbind(name);
  o->isExported = 0;
}

void ExplodeObject_Delete(QTask* task, void*) {
  ExplodeObject* o = Obj(task);
  QTaskList_Remove(Game_GetExplosionTargetList(), task);
  // Sent as an event, not called directly, so that a derived type's own handler gets its turn.
  if (Level_GetIDOfTask(task) >= 0) QTask_Call(task, LevelEvent_UnexportVars(), nullptr);
  LevelExpression_Free(&o->trigger);
  Sector_RemoveObject(&o->object.rigid.dyn);
  if (o->object.rigid.world && o->object.rigid.dyn.node) DynCubeTree_Remove(o->object.rigid.world, &o->object.rigid.dyn);
}

// The parent type, the parameter types and the events used here must exist already, as their ids
// are fetched on the spot.
void ExplodeObject_Init() {
  g_type = QTaskType_Define("ExplodeObject", sizeof(ExplodeObject), SectorInteriorObject_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, ExplodeObject_Create);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, ExplodeObject_Run);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, ExplodeObject_Delete);
  QTaskType_SetHandler(g_type, QTaskEvent_SetTransform, SetTransformOff);
  QTaskType_SetHandler(g_type, ParamEvent_GetDeclarations(), Declarations);
  QTaskType_SetHandler(g_type, ParamEvent_LevelLoaded(), ExplodeObject_Load);
  QTaskType_SetHandler(g_type, GameEvent_BulletHit(), ExplodeObject_BulletHit);
  QTaskType_SetHandler(g_type, GameEvent_Explosion(), ExplodeObject_Explosion);
  QTaskType_SetHandler(g_type, LevelEvent_ExportVars(), ExplodeObject_ExportVars);
  QTaskType_SetHandler(g_type, LevelEvent_UnexportVars(), ExplodeObject_UnexportVars);
  QTaskType_SetHandler(g_type, RigidDynCubeObjEvent_ParentMoved(), ExplodeObject_ParentMoved);
  QTaskType_SetHandler(g_type, DynCubeTreeEvent_WorldInsert(), ExplodeObject_WorldInsert);
  QTaskType_SetHandler(g_type, DynCubeTreeEvent_WorldRemove(), ExplodeObject_WorldRemove);
  // Only a pattern for the layout: each field is declared by its address relative to this object,
  // which is gone when Init returns.
  ExplodeObject o{};
  const u8 f = kParamFlagsDefault;
  // kExplodeObjectParams must match the declarations below: four for pose and models, five reals,
  // two counts, the trigger and the sound make 13.
  g_params = ParamList_Create(kExplodeObjectParams);
  Param_Declare(g_params, &o, &o.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_params, &o, &o.orientation, i32(ParamType_GetReal32x9()), f, nullptr);
  Param_Declare(g_params, &o, &o.model, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_params, &o, &o.explodedModel, i32(ParamType_GetString16()), f, nullptr);
  for (f32* r : {&o.health, &o.blastRadius, &o.blastFalloff, &o.blastDamageParam, &o.fuseTime})
    Param_Declare(g_params, &o, r, i32(ParamType_GetReal32()), f, &kRealRange);
  Param_Declare(g_params, &o, &o.fragments, i32(ParamType_GetInt32()), f, &kIntRange);
  Param_Declare(g_params, &o, &o.fireballs, i32(ParamType_GetInt32()), f, &kIntRange);
  Param_Declare(g_params, &o, &o.trigger.source, i32(ParamType_GetVarString()), f, nullptr);
  Param_Declare(g_params, &o, &o.sound, i32(ParamType_GetString16()), f, nullptr);
}

void ExplodeObject_Shutdown() {
  if (g_type == kQTaskTypeUndefined) return;
  ParamList_Free(g_params);
  g_params = nullptr;
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}
