/*
 * Runs automatic guns as two cooperating task types. A holder, placed by the level, evaluates its
 * level expressions, scans for enemies and keeps the detection record, then runs its children and
 * model parts and sends the parts its pose. A gun is a part that asks its owner for that record,
 * takes the first visible target, turns pitch and yaw towards it within limits and works the
 * weapon in item slot 0. The new angles reach the gun's body and weapon when the parent pose
 * arrives, so the run has to come before the pose update. Both types must be defined by their Init
 * functions before tasks of them are created.
 */
#include "weapons/sentrygun.h"

#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/computer.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "game/weapons/weapondef.h"
#include "humans/humanweapon.h"
#include "weapons/gun.h"
#include "world/dyncubetree.h"
#include "world/geometry.h"
#include "world/models/virmodel.h"

namespace {

constexpr f32 kDegToRad = 0.017453292f;
// One thirtieth: turns the per-second rates of the gun's arguments into steps per run.
constexpr f32 kPerTick = 0.033333335f;
constexpr f32 kTwoPiF = 6.2831855f;
constexpr f64 kTwoPiD = 6.283185307179589;
constexpr f32 kPi = 3.14159265f;
// Pitch error and yaw error must both be below this before the gun fires.
constexpr f32 kAligned = 0.08726647f;    // 5 degrees
// The turning sound plays while either angle is further than this from where it can still go.
constexpr f32 kTurning = 0.034906585f;   // 2 degrees
constexpr f64 kUnitsPerMetre = 4096.0;
constexpr const char* kMapSprite = "COMPUTER:h_sentrygun.spr";

u16 g_holder = kQTaskTypeUndefined;
u16 g_gun = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
QTaskList* g_list = nullptr;
// Bounds for the detectionRange parameter in metres; at the top end HolderLoad makes 100 * 4096 =
// 409600 units of it.
const ParamRange kRangeRange{0.0f, 100.0f};
// Stands in for a gun created without type data. It has static lifetime because the gun keeps a
// pointer to it, not a copy.
const AIStationaryGunDefine kNoDefine{};

AIStationaryGunHolder* Holder(QTask* t) { return QTask_As<AIStationaryGunHolder>(t); }
AIStationaryGun* Gun(QTask* t) { return QTask_As<AIStationaryGun>(t); }
QTask* TaskOf(AIStationaryGun* g) { return &g->part.rigid.dyn.qobj.task; }

// ---- the holder ----

void SetupDetection(AIStationaryGunHolder* h) {
  // Also called right after the record is freed, so that a holder which lives on has a usable
  // record for the guns to query.
  AIDetection_Setup(&h->detection, 1, DetectFlag_LivingEnemies, AIDetection_GetHumanMask(), 4, 8);
}

QTask* Parts(AIStationaryGunHolder* h) { return h->rigid.attachments ? &h->rigid.attachments->task : nullptr; }

// Clearing the pointer makes a second call harmless: HolderLoad calls this before it builds new
// parts, and HolderDelete calls it again at the end.
void DeleteParts(AIStationaryGunHolder* h) {
  if (QTask* parts = Parts(h)) QTask_Delete(parts);
  h->rigid.attachments = nullptr;
}

void HolderCreate(QTask* task, void*) {
  AIStationaryGunHolder* h = Holder(task);
  // Clears only what follows the rigid body, which must therefore stay the first member; the body
  // itself is set up by the two init calls below.
  std::memset(reinterpret_cast<u8*>(h) + sizeof(RigidDynCubeObj), 0,
              sizeof(AIStationaryGunHolder) - sizeof(RigidDynCubeObj));
  if (g_list) QTaskList_Add(g_list, task);
  DynCubeObj_Init(task);
  World* world = Game_GetWorld();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  h->inWorld = world ? 1 : 0;
  // placePosition is still zero here, so the holder enters the tree at the origin and HolderLoad
  // moves it to its place.
  if (world) DynCubeTree_Insert(world, &h->rigid.dyn, &h->placePosition, RigidDynCubeObj_GetRadius(&h->rigid), 1);
  Mat3_Identity(h->placeOrientation);
  h->rigid.orientation = h->placeOrientation;
  h->coneVertical = h->coneHorizontal = 360.0f;
  h->detectionRange = 10.0f;
  h->team = 1;
  LevelExpression_Init(&h->activeExpression);
  LevelExpression_Init(&h->teamExpression);
  SetupDetection(h);
}

// Applies the level's parameters once they are filled in. It can run again on the same holder,
// because the old parts and the old detection record are released before new ones are made.
void HolderLoad(QTask* task, void*) {
  AIStationaryGunHolder* h = Holder(task);
  h->modelName[sizeof h->modelName - 1] = '\0';
  RigidDynCubeObj_SetModel(task, VirModel_Find(h->modelName));
  // The radius is asked for after the model has been set. An object in the tree has to be moved
  // through the tree; otherwise writing the position is enough.
  if (h->rigid.world && h->inWorld)
    DynCubeTree_Move(h->rigid.world, &h->rigid.dyn, &h->placePosition, RigidDynCubeObj_GetRadius(&h->rigid));
  else
    h->rigid.dyn.qobj.position = h->placePosition;
  h->rigid.orientation = h->placeOrientation;
  DeleteParts(h);
  QTask* parts = MagicObjContainer_Create(nullptr, task);
  h->rigid.attachments = reinterpret_cast<MagicObjContainer*>(parts);
  if (parts) {
    MagicObj_CreateFromModel(parts, task, task);
    u8 first = 0;
    QTask_CallChildren(parts, ParamEvent_LevelLoaded(), &first);
  }
  LevelExpression_Compile(&h->activeExpression, task);
  LevelExpression_Compile(&h->teamExpression, task);
  // Converts degrees to radians and metres to units: the defaults of 360 degrees and 10 metres
  // become about 6.283 and 40960.
  h->eye.primaryAlpha = f64(h->coneVertical * kDegToRad);
  h->eye.primaryGamma = f64(h->coneHorizontal * kDegToRad);
  h->eye.primaryLength = f64(h->detectionRange) * kUnitsPerMetre;
  h->eye.secondaryOn = 0;
  AIDetection_Free(&h->detection);
  SetupDetection(h);
}

// A level value as an integer: truncated, 0 for what is not a number or does not fit.
i32 Truncate(f64 v) { return std::isfinite(v) && std::fabs(v) < 2.0e9 ? i32(v) : 0; }

// The expressions come first, so the scan already uses the new team and active state. A value
// whose expression is not set stays as it was; HolderCreate starts team at 1 and active at 0.
void HolderRun(QTask* task, void* param) {
  AIStationaryGunHolder* h = Holder(task);
  const u8 wasActive = h->active;
  if (LevelExpression_IsSet(&h->teamExpression)) h->team = Truncate(LevelExpression_Evaluate(&h->teamExpression, task));
  if (LevelExpression_IsSet(&h->activeExpression))
    h->active = u8(Truncate(LevelExpression_Evaluate(&h->activeExpression, task)) & 0xFF);
  if (h->active) {
    const Vec3d& p = h->rigid.dyn.qobj.position;
    h->eye.position[0] = p.x;
    h->eye.position[1] = p.y;
    h->eye.position[2] = p.z;
    h->eye.matrix = h->rigid.orientation;
    h->eye.secondaryOn = 0;
    AIDetection_Scan(&h->detection, &h->eye, task, h->team);
  } else if (wasActive) {
    // Everything detected is forgotten: the guns lose their target.
    AIDetection_Free(&h->detection);
    // Set up again at once because the guns go on asking for the record while the holder is
    // inactive, and GunRun walks its enemy list. The check of wasActive limits this to the run in
    // which the holder is switched off.
    SetupDetection(h);
  }
  QTask_CallChildren(task, QTaskEvent_Run, param);
  if (QTask* parts = Parts(h)) {
    QTask_Call(parts, QTaskEvent_Run, param);
    // Sent after the parts have run, so that angles changed in this pass are used for placing the
    // guns and their weapons.
    MagicObjParentPose pose{&h->rigid.dyn.qobj.position, &h->rigid.orientation};
    QTask_CallChildren(parts, MagicObjEvent_ParentUpdate(), &pose);
  }
}

// The parts go while the holder's own data is still intact, since a gun keeps its owner as a
// pointer and reads the detection record through it. Leaving the tree requires a world, the
// inWorld mark and a tree node.
void HolderDelete(QTask* task, void*) {
  AIStationaryGunHolder* h = Holder(task);
  if (g_list) QTaskList_Remove(g_list, task);
  LevelExpression_Free(&h->activeExpression);
  LevelExpression_Free(&h->teamExpression);
  DeleteParts(h);
  if (h->rigid.world && h->inWorld && h->rigid.dyn.node) DynCubeTree_Remove(h->rigid.world, &h->rigid.dyn);
  h->inWorld = 0;
  AIDetection_Free(&h->detection);
}

void HolderDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

// Hands out the live record, not a copy. This is the answer to the query in GunRun, so the pointer
// is good only while the holder exists.
void HolderGetRecord(QTask* task, void* param) { static_cast<DetectionRecordQuery*>(param)->record = &Holder(task)->detection; }

// The holder does not block rays that start from it or aim at it, otherwise its own body could
// hide its targets from it or hide it from others.
void HolderSightRay(QTask* task, void* param) {
  auto* ray = static_cast<SightRayRecord*>(param);
  ray->blocks = ray->observer == task || ray->target == task ? 0 : 1;
}

Sprite* MapSprite() { return Computer_FindHighlightSprite(kMapSprite); }

void HolderDrawOnMap(QTask* task, void* param) {
  AIStationaryGunHolder* h = Holder(task);
  auto* r = static_cast<MapMarkerRecord*>(param);
  // Points at the x of the live position, so the record must not be used after the holder is gone.
  r->objectPosition = &h->rigid.dyn.qobj.position.x;
  r->objectOrientation = &h->rigid.orientation;
  r->radius = RigidDynCubeObj_GetRadius(&h->rigid);
  r->sprite = MapSprite();
  if (r->sprite && r->sprite->frames) ComputerMap_DrawMarkerSprite(r);
  r->sprite = nullptr;
}

// ---- the gun ----

f32 Radius(AIStationaryGun* g) { return RigidDynCubeObj_GetRadius(&g->part.rigid); }

// Puts the weapon at attach point 1 and turns it by pitch and yaw. The owner's orientation is the
// base, not the gun's own, because GunParentUpdate has already turned the gun by yaw and it would
// count twice. GunRun measures its angles in the same owner frame.
void PoseWeapon(AIStationaryGun* g, const Mat3& owner) {
  QTask* weapon = ItemSlot_Get(&g->items, 0);
  if (!weapon) return;
  // Starts at zero, so an offset that is left unwritten puts the weapon at the gun's own position.
  Vec3d off{0.0, 0.0, 0.0};
  Object_GetAttachPointOffset(&off, TaskOf(g), 1);
  const Vec3d& p = g->part.rigid.dyn.qobj.position;
  Vec3d point{p.x + off.x, p.y + off.y, p.z + off.z};
  Mat3 turn, w;
  Mat3_FromAngles(turn, g->pitch, 0.0f, g->yaw);
  Mat3_Multiply(w, owner, turn);
  w.counter = owner.counter + 1;
  // The spin is applied on top of the finished aim. It grows in GunRun while the gun fires and
  // keeps its value afterwards.
  if (g->spin != 0.0f) {
    Mat3 spun;
    Mat3_RotateY(spun, w, g->spin);
    w = spun;
  }
  ItemSlot_SetTransform(weapon, &point, &w);
}

// The type check protects the cast. On null the callers fall back to the identity or to the pose
// they were given.
const Mat3* OwnerOrientation(AIStationaryGun* g) {
  QTask* o = g->part.owner;
  return o && QTaskType_IsA(o->type, RigidDynCubeObj_GetTypeId()) ? &QTask_As<RigidDynCubeObj>(o)->orientation : nullptr;
}

// Called with 0 as well as 1, so the weapon is also told when the trigger is let go. Nothing
// happens with an empty slot or an undefined trigger event.
void PullTrigger(AIStationaryGun* g, u8 fire) {
  QTask* weapon = ItemSlot_Get(&g->items, 0);
  const int event = HumanEvent_Trigger();
  if (!weapon || event < 0) return;
  WeaponTrigger t{};
  t.trigger = fire;
  t.accuracy = 1.0f;
  QTask_Call(weapon, event, &t);
}

// The sound may be gone while its handle is still held, so stopping the one and releasing the
// other are checked separately.
void StopTurnSound(AIStationaryGun* g) {
  if (QTask* s = QTaskHandle_Get(g->turnSound)) SoundSys_Stop(s);
  if (g->turnSound) QTaskHandle_Release(g->turnSound);
  g->turnSound = nullptr;
}

void GunCreate(QTask* task, void* param) {
  AIStationaryGun* g = Gun(task);
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  std::memset(reinterpret_cast<u8*>(g) + sizeof(MagicObj), 0, sizeof(AIStationaryGun) - sizeof(MagicObj));
  if (!rec || !VirModel_Find(rec->modelName)) Sys_Fatal("VirModel \"%s\" not available", rec && rec->modelName ? rec->modelName : "");
  MagicObj_Create(task, param);
  // Borrowed, not copied: the type data has to outlive the gun, which reads it on every run.
  g->defineArgs = rec->typeData ? static_cast<const AIStationaryGunDefine*>(rec->typeData) : &kNoDefine;
  ItemSlots_Clear(&g->items);
  char model[sizeof g->defineArgs->weaponModel];
  std::memcpy(model, g->defineArgs->weaponModel, sizeof model);
  model[sizeof model - 1] = '\0';
  // If no weapon type matches the model name or the weapon cannot be made, the slot stays empty;
  // PoseWeapon and PullTrigger then return early and the gun merely turns.
  if (const WeaponType* def = WeaponType_FindByModel(model)) {
    if (Gun_Create(task, 0, def->weaponId, g->defineArgs->rounds, 0)) ItemSlot_SelectNext(task, &g->items, 0);
  }
  Mat3 identity;
  Mat3_Identity(identity);
  // No parent pose has arrived yet, so the first orientation is taken from the owner, with pitch
  // and yaw still zero.
  const Mat3* owner = OwnerOrientation(g);
  Mat3 base;
  Mat3_Multiply(base, owner ? *owner : identity, g->part.localOrientation);
  g->part.rigid.orientation = base;
  PoseWeapon(g, owner ? *owner : identity);
  // MagicObj_Create made the parts of the gun's own model as its children.
}

void GunDelete(QTask* task, void* param) {
  StopTurnSound(Gun(task));
  MagicObj_Delete(task, param);
}

void GunRun(QTask* task, void* param) {
  AIStationaryGun* g = Gun(task);
  const AIStationaryGunDefine& d = *g->defineArgs;
  QTask* owner = g->part.owner;
  const int ask = AIDetectionEvent_GetRecord();
  DetectionRecordQuery q{};
  if (owner && ask >= 0) QTask_Call(owner, ask, &q);
  // The query starts out empty, so an owner that does not answer leaves the record null. The gun
  // then keeps its angles, and neither the trigger nor its children are called.
  if (!q.record) return;
  QTask* target = nullptr;
  // A node without a successor is the end marker of the list, not an entry. List order decides
  // between several visible enemies, not distance, and a target whose handle has lapsed is passed
  // over.
  for (ListNode* n = List_First(&q.record->enemies); n && n->next; n = n->next) {
    auto* slot = reinterpret_cast<DetectionSlot*>(n);
    if (slot->visible && QTaskHandle_Get(slot->target)) {
      target = QTaskHandle_Get(slot->target);
      break;
    }
  }
  // These goals hold when there is no target: the gun returns to straight ahead.
  f32 pitchGoal = 0.0f, yawGoal = 0.0f;
  f64 s = 0.0;
  if (target) {
    const Vec3d& tp = QTask_As<DynCubeObj>(target)->qobj.position;
    const Vec3d& gp = g->part.rigid.dyn.qobj.position;
    const Vec3d d3{tp.x - gp.x, tp.y - gp.y, tp.z - gp.z};
    Mat3 identity;
    Mat3_Identity(identity);
    const Mat3* o = OwnerOrientation(g);
    // The transpose of a rotation is its inverse, so this brings the direction to the target into
    // the owner's frame, where pitch and yaw are measured.
    const Vec3d l = Mat3_TransposeTransformVec3d(o ? *o : identity, d3);
    yawGoal = f32(Math_VectorHeading(l));
    s = Vec3d_LengthSq(l);
    Vec3d nl = l, nh{l.x, l.y, 0.0};
    Vec3d_Normalize(nl);
    Vec3d_Normalize(nh);
    // The angle between the direction and its horizontal projection is the elevation, and the sign
    // comes from z. For l = (0, 3, 4) the cosine is 0.6 and the pitch about 0.927 radians, or 53
    // degrees up. The clamp keeps rounding from pushing the cosine past 1, where acos gives NaN.
    f64 c = nl.x * nh.x + nl.y * nh.y + nl.z * nh.z;
    c = c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);
    pitchGoal = f32(std::acos(c));
    if (nl.z < 0.0) pitchGoal = -pitchGoal;
  }
  // When the target is lost the gun goes on towards its last goals for kSentryGunHoldTicks runs
  // and only then turns back to rest. A new target ends the wait at once.
  if (g->hadTarget && !target) g->holdTicks = kSentryGunHoldTicks;
  if (target) g->holdTicks = 0;
  g->hadTarget = target ? 1 : 0;
  if (g->holdTicks > 0) {
    pitchGoal = g->heldPitchGoal;
    yawGoal = g->heldYawGoal;
    --g->holdTicks;
  } else {
    g->heldPitchGoal = pitchGoal;
    g->heldYawGoal = yawGoal;
  }
  // With a limit above a full turn the goal is shifted by one turn to take the shorter way. From
  // yaw 3.0 to goal -3.0 the gap is 6.0, so the goal becomes about 3.283 and the gun turns 0.283
  // instead of going back 6.0.
  if (d.yawLimit > kTwoPiF && std::fabs(yawGoal - g->yaw) > kPi) yawGoal += yawGoal > g->yaw ? -2.0f * kPi : 2.0f * kPi;
  // Steps towards the goal by at most speed and stops exactly on it, so the barrel does not swing
  // to and fro around it.
  auto turn = [](f32& angle, f32 goal, f32 speed) {
    if (angle < goal) angle = std::fmin(angle + speed, goal);
    else if (angle > goal) angle = std::fmax(angle - speed, goal);
  };
  turn(g->pitch, pitchGoal, d.pitchSpeed);
  turn(g->yaw, yawGoal, d.yawSpeed);
  // The angles are limited but the goals are not, so a target out of reach leaves an error that
  // prevents firing. With a yaw limit of 45 degrees and a target at 60, the barrel stops at 45 and
  // the error of 15 exceeds the 5 allowed.
  if (g->pitch < d.pitchMin) g->pitch = d.pitchMin;
  else if (g->pitch > d.pitchMax) g->pitch = d.pitchMax;
  if (f64(d.yawLimit) < kTwoPiD) {
    if (g->yaw < -d.yawLimit) g->yaw = -d.yawLimit;
    else if (g->yaw > d.yawLimit) g->yaw = d.yawLimit;
  }
  const f32 eP = std::fabs(g->pitch - pitchGoal), eY = std::fabs(g->yaw - yawGoal);
  // s is the squared distance in world units, so the minimum range is squared too, which saves a
  // root.
  const bool fire = target && eP < kAligned && eY < kAligned && s > f64(d.minRange) * f64(d.minRange);
  PullTrigger(g, fire ? 1 : 0);
  if (fire) g->spin += d.spinSpeed;
  // For the sound the goals are limited as well: a barrel resting against its stop counts as
  // arrived and falls silent, even if the target is further round.
  const f32 cp = pitchGoal < d.pitchMin ? d.pitchMin : (pitchGoal > d.pitchMax ? d.pitchMax : pitchGoal);
  const f32 cy = yawGoal < -d.yawLimit ? -d.yawLimit : (yawGoal > d.yawLimit ? d.yawLimit : yawGoal);
  if (std::fabs(g->pitch - cp) > kTurning || std::fabs(g->yaw - cy) > kTurning) {
    if (QTask* sound = QTaskHandle_Get(g->turnSound)) {
      SoundSys_SetPosition(sound, &g->part.rigid.dyn.qobj.position.x);
    } else {
      char name[sizeof d.turnSoundName];
      std::memcpy(name, d.turnSoundName, sizeof name);
      name[sizeof name - 1] = '\0';
      // The handle of a sound that has ended is still held here and must be released before it is
      // replaced.
      if (g->turnSound) QTaskHandle_Release(g->turnSound);
      g->turnSound = nullptr;
      if (QTask* created = name[0] ? SoundSys_CreateSound(task, name) : nullptr) g->turnSound = QTaskHandle_New(created);
    }
  } else {
    StopTurnSound(g);
  }
  QTask_CallChildren(task, QTaskEvent_Run, param);
}

