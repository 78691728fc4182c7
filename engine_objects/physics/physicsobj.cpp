/*
 * Moves rigid bodies one tick at a time and lets them strike terrain and other objects at points
 * taken from their model. An object is set up once its pose is known, then given a type record
 * with mass, box and contact points; with no record, simulating it does nothing. Each tick applies
 * gravity, turns the body, answers at most one colliding contact, moves the object and puts back
 * the pose saved by the tick before if a contact point ended under terrain. The carried part type
 * instead takes its pose from its parent and hands its own on to its children.
 */
#include "engine_objects/physics/physicsobj.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "core/memory.h"
#include "core/script/symbols.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
u16 g_magicType = kQTaskTypeUndefined;
int g_eventUnsent = -1;
int g_eventPointMotion = -1;
int g_eventContact = -1;

constexpr f32 kDefaultBox[3] = {2.3f * 4096.0f, 4.9f * 4096.0f, 6144.0f};
constexpr f32 kDefaultMass = 1000.0f;
// Applied to the inverse inertia, so a body with a type record turns about 1% more readily under a
// torque than its plain box would.
constexpr f32 kInertiaScale = 1.01f;

PhysicsObj* Phys(QTask* t) { return QTask_As<PhysicsObj>(t); }
PhysicsMagicObj* PhysMagic(QTask* t) { return QTask_As<PhysicsMagicObj>(t); }

// A derived type inherits these three handlers unless it sets its own, so creating, deleting or
// running a type that forgot one stops the program at once.
void FatalCreate(QTask*, void*) { Sys_Fatal("PhysicsObj create handler must be overloaded"); }
void FatalDelete(QTask*, void*) { Sys_Fatal("PhysicsObj delete handler must be overloaded"); }
void FatalRun(QTask*, void*) { Sys_Fatal("PhysicsObj run handler must be overloaded"); }

Vec3d& Position(PhysicsObj* o) { return o->rigid.dyn.qobj.position; }

// Inside a world the move has to go through the cube tree, which also takes the object's radius;
// the position is written directly only when there is no tree to keep in step.
void MoveTo(PhysicsObj* o, World* world, const Vec3d& at) {
  if (world)
    DynCubeTree_Move(world, &o->rigid.dyn, &at, RigidDynCubeObj_GetRadius(&o->rigid));
  else
    Position(o) = at;
}

Vec3d Offset(const Vec3d& p, const Vec3f& r) { return {p.x + r.x, p.y + r.y, p.z + r.z}; }

// SetType raises both flags together once the model point is found. A slot with either flag at
// zero is left out of the contact traces and the penetration test alike.
bool Takes(const PhysicsContact& c) { return c.enabled && c.defined; }

// The rotation from the previous orientation to the current one.
void RotationSincePrevious(Mat3& out, const PhysicsObj* o) {
  Mat3 t;
  // The transpose of a rotation is its inverse, so the product undoes the previous orientation and
  // leaves the difference: 30 degrees before and 50 degrees now about the same axis gives 20.
  Mat3_Transpose(t, o->previousOrientation);
  Mat3_Multiply(out, o->rigid.orientation, t);
  out.counter = o->rigid.orientation.counter + o->previousOrientation.counter + 1;
}

// Makes the current pose the previous one, so the object counts as not having moved. Position and
// orientation must already be set, or the first rollback would return the object to a stale pose.
void ResetHistory(PhysicsObj* o) {
  o->previousPosition = Position(o);
  o->lastDisplacement = {0, 0, 0};
  o->previousOrientation = o->rigid.orientation;
  o->groundContacts = 0;
  o->disturbed = 0;
  Mat3_Identity(o->lastRotation);
}

// Level motion and a turn about the world's up axis only: the forward axis is laid flat and the
// other two rebuilt around it.
void KeepUpright(PhysicsObj* o) {
  RigidBody& b = o->body;
  // This runs after the body step, so the vertical speed that gravity has just added is dropped
  // too and an upright object does not fall by itself.
  b.velocity.z = 0.0f;
  b.angularMomentum.x = b.angularMomentum.y = 0.0f;
  b.angularVelocity.x = b.angularVelocity.y = 0.0f;
  RigidBody_UpdateSpeed(&b);
  Mat3& m = o->rigid.orientation;
  f32 fx = m.m[0][1], fy = m.m[1][1];
  const f32 len = std::sqrt(fx * fx + fy * fy);
  // A forward axis pointing straight up or down has no heading once flattened; world y is taken
  // then, which also avoids a division by zero. Otherwise forward (0.6, 0, 0.8) has a flat length
  // of 0.6 and becomes (1, 0, 0), with right at (0, -1, 0).
  if (len > 1e-6f) {
    fx /= len;
    fy /= len;
  } else {
    fx = 0.0f;
    fy = 1.0f;
  }
  m.m[0][0] = fy, m.m[1][0] = -fx, m.m[2][0] = 0.0f;  // right = forward x up
  m.m[0][1] = fx, m.m[1][1] = fy, m.m[2][1] = 0.0f;
  m.m[0][2] = 0.0f, m.m[1][2] = 0.0f, m.m[2][2] = 1.0f;
}

