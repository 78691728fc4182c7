/*
 * Defines the task types of a weapon's separate model parts and decides when and where they are
 * drawn. A part is set up from a creation record and finds its gun by following owners; the gun's
 * parent is the holder. The flame takes its pose from its parent and draws only around a shot,
 * while the other parts draw only in the first-person view, at a pose the holder can supply
 * through an event. Define gives a type its common handlers and the Init functions then replace
 * some, so that order has to be kept.
 */
#include "weapons/gunparts.h"

#include <cstring>

#include "core/error.h"
#include "core/random.h"
#include "core/script/symbols.h"
#include "core/tasklist.h"
#include "game/game.h"
#include "humans/humanweapon.h"
#include "level/level.h"
#include "render/rigidrender.h"
#include "render/screen/screen.h"
#include "weapons/gun.h"
#include "world/dyncubetree.h"
#include "world/models/model.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"

namespace {

constexpr f32 kDegToRad = 0.017453292f;
// Limits how many tasks the owner walk looks at, so a ring of owners cannot keep it going for
// ever.
constexpr i32 kOwnerDepth = 4;
constexpr const char* kEmptyCase = "113_01_1";
constexpr const char* kEmptyCylinder = "101_02_1";
constexpr const char* kLoadedCylinder = "101_05_1";

struct TypeSlot {
  u16 id = kQTaskTypeUndefined;
  const char* name;
  const char* constant;
};
TypeSlot g_flame{kQTaskTypeUndefined, "GunFlame", "TASKTYPE_GUNFLAME"};
TypeSlot g_clip{kQTaskTypeUndefined, "GunClip", "TASKTYPE_GUNCLIP"};
TypeSlot g_moving{kQTaskTypeUndefined, "GunMovingPart", "TASKTYPE_GUNMOVINGPART"};
TypeSlot g_barrel{kQTaskTypeUndefined, "GunCABarrel", "TASKTYPE_CABARREL"};
TypeSlot g_loader{kQTaskTypeUndefined, "GunCAClip", "TASKTYPE_CACLIP"};
TypeSlot g_pair{kQTaskTypeUndefined, "Gunx2", "TASKTYPE_GUNX2"};
// Stands in when the game has no visual random state; GunParts_Init resets it before the types are
// defined.
RandState g_ownVisual{};

// Works for the flame too, because GunFlame has its MagicObj as first member.
MagicObj* Part(QTask* t) { return QTask_As<MagicObj>(t); }

bool Valid(int event) { return event >= 0 && event < kQTaskMaxEvents; }
bool Handles(QTask* task, int event) { return task && Valid(event) && QTask_GetHandler(task->type, event); }

RandState* VisualRandom() {
  RandState* r = Game_GetVisualRandom();
  return r ? r : &g_ownVisual;
}

QTask* Holder(QTask* part) {
  QTask* gun = GunPart_GetGun(part);
  return gun ? gun->parent : nullptr;
}

// The set-up every part shares; false without a creation record.
bool SetUp(QTask* task, void* param, bool fatalWhenMissing) {
  DynCubeObj_Init(task);
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  MagicObj* o = Part(task);
  // A part without a record gets an empty transform and no owner, so GunPart_GetGun later finds no
  // gun for it.
  if (!rec) {
    RigidDynCubeObj_InitTransform(nullptr, task, nullptr);
    o->owner = nullptr;
    return false;
  }
  // A missing name becomes an empty string, since it is passed both to the lookup and to the
  // message's %s.
  const char* name = rec->modelName ? rec->modelName : "";
  VirModel* model = VirModel_Find(name);
  if (!model) {
    if (fatalWhenMissing) Sys_Fatal("VirModel \"%s\" not available", name);
    Sys_Warning("VirModel \"%s\" not available", name);
  }
  // When the model is missing and that is not fatal, set-up goes on with a null model, so callers
  // test the model before making parts from it.
  RigidDynCubeObj_InitTransform(rec->world, task, model);
  o->rigid.dyn.qobj.position = rec->position;
  o->rigid.orientation = rec->orientation;
  o->localOffset = rec->localOffset;
  o->localOrientation = rec->localOrientation;
  o->owner = rec->owner;
  return true;
}

void PartCreate(QTask* task, void* param) {
  if (!SetUp(task, param, true)) return;
  Part(task)->rigid.normalView = 0;
  if (Part(task)->rigid.model) MagicObj_CreateFromModel(task, task, task);
}

// Turns the local offset into the parent's axes and adds it: an unturned parent at x 100 and an
// offset of x 5 give x 105. The local values are only read, so calling this repeatedly does not
// let the part drift.
void Pose(QTask* task, const Vec3d& position, const Mat3& orientation) {
  MagicObj* o = Part(task);
  const Vec3d turned = Mat3_TransformVec3d(orientation, o->localOffset);
  o->rigid.dyn.qobj.position = {position.x + turned.x, position.y + turned.y, position.z + turned.z};
  Mat3_Multiply(o->rigid.orientation, orientation, o->localOrientation);
}

// ---- GunFlame ----

void FlameCreate(QTask* task, void* param) {
  QTaskList* listeners = QObj_GetViewListeners();
  if (listeners) QTaskList_Add(listeners, task);
  // The result is not needed: the flame makes no parts of its own, and firstFrame has to be set
  // with or without a record.
  SetUp(task, param, true);
  QTask_As<GunFlame>(task)->firstFrame = -1;
}

void FlameDelete(QTask* task, void*) {
  // Undoes the entry made on creation; otherwise the listener list would go on holding a deleted
  // task.
  if (QTaskList* listeners = QObj_GetViewListeners()) QTaskList_Remove(listeners, task);
}

void FlameParentUpdate(QTask* task, void* param) {
  const auto* p = static_cast<const MagicObjParentPose*>(param);
  if (p && p->position && p->orientation) Pose(task, *p->position, *p->orientation);
}

void FlameViewChanged(QTask* task, void* param) {
  Gun_ChooseLayer(Holder(task), param, &Part(task)->rigid.normalView);
}

// A shot in frame 100 shows the flame in 100, skips 101 as an odd step and resets at 102. Under
// steady fire firstFrame stays put, so the flame appears in every second frame.
void FlameDraw(QTask* task, void* param) {
  GunFlame* f = QTask_As<GunFlame>(task);
  QTask* gun = GunPart_GetGun(task);
  // Signed 64 bits let frame - 1 become -1 in frame 0 instead of wrapping round.
  const i64 frame = i64(Screen_GetFrameCount());
  const i64 shot = gun ? Gun_Of(gun)->lastShotFrame : -1;
  // A gun that never fired (-1) shows no flame, also in the very first frames.
  if (shot < 0 || shot < frame - 1) {
    f->firstFrame = -1;
    return;
  }
  if (f->firstFrame == -1) f->firstFrame = i32(frame);
  if ((frame - f->firstFrame) % 2 != 0) return;
  const f32 turn = f32(kGunFlameTurns[Rand_Int(*VisualRandom(), 3)]) * kDegToRad;
  // The turn is added to the local orientation and so builds up from draw to draw. Pose has to
  // come after it, or the new turn would miss this frame.
  Mat3_RotateY(f->part.localOrientation, f->part.localOrientation, turn);
  const auto* p = static_cast<const RigidParentMovedParam*>(param);
  if (p && p->position && p->orientation) Pose(task, *p->position, *p->orientation);
  RigidDynCubeObj_Draw(task, nullptr);
}

// ---- parts held by the first-person hands ----

void AttachedDraw(QTask* task, int poseEvent) {
  if (!Gun_DrawnViewIsFirstPerson()) return;
  QTask* holder = Holder(task);
  MagicObj* o = Part(task);
  if (Handles(holder, poseEvent)) {
    // The pose starts as the part's present one, so a handler that leaves it alone changes
    // nothing. Without a holder that answers the event, the part is drawn where it is.
    GunAttachPose pose{o->rigid.dyn.qobj.position, o->rigid.orientation};
    QTask_Call(holder, poseEvent, &pose);
    o->rigid.dyn.qobj.position = pose.position;
    o->rigid.orientation = pose.orientation;
  }
  RigidDynCubeObj_Draw(task, nullptr);
}

void SecondPoseDraw(QTask* task, void*) { AttachedDraw(task, GunEvent_GetSecondAttachPose()); }
void ThirdPoseDraw(QTask* task, void*) { AttachedDraw(task, GunEvent_GetThirdAttachPose()); }

void CylinderReload(QTask* task, void* param) {
  const auto* r = static_cast<const WeaponReloadRequest*>(param);
  MagicObj* o = Part(task);
  if (r->animEvent == kGunCylinderEjectCode) {
    // Column 1 of the orientation is the cylinder's own Y axis. The six casings leave backwards
    // along it, all with the same velocity.
    const Mat3& m = o->rigid.orientation;
    const Vec3f v{-kGunCylinderEjectSpeed * m.m[0][1], -kGunCylinderEjectSpeed * m.m[1][1],
                  -kGunCylinderEjectSpeed * m.m[2][1]};
    const Vec3d& at = o->rigid.dyn.qobj.position;
    // The casings come before the model change, so their attach points are read from the cylinder
    // as it was. Without a root task there are no casings, but the cylinder is still swapped.
    if (QTask* root = Level_GetDynamicRoot())
      for (i32 i = 0; i < kGunCylinderChambers; ++i) {
        Vec3d offset{0, 0, 0};
        Model_GetAttachPointRotated(&offset, &o->rigid, i);
        GunCasing_Spawn(root, {at.x + offset.x, at.y + offset.y, at.z + offset.z}, v, m, kEmptyCase);
      }
    // A missing empty cylinder just keeps the present model; a missing loaded one is fatal.
    if (VirModel* empty = VirModel_Find(kEmptyCylinder)) RigidDynCubeObj_SetModel(task, empty);
  } else if (r->animEvent == kGunCylinderLoadCode) {
    VirModel* loaded = VirModel_Find(kLoadedCylinder);
    if (!loaded) Sys_Fatal("VirModel is null");
    RigidDynCubeObj_SetModel(task, loaded);
  }
}

// ---- Gunx2 ----

QTask* PairParts(QTask* task) { return reinterpret_cast<QTask*>(Part(task)->rigid.attachments); }

void PairCreate(QTask* task, void* param) {
  const bool made = SetUp(task, param, false);
  MagicObj* o = Part(task);
  o->rigid.normalView = 0;
  // The container is created without a parent task, so PairRun and PairDelete have to pass those
  // events on to it. It is made even when set-up had no record, with a null owner.
  o->rigid.attachments = reinterpret_cast<MagicObjContainer*>(MagicObjContainer_Create(nullptr, o->owner));
  if (made && o->rigid.model) MagicObj_CreateFromModel(PairParts(task), task, task);
}

void PairRun(QTask* task, void* param) {
  if (QTask* parts = PairParts(task)) QTask_CallChildren(parts, QTaskEvent_Run, param);
}

void PairDelete(QTask* task, void*) {
  if (QTask* parts = PairParts(task)) QTask_Delete(parts);
  // Cleared so that PairParts cannot hand out the deleted container.
  Part(task)->rigid.attachments = nullptr;
}

// The filter's answer is the first byte of the record; 0 lets the shot pass through the part.
void AnswerPass(QTask*, void* param) { *static_cast<u8*>(param) = 0; }

void Define(TypeSlot& slot, u32 size, QTaskHandler create, QTaskHandler draw) {
  slot.id = QTaskType_Define(slot.name, size, MagicObj_GetTypeId(), 0);
  QTaskType_SetHandler(slot.id, QTaskEvent_Create, create);
  // Run and Delete are emptied here, so a type that needs them has to set its own after Define.
  QTaskType_SetHandler(slot.id, QTaskEvent_Run, nullptr);
  QTaskType_SetHandler(slot.id, QTaskEvent_Delete, nullptr);
  QTaskType_SetHandlerIfAllocated(slot.id, RigidDynCubeObjEvent_DrawPart(), draw);
  QTaskType_SetHandlerIfAllocated(slot.id, DynCubeTreeEvent_WorldInsert(), nullptr);
  QTaskType_SetHandlerIfAllocated(slot.id, DynCubeTreeEvent_WorldRemove(), nullptr);
  QTaskType_SetHandlerIfAllocated(slot.id, GameEvent_ShotTraceFilter(), AnswerPass);
  if (Script_IsInitialised()) Script_RegisterIntConstant(slot.constant, slot.id);
}

void Undefine(TypeSlot& slot) { Gun_UndefineType(&slot.id, slot.constant); }

}  // namespace

