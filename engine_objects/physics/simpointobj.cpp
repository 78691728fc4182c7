/*
 * Runs debris in groups, with the container doing the motion for its children and each child
 * keeping only its velocity and remaining life. A container is created first with the shared
 * settings, and SimpointObj_Create then reads the model and lifetime from it. The container's run
 * makes two passes: the first moves and turns the children, the second calls their own run, which
 * may delete them. A run that finds no children deletes the container if its flag says so.
 */
#include "engine_objects/physics/simpointobj.h"

#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "level/level.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

u16 g_containerType = kQTaskTypeUndefined;
u16 g_type = kQTaskTypeUndefined;

SimpointObjContainer* Container(QTask* t) { return QTask_As<SimpointObjContainer>(t); }
SimpointObj* Point(QTask* t) { return QTask_As<SimpointObj>(t); }

void CopyName(char (&out)[kSimpointNameSize], const char* name) {
  // Clearing first and copying at most 15 characters keeps the name terminated; a longer name is
  // cut and a null one becomes empty.
  std::memset(out, 0, sizeof out);
  if (name) std::strncpy(out, name, sizeof out - 1);
}

// Nothing traces against debris.
void AnswerNo(QTask*, void* param) { static_cast<TraceFilterRecord*>(param)->answer = 0; }

}  // namespace

u16 SimpointObj_GetTypeId() { return g_type; }
u16 SimpointObjContainer_GetTypeId() { return g_containerType; }

// With deleteWhenEmpty set, the first object must be added before the container's first run, or
// that run deletes it.
QTask* SimpointObjContainer_Create(i32 lifetime, const char* modelName, const char* secondName, f32 drag, f32 factor,
                                   f32 gravity, f32 gravityScale, const Vec3f& tumbling, u8 deleteWhenEmpty) {
  QTask* t = QTask_New(Level_GetDynamicRoot(), g_containerType, nullptr);
  SimpointObjContainer* c = Container(t);
  c->lifetime = lifetime;
  CopyName(c->modelName, modelName);
  CopyName(c->secondName, secondName);
  c->drag = drag;
  c->factor = factor;
  c->gravity = gravity;
  c->gravityScale = gravityScale;
  c->tumbling = tumbling;
  c->deleteWhenEmpty = deleteWhenEmpty;
  return t;
}

void SimpointObjContainer_SetDeleteWhenEmpty(QTask* container, u8 flag) { Container(container)->deleteWhenEmpty = flag; }

void SimpointObjContainer_Run(QTask* task, void*) {
  SimpointObjContainer* c = Container(task);
  if (!QTask_FirstChild(task)) {
    if (c->deleteWhenEmpty) QTask_Delete(task);
    return;
  }
  // Drag acts on this tick's gravity too. With gravity 44.6, scale 1 and drag 0.9, G is 40.14, and
  // a fall from rest levels off at 40.14 / (1 - 0.9) = 401.4 units per tick.
  const f32 G = c->gravityScale * c->gravity * c->drag;
  // The decay comes before use, so the first run already turns at 0.99 of the given rate; about 69
  // runs halve it. The rate is shared, so an object added later starts at the slowed rate.
  c->tumbling = {c->tumbling.x * kSimpointTumbleDecay, c->tumbling.y * kSimpointTumbleDecay,
                 c->tumbling.z * kSimpointTumbleDecay};
  Mat3 R;
  Mat3_FromAngles(R, c->tumbling.x, c->tumbling.y, c->tumbling.z);
  for (QTask* child = QTask_FirstChild(task); child; child = QTask_NextSibling(child)) {
    SimpointObj* o = Point(child);
    o->velocity = {o->velocity.x * c->drag, o->velocity.y * c->drag, o->velocity.z * c->drag - G};
    Vec3d& p = o->rigid.dyn.qobj.position;
    // The velocity was updated just above, so the move already includes this tick's drag and
    // gravity.
    p = {p.x + f64(o->velocity.x), p.y + f64(o->velocity.y), p.z + f64(o->velocity.z)};
    // The orientation is both an input and the output, so Mat3_Multiply must keep allowing that.
    Mat3_Multiply(o->rigid.orientation, R, o->rigid.orientation);
    // Repeated products gather rounding that skews the matrix; the counter decides when it is
    // squared up again.
    if (o->rigid.orientation.counter > kMathCounterLimit) Mat3_Orthonormalize(o->rigid.orientation);
  }
  for (QTask* child = QTask_FirstChild(task); child;) {
    // The next sibling is stored before the call, because the child may delete itself and its link
    // could not be followed afterwards.
    const int mark = QTask_WalkPush(QTask_NextSibling(child));
    QTask_Call(child, QTaskEvent_Run, nullptr);
    child = QTask_WalkPop(mark);
  }
}

// The given type must be SimpointObj or one that begins with its layout, as the fields are written
// through that view. A model that cannot be found is fatal.
QTask* SimpointObj_Create(QTask* container, u16 type, const Vec3d& position, const Mat3& orientation,
                          const Vec3f& velocity) {
  SimpointObjContainer* c = Container(container);
  VirModel* model = VirModel_Find(c->modelName);
  if (!model) Sys_Fatal("VirModel is null");
  QTask* t = QTask_New(container, type, nullptr);
  SimpointObj* o = Point(t);
  RigidDynCubeObj_SetModel(t, model);
  o->rigid.dyn.qobj.position = position;
  o->rigid.orientation = orientation;
  o->velocity = velocity;
  // Copied per object, so changing the container's lifetime later affects new objects only.
  o->lifeLeft = c->lifetime;
  return t;
}

void SimpointObj_OnCreate(QTask* task, void*) {
  DynCubeObj_Init(task);
  World* world = World_GetCurrent();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  if (world) World_AddToDrawList(world, &Point(task)->rigid.dyn, 0);
}

void SimpointObj_OnDelete(QTask* task, void*) {
  SimpointObj* o = Point(task);
  // Uses the world held by the object rather than the current one, which may have changed since
  // creation; without a world there is nothing to undo.
  if (o->rigid.world) World_RemoveFromDrawList(o->rigid.world, &o->rigid.dyn, 0);
}

// A lifetime of 3 counts down on three runs and deletes on the fourth; zero or less deletes on the
// first.
void SimpointObj_Run(QTask* task, void*) {
  SimpointObj* o = Point(task);
  if (o->lifeLeft > 0)
    --o->lifeLeft;
  else
    QTask_Delete(task);
}

void SimpointObj_Init() {
  g_containerType = QTaskType_Define("SimpointObjContainer", sizeof(SimpointObjContainer), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_containerType, QTaskEvent_Create, QTask_NullHandler);
  QTaskType_SetHandler(g_containerType, QTaskEvent_Delete, QTask_NullHandler);
  QTaskType_SetHandler(g_containerType, QTaskEvent_Run, SimpointObjContainer_Run);
  // The parent's type id is read here, so RigidDynCubeObj must be defined beforehand.
  g_type = QTaskType_Define("SimpointObj", sizeof(SimpointObj), RigidDynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, SimpointObj_OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, SimpointObj_OnDelete);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, SimpointObj_Run);
  QTaskType_SetHandler(g_type, QTaskEvent_TraceExclude, AnswerNo);
}

void SimpointObj_Shutdown() {
  // The undefined test lets this run twice, or without SimpointObj_Init.
  for (u16* t : {&g_type, &g_containerType}) {
    if (*t != kQTaskTypeUndefined) QTaskType_Undefine(*t);
    *t = kQTaskTypeUndefined;
  }
}