void SetDefaultBox(PhysicsObj* o) {
  RigidBody_SetBox(&o->body, kDefaultMass, kDefaultBox[0], kDefaultBox[1], kDefaultBox[2]);
}

void PhysicsMagicObj_Delete(QTask* task, void*) {
  PhysicsObj* o = Phys(task);
  PhysicsObj_Release(task);
  if (o->rigid.world) DynCubeTree_Remove(o->rigid.world, &o->rigid.dyn);
}

}  // namespace

u16 PhysicsObj_GetTypeId() { return g_type; }
int PhysicsObjEvent_Unsent() { return g_eventUnsent; }
int PhysicsObjEvent_GetPointMotion() { return g_eventPointMotion; }
int PhysicsObjEvent_Contact() { return g_eventContact; }

// The answer is nonzero for every object but the one the trace was told to exclude, so an object
// does not hit itself.
void PhysicsObj_IsOtherTask(QTask* obj, void* param) {
  auto* f = static_cast<TraceFilterRecord*>(param);
  f->answer = f->exclude != obj;
}

// The parameter points to a pointer to the record. Clearing the field after the free makes a
// second call for the same record do nothing.
void PhysicsObj_FreeTypeArgs(QTask*, void* param) {
  PhysicsObjType* r = *static_cast<PhysicsObjType**>(param);
  if (!r || !r->extra) return;
  Mem_Free(r->extra);
  r->extra = nullptr;
}

void PhysicsObj_GetPointMotion(QTask* task, void* param) {
  PhysicsObj* o = Phys(task);
  auto* m = static_cast<PhysicsPointMotion*>(param);
  RotationSincePrevious(m->rotation, o);
  const Vec3d& p = *m->point;
  const Vec3d& q = o->previousPosition;
  // The point is turned about the previous position and then carried to the current one. With the
  // object going from (0, 0, 0) to (10, 0, 0) and making a quarter turn from x to y, the point (5,
  // 0, 0) turns to (0, 5, 0), lands at (10, 5, 0) and so moved by (5, 5, 0).
  const Vec3d turned = Mat3_TransformVec3d(m->rotation, Vec3d{p.x - q.x, p.y - q.y, p.z - q.z});
  const Vec3d& at = Position(o);
  m->displacement = {at.x + turned.x - p.x, at.y + turned.y - p.y, at.z + turned.z - p.z};
}

// Call it after the pose is set, since the history is taken from it, and before SetType, which
// works on the body initialised here. The memo allocated here is owned by the object until
// PhysicsObj_Release frees it.
void PhysicsObj_Setup(QTask* task) {
  PhysicsObj* o = Phys(task);
  o->startPosition = {0, 0, 0};
  o->vector = {0, 0, 0};
  Mat3_Identity(o->secondOrientation);
  o->physicsType = nullptr;
  o->contactCount = 0;
  for (PhysicsContact& c : o->contacts) c = PhysicsContact{};
  o->collide = 1;
  o->upright = 0;
  RigidBody_Init(&o->body, kDefaultMass, kDefaultBox[0], kDefaultBox[1], kDefaultBox[2], kPhysicsObjForceCapacity);
  // A body at rest traces the same contacts every step: the terrain's answers are kept.
  o->terrainMemo = static_cast<TraceTerrainMemo*>(Mem_Alloc(sizeof(TraceTerrainMemo), alignof(TraceTerrainMemo)));
  std::memset(o->terrainMemo, 0, sizeof(TraceTerrainMemo));
  ResetHistory(o);
}