QTask* GunPart_GetGun(QTask* part) {
  QTask* t = part;
  for (i32 i = 0; i < kOwnerDepth && t; ++i) {
    // The gun test comes first, and the type test guards the cast to MagicObj, as other tasks have
    // no owner field to follow. A part on another part takes three steps: itself, its owner, then
    // the gun.
    if (Gun_IsGun(t)) return t;
    if (!QTaskType_IsA(t->type, MagicObj_GetTypeId())) return nullptr;
    QTask* owner = Part(t)->owner;
    // A task that owns itself ends the walk.
    t = owner == t ? nullptr : owner;
  }
  return nullptr;
}

void GunParts_Init() {
  Rand_Reset(g_ownVisual);
  Define(g_flame, sizeof(GunFlame), FlameCreate, FlameDraw);
  QTaskType_SetHandler(g_flame.id, QTaskEvent_Delete, FlameDelete);
  QTaskType_SetHandlerIfAllocated(g_flame.id, MagicObjEvent_ParentUpdate(), FlameParentUpdate);
  QTaskType_SetHandlerIfAllocated(g_flame.id, QObjEvent_ViewChanged(), FlameViewChanged);
  Define(g_clip, sizeof(MagicObj), PartCreate, SecondPoseDraw);
  Define(g_moving, sizeof(MagicObj), PartCreate, ThirdPoseDraw);
}

