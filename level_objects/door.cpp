/*
 * Steps a leaf between its closed and its open pose, the turn and the slide advancing together
 * once a tick. Loading cleans the level's values, files the door and builds its parts. After that
 * the tick handler turns expressions and toggles into the wantsOpen request, moves towards it and
 * hands the new pose to children and parts. The closed pose, hingePosition with baseOrientation,
 * is the reference from which the current position and orientation are rebuilt. Use offers, AI
 * queries and world events come through handlers of their own that read or change the same state.
 */
#include "level_objects/door.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "ai/ainav.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/tasklist.h"
#include "engine_objects/animation/levelvars.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "humans/humanuse.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "world/dyncubetree.h"
#include "world/geometry.h"
#include "world/magicobj.h"
#include "world/models/model.h"
#include "world/models/virmodel.h"
#include "world/trace.h"

namespace {

constexpr f32 kDegToRad = 0.017453292f;
constexpr f64 kMetre = 4096.0;
constexpr f64 kTicksPerSecond = 30.0;
// The use offer's window around the use point, along the door's local X and Z axes.
constexpr f64 kUseAcrossMin = -4096.0, kUseAcrossMax = 1843.2;
// One metre each way along the local Z axis; the limits themselves are outside.
constexpr f64 kUseHeight = 4096.0;

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;

Door* Of(QTask* t) { return QTask_As<Door>(t); }
QTask* TaskOf(Door* d) { return &d->rigid.dyn.qobj.task; }
Vec3d& Position(Door* d) { return d->rigid.dyn.qobj.position; }

// Never steps past the target but lands on it exactly, which the equality tests in OnRun depend
// on. From 88 towards 90 with a step of 6 the result is 90, not 94.
f32 Approach(f32 value, f32 target, f32 step) {
  if (value < target) return value + step < target ? value + step : target;
  if (value > target) return value - step > target ? value - step : target;
  return value;
}

// The hinge moved along the slide vector by the slide fraction, in the base orientation's frame.
Vec3d Centre(Door* d) {
  // With slideX 2 and a fraction of 0.5 the hinge is moved 2 * 0.5 * 4096 = 4096 units, one metre,
  // along the base orientation's first axis.
  const f64 f = d->slideFraction;
  const Vec3d local{d->slideX * f * kMetre, d->slideY * f * kMetre, 0.0};
  const Vec3d off = Mat3_TransformVec3d(d->baseOrientation, local);
  return Vec3d{d->hingePosition.x + off.x, d->hingePosition.y + off.y, d->hingePosition.z + off.z};
}

// Must follow each change of the hinge, the base orientation or the slide fraction. A door filed
// in the tree is moved through the tree, so that its entry agrees with its place; otherwise the
// position is simply written.
void Refile(Door* d) {
  const Vec3d c = Centre(d);
  if (d->rigid.world && d->inWorld)
    DynCubeTree_Move(d->rigid.world, &d->rigid.dyn, &c, RigidDynCubeObj_GetRadius(&d->rigid));
  else
    Position(d) = c;
}

// Starts from the closed orientation and the whole angle each time rather than adding to the last
// result, so rounding does not build up over many swings.
void TurnToCurrentAngle(Door* d) {
  Mat3_RotateZ(d->rigid.orientation, d->baseOrientation, d->currentAngle * kDegToRad);
}

// Records the closed pose, not the swung one: OnParentMoved recovers the hinge and base
// orientation from it and then applies the slide and the angle again.
void RecordLocalPose(Door* d) {
  LevelObject_RecordLocalPose(TaskOf(d), d->hingePosition, d->baseOrientation, &d->localOffset, &d->localOrientation);
}

void SendParentMoved(Door* d) {
  RigidParentMovedParam mine{&Position(d), &d->rigid.orientation};
  QTask_CallChildren(TaskOf(d), RigidDynCubeObjEvent_ParentMoved(), &mine);
}

// The pointer is cleared before the delete, so that nothing running during the deletion can reach
// the dying container through the door.
void DeleteParts(Door* d) {
  if (!d->rigid.attachments) return;
  QTask* parts = &d->rigid.attachments->task;
  d->rigid.attachments = nullptr;
  QTask_Delete(parts);
}

// The handle may refer to a sound that has already ended, hence the lookup before the stop. It is
// cleared in either case, so the next movement can start a new sound.
void StopMovingSound(Door* d) {
  if (QTask* s = QTaskHandle_Get(d->movingSoundInstance)) SoundSys_Stop(s);
  LevelObject_SetHandle(&d->movingSoundInstance, nullptr);
}

QTask* PlaySound(Door* d, const char* name) {
  QTask* s = SoundSys_CreateSound(TaskOf(d), name);
  if (s) SoundSys_SetPosition(s, &Position(d).x);
  return s;
}

// Level values are outside input: what is not a number takes the default, and a negative time
// would run the door away from its target.
void SanitiseParameters(Door* d) {
  d->slideX = LevelParam_Clamp(d->slideX, -1.0e4f, 1.0e4f, 0.0f);
  d->slideY = LevelParam_Clamp(d->slideY, -1.0e4f, 1.0e4f, 0.0f);
  d->slideFraction = LevelParam_Clamp(d->slideFraction, 0.0f, 1.0f, 0.0f);
  d->openAngle = LevelParam_Clamp(d->openAngle, -1.0e6f, 1.0e6f, 90.0f);
  d->openTime = LevelParam_Clamp(d->openTime, 0.0f, 1.0e6f, 0.5f);
  d->pickTime = LevelParam_Clamp(d->pickTime, 0.0f, 1.0e6f, 4.0f);
  // A 16-byte name filled to its end would have no terminator. Forcing the last byte keeps at most
  // 15 characters and makes the later string reads stop inside the field.
  for (char* s : {d->modelName, d->openedSound, d->closedSound, d->movingSound}) s[15] = '\0';
}

// A name that isn't found is noted and the model is set to null, so code that reads the model,
// such as EdgeBlocked, has to test it first.
void FindModel(Door* d) {
  VirModel* model = VirModel_Find(d->modelName);
  if (!model) LevelObject_MarkMissingModel(d->modelName);
  RigidDynCubeObj_SetModel(TaskOf(d), model);
}

constexpr u32 kVarCount = 7;
// The entries point straight at the door's fields, so they must be withdrawn before the door goes;
// OnDelete does this. The number of entries has to match kVarCount.
void Vars(Door* d, LevelVar (&vars)[kVarCount]) {
  vars[0] = {"isLocked", LevelVarKind::Char, &d->isLocked};
  vars[1] = {"isOpen", LevelVarKind::Char, &d->isOpen};
  vars[2] = {"isClosed", LevelVarKind::Char, &d->isClosed};
  vars[3] = {"isLastClosed", LevelVarKind::Char, &d->isLastClosed};
  vars[4] = {"isLastOpen", LevelVarKind::Char, &d->isLastOpen};
  vars[5] = {"isPicked", LevelVarKind::Char, &d->isPicked};
  vars[6] = {"nDoorOpenTicks", LevelVarKind::Int, &d->openTicks};
}

// ---- Handlers ----

void OnCreate(QTask* task, void*) {
  Door* d = Of(task);
  // Clears only what Door adds after its base. It has to come before the identity matrices,
  // defaults and expression set-up below, which it would otherwise wipe out.
  std::memset(reinterpret_cast<u8*>(d) + sizeof(RigidDynCubeObj), 0, sizeof(Door) - sizeof(RigidDynCubeObj));
  DynCubeObj_Init(task);
  World* world = LevelObject_GetWorld();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  Mat3_Identity(d->baseOrientation);
  Mat3_Identity(d->rigid.orientation);
  Mat3_Identity(d->previousOrientation);
  Mat3_Identity(d->localOrientation);
  d->openAngle = 90.0f;
  d->openTime = 0.5f;
  d->pickTime = 4.0f;
  // Being closed from the start lets the open expression be evaluated on the first run and keeps
  // that run from playing the closed sound.
  d->isClosed = d->isLastClosed = 1;
  LevelExpression_Init(&d->openExpression);
  LevelExpression_Init(&d->closeExpression);
  LevelExpression_Init(&d->lockExpression);
  if (QTaskList* usable = Game_GetUsableList()) QTaskList_Add(usable, task);
  d->inWorld = world ? 1 : 0;
  // The hinge is still at zero and no model has been set; Refile in OnLevelLoaded later moves the
  // entry to the real place with the model's radius.
  if (world) DynCubeTree_Insert(world, &d->rigid.dyn, &d->hingePosition, RigidDynCubeObj_GetRadius(&d->rigid), 2);
}

void OnLevelLoaded(QTask* task, void* param) {
  Door* d = Of(task);
  const u8 flag = param ? *static_cast<u8*>(param) : 0;
  SanitiseParameters(d);
  // The model comes first because Refile takes the radius from it and the parts made further down
  // are built from it.
  FindModel(d);
  Refile(d);
  d->rigid.orientation = d->baseOrientation;
  if (flag) {
    d->previousPosition = Position(d);
    d->previousOrientation = d->baseOrientation;
  }
  LevelExpression_Compile(&d->openExpression, task);
  LevelExpression_Compile(&d->closeExpression, task);
  LevelExpression_Compile(&d->lockExpression, task);
  // A load starts the door as closed with no request to open. If the level gives a slide fraction
  // above zero, the next run slides it shut unless the open expression holds.
  d->isClosed = d->isLastClosed = 1;
  d->isOpen = d->isLastOpen = 0;
  d->wantsOpen = 0;
  d->slideLength = std::sqrt(d->slideX * d->slideX + d->slideY * d->slideY);
  RecordLocalPose(d);
  StopMovingSound(d);
  // Parts left from an earlier load are removed before the new container is made, so a repeated
  // load does not double them.
  DeleteParts(d);
  QTask* parts = MagicObjContainer_Create(nullptr, task);
  d->rigid.attachments = QTask_As<MagicObjContainer>(parts);
  MagicObj_CreateFromModel(parts, task, task);
  // The children get the address of a local copy, so they have a byte to read even when this event
  // came without a parameter.
  u8 forwarded = flag;
  QTask_CallChildren(task, ParamEvent_LevelLoaded(), &forwarded);
  d->previousPosition = Position(d);
  d->previousOrientation = d->rigid.orientation;
}

// Something (not the terrain, not the door itself) in the segment between the model's points
// 1 and 2, placed where the door stood at the start of the tick.
bool EdgeBlocked(Door* d) {
  // Without a world, a model or attach points there is no edge to trace, and the door counts as
  // unblocked.
  const VirModel* model = d->rigid.model;
  if (!d->rigid.world || !model || model->levelCount < 1 || Model_GetAttachPointCount(model->lod[0]) < 1) return false;
  f32 p[2][3] = {{0, 0, 0}, {0, 0, 0}};
  Model_GetAttachPoint(p[0], &d->rigid, 1);
  Model_GetAttachPoint(p[1], &d->rigid, 2);
  Vec3d ends[2];
  for (int i = 0; i < 2; ++i) {
    // The points are in the model's frame, so they are turned and shifted by the pose saved in
    // OnRun before this tick's step, not by the pose just reached.
    const Vec3d off = Mat3_TransformVec3d(d->previousOrientation, Vec3d{p[i][0], p[i][1], p[i][2]});
    ends[i] = Vec3d{d->previousPosition.x + off.x, d->previousPosition.y + off.y, d->previousPosition.z + off.z};
  }
  TraceResult r{};
  r.hitPoint = ends[1];
  DynCubeTree_TraceSegments(d->rigid.world, &r, &ends[0], &ends[1], 1, kTraceNoFilter, nullptr, kTraceMaskAll);
  // The trace runs without a filter, so a hit on the door's own leaf, or one that names no task,
  // is discarded here.
  return r.hit && r.task && r.task != TaskOf(d);
}

void OnRun(QTask* task, void*) {
  Door* d = Of(task);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  // Taken before anything changes, so that a state reached in this tick differs from its last
  // value for one tick; the opened and closed sounds depend on that.
  d->isLastOpen = d->isOpen;
  d->isLastClosed = d->isClosed;
  d->previousPosition = Position(d);
  d->previousOrientation = d->rigid.orientation;
  // The open expression counts only while the door is fully closed and the close expression only
  // while it is fully open. In mid-travel neither is evaluated; there a toggle or a blocked edge
  // changes the request.
  if (d->isClosed && LevelObject_Evaluate(&d->openExpression, task, 0.0) != 0.0) d->wantsOpen = 1;
  if (d->isOpen) {
    // Counted before the close expression is evaluated, so the expression sees 1 on the first run
    // that begins with the door open. At 30 ticks a second, a test for more than 90 closes it
    // after about three seconds.
    ++d->openTicks;
    if (LevelObject_Evaluate(&d->closeExpression, task, 0.0) != 0.0) d->wantsOpen = 0;
  } else {
    d->openTicks = 0;
  }
  if (LevelExpression_IsSet(&d->lockExpression))
    d->isLocked = LevelParam_TruncByte(LevelExpression_Evaluate(&d->lockExpression, task));
  // Comes after the lock expression so that a picked door stays unlocked even if the expression
  // still yields a lock.
  if (d->isPicked) d->isLocked = 0;
  // The lock is not consulted here: it governs the use offer and the hint, while expressions and
  // toggles move a locked door as well.
  d->targetAngle = d->wantsOpen ? d->openAngle : 0.0f;
  d->targetSlide = d->wantsOpen ? 1.0f : 0.0f;

  bool moved = false;
  // An open time of 0.5 seconds gives 15 ticks, so a 90 degree door turns 6 degrees a tick and a
  // sliding one covers 1/15 of its way. A negative openAngle swings the other way at the same
  // rate, because the step uses its magnitude.
  const f32 ticks = d->openTime * f32(kTicksPerSecond);
  if (d->currentAngle != d->targetAngle) {
    // A zero open time reaches the target in one step.
    const f32 step = ticks > 0.0f ? std::fabs(d->openAngle) / ticks : 1.0e9f;
    d->currentAngle = Approach(d->currentAngle, d->targetAngle, step);
    TurnToCurrentAngle(d);
    moved = true;
  }
  // With no slide vector the fraction jumps to its target, since it moves nothing; a purely
  // turning door then finishes as soon as its angle does.
  if ((d->slideX == 0.0f && d->slideY == 0.0f) || d->slideFraction == d->targetSlide) {
    d->slideFraction = d->targetSlide;
  } else {
    // The length cancels: a full slide takes the open time whatever its length.
    const f32 step = ticks > 0.0f ? 1.0f / ticks : 1.0f;
    d->slideFraction = Approach(d->slideFraction, d->targetSlide, step);
    Refile(d);
    moved = true;
  }
  // Turn and slide must both have arrived. As a door sent open has a targetSlide of 1 even without
  // a slide vector, one with an openAngle of 0 still counts as open.
  if (d->currentAngle == d->targetAngle && d->slideFraction == d->targetSlide) {
    d->isClosed = d->targetAngle == 0.0f && d->targetSlide == 0.0f;
    d->isOpen = !d->isClosed;
  } else {
    d->isOpen = d->isClosed = 0;
  }

  if (moved) {
    RecordLocalPose(d);
    // wantsOpen is what lasts, because the next run derives both targets from it. Clearing
    // isClosed matters when this step had just shut the door: the closed sound is then not played.
    // A door that was already opening simply carries on.
    if (EdgeBlocked(d)) {
      d->targetSlide = 1.0f;
      d->targetAngle = d->openAngle;
      d->isOpen = d->isClosed = 0;
      d->wantsOpen = 1;
    }
    // Sent only after the step, so children and parts receive the pose reached in this tick; the
    // parts have an event of their own for it.
    SendParentMoved(d);
    if (d->rigid.attachments) {
      MagicObjParentPose pose{&Position(d), &d->rigid.orientation};
      QTask_CallChildren(&d->rigid.attachments->task, MagicObjEvent_ParentUpdate(), &pose);
    }
  }

  if (d->isClosed && !d->isLastClosed) PlaySound(d, d->closedSound);
  if (d->isOpen && !d->isLastOpen) PlaySound(d, d->openedSound);
  // While the door travels, the moving sound is created again whenever its last instance has gone;
  // an empty name leaves the travel silent.
  if (!d->isOpen && !d->isClosed) {
    if (!QTaskHandle_Get(d->movingSoundInstance) && d->movingSound[0])
      LevelObject_SetHandle(&d->movingSoundInstance, PlaySound(d, d->movingSound));
  } else if (d->movingSoundInstance) {
    StopMovingSound(d);
  }
  if (d->rigid.attachments) {
    // The container's run handler is called directly and last, so the parts run with the pose they
    // have just been given.
    QTask* parts = &d->rigid.attachments->task;
    if (QTaskHandler run = QTask_GetHandler(parts->type, QTaskEvent_Run)) run(parts, nullptr);
  }
}

constexpr auto OnExport = LevelObject_ExportVars<Door, kVarCount, Vars>;
constexpr auto OnUnexport = LevelObject_UnexportVars<Door, kVarCount, Vars>;

void OnDelete(QTask* task, void*) {
  Door* d = Of(task);
  if (QTaskList* usable = Game_GetUsableList()) QTaskList_Remove(usable, task);
  DeleteParts(d);
  // The sound instances are children and go with the door.
  LevelObject_SetHandle(&d->movingSoundInstance, nullptr);
  // The published variables point into the door, so they are withdrawn while it still exists.
  if (Level_GetIDOfTask(task) >= 0) OnUnexport(task, nullptr);
  LevelExpression_Free(&d->openExpression);
  LevelExpression_Free(&d->closeExpression);
  LevelExpression_Free(&d->lockExpression);
  if (d->rigid.world && d->inWorld) DynCubeTree_Remove(d->rigid.world, &d->rigid.dyn);
  d->inWorld = 0;
}

void OnParentMoved(QTask* task, void* param) {
  Door* d = Of(task);
  // The recorded local pose stays valid when only the ancestor moves, so it is not recorded again
  // here.
  LevelObject_FollowAncestor(static_cast<const RigidParentMovedParam*>(param), d->localOffset, d->localOrientation,
                             &d->hingePosition, &d->baseOrientation);
  Refile(d);
  // Products of matrices pick up rounding errors; the base is made a proper rotation again before
  // the door's angle is applied to it.
  Mat3_Orthonormalize(d->baseOrientation);
  TurnToCurrentAngle(d);
  SendParentMoved(d);
}

void OnUseOffer(QTask* task, void* param) {
  Door* d = Of(task);
  auto* offer = static_cast<UseOffer*>(param);
  // A locked door is offered only if its lock can be picked.
  if (d->isLocked && !d->pickable) return;
  Vec3d attach{0.0, 0.0, 0.0};
  Object_GetAttachPointOffset(&attach, task, 0);
  const Vec3d& p = Position(d);
  const f64 u[3] = {p.x + attach.x, p.y + attach.y, p.z + attach.z};
  // The asker's eye against the use point, along the door's local X and Z axes.
  const f64* e = offer->query.position;
  const f64 dv[3] = {e[0] - u[0], e[1] - u[1], e[2] - u[2]};
  const auto& m = d->rigid.orientation.m;
  // The dot products with the orientation's first and third columns turn the world offset into the
  // door's own axes. For an unturned door, an eye 1000 units along X from the use point gives a =
  // 1000 and passes, while 2000 exceeds 1843.2 and fails.
  const f64 a = dv[0] * m[0][0] + dv[1] * m[1][0] + dv[2] * m[2][0];
  const f64 b = dv[0] * m[0][2] + dv[1] * m[1][2] + dv[2] * m[2][2];
  // Written as a negated test so that a coordinate that is not a number makes no offer. The
  // distance along the local Y axis is not limited here.
  if (!(a > kUseAcrossMin && a < kUseAcrossMax && b > -kUseHeight && b < kUseHeight)) return;
  Game_OfferUsePoint(&offer->query, task, u);
  // A second point, level with the eye within the door's plane. For an unturned door with its use
  // point at the origin, an eye at (1000, 3000, 500) gives (1000, 0, 500).
  const f64 level[3] = {u[0] + a * m[0][0] + b * m[0][2], u[1] + a * m[1][0] + b * m[1][2],
                        u[2] + a * m[2][0] + b * m[2][2]};
  Game_OfferUsePoint(&offer->query, task, level);
}

void OnGetUseAction(QTask*, void* param) { static_cast<UseActionQuery*>(param)->action = UseAction_Door; }

void OnUseHint(QTask* task, void* param) {
  const Door* d = Of(task);
  auto* q = static_cast<UseHintQuery*>(param);
  LevelObject_DrawUseHint(q ? q->statusScreen : nullptr,
                          d->isLocked ? "STATUSSCREEN:action_picklock.spr" : "STATUSSCREEN:a_door.spr");
}

void OnDoorQuery(QTask* task, void* param) {
  Door* d = Of(task);
  auto* q = static_cast<AIDoorQuery*>(param);
  const Vec3d& p = Position(d);
  const f64 dx = p.x - q->point[0], dy = p.y - q->point[1], dz = p.z - q->point[2];
  const f64 sq = dx * dx + dy * dy + dz * dz;
  // A negative best distance means that no door has answered yet. As each door is asked in turn
  // the nearest remains, and on a tie the earlier one does.
  if (q->bestDistanceSq < 0.0 || sq < q->bestDistanceSq) {
    q->bestDistanceSq = sq;
    q->best = task;
  }
}

void OnDoorControl(QTask* task, void* param) {
  auto* c = static_cast<AIDoorControl*>(param);
  if (c->toggle) Door_ToggleDirection(task);
  // Read after the toggle, so a travelling door answers with its new direction. A door at rest
  // still answers open or closed until its next run clears those flags.
  c->state = Door_GetState(task);
}

void OnMapMarker(QTask* task, void* param) {
  Door* d = Of(task);
  LevelObject_DrawMapMarker(static_cast<MapMarkerRecord*>(param), &Position(d), &d->rigid.orientation,
                            RigidDynCubeObj_GetRadius(&d->rigid));
}

void OnWorldInsert(QTask* task, void* param) {
  Door* d = Of(task);
  const auto* p = static_cast<const DynCubeTreeInsertParam*>(param);
  d->rigid.world = p->world;
  if (!p->skip) {
    const Vec3d c = Centre(d);
    DynCubeTree_Insert(p->world, &d->rigid.dyn, &c, RigidDynCubeObj_GetRadius(&d->rigid), 2);
  }
  d->inWorld = 1;
  // Children and parts enter after the door; OnWorldRemove takes them out in the opposite order.
  QTask_CallChildren(task, DynCubeTreeEvent_WorldInsert(), param);
  if (d->rigid.attachments) QTask_CallChildren(&d->rigid.attachments->task, DynCubeTreeEvent_WorldInsert(), param);
}

void OnWorldRemove(QTask* task, void* param) {
  Door* d = Of(task);
  const auto* p = static_cast<const DynCubeTreeRemoveParam*>(param);
  // A door already out of the world is left alone, so it is not removed from the tree twice.
  if (!d->inWorld) return;
  QTask_CallChildren(task, DynCubeTreeEvent_WorldRemove(), param);
  if (d->rigid.attachments) QTask_CallChildren(&d->rigid.attachments->task, DynCubeTreeEvent_WorldRemove(), param);
  DynCubeTree_Remove(p->world, &d->rigid.dyn);
  d->inWorld = 0;
}

void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

}  // namespace