void PhysicsObj_SetType(QTask* task, const PhysicsObjType* record) {
  PhysicsObj* o = Phys(task);
  if (record) {
    o->physicsType = record;
    // The table's records are the module's own; the extents are filled in on first use.
    const f32* e = PhysicsObjType_GetExtents(const_cast<PhysicsObjType*>(record));
    RigidBody_SetBox(&o->body, record->mass, e[0] * 4096.0f, e[1] * 4096.0f, e[2] * 4096.0f);
    // This has to follow RigidBody_SetBox, which sets the body up from the mass and extents;
    // scaling earlier would be lost.
    o->body.inverseInertia.x *= kInertiaScale;
    o->body.inverseInertia.y *= kInertiaScale;
    o->body.inverseInertia.z *= kInertiaScale;
    o->contactCount = record->contactCount;
    // Slots are cleared beyond the new record's count as well, so points of an earlier type with
    // more contacts do not stay active. The record's count must not exceed the size of the slot
    // array.
    for (PhysicsContact& c : o->contacts) c.defined = 0;
    const VirModel* model = VirModel_Find(record->model);
    for (i32 i = 0; i < record->contactCount; ++i) {
      const PhysicsObjTypeContact& src = record->contacts[i];
      PhysicsContact& c = o->contacts[i];
      c = PhysicsContact{};
      c.kind = src.kind;
      c.value = src.value;
      c.restitution = src.restitution;
      c.realValue = src.realValue;
      c.friction = src.friction;
      f32 p[3] = {0, 0, 0};
      // A point the model does not have cannot touch anything: the slot stays undefined.
      if (!PhysicsObjType_GetModelPoint(model, src.point, o->rigid.scale, p)) {
        Sys_Warning("Physics obj model %s: contact %d names point %d, which the model does not have",
                    record->model, i, src.point);
        continue;
      }
      c.bodyPoint = {p[0], p[1], p[2]};
      c.enabled = 1;
      c.defined = 1;
    }
  } else {
    SetDefaultBox(o);
    o->contactCount = 0;
  }
  ResetHistory(o);
}

// Frees what Setup allocated but leaves the object in its world; taking it out of the cube tree is
// up to the delete handler.
void PhysicsObj_Release(QTask* task) {
  PhysicsObj* o = Phys(task);
  o->physicsType = nullptr;
  RigidBody_Free(&o->body);
  if (o->terrainMemo) Mem_Free(o->terrainMemo);
  o->terrainMemo = nullptr;
}

// Needs a type record, because the mass is read from it without a test; Simulate returns early
// when there is none. The factors kv and kw are what remains of velocity and angular momentum
// after one step: 0.98 keeps 98%.
void PhysicsObj_StepBody(QTask* task, f32 g, f32 kv, f32 kw) {
  PhysicsObj* o = Phys(task);
  const Mat3& M = o->rigid.orientation;
  const f32 pull = -(g * o->physicsType->mass);
  // The force is given in the body's own axes: the third row of the orientation holds the world z
  // part of each body axis, so it turns a pull along world z into body coordinates. A positive g
  // pulls down.
  RigidBody_AddForce(&o->body, ForceRecord{{pull * M.m[2][0], pull * M.m[2][1], pull * M.m[2][2]}, {0, 0, 0}});
  RigidBody_Step(&o->body, o->rigid.orientation);
  RigidBody* b = &o->body;
  b->angularMomentum = {b->angularMomentum.x * kw, b->angularMomentum.y * kw, b->angularMomentum.z * kw};
  b->velocity = {b->velocity.x * kv, b->velocity.y * kv, b->velocity.z * kv};
  RigidBody_UpdateSpeed(b);
}