void GunParts_Shutdown() {
  Undefine(g_moving);
  Undefine(g_clip);
  Undefine(g_flame);
}

void GunCAParts_Init() {
  Define(g_barrel, sizeof(MagicObj), PartCreate, SecondPoseDraw);
  // Only the cylinder acts on reload events; the loader's handler is set to null below.
  QTaskType_SetHandlerIfAllocated(g_barrel.id, HumanEvent_Reload(), CylinderReload);
  Define(g_loader, sizeof(MagicObj), PartCreate, ThirdPoseDraw);
  QTaskType_SetHandlerIfAllocated(g_loader.id, HumanEvent_Reload(), nullptr);
}

void GunCAParts_Shutdown() {
  Undefine(g_loader);
  Undefine(g_barrel);
}

void Gunx2_Init() {
  Define(g_pair, sizeof(MagicObj), PairCreate, SecondPoseDraw);
  QTaskType_SetHandler(g_pair.id, QTaskEvent_Run, PairRun);
  QTaskType_SetHandler(g_pair.id, QTaskEvent_Delete, PairDelete);
}

void Gunx2_Shutdown() { Undefine(g_pair); }

u16 GunFlame_GetTypeId() { return g_flame.id; }
u16 GunClip_GetTypeId() { return g_clip.id; }
u16 GunMovingPart_GetTypeId() { return g_moving.id; }
u16 GunCABarrel_GetTypeId() { return g_barrel.id; }
u16 GunCAClip_GetTypeId() { return g_loader.id; }
u16 Gunx2_GetTypeId() { return g_pair.id; }