// Places the gun from its parent's pose. Only yaw turns the gun's body; pitch goes to the weapon
// alone, through PoseWeapon.
void GunParentUpdate(QTask* task, void* param) {
  AIStationaryGun* g = Gun(task);
  const auto* pose = static_cast<const MagicObjParentPose*>(param);
  const Vec3d off = Mat3_TransformVec3d(*pose->orientation, g->part.localOffset);
  Vec3d at{pose->position->x + off.x, pose->position->y + off.y, pose->position->z + off.z};
  RigidDynCubeObj* r = &g->part.rigid;
  if (r->world && r->dyn.node) DynCubeTree_Move(r->world, &r->dyn, &at, Radius(g));
  else r->dyn.qobj.position = at;
  Mat3 base, turn;
  Mat3_Multiply(base, *pose->orientation, g->part.localOrientation);
  Mat3_RotationZ(turn, g->yaw);
  Mat3_Multiply(r->orientation, base, turn);
  r->orientation.counter = pose->orientation->counter + g->part.localOrientation.counter + 2;
  const Mat3* owner = OwnerOrientation(g);
  PoseWeapon(g, owner ? *owner : *pose->orientation);
  // Points at the position and orientation just written, so the children have to be told last.
  MagicObjParentPose mine{&r->dyn.qobj.position, &r->orientation};
  QTask_CallChildren(task, MagicObjEvent_ParentUpdate(), &mine);
}

