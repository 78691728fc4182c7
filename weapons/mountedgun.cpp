/*
 * Runs a fixed gun that a human can take over. Loading places the model, creates the weapon in
 * slot 0 and records the pose relative to a rigid ancestor, so that the gun can ride on it. Each
 * tick the operator's input, or the sinking of an unmanned gun, gives pitch and yaw; kick is
 * added, the trigger is passed to the weapon, and UpdatePose derives the turned body, the weapon's
 * pose and the operator's view. The operator is known by a raw pointer and a handle together, and
 * DropLapsedOperator must run before the pointer is used.
 */
#include "weapons/mountedgun.h"

#include <cmath>
#include <cstring>

#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/script/scriptfile.h"
#include "core/tasklist.h"
#include "ai/aidetection.h"
#include "game/game.h"
#include "game/shell/levelflow.h"
#include "game/shell/statusscreen.h"
#include "game/weapons/weapondef.h"
#include "humans/human.h"
#include "humans/humanmove.h"
#include "humans/humanuse.h"
#include "humans/humanview.h"
#include "humans/humanweapon.h"
#include "weapons/gun.h"
#include "world/dyncubetree.h"
#include "world/geometry.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"

namespace {

constexpr f32 kDegToRad = 0.017453292f;
constexpr f32 kPi = 3.14159265f;
constexpr f32 kTwoPi = 6.2831853f;
constexpr f64 kEyeUp = 819.2;     // 0.2 m above the pivot
constexpr f64 kEyeBack = 2048.0;  // 0.5 m behind it
constexpr i32 kAnalogX = 0;
constexpr i32 kAnalogY = 1;
constexpr i32 kFire = 6;
constexpr const char* kHintIcon = "STATUSSCREEN:a_gun.spr";

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
const ParamRange kRoundsRange{0.0f, 100000.0f};

StationaryGun* Of(QTask* t) { return QTask_As<StationaryGun>(t); }
QTask* TaskOf(StationaryGun* g) { return &g->rigid.dyn.qobj.task; }

f32 Radius(StationaryGun* g) { return RigidDynCubeObj_GetRadius(&g->rigid); }

// The gun's own position field is the master and the base object's copy follows it, through the
// tree when the gun was inserted there.
void MoveTo(StationaryGun* g) {
  RigidDynCubeObj* r = &g->rigid;
  if (r->world && g->inWorld) DynCubeTree_Move(r->world, &r->dyn, &g->position, Radius(g));
  else r->dyn.qobj.position = g->position;
}

Vec3d Column(const Mat3& m, int c) { return Vec3d{m.m[0][c], m.m[1][c], m.m[2][c]}; }

// The object's position plus its model's point (turned by its orientation).
Vec3d ModelPoint(StationaryGun* g, i32 index) {
  Vec3d off{0.0, 0.0, 0.0};
  Object_GetAttachPointOffset(&off, TaskOf(g), index);
  const Vec3d& p = g->rigid.dyn.qobj.position;
  return Vec3d{p.x + off.x, p.y + off.y, p.z + off.z};
}

void Clamp(StationaryGun* g) {
  // The rest pitch is also the lower stop, so an operator cannot aim below the pose an unmanned
  // gun sinks to.
  const f32 low = g->pitchRest * kDegToRad, high = g->pitchUp * kDegToRad;
  if (g->pitch < low) g->pitch = low;
  else if (g->pitch > high) g->pitch = high;
  const f32 limit = g->yawLimit * kDegToRad;
  // A limit of a full turn or more means no stop at all. Below that it holds on both sides: 90
  // degrees keeps the yaw within about -1.571 to 1.571.
  if (limit < kTwoPi) {
    if (g->yaw < -limit) g->yaw = -limit;
    else if (g->yaw > limit) g->yaw = limit;
  }
}

// Called with 0 as well, so that the weapon gets to see the trigger released.
void PullTrigger(StationaryGun* g, u8 value) {
  QTask* weapon = ItemSlot_Get(&g->items, 0);
  const int event = HumanEvent_Trigger();
  if (!weapon || event < 0) return;
  WeaponTrigger t{};
  t.trigger = value;
  t.accuracy = g->gunOperator ? g->gunOperator->accuracy : 1.0f;
  t.shooter = g->gunOperator;
  QTask_Call(weapon, event, &t);
  // The trigger record starts at zero, so the stored kick is replaced by what the weapon reports.
  // In OnRun the aim is already computed by then, so this kick shows in the next tick.
  g->kickPitch = t.kickPitch;
  g->kickYaw = t.kickYaw;
}

void UpdatePose(StationaryGun* g) {
  QTask* weapon = ItemSlot_Get(&g->items, 0);
  if (!weapon) return;
  Mat3 turn;
  // Turns the body by yaw alone, while pitch goes only into the weapon's matrix further down. The
  // mount's own orientation stays unturned, so yaw does not add up from call to call.
  Mat3_RotationZ(turn, g->aimYaw);
  const u32 counter = g->orientation.counter + 1;
  Mat3_Multiply(g->rigid.orientation, g->orientation, turn);
  g->rigid.orientation.counter = counter;
  // The rest pose has no bones: its reference point is the model's point 0.
  const Vec3d pivot = ModelPoint(g, 0);
  Mat3 raise;
  Mat3_FromAngles(raise, g->aimPitch, 0.0f, kPi);
  Mat3 w;
  Mat3_Multiply(w, g->rigid.orientation, raise);
  w.counter = g->rigid.orientation.counter + 1;
  g->muzzlePosition = pivot;
  g->muzzleOrientation = w;
  ItemSlot_SetTransform(weapon, &g->muzzlePosition, &g->muzzleOrientation);
  if (g->gunOperator && g->gunOperator->view) {
    // The offsets run along the tilted axes of the weapon, not the world's, so the eye swings with
    // the barrel as it rises and sinks.
    const Vec3d up = Column(w, 2), forward = Column(w, 1);
    const Vec3d eye{pivot.x + kEyeUp * up.x - kEyeBack * forward.x, pivot.y + kEyeUp * up.y - kEyeBack * forward.y,
                    pivot.z + kEyeUp * up.z - kEyeBack * forward.z};
    HumanView_SetMountedView(g->gunOperator->view, &eye, &w);
  }
}

void SetOperator(StationaryGun* g, Human* h) {
  // The handle and the pointer change together here and nowhere else. The handle tells whether the
  // body still exists, which the raw pointer cannot.
  if (g->operatorHandle) QTaskHandle_Release(g->operatorHandle);
  g->operatorHandle = h ? QTaskHandle_New(Human_Task(h)) : nullptr;
  g->gunOperator = h;
}

// A body deleted while at the gun leaves it free.
void DropLapsedOperator(StationaryGun* g) {
  // PullTrigger and UpdatePose read through the operator pointer without a check of their own, so
  // OnRun and OnParentMoved call this first.
  if (!g->gunOperator || QTaskHandle_Get(g->operatorHandle)) return;
  SetOperator(g, nullptr);
  g->inUse = 0;
}

void ClearWeapon(StationaryGun* g) {
  // The slots are emptied before the items are deleted, so that no slot keeps a pointer to a
  // deleted weapon.
  ItemSlots_Clear(&g->items);
  ItemSlot_DeleteItems(TaskOf(g));
}

void OnCreate(QTask* task, void*) {
  StationaryGun* g = Of(task);
  std::memset(reinterpret_cast<u8*>(g) + sizeof(RigidDynCubeObj), 0, sizeof(StationaryGun) - sizeof(RigidDynCubeObj));
  if (QTaskList* usable = Game_GetUsableList()) QTaskList_Add(usable, task);
  DynCubeObj_Init(task);
  World* world = Game_GetWorld();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  g->inWorld = world ? 1 : 0;
  // The position is still zero here; OnLoad moves the gun once its parameters are known.
  if (world) DynCubeTree_Insert(world, &g->rigid.dyn, &g->position, Radius(g), 1);
  Mat3_Identity(g->orientation);
  Mat3_Identity(g->localOrientation);
  Mat3_Identity(g->muzzleOrientation);
  g->rigid.orientation = g->orientation;
  // No tick has this number, so the first run is not taken for a repeat, even at tick 0.
  g->lastTick = -1;
  std::strcpy(g->weaponIdText, "WEAPON_ID_M2HB");
  g->rounds = -1;
  // Angles in the parameters are degrees; pitch and yaw while running are radians.
  g->pitchUp = 25.0f;
  g->pitchRest = -25.0f;
  g->yawLimit = 90.0f;
}

void RecordLocalPose(StationaryGun* g) {
  QTask* a = QTask_FindAncestor(TaskOf(g), RigidDynCubeObj_GetTypeId());
  if (!a) {
    g->localOffset = Vec3d{0.0, 0.0, 0.0};
    Mat3_Identity(g->localOrientation);
    return;
  }
  const RigidDynCubeObj* r = QTask_As<RigidDynCubeObj>(a);
  const Vec3d& p = r->dyn.qobj.position;
  g->localOffset =
      Mat3_TransposeTransformVec3d(r->orientation, Vec3d{g->position.x - p.x, g->position.y - p.y, g->position.z - p.z});
  Mat3 t;
  Mat3_Transpose(t, r->orientation);
  Mat3_Multiply(g->localOrientation, t, g->orientation);
  g->localOrientation.counter = r->orientation.counter + 1 + g->orientation.counter;
}

void OnLoad(QTask* task, void*) {
  StationaryGun* g = Of(task);
  // A text that fills its field would have no end, so both are closed before they are read as
  // strings.
  g->model[sizeof g->model - 1] = '\0';
  g->weaponIdText[sizeof g->weaponIdText - 1] = '\0';
  RigidDynCubeObj_SetModel(task, VirModel_Find(g->model));
  MoveTo(g);
  g->rigid.orientation = g->orientation;
  g->kickPitch = g->kickYaw = g->pitch = g->yaw = g->aimPitch = g->aimYaw = 0.0f;
  SetOperator(g, nullptr);
  g->inUse = 0;
  g->lastTick = -1;
  // Loading a gun that already holds a weapon would otherwise leave two of them.
  ClearWeapon(g);
  const i32 id = g->weaponIdText[0] ? Script_EvalIntString(g->weaponIdText) : -1;
  if (WeaponType_Find(id)) {
    // A level's -1 asks for a clip filled at the weapon's first tick.
    if (Gun_Create(task, 0, id, g->rounds < 0 ? kGunFillAtFirstTick : g->rounds, 0)) {
      ItemSlot_SelectNext(task, &g->items, 0);
      // Gives the new weapon its pose at once instead of at the first tick.
      UpdatePose(g);
    }
  }
  // Comes after the pose is set and outside the weapon test, so a gun without a weapon also
  // follows its ancestor.
  RecordLocalPose(g);
}

void OnRun(QTask* task, void* param) {
  StationaryGun* g = Of(task);
  const i32 tick = LevelFlow_GetTickCount();
  // A body standing at the gun can cause this run early through OnGroundMotion. The regular run of
  // the same tick then stops here, so input, trigger and children are handled once per tick.
  if (g->lastTick == tick) return;
  g->lastTick = tick;
  DropLapsedOperator(g);
  if (!g->gunOperator) {
    const f32 rest = g->pitchRest * kDegToRad;
    // The barrel moves towards rest by a fixed step per tick. The bound on each side makes the
    // last step end exactly at rest instead of swinging past it.
    if (g->pitch > rest) g->pitch = std::fmax(rest, g->pitch - kStationaryGunSinkRate);
    else if (g->pitch < rest) g->pitch = std::fmin(rest, g->pitch + kStationaryGunSinkRate);
    g->aimPitch = g->pitch + g->kickPitch;
    g->aimYaw = g->yaw + g->kickYaw;
    PullTrigger(g, 0);
  } else {
    const f32* c = g->gunOperator->currentFrame.channels;
    // A full deflection of 1 is half a turn per tick, so 0.01 turns the gun by 1.8 degrees.
    g->pitch += c[kAnalogY] * kPi;
    g->yaw -= c[kAnalogX] * kPi;
    Clamp(g);
    // Kick is added after the clamp: recoil may carry the aim past the stops, but the steered
    // angles stay within them.
    g->aimPitch = g->pitch + g->kickPitch;
    g->aimYaw = g->yaw + g->kickYaw;
    g->kickPitch *= 0.9f;
    g->kickYaw *= 0.9f;
    PullTrigger(g, c[kFire] != 0.0f ? 1 : 0);
  }
  // The trigger above was handled with the weapon still in its last pose. The new one is set
  // before the children run.
  UpdatePose(g);
  // The parameter is null when the run was started by OnGroundMotion.
  QTask_CallChildren(task, QTaskEvent_Run, param);
}

void OnDelete(QTask* task, void*) {
  StationaryGun* g = Of(task);
  if (QTaskList* usable = Game_GetUsableList()) QTaskList_Remove(usable, task);
  SetOperator(g, nullptr);
  if (g->rigid.world && g->inWorld && g->rigid.dyn.node) DynCubeTree_Remove(g->rigid.world, &g->rigid.dyn);
  g->inWorld = 0;
}

void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

void OnUseOffer(QTask* task, void* param) {
  StationaryGun* g = Of(task);
  // A gun in use makes no offer, so a second human cannot take it over.
  if (g->inUse) return;
  GameUseQuery* q = &static_cast<UseOffer*>(param)->query;
  const Vec3d pivot = ModelPoint(g, 0);
  const Vec3d axis = Column(g->rigid.orientation, 1);
  const f64 d = (q->position[0] - pivot.x) * axis.x + (q->position[1] - pivot.y) * axis.y +
                (q->position[2] - pivot.z) * axis.z;
  // Offers the gun only on one side of the pivot, along the second axis of the turned body, so the
  // usable side moves round with the yaw. A user exactly level with the pivot still gets the
  // offer.
  if (d < 0.0) return;
  const f64 point[3] = {pivot.x, pivot.y, pivot.z};
  Game_OfferUsePoint(q, task, point);
}

void OnGetUseAction(QTask*, void* param) { static_cast<UseActionQuery*>(param)->action = UseAction_StationaryGun; }

void OnUseStart(QTask* task, void* param) {
  StationaryGun* g = Of(task);
  const auto* u = static_cast<const UseStart*>(param);
  // Only the first call of a use names the operator; later ones just keep the gun marked as taken.
  if (u->useTicks == 0) SetOperator(g, u->user);
  g->inUse = 1;
}

void OnUseHint(QTask*, void* param) {
  auto* q = static_cast<UseHintQuery*>(param);
  if (!q || !q->statusScreen) return;
  auto* screen = static_cast<StatusScreenTask*>(q->statusScreen);
  const char* const* names = StatusScreen_GetActionIconNames();
  for (int i = 0; i < kStatusScreenActionIcons; ++i)
    if (names[i] && std::strcmp(names[i], kHintIcon) == 0) {
      StatusScreen_DrawUseHint(&screen->actionIcons[i], &screen->header);
      return;
    }
}

// The gun stands still; a body at it first has it turned for this tick.
void OnGroundMotion(QTask* task, void* param) {
  // The query receives pointers, so the values must outlive this call. They are constant and can
  // serve every gun.
  static const Vec3d kNone{0.0, 0.0, 0.0};
  static Mat3 still = [] {
    Mat3 m;
    Mat3_Identity(m);
    return m;
  }();
  // Brings the gun up to this tick before its position is handed out.
  OnRun(task, nullptr);
  auto* q = static_cast<HumanGroundMotionQuery*>(param);
  q->position = &Of(task)->rigid.dyn.qobj.position;
  q->rotation = &still;
  q->translation = &kNone;
}

void OnParentMoved(QTask* task, void* param) {
  StationaryGun* g = Of(task);
  const auto* moved = static_cast<const RigidParentMovedParam*>(param);
  const Vec3d off = Mat3_TransformVec3d(*moved->orientation, g->localOffset);
  g->position = Vec3d{moved->position->x + off.x, moved->position->y + off.y, moved->position->z + off.z};
  // Read before the product is written, because the product replaces the orientation.
  const u32 counter = moved->orientation->counter + 1 + g->localOrientation.counter;
  Mat3_Multiply(g->orientation, *moved->orientation, g->localOrientation);
  g->orientation.counter = counter;
  MoveTo(g);
  // The view is reached through the operator, so a deleted body must be dropped before the pose is
  // updated.
  DropLapsedOperator(g);
  UpdatePose(g);
  // Children get the mount's pose without yaw and pitch.
  RigidParentMovedParam mine{&g->position, &g->orientation};
  QTask_CallChildren(task, RigidDynCubeObjEvent_ParentMoved(), &mine);
}

void OnSightRay(QTask* task, void* param) {
  auto* ray = static_cast<SightRayRecord*>(param);
  DropLapsedOperator(Of(task));
  QTask* op = Of(task)->gunOperator ? Human_Task(Of(task)->gunOperator) : nullptr;
  // The gun would otherwise block the sight of its own operator, who looks out from right behind
  // it.
  const bool mine = ray->observer == task || ray->observer2 == task || (op && (ray->observer == op || ray->observer2 == op));
  ray->blocks = mine ? 0 : 1;
}

// The event changes nothing here: the gun's place comes from its parameters and from a moving
// ancestor.
void OnSetTransform(QTask*, void*) {}

void OnGetSlots(QTask* task, void* out) { *static_cast<ItemSlots**>(out) = &Of(task)->items; }

}  // namespace

