// BoneMagicObj: a magic-object part with a skeleton that plays one repeating animation and
// rides on its parent, drawn through the bone type's draw handler (the renderer's hook).
#include <cstring>

#include "core/error.h"
#include "core/script/symbols.h"
#include "world/bones/boneblend.h"
#include "world/bones/bonedyncubeobj.h"
#include "world/bones/boneplay.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

// Holds kQTaskTypeUndefined except between BoneMagicObj_Init and BoneMagicObj_Shutdown.
u16 g_type = kQTaskTypeUndefined;
constexpr BoneMagicObjDef kNoDef{0, 0};

BoneMagicObj* Self(QTask* task) { return QTask_As<BoneMagicObj>(task); }

// The next sibling is read and pushed on the walk stack before the child's handler runs, so the
// loop never reads the child again after the call. Event 255 is sent to nobody.
void SendToChildren(QTask* task, int event, void* param) {
  if (event == 255) return;
  for (QTask* child = QTask_FirstChild(task); child;) {
    const int mark = QTask_WalkPush(QTask_NextSibling(child));
    QTask_Call(child, event, param);
    child = QTask_WalkPop(mark);
  }
}

void OnCreate(QTask* task, void* param) {
  DynCubeObj_Init(task);
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  BoneMagicObj* o = Self(task);
  o->bone.bones = BoneObj{};  // a fatal error below leaves nothing for the delete to free
  // Without a record the task stays a bare object with no bones and no place in the tree; OnDelete
  // copes with that state.
  if (!rec) return;
  VirModel* model = VirModel_Find(rec->modelName);
  if (!model) Sys_Fatal("VirModel \"%s\" not available", rec->modelName ? rec->modelName : "");
  // A type without definition data falls back to hierarchy 0 and animation 0.
  o->def = rec->typeData ? static_cast<const BoneMagicObjDef*>(rec->typeData) : &kNoDef;
  BoneDynCubeObj_Init(rec->world, &o->bone, (i16)o->def->hierarchyType, model);
  if (rec->world)
    DynCubeTree_Insert(rec->world, &o->bone.dyn, &rec->position, o->bone.radius, kDynCubeCategoryObject);
  else
    o->bone.dyn.qobj.position = rec->position;
  // The bones must exist by now, because playing on a missing bone is a fatal error. Bone 0 starts
  // without a blend.
  BoneObj_PlayAnimNow(&o->bone.bones, 0, o->def->anim, AnimFlag_Repeat);
  o->localOffset = rec->localOffset;
  o->localOrientation = rec->localOrientation;
  // The orientation goes in before the first evaluation, which takes it as the owner's rotation.
  o->bone.orientation = rec->orientation;
  BoneObj_EvaluatePose(&o->bone.orientation, &o->bone.bones);
  o->owner = rec->owner;
  o->rootMotion[0] = o->rootMotion[1] = o->rootMotion[2] = 0.0f;
}