// Lets through the rays of the gun itself, its parent and its owner, so the gun does not blind the
// holder's scan; rays aimed at the gun or its parent pass too. Parent and owner are compared only
// when set, so a null observer does not match a missing one.
void GunSightRay(QTask* task, void* param) {
  auto* ray = static_cast<SightRayRecord*>(param);
  const QTask* parent = task->parent;
  const QTask* owner = Gun(task)->part.owner;
  const bool own = ray->observer == task || (parent && ray->observer == parent) || (owner && ray->observer == owner) ||
                   ray->target == task || (parent && ray->target == parent);
  ray->blocks = own ? 0 : 1;
}

// Must match the structure that AIStationaryGun_ReadDefineArgs fills.
void GunDefineArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(AIStationaryGunDefine); }

}  // namespace

// Turns the script arguments of the gun's definition into the units GunRun works in: radians,
// radians per run and world units.
void AIStationaryGun_ReadDefineArgs(QTask*, void* param) {
  auto* a = static_cast<MagicObjDefineArgs*>(param);
  auto* d = static_cast<AIStationaryGunDefine*>(a->data);
  const u32 n = a->next;  // type argument 1
  // k counts from 1, so real(2) reads index n + 1, while the calls that do not go through it give
  // the offset directly: n + 4 is argument 5. Values that are not finite or are too large become
  // 0.
  auto real = [&](u32 k) {
    const f64 v = Script_GetRealArg(a->args, n + k - 1);
    return std::isfinite(v) && std::fabs(v) < 1.0e9 ? f32(v) : 0.0f;
  };
  Script_GetStringArg(a->args, n, d->weaponModel, sizeof d->weaponModel);
  d->weaponModel[sizeof d->weaponModel - 1] = '\0';
  d->yawLimit = real(2) * kDegToRad;
  d->pitchMax = real(3) * kDegToRad;
  d->pitchMin = real(4) * kDegToRad;
  d->rounds = Script_GetIntArg(a->args, n + 4);
  // A speed of 90 degrees per second becomes 90 * 0.01745 / 30, about 0.0524 radians or 3 degrees
  // per run.
  d->pitchSpeed = real(6) * kDegToRad * kPerTick;
  d->yawSpeed = real(7) * kDegToRad * kPerTick;
  Script_GetStringArg(a->args, n + 7, d->turnSoundName, sizeof d->turnSoundName);
  d->turnSoundName[sizeof d->turnSoundName - 1] = '\0';
  d->spinSpeed = real(9) * kDegToRad * kPerTick;
  d->minRange = f32(f64(real(10)) * kUnitsPerMetre);
}