// Returns 2 when a contact collided and changed the body's motion, otherwise 0. The early returns
// leave the ground contact count as it was.
i32 PhysicsObj_CollideContacts(QTask* task, f32 g, f32 kw, World* world, u8 filterEvent, void* filterParam) {
  PhysicsObj* o = Phys(task);
  if (o->contactCount == 0 || !world) return 0;
  Vec3d starts[kPhysicsObjTypeMaxContacts], ends[kPhysicsObjTypeMaxContacts];
  Vec3f offsets[kPhysicsObjTypeMaxContacts], paths[kPhysicsObjTypeMaxContacts];
  i32 slots[kPhysicsObjTypeMaxContacts];
  i32 n = 0;
  for (i32 i = 0; i < i32(kPhysicsObjTypeMaxContacts); ++i) {
    PhysicsContact& c = o->contacts[i];
    if (!Takes(c)) continue;
    c.hit = 0;
    offsets[n] = Mat3_Transform(o->rigid.orientation, c.bodyPoint);
    starts[n] = Offset(Position(o), offsets[n]);
    paths[n] = RigidBody_PointVelocity(&o->body, offsets[n]);
    // Velocity is in world units per step, so adding it to the start gives the place the point
    // would reach in this step.
    ends[n] = Offset(starts[n], paths[n]);
    // The traces are packed without gaps and this maps them back: if only contacts 0 and 2 are
    // active, result 1 belongs to contact 2.
    slots[n++] = i;
  }
  if (n == 0) return 0;
  o->groundContacts = 0;
  TraceResult results[kPhysicsObjTypeMaxContacts];
  DynCubeTree_TraceSegmentsMemo(world, results, starts, ends, n, filterEvent, filterParam, kTraceMaskAll,
                                o->terrainMemo);
  u32 answer = 0;
  for (i32 k = 0; k < n; ++k) {
    TraceResult& r = results[k];
    if (!r.hit) continue;
    // Ground that always holds: a terrain hit whose material has its second value set.
    const auto* material = static_cast<const f32*>(r.frontMaterial);
    const bool firm = !r.task && material && material[3] != 0.0f;
    if (r.task) {
      PhysicsContactEvent e{task, &r, 0};
      QTask_Call(r.task, g_eventContact, &e);
      // The struck object can refuse the contact with a nonzero answer. The answer outlives this
      // round of the loop: if a later terrain hit collides, the body also loses three quarters of
      // its velocity below.
      answer = e.answer;
      if (answer) {
        r.hit = 0;
        continue;
      }
    }
    // A hit counts only within the distance the point travels in this step plus the creep speed,
    // so a nearly still point still finds the ground it rests on. Firm ground skips this test.
    if (!firm && !(r.distance < f64(Vec3f_Length(paths[k])) + kPhysicsCreepSpeed)) {
      r.hit = 0;
      continue;
    }
    PhysicsContact& c = o->contacts[slots[k]];
    c.distance = f32(r.distance);
    c.normal = r.worldNormal;
    if (!Vec3f_IsZero(c.normal)) Vec3f_Normalize(c.normal);
    f32 vn = 0;
    // Contacts not classed as colliding get no impulse and are not counted as ground contacts.
    if (RigidBody_ClassifyContact(c.normal, &o->body, offsets[k], &vn) != kRigidContactColliding) continue;
    ++o->groundContacts;
    c.hit = 1;
    RigidBody_ApplyContactImpulse(&o->body, o->rigid.orientation, c.normal, offsets[k], vn, c.restitution);
    RigidBody_ApplyContactFriction(&o->body, c.normal, g, c.friction, kw);
    if (answer) {
      RigidBody* b = &o->body;
      b->velocity = {b->velocity.x * 0.25f, b->velocity.y * 0.25f, b->velocity.z * 0.25f};
      RigidBody_UpdateSpeed(b);
    }
    // The impulse has changed the velocity that the remaining paths were traced with, so their
    // results no longer apply; further contacts wait for the next step.
    return 2;
  }
  return 0;
}

// Returns 1 when no active point is under the terrain, or when there is nothing to test, and 0 at
// the first point that is. Hits on other objects are ignored.
i32 PhysicsObj_CheckTerrainPenetration(QTask* task, World* world, u8 filterEvent, void* filterParam) {
  PhysicsObj* o = Phys(task);
  if (!world) return 1;
  Vec3d starts[kPhysicsObjTypeMaxContacts];
  f64 lengths[kPhysicsObjTypeMaxContacts];
  i32 slots[kPhysicsObjTypeMaxContacts];
  i32 n = 0;
  for (i32 i = 0; i < i32(kPhysicsObjTypeMaxContacts); ++i) {
    if (!Takes(o->contacts[i])) continue;
    starts[n] = Offset(Position(o), Mat3_Transform(o->rigid.orientation, o->contacts[i].bodyPoint));
    lengths[n] = kPhysicsPenetrationReach;
    slots[n++] = i;
  }
  if (n == 0) return 1;
  TraceResult results[kPhysicsObjTypeMaxContacts];
  DynCubeTree_TraceVerticalMaterialMemo(world, results, starts, n, lengths, filterEvent, filterParam, kTraceMaskAll,
                                        o->terrainMemo);
  for (i32 k = 0; k < n; ++k) {
    // The terrain met from below: the point lies under its surface. (The terrain's vertical
    // test also reports the surface a little below the start, which is no penetration.)
    const TraceResult& r = results[k];
    // With the point at height 100, a surface at 103 means penetration and one at 98 does not;
    // equal heights count as penetration.
    if (r.hit && !r.task && r.hitPoint.z >= starts[k].z) {
      o->contacts[slots[k]].hit = 1;
      // Being stopped by the terrain counts as touching ground, so the object can still qualify as
      // resting.
      ++o->groundContacts;
      return 0;
    }
  }
  return 1;
}