void Door_Init() {
  g_type = QTaskType_Define("Door", sizeof(Door), RigidDynCubeObj_GetTypeId(), 0);
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, OnCreate},
      {QTaskEvent_Run, OnRun},
      {QTaskEvent_Delete, OnDelete},
      {ParamEvent_GetDeclarations(), OnDeclarations},
      {ParamEvent_LevelLoaded(), OnLevelLoaded},
      {LevelEvent_ExportVars(), OnExport},
      {LevelEvent_UnexportVars(), OnUnexport},
      {GameEvent_UseOffer(), OnUseOffer},
      {GameEvent_GetUseAction(), OnGetUseAction},
      {GameEvent_UseHint(), OnUseHint},
      {RigidDynCubeObjEvent_ParentMoved(), OnParentMoved},
      {HumanAI_GetDoorQueryEventId(), OnDoorQuery},
      {HumanAI_GetDoorControlEventId(), OnDoorControl},
      {ComputerObject_GetDrawEventId(), OnMapMarker},
      {DynCubeTreeEvent_WorldInsert(), OnWorldInsert},
      {DynCubeTreeEvent_WorldRemove(), OnWorldRemove},
  };
  LevelObject_SetHandlers(g_type, handlers, sizeof handlers / sizeof handlers[0]);
  // This door only supplies field addresses for the declarations and is gone when the function
  // returns. The 16 given to the list matches the number of declarations below.
  Door d{};
  const u8 f = kParamFlagsDefault;
  g_params = ParamList_Create(16);
  Param_Declare(g_params, &d, &d.hingePosition, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_params, &d, &d.slideX, i32(ParamType_GetReal32()), f, nullptr);
  Param_Declare(g_params, &d, &d.slideY, i32(ParamType_GetReal32()), f, nullptr);
  Param_Declare(g_params, &d, &d.slideFraction, i32(ParamType_GetReal32()), f, nullptr);
  Param_Declare(g_params, &d, &d.baseOrientation, i32(ParamType_GetReal32x9()), f, nullptr);
  Param_Declare(g_params, &d, &d.modelName, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_params, &d, &d.openAngle, i32(ParamType_GetReal32()), f, nullptr);
  Param_Declare(g_params, &d, &d.openTime, i32(ParamType_GetReal32()), f, nullptr);
  Param_Declare(g_params, &d, &d.pickable, i32(ParamType_GetBool8()), f, nullptr);
  Param_Declare(g_params, &d, &d.pickTime, i32(ParamType_GetReal32()), f, nullptr);
  Param_Declare(g_params, &d, &d.lockExpression.source, i32(ParamType_GetVarString()), f, nullptr);
  Param_Declare(g_params, &d, &d.openExpression.source, i32(ParamType_GetVarString()), f, nullptr);
  Param_Declare(g_params, &d, &d.closeExpression.source, i32(ParamType_GetVarString()), f, nullptr);
  Param_Declare(g_params, &d, &d.openedSound, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_params, &d, &d.closedSound, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_params, &d, &d.movingSound, i32(ParamType_GetString16()), f, nullptr);
}

void Door_Shutdown() { LevelObject_UndefineType(&g_type, &g_params); }

u16 Door_GetTypeId() { return g_type; }

f32 Door_GetPickTime(QTask* door) { return Of(door)->pickTime; }
u8 Door_IsLocked(QTask* door) { return Of(door)->isLocked; }
u8 Door_IsUsableWhenLocked(QTask* door) { return Of(door)->pickable; }
// Takes effect at the next run, which clears isLocked for as long as the flag stays set.
void Door_SetPicked(QTask* door, u8 value) { Of(door)->isPicked = value; }

i32 Door_GetState(QTask* door) {
  const Door* d = Of(door);
  if (d->isOpen) return DoorState_Open;
  if (d->isClosed) return DoorState_Closed;
  return d->wantsOpen ? DoorState_Opening : DoorState_Closing;
}

void Door_ToggleDirection(QTask* door) {
  Door* d = Of(door);
  // Only the request flips; the next run starts the movement, or turns a travelling door round
  // from where it is.
  d->wantsOpen = u8(1 - d->wantsOpen);
}
