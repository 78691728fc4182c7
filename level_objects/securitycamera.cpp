/*
 * Runs a level camera as two tasks: a mount that holds the settings and the script-visible state,
 * and a child lens that pans, looks, makes sounds and takes damage. Each tick the mount runs the
 * lens first and then decides whether the camera is on. The lens scans from its eye, follows a
 * visible target or sweeps between its limits, and rebuilds its orientation last, so the next scan
 * looks along it. Damage only marks the lens, and the next lens run wrecks it. The mount must be
 * loaded and inserted before the lens, which takes its place from the mount.
 */
#include "level_objects/securitycamera.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "ai/aievent.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/rendermode.h"
#include "core/script/symbols.h"
#include "engine_objects/animation/levelvars.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/computer.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "level/level.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "platform/assets2d/draw2d.h"
#include "render/qcube.h"
#include "render/rigidrender.h"
#include "weapons/explosion.h"
#include "world/dyncubetree.h"
#include "world/geometry.h"
#include "world/magicobj.h"
#include "world/models/virmodel.h"
#include "world/trace.h"

namespace {

constexpr f32 kDegToRad = 0.017453292f;
constexpr f32 kPi = 3.14159265f;
constexpr i32 kBlinkTicks = 7;  // the bit toggles every 8 ticks
constexpr i32 kSCameraFanCrossings = 16;
constexpr f64 kSCameraFanStepThrough = 20.48;

u16 g_cameraType = kQTaskTypeUndefined;
u16 g_lensType = kQTaskTypeUndefined;
u16 g_coneType = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
QTaskList* g_lenses = nullptr;
Sprite* g_glow = nullptr;
// Filled when the types are defined and used on both sides of detection: cameras report it as
// their type, and lenses include it in the types they look for.
u32 g_cameraMask = 0;

SCamera* CameraOf(QTask* t) { return QTask_As<SCamera>(t); }
SCameraLens* LensOf(QTask* t) { return QTask_As<SCameraLens>(t); }
QTask* TaskOf(SCamera* c) { return &c->object.rigid.dyn.qobj.task; }
QTask* TaskOf(SCameraLens* l) { return &l->object.rigid.dyn.qobj.task; }
// Returns a reference to the live position, so it follows any later move of the lens.
const Vec3d& At(SCameraLens* l) { return l->object.rigid.dyn.qobj.position; }

// A level's limits and angles feed loops, steps and clamps: held to sensible ranges.
void Sanitise(SCamera* c) {
  // Byte 15 is zeroed in each name, so a level string that fills the field still ends inside it.
  for (char* name : {c->mountModel, c->lensModel, c->wreckedLensModel}) name[15] = '\0';
  c->heading = LevelParam_Clamp(c->heading, -1000.0f, 1000.0f, 0.0f);
  c->tilt = LevelParam_Clamp(c->tilt, -kPi, kPi, 0.0f);
  c->panOffset = LevelParam_Clamp(c->panOffset, -1000.0f, 1000.0f, 0.0f);
  // Both limits are stored as positive degrees; Sweep and Track negate the left one. Limits of 45
  // and 45 let the pan run from -45 to 45 degrees around the mount's heading.
  c->leftLimit = i16(LevelParam_ClampInt(c->leftLimit, 0, 180));
  c->rightLimit = i16(LevelParam_ClampInt(c->rightLimit, 0, 180));
  // The speed must not be negative: Towards adds its step in the direction of the target, so a
  // negative step would carry the pan away from it. A speed of 0 holds the pan still.
  c->sweepSpeed = i16(LevelParam_ClampInt(c->sweepSpeed, 0, 3600));
  c->sweepPause = LevelParam_Clamp(c->sweepPause, 0.0f, 3600.0f, 1.0f);
  c->verticalViewAngle = i16(LevelParam_ClampInt(c->verticalViewAngle, 0, 360));
  c->horizontalViewAngle = i16(LevelParam_ClampInt(c->horizontalViewAngle, 0, 360));
  c->viewLength = LevelParam_Clamp(c->viewLength, 0.0f, 10000.0f, 10.0f);
}

// The object's place in the tree and its sector.
void Place(RigidDynCubeObj* r, u8 inWorld, const Vec3d& at) {
  // An object in the world is moved through the tree and its sector, so that both learn the new
  // place. Outside the world only the position is stored, for a later insertion to use.
  if (r->world && inWorld) {
    DynCubeTree_Move(r->world, &r->dyn, &at, RigidDynCubeObj_GetRadius(r));
    Sector_UpdateObject(r->world, &r->dyn, &at);
  } else {
    r->dyn.qobj.position = at;
  }
}

// Sets the world even when it is null, but then stops before touching the tree, the sector or the
// flag. With insert false the object joins its sector and counts as in the world without a tree
// node, which is why Leave looks at the node as well.
void Enter(RigidDynCubeObj* r, u8* inWorld, World* world, const Vec3d& at, bool insert) {
  r->world = world;
  if (!world) return;
  if (insert) DynCubeTree_Insert(world, &r->dyn, &at, RigidDynCubeObj_GetRadius(r), r->category);
  Sector_AddObject(world, &r->dyn, &at);
  *inWorld = 1;
}

// The tree removal needs a world, the flag and a node, so a second call, such as a delete after a
// world removal, does not take the object out of the tree twice. The sector removal runs on each
// call.
void Leave(RigidDynCubeObj* r, u8* inWorld) {
  Sector_RemoveObject(&r->dyn);
  if (r->world && *inWorld && r->dyn.node) DynCubeTree_Remove(r->world, &r->dyn);
  *inWorld = 0;
}

// The world position of an attach point: the object's position plus the offset. The offset starts
// at zero, so if nothing is written to it the result is the object's own position. Point 0 of the
// mount carries the lens; on the lens, point 0 carries the glow and point 1 is the eye.
Vec3d PointOf(QTask* object, i32 index) {
  Vec3d attach{0.0, 0.0, 0.0};
  Object_GetAttachPointOffset(&attach, object, index);
  const Vec3d& p = QTask_As<RigidDynCubeObj>(object)->dyn.qobj.position;
  return Vec3d{p.x + attach.x, p.y + attach.y, p.z + attach.z};
}

// ---- camera ----

constexpr u32 kVarCount = 4;
// The entries point at the camera's own fields, so the level reads live values and the names must
// be withdrawn before the camera goes. The number of entries has to match kVarCount.
void Vars(SCamera* c, LevelVar (&vars)[kVarCount]) {
  vars[0] = {"isDetection", LevelVarKind::Char, &c->isDetection};
  vars[1] = {"isLastDetection", LevelVarKind::Char, &c->isLastDetection};
  vars[2] = {"isExploded", LevelVarKind::Char, &c->isExploded};
  vars[3] = {"nDetectionTime", LevelVarKind::Int, &c->nDetectionTime};
}
constexpr auto OnExport = LevelObject_ExportVars<SCamera, kVarCount, Vars>;
constexpr auto OnUnexport = LevelObject_UnexportVars<SCamera, kVarCount, Vars>;

void Camera_Create(QTask* task, void*) {
  SCamera* c = CameraOf(task);
  std::memset(reinterpret_cast<u8*>(c) + sizeof(SectorInteriorObject), 0, sizeof(SCamera) - sizeof(SectorInteriorObject));
  AIDetection_AddTarget(task);
  DynCubeObj_Init(task);
  World* world = LevelObject_GetWorld();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  Enter(&c->object.rigid, &c->inWorld, world, c->position, true);
  std::strcpy(c->mountModel, "313_01_1");
  std::strcpy(c->lensModel, "313_02_1");
  std::strcpy(c->wreckedLensModel, "313_03_1");
  c->leftLimit = c->rightLimit = 45;
  c->sweepSpeed = 45;
  c->sweepPause = 1.0f;
  c->verticalViewAngle = c->horizontalViewAngle = 90;
  c->viewLength = 10.0f;
  LevelExpression_Init(&c->onExpression);
  // The lens is made last, as a child, and finds its camera through its parent. It therefore runs,
  // enters and leaves the world through the mount's calls to its children.
  c->lens = QTask_New(task, g_lensType, nullptr);
}

void Camera_Load(QTask* task, void* param) {
  SCamera* c = CameraOf(task);
  Sanitise(c);
  RigidDynCubeObj_SetModel(task, VirModel_Find(c->mountModel));
  Place(&c->object.rigid, c->inWorld, c->position);
  Mat3_RotationZ(c->object.rigid.orientation, c->heading);
  LevelExpression_Compile(&c->onExpression, task);
  // The event is forwarded last because Lens_Load reads the mount's attach point and settings:
  // they have to be clamped, and the mount given its model, place and heading, before the lens
  // sees them.
  LevelVars_ForwardLevelLoaded(task, param);
}

void Camera_Run(QTask* task, void*) {
  SCamera* c = CameraOf(task);
  // The lens runs before isOn is renewed, so it acts on the value of the tick before; in its first
  // tick it still finds the cleared flag and behaves as switched off. A lens wrecked in this pass
  // turns the camera off in the same tick.
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  // A camera placed without an on expression watches.
  c->isOn = c->isExploded ? 0 : LevelParam_TruncByte(LevelObject_Evaluate(&c->onExpression, task, 1.0));
}

void Camera_Delete(QTask* task, void*) {
  SCamera* c = CameraOf(task);
  AIDetection_RemoveTarget(task);
  // The variables point into this camera, so they are withdrawn while it still exists, and only
  // when it has a level ID of 0 or more.
  if (Level_GetIDOfTask(task) >= 0) OnUnexport(task, nullptr);
  LevelExpression_Free(&c->onExpression);
  Leave(&c->object.rigid, &c->inWorld);
}

void Camera_Describe(QTask* task, void* param) {
  SCamera* c = CameraOf(task);
  auto* info = static_cast<DetectionInfo*>(param);
  info->typeMask = g_cameraMask;
  info->point[0] = c->position.x;
  info->point[1] = c->position.y;
  info->point[2] = c->position.z;
  info->team = kSCameraTeam;
  // A wrecked camera reports itself as dead but keeps its team, so the lenses of other cameras,
  // which look for dead friends and include cameras in their mask, can raise an alarm over it.
  info->alive = c->isExploded ? 0 : 1;
  info->inWorld = 1;
}

void Camera_SightRay(QTask* task, void* param) {
  auto* ray = static_cast<SightRayRecord*>(param);
  // The mount does not block a ray that starts or ends at itself; it blocks the others.
  ray->blocks = (task == ray->observer || task == ray->observer2 || task == ray->target) ? 0 : 1;
}

void Camera_WorldInsert(QTask* task, void* param) {
  SCamera* c = CameraOf(task);
  const auto* p = static_cast<const DynCubeTreeInsertParam*>(param);
  // The mount enters before its children, because the lens computes its place from the mount.
  // Removal goes the other way round.
  Enter(&c->object.rigid, &c->inWorld, p->world, c->position, !p->skip);
  QTask_CallChildren(task, DynCubeTreeEvent_WorldInsert(), param);
}

void Camera_WorldRemove(QTask* task, void* param) {
  SCamera* c = CameraOf(task);
  QTask_CallChildren(task, DynCubeTreeEvent_WorldRemove(), param);
  Leave(&c->object.rigid, &c->inWorld);
}

void Camera_Declarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

// ---- lens ----

void SetLensOrientation(SCameraLens* l) {
  const SCamera* c = l->camera;
  // Pan is measured from the heading plus the pan offset, so the sweep limits turn with the mount.
  // With a heading of 1.5, no offset and a pan of -0.5 the lens faces 1.0 radian.
  Mat3_FromAngles(l->object.rigid.orientation, l->tilt, 0.0f, l->pan + c->heading + c->panOffset);
}

void Lens_Create(QTask* task, void*) {
  SCameraLens* l = LensOf(task);
  std::memset(reinterpret_cast<u8*>(l) + sizeof(SectorInteriorObject), 0,
              sizeof(SCameraLens) - sizeof(SectorInteriorObject));
  if (QTaskList* targets = Game_GetExplosionTargetList()) QTaskList_Add(targets, task);
  if (g_lenses) QTaskList_Add(g_lenses, task);
  DynCubeObj_Init(task);
  World* world = LevelObject_GetWorld();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  Enter(&l->object.rigid, &l->inWorld, world, l->object.rigid.dyn.qobj.position, true);
  QTask* parent = task->parent;
  // A lens under any other parent has no camera; its load, run, damage and map handlers then
  // return early.
  l->camera = parent && parent->type == g_cameraType ? CameraOf(parent) : nullptr;
  AIDetection_Setup(&l->detection, kSCameraTeam, DetectFlag_DeadFriends | DetectFlag_LivingEnemies,
                    AIDetection_GetHumanMask() | g_cameraMask, 4, 8);
  l->damageLimit = kSCameraDamageLimit;
}

void Lens_Load(QTask* task, void*) {
  SCameraLens* l = LensOf(task);
  SCamera* c = l->camera;
  if (!c) return;
  // If the named model is not found the lens keeps the one it has.
  if (VirModel* model = VirModel_Find(c->lensModel)) RigidDynCubeObj_SetModel(task, model);
  Place(&l->object.rigid, l->inWorld, PointOf(TaskOf(c), 0));
  l->tilt = c->tilt;
  // The orientation is set before the eye is read, so that the eye's point and matrix belong to
  // the same pose.
  SetLensOrientation(l);
  const Vec3d eye = PointOf(task, 1);
  l->eye.position[0] = eye.x;
  l->eye.position[1] = eye.y;
  l->eye.position[2] = eye.z;
  l->eye.matrix = l->object.rigid.orientation;
  // The eye takes half angles in radians. The halving is done in whole degrees: 90 gives 45, or
  // 0.785 radians, and 91 also gives 45. A view length of 10 becomes 40960 units.
  l->eye.primaryAlpha = f64((c->verticalViewAngle / 2) * kDegToRad);
  l->eye.primaryGamma = f64((c->horizontalViewAngle / 2) * kDegToRad);
  l->eye.primaryLength = f64(c->viewLength) * 4096.0;
  l->eye.secondaryOn = 0;
}

// Steps towards to and lands on it exactly. Sweep depends on that, since it compares the pan with
// its target for equality to know that it has arrived. The step must not be negative.
f32 Towards(f32 from, f32 to, f32 step) {
  if (from < to) return std::fmin(from + step, to);
  if (from > to) return std::fmax(from - step, to);
  return from;
}

void StopAll(SCameraLens* l) {
  LevelObject_StopSound(&l->moveSound);
  LevelObject_StopSound(&l->shortBeep);
  LevelObject_StopSound(&l->detectionBeep);
}

// The first visible slot of the list, or none.
DetectionSlot* FirstVisible(List* list) {
  // The list ends in a node without a next, which is not a slot itself, so an empty list gives no
  // pass. Slots whose target no longer exists are skipped even if they are still marked visible.
  for (ListNode* n = List_First(list); n->next; n = n->next) {
    DetectionSlot* s = reinterpret_cast<DetectionSlot*>(n);
    if (s->visible && QTaskHandle_Get(s->target)) return s;
  }
  return nullptr;
}

void Sweep(SCameraLens* l) {
  SCamera* c = l->camera;
  const f32 right = f32(c->rightLimit) * kDegToRad, left = -f32(c->leftLimit) * kDegToRad;
  // Direction 0 means that the lens has not swept yet: the first sweep goes to the right limit.
  // Afterwards direction and target survive a chase, so the sweep resumes towards the side it was
  // heading for, from wherever tracking left the pan.
  if (l->sweepDirection == 0) {
    l->sweepDirection = 1;
    l->sweepTarget = right;
  }
  if (l->sweepPauseLeft > 0) {
    --l->sweepPauseLeft;
    return;
  }
  // A speed of 45 degrees per second is 1.5 degrees a tick. With limits of 45 the first leg takes
  // about 30 ticks, a pause of 1 second another 30, and the full swing to the other side about 60.
  l->pan = Towards(l->pan, l->sweepTarget, f32(c->sweepSpeed) * kDegToRad / 30.0f);
  if (l->pan != l->sweepTarget) return;
  l->sweepPauseLeft = i32(c->sweepPause * 30.0f);
  l->sweepDirection = -l->sweepDirection;
  l->sweepTarget = l->sweepDirection > 0 ? right : left;
}

void Track(SCameraLens* l) {
  SCamera* c = l->camera;
  // Detection is decided afresh each tick. Lens_Run has already saved the old value in
  // isLastDetection, which is how Sounds recognises the start of an alarm.
  c->isDetection = 0;
  c->detectionKind = SCameraDetection_Enemy;
  DetectionSlot* slot = FirstVisible(&l->detection.friends);
  i32 kind = SCameraDetection_DeadFriend;
  // A visible enemy takes precedence over a dead friend, even one that is already being followed.
  if (DetectionSlot* enemy = FirstVisible(&l->detection.enemies)) {
    slot = enemy;
    kind = SCameraDetection_Enemy;
  }
  QTask* target = slot ? QTaskHandle_Get(slot->target) : nullptr;
  if (target) {
    c->detectionKind = kind;
    // A new target restarts the countdown, so time spent watching one enemy does not count towards
    // the next. A dead friend starts at 0 and is detected in the same tick.
    if (target != QTaskHandle_Get(l->currentTarget)) {
      LevelObject_SetHandle(&l->currentTarget, target);
      c->nDetectionTime = kind == SCameraDetection_Enemy ? kSCameraEnemyTicks : 0;
    }
    // The tick that counts down to 0 is the 90th in view: it detects.
    if (c->nDetectionTime > 0) --c->nDetectionTime;
    if (c->nDetectionTime == 0) c->isDetection = 1;
    DetectionInfo info{};
    QTask_Call(target, AIDetectionEvent_Describe(), &info);
    const Vec3d& p = At(l);
    // The target is turned into the lens's own frame, where a heading of 0 is straight ahead, so
    // the angle is the turn still needed. It is measured against the orientation set at the end of
    // the previous run.
    const Vec3d local = Mat3_TransposeTransformVec3d(
        l->object.rigid.orientation, Vec3d{info.point[0] - p.x, info.point[1] - p.y, info.point[2] - p.z});
    const f32 angle = f32(Math_VectorHeading(local));
    if (std::fabs(angle) > kSCameraDeadZone) {
      // The turn is capped at one step a tick, while a smaller angle is taken whole. Inside the
      // dead zone the lens stays still, and a target beyond the limits leaves it resting at the
      // limit.
      l->pan += angle < -kSCameraTurnStep ? -kSCameraTurnStep : (angle > kSCameraTurnStep ? kSCameraTurnStep : angle);
      l->pan = LevelParam_Clamp(l->pan, -f32(c->leftLimit) * kDegToRad, f32(c->rightLimit) * kDegToRad, 0.0f);
    }
    return;
  }
  // Losing sight for a single tick drops the countdown and the target, so an enemy who reappears
  // is counted from the start.
  c->nDetectionTime = 0;
  // The wait is set only on the tick the target is lost, since the handle is cleared with it. The
  // lens then holds its pan until the wait has run down, and sweeps again.
  if (l->currentTarget) {
    LevelObject_SetHandle(&l->currentTarget, nullptr);
    l->lostTargetWait = kSCameraLostTargetTicks;
  }
  if (l->lostTargetWait > 0) {
    --l->lostTargetWait;
    return;
  }
  Sweep(l);
}

void Sounds(SCameraLens* l, bool panned) {
  SCamera* c = l->camera;
  const Vec3d& p = At(l);
  const f64 at[3] = {p.x, p.y, p.z};
  if (panned)
    LevelObject_KeepSound(&l->moveSound, TaskOf(l), "camera_move", at);
  else
    LevelObject_StopSound(&l->moveSound);
  QTask* group = Level_GetDynamicRoot();
  // The short beep accompanies the countdown and ends on the tick that reaches 0, the same tick on
  // which the detection beep starts.
  if (c->nDetectionTime != 0 && group)
    LevelObject_KeepSound(&l->shortBeep, group, "camera_beep_s", at);
  else if (c->nDetectionTime == 0)
    LevelObject_StopSound(&l->shortBeep);
  if (!c->isDetection) {
    // The detection beep starts once, on the change from not detected to detected. Going from a
    // detected enemy straight to a dead friend keeps isDetection at 1, so no new beep is played.
    LevelObject_StopSound(&l->detectionBeep);
  } else if (!c->isLastDetection && group) {
    const char* beep = c->detectionKind == SCameraDetection_DeadFriend ? "camera_beep_al" : "camera_beep_l";
    LevelObject_StopSound(&l->detectionBeep);
    LevelObject_SetHandle(&l->detectionBeep, LevelObject_PlaySoundAt(group, beep, at));
  }
}

void Wreck(SCameraLens* l) {
  SCamera* c = l->camera;
  l->destroyPending = 0;
  // Set before the explosion is spawned: the lens is in the explosion target list, and
  // Lens_Explosion ignores a camera that is already wrecked. It also keeps later hits from
  // wrecking it again.
  c->isExploded = 1;
  QTask* task = TaskOf(l);
  RigidDynCubeObj_SetModel(task, VirModel_Find(c->wreckedLensModel));
  LevelObject_DeleteParts(&l->object.rigid);
  const Vec3d& p = At(l);
  const f64 at[3] = {p.x, p.y, p.z};
  Explosion_Spawn(at, 1, 0, 0.25f, 2048.0f, 0.0f, 0.0f, 7, 3, nullptr, "1009_01_1", "explo_camera", AIEVENT_EXPLOSION,
                  AIEventFilter_InRange, 102400.0f, nullptr);
}

void Lens_Run(QTask* task, void*) {
  SCameraLens* l = LensOf(task);
  SCamera* c = l->camera;
  if (!c) return;
  if (l->blinkCountdown == 0) {
    l->blinkCountdown = kBlinkTicks;
    l->blinkBit ^= 1u;
  } else {
    --l->blinkCountdown;
  }
  if (l->markerCountdown == 0) {
    l->markerCountdown = kBlinkTicks;
    const Sprite* on = Computer_FindHighlightSprite(kSCameraMarkerOn);
    // The frame advances every 8 ticks and wraps at the sprite's frame count, or at
    // kSCameraMarkerFrames if the sprite is absent or has none. With 4 frames it runs 0, 1, 2, 3,
    // 0.
    l->markerFrame = (l->markerFrame + 1) % (on && on->frameCount ? i32(on->frameCount) : kSCameraMarkerFrames);
  } else {
    --l->markerCountdown;
  }
  // Must come before this tick's detection, or the start of an alarm could not be told from its
  // continuation.
  c->isLastDetection = c->isDetection;
  if (c->isOn) {
    l->tilt = Towards(l->tilt, c->tilt, kSCameraTiltStep);
    // The eye is refreshed before the scan, from the pose left by the last run, so scanning and
    // tracking in this tick use the same view.
    const Vec3d eye = PointOf(task, 1);
    l->eye.position[0] = eye.x;
    l->eye.position[1] = eye.y;
    l->eye.position[2] = eye.z;
    l->eye.matrix = l->object.rigid.orientation;
    AIDetection_Scan(&l->detection, &l->eye, TaskOf(c), kSCameraTeam);
    // The pan from before tracking is kept to tell whether the lens moved, which decides the motor
    // sound.
    const f32 pan = l->pan;
    Track(l);
    Sounds(l, l->pan != pan);
  } else {
    // A camera that is off lets its lens sink at the same rate at which it rises again when
    // switched on. The pan stays where it was.
    l->tilt = Towards(l->tilt, kSCameraDroop, kSCameraTiltStep);
    c->isDetection = 0;
    StopAll(l);
  }
  // The wreck happens here, outside the damage handlers, so several hits between two runs cause
  // one explosion. It applies to a camera that is switched off as well.
  if (l->destroyPending) Wreck(l);
  SetLensOrientation(l);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

void Lens_Damage(SCameraLens* l, f32 damage) {
  if (!l->camera || l->camera->isExploded) return;
  // Damage adds up and is not restored in the run: two hits of half the limit wreck the lens just
  // as one full hit does.
  l->damageTaken += damage;
  if (l->damageTaken >= l->damageLimit) l->destroyPending = 1;
}

void Lens_BulletHit(QTask* task, void* param) {
  if (param) Lens_Damage(LensOf(task), static_cast<const HitRecord*>(param)->damage);
}

void Lens_Explosion(QTask* task, void* param) {
  SCameraLens* l = LensOf(task);
  if (!param || !l->camera || l->camera->isExploded) return;
  const Vec3d& p = At(l);
  const f64 at[3] = {p.x, p.y, p.z};
  Lens_Damage(l, Game_GetExplosionDamage(static_cast<const BlastRecord*>(param), task, at,
                                         RigidDynCubeObj_GetRadius(&l->object.rigid)));
}

void Lens_SightRay(QTask* task, void* param) {
  auto* ray = static_cast<SightRayRecord*>(param);
  QTask* camera = task->parent;
  // Compares the parent, not the lens, because it is the camera that is registered as a target and
  // passed to the scan as the observer. Without this the lens would block its own camera's view.
  ray->blocks = (camera == ray->observer || camera == ray->observer2 || camera == ray->target) ? 0 : 1;
}

void Lens_Draw(QTask* task, void* param) {
  SCameraLens* l = LensOf(task);
  SCamera* c = l->camera;
  if (c && c->isOn) {
    const Vec3d p = PointOf(task, 0);
    const f64 point[3] = {p.x, p.y, p.z};
    // A running countdown already counts as alert, so the glow changes as soon as an enemy is
    // being watched, before the detection itself.
    const bool idle = !c->isDetection && c->nDetectionTime == 0;
    const bool big = l->blinkBit != 0;
    if (idle)
      LevelObject_DrawGlow(g_glow, point, big ? 819.2f : 307.2f, 0.0f, big ? 128.0f : 64.0f, 0.0f, 0.5f);
    else
      LevelObject_DrawGlow(g_glow, point, big ? 1433.6f : 512.0f, 128.0f, 0.0f, 0.0f, 0.5f);
  }
  RigidDynCubeObj_Draw(task, param);
}

void Lens_MapMarker(QTask* task, void* param) {
  SCameraLens* l = LensOf(task);
  auto* r = static_cast<MapMarkerRecord*>(param);
  if (!r || !l->camera || l->camera->isExploded) return;
  // The record gets pointers to the lens's live position and orientation, valid only while the
  // lens exists.
  r->objectPosition = &At(l).x;
  r->objectOrientation = &l->object.rigid.orientation;
  r->radius = RigidDynCubeObj_GetRadius(&l->object.rigid);
  const bool on = l->camera->isOn != 0;
  r->sprite = Computer_FindHighlightSprite(on ? kSCameraMarkerOn : kSCameraMarkerOff);
  ComputerMap_DrawMarkerFrame(r, on ? u32(l->markerFrame) : 0);
  r->sprite = nullptr;  // not left for the next object
}

// Where a level sight ray from `from` along the unit direction ends: at the first hit that
// does not let sight through, else at its full length. A see-through hit continues 20.48 units
// beyond it, a bounded number of times.
Vec3d SightEnd(World* world, QTask* camera, const Vec3d& from, const Vec3d& dir, f64 length) {
  // dir must have length 1, since the end point and the distance test below both treat it as such.
  const Vec3d to{from.x + dir.x * length, from.y + dir.y * length, from.z + dir.z * length};
  if (!world) return to;
  const int filterEvent = GameEvent_SightTraceFilter();
  Vec3d start = from;
  for (i32 crossing = 0; crossing < kSCameraFanCrossings; ++crossing) {
    TraceResult hit{};
    hit.hitPoint = to;
    TraceFilterRecord filter{1, camera};
    // A negative event ID means that there is no filter event, so the trace is told to use none.
    // Otherwise the filter record carries the camera along with the trace.
    DynCubeTree_TraceSegments(world, &hit, &start, &to, 1, filterEvent >= 0 ? u8(filterEvent) : kTraceNoFilter,
                              &filter, kTraceMaskAll);
    if (!hit.hit) return to;
    // The first float of the front material decides: above 0 sight passes. A hit without a
    // material, or with a value that is not a number, stops the ray.
    const f32 through = hit.frontMaterial ? *static_cast<const f32*>(hit.frontMaterial) : 0.0f;
    if (!(through > 0.0f)) return hit.hitPoint;
    start = Vec3d{hit.hitPoint.x + dir.x * kSCameraFanStepThrough, hit.hitPoint.y + dir.y * kSCameraFanStepThrough,
                  hit.hitPoint.z + dir.z * kSCameraFanStepThrough};
    // Progress is measured along the ray from its origin, so that the step cannot carry it past
    // the end. With a length of 40960 and a pane at 40950 the next start would be 40970.48, and
    // the full-length point is returned.
    const f64 done = (start.x - from.x) * dir.x + (start.y - from.y) * dir.y + (start.z - from.z) * dir.z;
    if (done >= length) return to;
  }
  // Reached when every crossing was see-through: the ray ends just behind the last one.
  return start;
}

// One translucent untextured triangle of the map, through the 2D strip method.
void DrawMapTriangle(const f32 (&x)[3], const f32 (&y)[3], f32 depth) {
  constexpr f32 r = 0.0f, g = 1.0f, b = 0.0f, alpha = 0.35f;
  QVertex v[3];
  for (int i = 0; i < 3; ++i) v[i] = QVertex{x[i], y[i], depth, 0.0f, 0.0f, alpha, r, g, b};
  QVertexStrip strip{QVertexStrip_Strip, kLevelObjectBlendFlag, 0, 3, v};
  // The strip method's texture and palette are shared globals, so they are cleared to keep an
  // earlier texture off this triangle. The strip points at local vertices and is valid only during
  // the call.
  QVertex_StripTexture = nullptr;
  QVertex_StripPalette = nullptr;
  RenderMethod_CallActive(QVertex_RegisterStripMethod, &strip);
}

void Lens_DrawFan(QTask* task, void* param) {
  SCameraLens* l = LensOf(task);
  SCamera* c = l->camera;
  if (!c || c->isExploded || !param) return;
  const auto* record = static_cast<const MapMarkerRecord*>(param);
  Vec3d ends[kSCameraFanRays];
  SCameraFan_Ends(l, ends);
  const f64 eye[3] = {l->eye.position[0], l->eye.position[1], l->eye.position[2]};
  f32 ex = 0.0f, ey = 0.0f, depth = 0.0f;
  // Only the eye's depth is kept; the whole fan is drawn at that one depth, and the depths of the
  // ray ends are dropped.
  Computer_ProjectPoint(&ex, &ey, &depth, eye, record);
  f32 px[kSCameraFanRays], py[kSCameraFanRays];
  for (u32 i = 0; i < kSCameraFanRays; ++i) {
    const f64 at[3] = {ends[i].x, ends[i].y, ends[i].z};
    f32 d = 0.0f;
    Computer_ProjectPoint(&px[i], &py[i], &d, at, record);
  }
  // Neighbouring ray ends and the eye form a triangle, so there is one triangle fewer than there
  // are rays.
  for (u32 i = 0; i + 1 < kSCameraFanRays; ++i) DrawMapTriangle({ex, px[i], px[i + 1]}, {ey, py[i], py[i + 1]}, depth);
}

void Lens_WorldInsert(QTask* task, void* param) {
  SCameraLens* l = LensOf(task);
  const auto* p = static_cast<const DynCubeTreeInsertParam*>(param);
  // The place is taken anew from the mount, which has already entered. A lens without a camera
  // uses its own position.
  const Vec3d at = l->camera ? PointOf(TaskOf(l->camera), 0) : At(l);
  Enter(&l->object.rigid, &l->inWorld, p->world, at, !p->skip);
}

void Lens_WorldRemove(QTask* task, void*) {
  SCameraLens* l = LensOf(task);
  Leave(&l->object.rigid, &l->inWorld);
}

void Lens_Delete(QTask* task, void*) {
  SCameraLens* l = LensOf(task);
  // The beeps play in the level's dynamic group: they would outlive the lens.
  StopAll(l);
  LevelObject_SetHandle(&l->currentTarget, nullptr);
  if (QTaskList* targets = Game_GetExplosionTargetList()) QTaskList_Remove(targets, task);
  if (g_lenses) QTaskList_Remove(g_lenses, task);
  Leave(&l->object.rigid, &l->inWorld);
  AIDetection_Free(&l->detection);
}

void AnswerNo(QTask*, void* record) { *static_cast<u8*>(record) = 0; }
void SeenThrough(QTask*, void* param) { static_cast<SightRayRecord*>(param)->blocks = 0; }

}  // namespace

// Traces level rays across the horizontal view angle; the tilt plays no part. The lens must have a
// camera, as it is read without a test, and the eye must have been set by a load or a run.
void SCameraFan_Ends(SCameraLens* l, Vec3d (&ends)[kSCameraFanRays]) {
  SCamera* c = l->camera;
  const f32 angle = f32(c->horizontalViewAngle) * kDegToRad;
  const f32 heading = c->heading + c->panOffset + l->pan;
  const Vec3d eye{l->eye.position[0], l->eye.position[1], l->eye.position[2]};
  for (u32 i = 0; i < kSCameraFanRays; ++i) {
    // The rays start half the angle to the positive side and go down in equal steps. For 90
    // degrees the first is at 45, and the last is one step short of -45.
    const f32 h = heading + angle * 0.5f - f32(i) * angle / f32(kSCameraFanRays);
    // Heading 0 looks along positive y, and a quarter turn up looks along negative x.
    const Vec3d dir{-std::sin(f64(h)), std::cos(f64(h)), 0.0};
    ends[i] = SightEnd(l->object.rigid.world, &c->object.rigid.dyn.qobj.task, eye, dir, f64(c->viewLength) * 4096.0);
  }
}

void SCamera_Init() {
  g_cameraType = QTaskType_Define("SCamera", sizeof(SCamera), SectorInteriorObject_GetTypeId(), 0);
  g_lensType = QTaskType_Define("SCameraLens", sizeof(SCameraLens), SectorInteriorObject_GetTypeId(), 0);
  g_coneType = QTaskType_Define("SCameraLensViewCone", sizeof(MagicObj), MagicObj_GetTypeId(), 0);
  // The mask is allocated from the camera's type ID, so the type has to be defined first.
  g_cameraMask = AIDetection_AllocTypeMask(g_cameraType);
  g_lenses = QTaskList_Create(kSCameraLenses);
  const LevelObjectHandler camera[] = {
      {QTaskEvent_Create, Camera_Create},
      {QTaskEvent_Run, Camera_Run},
      {QTaskEvent_Delete, Camera_Delete},
      {ParamEvent_GetDeclarations(), Camera_Declarations},
      {ParamEvent_LevelLoaded(), Camera_Load},
      {LevelEvent_ExportVars(), OnExport},
      {LevelEvent_UnexportVars(), OnUnexport},
      {AIDetectionEvent_Describe(), Camera_Describe},
      {AIDetection_GetSightRayEventId(), Camera_SightRay},
      {DynCubeTreeEvent_WorldInsert(), Camera_WorldInsert},
      {DynCubeTreeEvent_WorldRemove(), Camera_WorldRemove},
  };
  LevelObject_SetHandlers(g_cameraType, camera, sizeof camera / sizeof camera[0]);
  // Bullet and explosion events are in this table and not in the mount's, so the damage total
  // grows only through the lens.
  const LevelObjectHandler lens[] = {
      {QTaskEvent_Create, Lens_Create},
      {QTaskEvent_Run, Lens_Run},
      {QTaskEvent_Delete, Lens_Delete},
      {QTaskEvent_Draw, Lens_Draw},
      {ParamEvent_LevelLoaded(), Lens_Load},
      {GameEvent_BulletHit(), Lens_BulletHit},
      {GameEvent_Explosion(), Lens_Explosion},
      {AIDetection_GetSightRayEventId(), Lens_SightRay},
      {ComputerObject_GetDrawEventId(), Lens_MapMarker},
      {ComputerObjectEvent_DrawDetail(), Lens_DrawFan},
      {DynCubeTreeEvent_WorldInsert(), Lens_WorldInsert},
      {DynCubeTreeEvent_WorldRemove(), Lens_WorldRemove},
  };
  LevelObject_SetHandlers(g_lensType, lens, sizeof lens / sizeof lens[0]);
  // The view cone is only seen: no trace, query or sight ray meets it.
  for (int event : {int(QTaskEvent_HitSegment), int(QTaskEvent_TraceBatch), int(QTaskEvent_TraceVerticalBatch),
                    int(QTaskEvent_PointQuery)})
    QTaskType_SetHandler(g_coneType, event, QTask_NullHandler);
  const LevelObjectHandler cone[] = {
      {QTaskEvent_TraceExclude, AnswerNo},
      {QCubeEvent_NearestDepth(), QTask_NullHandler},
      {AIDetection_GetSightRayEventId(), SeenThrough},
  };
  LevelObject_SetHandlers(g_coneType, cone, sizeof cone / sizeof cone[0]);
  SCamera c{};
  const u8 f = kParamFlagsDefault;
  // Seven parameters up to the wrecked model, three sweep values, the pause, two view angles, the
  // length and the expression make the 15.
  g_params = ParamList_Create(15);
  Param_Declare(g_params, &c, &c.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_params, &c, &c.heading, i32(ParamType_GetAngle()), f, nullptr);
  Param_Declare(g_params, &c, c.mountModel, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_params, &c, &c.tilt, i32(ParamType_GetAngle()), f, nullptr);
  Param_Declare(g_params, &c, &c.panOffset, i32(ParamType_GetAngle()), f, nullptr);
  Param_Declare(g_params, &c, c.lensModel, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_params, &c, c.wreckedLensModel, i32(ParamType_GetString16()), f, nullptr);
  for (i16* v : {&c.leftLimit, &c.rightLimit, &c.sweepSpeed})
    Param_Declare(g_params, &c, v, i32(ParamType_GetInt16()), f, nullptr);
  Param_Declare(g_params, &c, &c.sweepPause, i32(ParamType_GetReal32()), f, nullptr);
  for (i16* v : {&c.verticalViewAngle, &c.horizontalViewAngle})
    Param_Declare(g_params, &c, v, i32(ParamType_GetInt16()), f, nullptr);
  Param_Declare(g_params, &c, &c.viewLength, i32(ParamType_GetReal32()), f, nullptr);
  Param_Declare(g_params, &c, &c.onExpression.source, i32(ParamType_GetVarString()), f, nullptr);
  g_glow = Game_RegisterSprite("alarmlight.spr");
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_SCAMERALENSVIEWCONE", g_coneType);
}

void SCamera_Shutdown() {
  // Shutting down without an earlier setup, or a second time, does nothing.
  if (g_cameraType == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_SCAMERALENSVIEWCONE");
  g_glow = nullptr;
  ParamList_Free(g_params);
  g_params = nullptr;
  // The types go in the reverse of the order in which they were defined, and before the lens list
  // that their handlers use.
  for (u16* type : {&g_coneType, &g_lensType, &g_cameraType}) {
    QTaskType_Undefine(*type);
    *type = kQTaskTypeUndefined;
  }
  QTaskList_Destroy(g_lenses);
  g_lenses = nullptr;
  g_cameraMask = 0;
}

u16 SCamera_GetTypeId() { return g_cameraType; }
u16 SCameraLens_GetTypeId() { return g_lensType; }
u16 SCameraLensViewCone_GetTypeId() { return g_coneType; }
QTaskList* SCamera_GetLensList() { return g_lenses; }