void PhysicsObj_Simulate(QTask* task, f32 g, f32 kv, f32 kw, World* world, u8 filterEvent, void* filterParam) {
  PhysicsObj* o = Phys(task);
  if (!o->physicsType) return;
  const Vec3d p0 = Position(o);
  // The orientation changes here but the position does not: contacts are traced from the old
  // position with the new orientation, and the move comes last so that it uses the velocity left
  // after the impulse.
  PhysicsObj_StepBody(task, g, kv, kw);
  if (o->upright) KeepUpright(o);
  if (o->collide) PhysicsObj_CollideContacts(task, g, kw, world, filterEvent, filterParam);
  // At or below the creep speed the object stays where it was, which keeps small leftover
  // velocities from making it drift; its orientation may still change.
  MoveTo(o, world, o->body.speed > kPhysicsCreepSpeed ? Offset(p0, o->body.velocity) : p0);
  if (o->collide && !PhysicsObj_CheckTerrainPenetration(task, world, filterEvent, filterParam)) {
    MoveTo(o, world, o->previousPosition);
    o->rigid.orientation = o->previousOrientation;
    // The spin that turned the point under the ground is spent: kept, the next step would turn
    // it under again before its path is traced, and the object would hang there for good.
    o->body.angularMomentum = o->body.angularVelocity = {0, 0, 0};
  }
  // After a rollback both differences come out as no motion, since the pose equals the saved one.
  // They must be taken before the saved pose is overwritten.
  const Vec3d& at = Position(o);
  o->lastDisplacement = {at.x - o->previousPosition.x, at.y - o->previousPosition.y, at.z - o->previousPosition.z};
  RotationSincePrevious(o->lastRotation, o);
  o->previousPosition = at;
  o->previousOrientation = o->rigid.orientation;
}

// Asking clears the disturbed flag, so one disturbance holds off rest for a single query.
i32 PhysicsObj_IsResting(QTask* task) {
  PhysicsObj* o = Phys(task);
  const bool wasDisturbed = o->disturbed;
  o->disturbed = 0;
  if (!o->physicsType) return 0;
  const RigidBody& b = o->body;
  const Vec3f& w = b.angularVelocity;
  // The speed is compared directly but the spin as a square: a spin of (0.1, 0.2, 0) gives 0.05,
  // so a rest spin of 0.01 stands for an angular speed of 0.1.
  return o->groundContacts >= 1 && !wasDisturbed && b.count == 0 && b.speed < o->physicsType->restSpeed &&
         w.x * w.x + w.y * w.y + w.z * w.z < o->physicsType->restSpin;
}

// The RigidDynCubeObj type must be defined first, as this one derives from it.
void PhysicsObj_Init() {
  g_type = QTaskType_Define("PhysicsObj", sizeof(PhysicsObj), RigidDynCubeObj_GetTypeId(), 0);
  g_eventUnsent = QTaskEvent_Allocate(g_type);
  g_eventPointMotion = QTaskEvent_Allocate(g_type);
  g_eventContact = QTaskEvent_Allocate(g_type);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, FatalCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, FatalDelete);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, FatalRun);
  QTaskType_SetHandler(g_type, QTaskEvent_TraceExclude, PhysicsObj_IsOtherTask);
  QTaskType_SetHandler(g_type, g_eventPointMotion, PhysicsObj_GetPointMotion);
  QTaskType_SetHandler(g_type, PhysicsObjTypeEvent_FreeArgs(), PhysicsObj_FreeTypeArgs);
}