void StationaryGun_Init() {
  g_type = QTaskType_Define("StationaryGun", sizeof(StationaryGun), RigidDynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandlerIfAllocated(g_type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandlerIfAllocated(g_type, QTaskEvent_Run, OnRun);
  QTaskType_SetHandlerIfAllocated(g_type, QTaskEvent_Delete, OnDelete);
  QTaskType_SetHandlerIfAllocated(g_type, ParamEvent_GetDeclarations(), OnDeclarations);
  QTaskType_SetHandlerIfAllocated(g_type, ParamEvent_LevelLoaded(), OnLoad);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_UseOffer(), OnUseOffer);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_GetUseAction(), OnGetUseAction);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_UseStart(), OnUseStart);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_UseHint(), OnUseHint);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_GetGroundMotion(), OnGroundMotion);
  QTaskType_SetHandlerIfAllocated(g_type, RigidDynCubeObjEvent_ParentMoved(), OnParentMoved);
  QTaskType_SetHandlerIfAllocated(g_type, AIDetection_GetSightRayEventId(), OnSightRay);
  QTaskType_SetHandlerIfAllocated(g_type, QTaskEvent_SetTransform, OnSetTransform);
  QTaskType_SetHandlerIfAllocated(g_type, ItemSlotEvent_GetSlots(), OnGetSlots);
  StationaryGun g{};
  const u8 f = kParamFlagsDefault;
  // The size matches the eight declarations below; as with the mine, the local gun only shows
  // where the fields lie.
  g_params = ParamList_Create(8);
  Param_Declare(g_params, &g, &g.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_params, &g, &g.orientation, i32(ParamType_GetReal32x9()), f, nullptr);
  Param_Declare(g_params, &g, &g.model, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_params, &g, &g.weaponIdText, i32(ParamType_GetString32()), f, nullptr);
  Param_Declare(g_params, &g, &g.pitchUp, i32(ParamType_GetDegrees()), f, nullptr);
  Param_Declare(g_params, &g, &g.pitchRest, i32(ParamType_GetDegrees()), f, nullptr);
  Param_Declare(g_params, &g, &g.yawLimit, i32(ParamType_GetDegrees()), f, nullptr);
  Param_Declare(g_params, &g, &g.rounds, i32(ParamType_GetInt32()), f, &kRoundsRange);
}