// The pose and the root motion are taken before the blends are updated. The motion is only summed
// here; the object moves when OnParentUpdate next adds the sum to the position, so the distance
// covered carries on over the animation's repeats.
void OnRun(QTask* task, void*) {
  BoneMagicObj* o = Self(task);
  BoneObj_EvaluatePose(&o->bone.orientation, &o->bone.bones);
  f32 delta[3];
  BoneObj_GetRootMotion(nullptr, delta, &o->bone.bones);
  for (int k = 0; k < 3; ++k) o->rootMotion[k] += delta[k];
  BoneObj_UpdateBlends(nullptr, &o->bone.bones, 0);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

// The local offset is turned by the parent's orientation, then the parent's position and the
// summed root motion are added unturned. With an unrotated parent at (10, 0, 0), offset (1, 0, 0)
// and root motion (0, 0, 2), the part lands at (11, 0, 2).
void OnParentUpdate(QTask* task, void* param) {
  BoneMagicObj* o = Self(task);
  const auto* p = static_cast<const MagicObjParentPose*>(param);
  const Vec3d turned = Mat3_TransformVec3d(*p->orientation, o->localOffset);
  const Vec3d at{turned.x + p->position->x + o->rootMotion[0], turned.y + p->position->y + o->rootMotion[1],
                 turned.z + p->position->z + o->rootMotion[2]};
  DynCubeTree_Move(World_GetCurrent(), &o->bone.dyn, &at, o->bone.radius);
  Mat3_Multiply(o->bone.orientation, *p->orientation, o->localOrientation);
  // Built from both factors' counters, so it rises when either of them does: 4 and 2 give 7.
  o->bone.orientation.counter = p->orientation->counter + o->localOrientation.counter + 1;
  // The children get pointers to this part's own pose, so the move and the multiply have to come
  // first.
  MagicObjParentPose own{&o->bone.dyn.qobj.position, &o->bone.orientation};
  SendToChildren(task, MagicObjEvent_ParentUpdate(), &own);
}

// The bone type's draw handler (the renderer's hook) draws the skeleton and hands the
// part-draw event to the children; without a hook the children are drawn here. Either way
// they are drawn once per frame.
void OnDrawPart(QTask* task, void*) {
  if (QTaskHandler draw = QTask_GetHandler(BoneDynCubeObj_GetTypeId(), QTaskEvent_Draw)) {
    draw(task, nullptr);
    return;
  }
  BoneMagicObj* o = Self(task);
  RigidParentMovedParam pose{&o->bone.dyn.qobj.position, &o->bone.orientation};
  SendToChildren(task, RigidDynCubeObjEvent_DrawPart(), &pose);
}

// The answer is false when the record excludes this very part or the owner it was created with,
// and true otherwise.
void OnTraceExclude(QTask* task, void* param) {
  auto* f = static_cast<TraceFilterRecord*>(param);
  f->answer = f->exclude != task && f->exclude != Self(task)->owner;
}

// Reads two consecutive script arguments, hierarchy type first: with next at 3 they are arguments
// 3 and 4. The data block must have the size that OnGetDefineArgsSize reports.
void OnParseDefineArgs(QTask*, void* param) {
  auto* define = static_cast<MagicObjDefineArgs*>(param);
  auto* def = static_cast<BoneMagicObjDef*>(define->data);
  def->hierarchyType = (u32)Script_GetIntArg(define->args, define->next);
  def->anim = (u32)Script_GetIntArg(define->args, define->next + 1);
}

void OnGetDefineArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(BoneMagicObjDef); }

void OnDelete(QTask* task, void*) {
  BoneMagicObj* o = Self(task);
  BoneDynCubeObj_DestroyBones(&o->bone);
  // The node is null if the part was never inserted. The world is looked up from the node, so it
  // need not be the current one.
  if (o->bone.dyn.node) DynCubeTree_Remove(DynCube_FindWorld(o->bone.dyn.node), &o->bone.dyn);
}

}  // namespace

// The bone type must be defined already, since its id is read here as the base type.
void BoneMagicObj_Init() {
  g_type = QTaskType_Define("BoneMagicObj", sizeof(BoneMagicObj), BoneDynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, OnRun);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, OnDelete);
  // The part has no draw handler of its own; it is drawn on the part-draw event, where OnDrawPart
  // calls the bone type's handler directly.
  QTaskType_SetHandler(g_type, QTaskEvent_Draw, nullptr);
  QTaskType_SetHandler(g_type, QTaskEvent_TraceExclude, OnTraceExclude);
  QTaskType_SetHandlerIfAllocated(g_type, MagicObjEvent_ParentUpdate(), OnParentUpdate);
  QTaskType_SetHandlerIfAllocated(g_type, RigidDynCubeObjEvent_DrawPart(), OnDrawPart);
  QTaskType_SetHandlerIfAllocated(g_type, RigidDynCubeObjEvent_ParseDefineArgs(), OnParseDefineArgs);
  QTaskType_SetHandlerIfAllocated(g_type, RigidDynCubeObjEvent_GetDefineArgsSize(), OnGetDefineArgsSize);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_BONEMAGICOBJ", g_type);
}

void BoneMagicObj_Shutdown() {
  // Makes a second shutdown, or one without a start, do nothing.
  if (g_type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_BONEMAGICOBJ");
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 BoneMagicObj_GetTypeId() { return g_type; }