void PhysicsObj_Shutdown() {
  if (g_type == kQTaskTypeUndefined) return;
  for (int* e : {&g_eventContact, &g_eventPointMotion, &g_eventUnsent}) {
    QTaskEvent_Free(*e);
    *e = -1;
  }
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

// ---- PhysicsMagicObj ----

u16 PhysicsMagicObj_GetTypeId() { return g_magicType; }

void PhysicsMagicObj_Create(QTask* task, void* param) {
  DynCubeObj_Init(task);
  PhysicsMagicObj* o = PhysMagic(task);
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  const char* name = rec && rec->modelName ? rec->modelName : "";
  VirModel* model = VirModel_Find(name);
  if (!model) Sys_Fatal("VirModel \"%s\" not available", name);
  RigidDynCubeObj& rigid = o->physics.rigid;
  // The transform comes before the insertion because the tree needs the radius, and the pose is
  // complete before PhysicsObj_Setup copies it into the history.
  RigidDynCubeObj_InitTransform(rec->world, task, model);
  if (rec->world)
    DynCubeTree_Insert(rec->world, &rigid.dyn, &rec->position, RigidDynCubeObj_GetRadius(&rigid), rigid.category);
  else
    rigid.dyn.qobj.position = rec->position;
  rigid.orientation = rec->orientation;
  o->localOffset = rec->localOffset;
  o->localOrientation = rec->localOrientation;
  o->owner = rec->owner;
  PhysicsObj_Setup(task);
  // Without a record the part keeps the default body, is never simulated and only follows.
  PhysicsObj_SetType(task, PhysicsObjType_FindByModel(name));
  MagicObj_CreateFromModel(task, task, task);
}

// Places the part at the parent's position plus the local offset turned by the parent's
// orientation. With the parent at (100, 0, 0) after a quarter turn from x to y, the offset (10, 0,
// 0) puts the part at (100, 10, 0).
void PhysicsMagicObj_ParentUpdate(QTask* task, void* param) {
  PhysicsMagicObj* o = PhysMagic(task);
  RigidDynCubeObj& rigid = o->physics.rigid;
  const auto* p = static_cast<const MagicObjParentPose*>(param);
  const Vec3d turned = Mat3_TransformVec3d(*p->orientation, o->localOffset);
  const Vec3d at{p->position->x + turned.x, p->position->y + turned.y, p->position->z + turned.z};
  MoveTo(&o->physics, rigid.world, at);
  Mat3_Multiply(rigid.orientation, *p->orientation, o->localOrientation);
  // Holds pointers to the part's own pose, so it has to be up to date before the children are
  // called; nested parts then follow in the same pass.
  MagicObjParentPose own{&rigid.dyn.qobj.position, &rigid.orientation};
  const int event = MagicObjEvent_ParentUpdate();
  for (QTask* child = QTask_FirstChild(task); child;) {
    // The next sibling is put on the walk stack before the call, so the loop does not have to read
    // it from the child afterwards.
    const int mark = QTask_WalkPush(QTask_NextSibling(child));
    QTask_Call(child, event, &own);
    child = QTask_WalkPop(mark);
  }
}

void PhysicsMagicObj_IsOtherTask(QTask* obj, void* param) {
  auto* f = static_cast<TraceFilterRecord*>(param);
  // The owner is excluded along with the part itself, so a trace made for the carrier passes
  // through its own parts.
  f->answer = f->exclude != obj && f->exclude != PhysMagic(obj)->owner;
}

// Must follow PhysicsObj_Init, whose type is the base here.
void PhysicsMagicObj_Init() {
  g_magicType = QTaskType_Define("PhysicsMagicObj", sizeof(PhysicsMagicObj), g_type, 0);
  QTaskType_SetHandler(g_magicType, QTaskEvent_Run, MagicObj_RunChildren);
  QTaskType_SetHandler(g_magicType, QTaskEvent_Create, PhysicsMagicObj_Create);
  // Parts go with their carrier's container, which would otherwise meet the base's fatal delete.
  QTaskType_SetHandler(g_magicType, QTaskEvent_Delete, PhysicsMagicObj_Delete);
  QTaskType_SetHandler(g_magicType, QTaskEvent_Draw, nullptr);
  QTaskType_SetHandler(g_magicType, RigidDynCubeObjEvent_CreatedFromModel(), QTask_NullHandler);
  QTaskType_SetHandler(g_magicType, MagicObjEvent_ParentUpdate(), PhysicsMagicObj_ParentUpdate);
  QTaskType_SetHandler(g_magicType, QTaskEvent_TraceExclude, PhysicsMagicObj_IsOtherTask);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_PHYSICSMAGICOBJ", g_magicType);
}

void PhysicsMagicObj_Shutdown() {
  if (g_magicType == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_PHYSICSMAGICOBJ");
  QTaskType_Undefine(g_magicType);
  g_magicType = kQTaskTypeUndefined;
}