// The base type id is asked for here, so RigidDynCubeObj has to be defined first.
void AIStationaryGunHolder_Init() {
  g_holder = QTaskType_Define("AIStationaryGunHolder", sizeof(AIStationaryGunHolder), RigidDynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandlerIfAllocated(g_holder, QTaskEvent_Create, HolderCreate);
  QTaskType_SetHandlerIfAllocated(g_holder, QTaskEvent_Run, HolderRun);
  QTaskType_SetHandlerIfAllocated(g_holder, QTaskEvent_Delete, HolderDelete);
  QTaskType_SetHandlerIfAllocated(g_holder, ParamEvent_GetDeclarations(), HolderDeclarations);
  QTaskType_SetHandlerIfAllocated(g_holder, ParamEvent_LevelLoaded(), HolderLoad);
  QTaskType_SetHandlerIfAllocated(g_holder, AIDetectionEvent_GetRecord(), HolderGetRecord);
  QTaskType_SetHandlerIfAllocated(g_holder, AIDetection_GetSightRayEventId(), HolderSightRay);
  QTaskType_SetHandlerIfAllocated(g_holder, ComputerObject_GetDrawEventId(), HolderDrawOnMap);
  // A local instance that lends its addresses: a member's offset follows from its address and that
  // of h, which no longer exists after the return.
  AIStationaryGunHolder h{};
  const u8 f = kParamFlagsDefault;
  // The 8 matches the number of declarations below; keep the two in step.
  g_params = ParamList_Create(8);
  Param_Declare(g_params, &h, &h.placePosition, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_params, &h, &h.placeOrientation, i32(ParamType_GetReal32x9()), f, nullptr);
  Param_Declare(g_params, &h, &h.modelName, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_params, &h, &h.coneVertical, i32(ParamType_GetDegrees()), f, nullptr);
  Param_Declare(g_params, &h, &h.coneHorizontal, i32(ParamType_GetDegrees()), f, nullptr);
  Param_Declare(g_params, &h, &h.detectionRange, i32(ParamType_GetReal32()), f, &kRangeRange);
  // Only the source text is a level parameter; HolderLoad compiles it.
  Param_Declare(g_params, &h, &h.activeExpression.source, i32(ParamType_GetVarString()), f, nullptr);
  Param_Declare(g_params, &h, &h.teamExpression.source, i32(ParamType_GetVarString()), f, nullptr);
  g_list = QTaskList_Create(kSentryGunHolders);
}

// Every global is checked and reset, so a repeated call does nothing, and a holder deleted
// afterwards finds no list to leave.
void AIStationaryGunHolder_Shutdown() {
  if (g_params) ParamList_Free(g_params);
  g_params = nullptr;
  if (g_holder != kQTaskTypeUndefined) QTaskType_Undefine(g_holder);
  g_holder = kQTaskTypeUndefined;
  if (g_list) QTaskList_Destroy(g_list);
  g_list = nullptr;
}

u16 AIStationaryGunHolder_GetTypeId() { return g_holder; }
QTaskList* AIStationaryGunHolder_GetList() { return g_list; }

void AIStationaryGun_Init() {
  g_gun = QTaskType_Define("AIStationaryGun", sizeof(AIStationaryGun), MagicObj_GetTypeId(), 0);
  QTaskType_SetHandlerIfAllocated(g_gun, QTaskEvent_Create, GunCreate);
  QTaskType_SetHandlerIfAllocated(g_gun, QTaskEvent_Run, GunRun);
  QTaskType_SetHandlerIfAllocated(g_gun, QTaskEvent_Delete, GunDelete);
  QTaskType_SetHandlerIfAllocated(g_gun, RigidDynCubeObjEvent_ParseDefineArgs(), AIStationaryGun_ReadDefineArgs);
  QTaskType_SetHandlerIfAllocated(g_gun, RigidDynCubeObjEvent_GetDefineArgsSize(), GunDefineArgsSize);
  QTaskType_SetHandlerIfAllocated(g_gun, AIDetection_GetSightRayEventId(), GunSightRay);
  QTaskType_SetHandlerIfAllocated(g_gun, MagicObjEvent_ParentUpdate(), GunParentUpdate);
  // Makes the type id available to scripts under this name; the shutdown withdraws it before the
  // id becomes undefined.
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_AISTATIONARYGUN", g_gun);
}

void AIStationaryGun_Shutdown() {
  if (g_gun == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_AISTATIONARYGUN");
  QTaskType_Undefine(g_gun);
  g_gun = kQTaskTypeUndefined;
}

u16 AIStationaryGun_GetTypeId() { return g_gun; }
