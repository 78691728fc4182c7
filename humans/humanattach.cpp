/*
 * Keeps an object fixed to a bone of a human body until a bullet knocks it off. Each run places
 * the object from its parent's posed bone. A hit marks the attachment, spawns a free object with
 * the same model and pose through a function handed in by a higher layer, and passes the bullet
 * event on to it; the marked attachment deletes itself on its next run.
 */
#include "humans/humanattach.h"

#include <initializer_list>

#include "game/game.h"
#include "humans/human.h"
#include "world/dyncubetree.h"
#include "world/rigiddyncubeobj.h"

namespace {

struct {
  u16 type = kQTaskTypeUndefined;
  HumanAttachSpawn spawn = nullptr;
} g_attach;

HumanAttach* Attach(QTask* t) { return reinterpret_cast<HumanAttach*>(t); }

void OnCreate(QTask* t, void* param) {
  Attach(t)->shotOff = 0;
  EditRigidObjAttachedToBone_Create(t, param);
}

// On a body, the attachment follows the bone its integer names, as the body was last posed:
// its offset and orientation are in the bone's frame.
void FollowBone(HumanAttach* a, QTask* parent) {
  if (!parent || !QTaskType_IsA(parent->type, Human_GetTypeId())) return;
  EditRigidObjAttachedToBone& o = a->attached;
  RigidDynCubeObj& r = o.rigid;
  Vec3d bone;
  Mat3 m;
  // Without a world, or when the skeleton lacks the bone, the object keeps its last place.
  if (!o.inWorld || !r.world || !Human_GetBonePose(Human_Of(parent)->bone, o.integer, &bone, &m)) return;
  // The offset turns with the bone: under an identity matrix, (0, 0, 4096) lies one metre above
  // it.
  const Vec3f d = Mat3_Transform(m, o.offset);
  const Vec3d at{bone.x + d.x, bone.y + d.y, bone.z + d.z};
  Mat3_Multiply(r.orientation, m, o.localOrientation);
  DynCubeTree_Move(r.world, &r.dyn, &at, RigidDynCubeObj_GetRadius(&r));
  r.dyn.qobj.position = at;
}

void OnRun(QTask* t, void*) {
  // Deletion waits for the run, so the task still exists for further hits in the same tick.
  if (Attach(t)->shotOff) {
    QTask_Delete(t);
    return;
  }
  FollowBone(Attach(t), t->parent);
}

}  // namespace

void HumanAttach_OnBulletHit(QTask* t, void* param) {
  HumanAttach* a = Attach(t);
  if (a->shotOff) return;  // one fall per attachment, however many bullets this tick
  a->shotOff = 1;
  // With no spawn function the attachment still disappears, but nothing falls.
  if (!g_attach.spawn) return;
  // The extra zero byte terminates a name that fills the whole field.
  char model[sizeof a->attached.model + 1] = {};
  for (u32 i = 0; i < sizeof a->attached.model; ++i) model[i] = a->attached.model[i];
  RigidDynCubeObj& r = a->attached.rigid;
  QTask* falling = g_attach.spawn(model, &r.dyn.qobj.position, &r.orientation);
  // The bullet throws the new object.
  const int e = GameEvent_BulletHit();
  if (falling && e >= 0)
    if (QTaskHandler h = QTask_GetHandler(falling->type, e)) h(falling, param);
}

namespace {

void AnswerZero(QTask*, void* param) {
  if (param) *static_cast<u8*>(param) = 0;
}

}  // namespace

void HumanAttach_SetSpawnFunction(HumanAttachSpawn spawn) { g_attach.spawn = spawn; }
HumanAttachSpawn HumanAttach_GetSpawnFunction() { return g_attach.spawn; }

void HumanAttach_Init() {
  g_attach.type = QTaskType_Define("HumanAttach", sizeof(HumanAttach), EditRigidObjAttachedToBone_GetTypeId(), 0);
  const u16 t = g_attach.type;
  QTaskType_SetHandler(t, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(t, QTaskEvent_Run, OnRun);
  QTaskType_SetHandlerIfAllocated(t, GameEvent_BulletHit(), HumanAttach_OnBulletHit);
  for (int e : {GameEvent_SightTraceFilter(), GameEvent_CollisionTraceFilter()})
    QTaskType_SetHandlerIfAllocated(t, e, AnswerZero);
}

void HumanAttach_Shutdown() {
  // A repeated shutdown does nothing.
  if (g_attach.type == kQTaskTypeUndefined) return;
  QTaskType_Undefine(g_attach.type);
  g_attach.type = kQTaskTypeUndefined;
  g_attach.spawn = nullptr;
}

u16 HumanAttach_GetTypeId() { return g_attach.type; }