void StationaryGun_Shutdown() {
  if (g_params) ParamList_Free(g_params);
  g_params = nullptr;
  if (g_type != kQTaskTypeUndefined) QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 StationaryGun_GetTypeId() { return g_type; }

bool StationaryGun_Is(const QTask* task) {
  // False for null and while the type is undefined, so the functions that ask here first can be
  // called with any task.
  return task && g_type != kQTaskTypeUndefined && QTaskType_IsA(task->type, g_type);
}

void StationaryGun_GetMuzzlePose(QTask* gun, f64 position[3], Mat3* orientation) {
  // Unlike StationaryGun_MuzzlePose this does not check the type, so the caller must pass a
  // stationary gun.
  StationaryGun* g = Of(gun);
  position[0] = g->muzzlePosition.x;
  position[1] = g->muzzlePosition.y;
  position[2] = g->muzzlePosition.z;
  *orientation = g->muzzleOrientation;
}

void StationaryGun_Release(QTask* gun) {
  if (!StationaryGun_Is(gun)) return;
  StationaryGun* g = Of(gun);
  // A deleted body is dropped first, because the next line reads its view. That view must be
  // cleared while the operator is still known.
  DropLapsedOperator(g);
  if (g->gunOperator && g->gunOperator->view) HumanView_ClearMountedView(g->gunOperator->view);
  SetOperator(g, nullptr);
  g->inUse = 0;
}

// Follows the in-use mark, so a gun whose operator was deleted counts as manned until the next
// run, sight ray or parent move notices it.
bool StationaryGun_IsManned(QTask* gun) { return StationaryGun_Is(gun) && Of(gun)->inUse != 0; }

// Gives the pose of the last UpdatePose, with yaw, pitch and kick. On false the outputs are left
// untouched.
bool StationaryGun_MuzzlePose(QTask* gun, Vec3d* position, Mat3* orientation) {
  if (!StationaryGun_Is(gun)) return false;
  *position = Of(gun)->muzzlePosition;
  *orientation = Of(gun)->muzzleOrientation;
  return true;
}

// Gives the mount itself, without the current aim: the frame from which yaw and pitch are
// measured.
bool StationaryGun_Frame(QTask* gun, Vec3d* position, Mat3* orientation) {
  if (!StationaryGun_Is(gun)) return false;
  *position = Of(gun)->position;
  *orientation = Of(gun)->orientation;
  return true;
}

// The limits are returned in degrees, as in the level parameters, and need converting before they
// are compared with the running angles.
bool StationaryGun_Limits(QTask* gun, f32* yaw, f32* lowerPitch, f32* upperPitch) {
  if (!StationaryGun_Is(gun)) return false;
  *yaw = Of(gun)->yawLimit;
  *lowerPitch = Of(gun)->pitchRest;
  *upperPitch = Of(gun)->pitchUp;
  return true;
}

QTask* StationaryGun_GetWeapon(QTask* gun) { return StationaryGun_Is(gun) ? ItemSlot_Get(&Of(gun)->items, 0) : nullptr; }
