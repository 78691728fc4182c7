/*
 * Turns a body's position, angles and look input into an eye point and orientation, and carries
 * the first-person hands along with that eye. HumanView_UpdateAngles settles the pitch and yaw
 * offset, and HumanView_Update adds them to the body's angles, applies shake, peek and dip, stops
 * the eye short of walls and then places the hands. Look target, shake, dip and hand angle setters
 * store values that these two calls consume later. Bone poses wait for the draw event, guarded by
 * a dirty flag. HumanView_Init must have run before HumanView_New can return a view.
 */
#include "humans/humanview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/level/itemslots.h"
#include "core/random.h"
#include "engine_objects/animation/animtrigger.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/computer.h"
#include "game/game.h"
#include "humans/human.h"
#include "humans/humancamera.h"
#include "humans/humandamage.h"
#include "humans/humanmove.h"
#include "humans/humanweapon.h"
#include "world/bones/boneplay.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"
#include "world/rigiddyncubeobj.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

constexpr f32 kHalfPi = f32(kMathHalfPi);
constexpr f32 kLookTargetStep = 0.05235988f;  // 3 degrees a tick
// With 8192 units to 2 m, this gap is 5 cm and the hands' reach below is half a metre.
constexpr f64 kEyeWallGap = 204.8;
constexpr f64 kHandsReach = 2048.0;
// A full pull-back of 2048 units takes 27 ticks to undo at this rate but only 18 to reach at the
// next, so the hands leave a wall faster than they return.
constexpr f32 kHandsReturnRate = 75.85185f;
constexpr f32 kHandsRetractRate = 113.77778f;
// Pi / 15 a tick: the half sine wave of a dip lasts about 15 ticks.
constexpr f32 kDipStep = 0.20943952f;
constexpr f32 kDipHandsShare = 0.075f;
constexpr u32 kHandsHierarchy = 2;
constexpr u32 kHandsStartAnimation = 2;
constexpr char kHandsModel[] = "005_01_1";

struct {
  u16 type = kQTaskTypeUndefined;
} g_view;

World* CurrentWorld() {
  if (World* w = Game_GetWorld()) return w;
  return World_GetCurrent();
}

// The range is checked before narrowing because a cast alone would wrap, turning event 256 into
// event 0.
u8 FilterEvent(int event) { return event >= 0 && event < 255 ? u8(event) : kTraceNoFilter; }

// Shakes are visual: they draw from the game's second state.
f32 SignedRandom() { return f32(2.0 * Rand_Float(Human_VisualRandom()) - 1.0); }

f32 Clamp(f32 v, f32 limit) { return std::clamp(v, -limit, limit); }

f32 MoveTowards(f32 value, f32 target, f32 step) {
  // The result is cut at the target, so it lands there exactly: 0.9 towards 1.0 in steps of 0.3
  // gives 1.0, not 1.2. HumanView_HandsAnglesSettled relies on this when it compares with ==.
  if (value < target) return std::min(value + step, target);
  if (value > target) return std::max(value - step, target);
  return value;
}

Vec3d Column(const Mat3& m, int c) { return {m.m[0][c], m.m[1][c], m.m[2][c]}; }

Vec3d Apply(const Mat3& m, const Vec3f& v) {
  return {f64(m.m[0][0]) * v.x + f64(m.m[0][1]) * v.y + f64(m.m[0][2]) * v.z,
          f64(m.m[1][0]) * v.x + f64(m.m[1][1]) * v.y + f64(m.m[1][2]) * v.z,
          f64(m.m[2][0]) * v.x + f64(m.m[2][1]) * v.y + f64(m.m[2][2]) * v.z};
}

// One sight-filtered segment through the bodies' traces; the distance to the hit, or -1.
f64 SightSegment(QTask* body, const Vec3d& from, const Vec3d& to) {
  World* w = CurrentWorld();
  const HumanTraceFunctions* traces = Human_GetTraceFunctions();
  // A missing world or trace function gives the same -1 as a clear segment, so callers carry on as
  // if there were no wall.
  if (!w || !traces || !traces->segments) return -1.0;
  TraceResult r{};
  TraceFilterRecord filter{1, body};
  traces->segments(w, &r, &from, &to, 1, FilterEvent(GameEvent_SightTraceFilter()), &filter);
  if (!r.hit) return -1.0;
  return Vec3d_Distance(from, r.hitPoint);
}

void HandsMatrix(const HumanView* v, Mat3* out) {
  Mat3 local;
  Mat3_FromAngles(local, v->handsPitch, 0.0f, v->handsYaw);
  Mat3_Multiply(*out, v->eyeOrientation, local);
  if (v->zoomed) {
    Mat3 turned;
    Mat3_RotateX(turned, *out, -kHalfPi);
    *out = turned;
  }
  out->counter = 0;
}

void PlaceHands(HumanView* v, const Vec3d& position) {
  World* w = CurrentWorld();
  // A model held by the tree has to be moved through the tree, which keeps its place there
  // current; outside it, writing the position is enough.
  if (w && v->bone.dyn.node) DynCubeTree_Move(w, &v->bone.dyn, &position, v->bone.radius);
  else v->bone.dyn.qobj.position = position;
}

void InsertHandsInWorld(HumanView* v) {
  World* w = CurrentWorld();
  // Repeated calls do nothing, which lets both HumanView_InsertHands and the world insert event
  // call this.
  if (!w || v->handsInWorld || !v->bone.model) return;
  // Tree 2: the first-person model is drawn but blocks nothing.
  DynCubeTree_Insert(w, &v->bone.dyn, &v->bone.dyn.qobj.position, v->bone.radius, kDynCubeCategoryObject);
  v->handsInWorld = 1;
}

void RemoveHandsFromWorld(HumanView* v) {
  if (!v->handsInWorld) return;
  // Cleared before the world is looked up, so the flag is right even when there is no world left
  // to remove the model from.
  v->handsInWorld = 0;
  if (World* w = CurrentWorld(); w && v->bone.dyn.node) DynCubeTree_Remove(w, &v->bone.dyn);
}

void FireHandsTrigger(HumanView* v, const Mat3& hands) {
  if (v->handsTriggers[0].id == u32(-1)) return;
  Vec3f local;
  // The trigger's data bytes hold three floats, an offset in the hands' own axes; memcpy reads
  // them without breaking aliasing or alignment rules.
  std::memcpy(&local, &v->handsTriggers[0].data, sizeof local);
  const Vec3d at = v->bone.dyn.qobj.position + Apply(hands, local);
  f64 point[3] = {at.x, at.y, at.z};
  AnimTrigger_Fire(i32(v->handsTriggers[0].id), v->body, point);
}

void OnCreate(QTask* t, void*) {
  Human_ClearBoneObject(t, 0);  // the first-person model
  HumanView* v = HumanView_Of(t);
  // Only the fields after the BoneDynCubeObj base are zeroed, leaving the base as the call above
  // set it. Defaults other than zero must therefore be assigned below this line.
  std::memset(reinterpret_cast<u8*>(v) + sizeof(BoneDynCubeObj), 0, sizeof(HumanView) - sizeof(BoneDynCubeObj));
  Mat3_Identity(v->eyeOrientation);
  Mat3_Identity(v->mountedOrientation);
  v->tanHalfWidth = kHumanViewTanHalfWidth;
  v->tanHalfHeight = kHumanViewTanHalfHeight;
  v->handsTriggers[0].id = u32(-1);
  v->handsAnimationEnd = -1;
  v->body = t->parent;
}

void OnRun(QTask* t, void* param) { QTask_CallChildren(t, QTaskEvent_Run, param); }

void OnDelete(QTask* t, void* param) {
  HumanView* v = HumanView_Of(t);
  // The model leaves the tree before its bones are destroyed, and the base type's delete handler
  // runs last because this handler takes its place for the view.
  RemoveHandsFromWorld(v);
  if (v->bone.bones.bones) BoneDynCubeObj_DestroyBones(&v->bone);
  if (QTaskHandler p = QTask_GetHandler(BoneDynCubeObj_GetTypeId(), QTaskEvent_Delete)) p(t, param);
}

void OnWorldRemove(QTask* t, void*) { RemoveHandsFromWorld(HumanView_Of(t)); }
void OnWorldInsert(QTask* t, void*) {
  HumanView* v = HumanView_Of(t);
  // handsEnabled outlives removal from the world, so only hands that were set up before come back.
  if (v->handsEnabled) InsertHandsInWorld(v);
}

void OnDraw(QTask* t, void* param) {
  HumanView* v = HumanView_Of(t);
  if (!v->body || !HumanCamera_FollowsInFirstPerson(v->body) || Computer_GetCurrent()) return;
  // Evaluating here rather than in the update spares the work for hands that are not drawn, and
  // several draws between updates evaluate the pose once.
  if (v->handsPoseDirty && v->bone.bones.bones) {
    BoneObj_EvaluatePose(&v->bone.orientation, &v->bone.bones);
    v->handsPoseDirty = 0;
  }
  if (QTaskHandler p = QTask_GetHandler(BoneDynCubeObj_GetTypeId(), QTaskEvent_Draw)) p(t, param);
  QTask* item = ItemSlot_Get(&Human_Of(v->body)->items, 0);
  const int poseEvent = GunEvent_GetHandPose();
  if (!item || poseEvent < 0 || poseEvent >= 255) return;
  // The body fills in the pose for the item in slot 0, which is then moved there and drawn with
  // the rigid object's draw handler instead of a handler looked up from the item's own type.
  GunHandPose pose{};
  pose.firstPerson = 1;
  Mat3_Identity(pose.orientation);
  QTask_Call(v->body, poseEvent, &pose);
  ItemSlot_SetTransform(item, &pose.position, &pose.orientation);
  if (QTaskHandler draw = QTask_GetHandler(RigidDynCubeObj_GetTypeId(), QTaskEvent_Draw)) draw(item, param);
}

void AnswerZero(QTask*, void* param) {
  if (param) *static_cast<u8*>(param) = 0;
}

void SoundOwner(QTask* t, void* param) {
  auto* q = static_cast<SoundOwnerQuery*>(param);
  HumanView* v = HumanView_Of(t);
  // These are pointers into the view, not copies: they follow the eye as it moves and are valid
  // only as long as the view exists.
  q->position = &v->eyePosition.x;
  q->orientation = &v->eyeOrientation.m[0][0];
}

}  // namespace

void HumanView_Init() {
  g_view.type = QTaskType_Define("HumanView", sizeof(HumanView), BoneDynCubeObj_GetTypeId(), 0);
  const u16 t = g_view.type;
  QTaskType_SetHandler(t, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(t, QTaskEvent_Run, OnRun);
  QTaskType_SetHandler(t, QTaskEvent_Delete, OnDelete);
  QTaskType_SetHandler(t, QTaskEvent_Draw, OnDraw);
  QTaskType_SetHandler(t, QTaskEvent_GetBounds, nullptr);
  QTaskType_SetHandler(t, DynCubeTreeEvent_WorldRemove(), OnWorldRemove);
  QTaskType_SetHandler(t, DynCubeTreeEvent_WorldInsert(), OnWorldInsert);
  QTaskType_SetHandlerIfAllocated(t, GameEvent_ShotTraceFilter(), AnswerZero);
  QTaskType_SetHandlerIfAllocated(t, GameEvent_SightTraceFilter(), AnswerZero);
  QTaskType_SetHandlerIfAllocated(t, GameEvent_CollisionTraceFilter(), AnswerZero);
  QTaskType_SetHandlerIfAllocated(t, SoundEvent_OwnerPosition(), SoundOwner);
}

void HumanView_Shutdown() {
  if (g_view.type == kQTaskTypeUndefined) return;
  QTaskType_Undefine(g_view.type);
  // Makes a second shutdown harmless and HumanView_New return null from here on.
  g_view.type = kQTaskTypeUndefined;
}

u16 HumanView_GetTypeId() { return g_view.type; }

HumanView* HumanView_New(QTask* body) {
  if (g_view.type == kQTaskTypeUndefined || !body) return nullptr;
  HumanView* v = HumanView_Of(QTask_New(body, g_view.type, nullptr));
  v->body = body;
  return v;
}

void HumanView_InsertHands(HumanView* v) {
  if (!v || v->handsEnabled) return;
  VirModel* model = VirModel_Find(kHandsModel);
  // No hands without their model and skeleton; the eye works without them.
  const BoneHierarchy* skeleton = BoneObj_GetHierarchy(kHandsHierarchy);
  if (!model || !skeleton || skeleton->boneCount == 0) return;
  BoneDynCubeObj_Init(CurrentWorld(), &v->bone, i16(kHandsHierarchy), model);
  v->bone.normalView = 0;
  v->bone.dyn.qobj.position = Vec3d{};
  v->handsEnabled = 1;
  // Without a current world this does nothing, and the world insert event does it later because
  // handsEnabled is already set.
  InsertHandsInWorld(v);
  if (v->bone.bones.bones && BoneObj_HasAnim(&v->bone.bones, 0, kHandsStartAnimation))
    BoneObj_PlayAnimNow(&v->bone.bones, 0, kHandsStartAnimation, 0);
}

void HumanView_GetPosition(Vec3d* out, const HumanView* v) { *out = v ? v->eyePosition : Vec3d{}; }
void HumanView_GetOrientation(Mat3* out, const HumanView* v) {
  if (v) *out = v->eyeOrientation;
  else Mat3_Identity(*out);
}
void HumanView_GetForward(Vec3f* out, const HumanView* v) {
  // A null view looks along +Y, the same direction an identity orientation gives.
  if (!v) {
    *out = Vec3f{0.0f, 1.0f, 0.0f};
    return;
  }
  *out = Mat3_Column(v->eyeOrientation, 1);
}

void HumanView_UpdateAngles(HumanView* v, QTask* body) {
  if (!v || !body) return;
  Human* h = Human_Of(body);
  // The zero vector means no target, which is why HumanView_SetLookTarget stores it for a null
  // direction.
  const bool target = !Vec3d_IsZero(v->lookTarget);
  f32 look = h->currentFrame.channels[InputChannel_AnalogY];
  // At the default field of view the look input is averaged over two frames: 0.4 after 0.2 counts
  // as 0.3. Exact comparison works because creation and HumanView_ClearZoom store this very
  // constant.
  if (v->tanHalfWidth == kHumanViewTanHalfWidth)
    look = 0.5f * (look + h->previousFrame.channels[InputChannel_AnalogY]);
  if (v->lookLocked || target) look = 0.0f;
  // The look step is the turn step of the body the other way round.
  v->pitchInput = Clamp(v->pitchInput - Human_TurnStep(look, v->tanHalfWidth), kHalfPi);
  // Input and recoil are kept apart so that recoil can change without disturbing the player's own
  // aim. Each call rebuilds the sum, and it is clamped again below: 1.5 plus 0.2 ends at about
  // 1.571.
  v->pitch = v->pitchRecoil + v->pitchInput;
  if (target) {
    const Vec3d& d = v->lookTarget;
    // Pitch is the elevation above the horizontal and yaw is measured from +Y, positive towards
    // -X: (0, 1, 1) gives 45 degrees of pitch, (-1, 1, 0) gives 45 of yaw. The yaw becomes an
    // offset to the body's, so the direction is relative to the body's heading, and a target
    // behind it is held at 90 degrees.
    const f32 wantPitch = Clamp(f32(std::atan2(d.z, std::sqrt(d.x * d.x + d.y * d.y))), kHalfPi);
    const f32 wantYaw = Clamp(f32(std::atan2(-d.x, d.y)), kHalfPi);
    if (v->lookTargetSnap) {
      v->pitch = wantPitch;
      v->yawOffset = wantYaw;
    } else {
      v->pitch = MoveTowards(v->pitch, wantPitch, kLookTargetStep);
      v->yawOffset = MoveTowards(v->yawOffset, wantYaw, kLookTargetStep);
    }
  }
  v->pitch = Clamp(v->pitch, kHalfPi);
  v->yawOffset = Clamp(v->yawOffset, kHalfPi);
}

void HumanView_Update(HumanView* v, QTask* body) {
  if (!v || !body) return;
  Human* h = Human_Of(body);

  f32 pitch = h->bodyPitch + v->pitch;
  f32 yaw = h->bodyYaw + v->yawOffset;
  f32 roll = 0.0f;
  const bool shaking = v->shakeIntensity != 0.0f;
  if (shaking) {
    const f32 a = v->shakeRotation * v->shakeIntensity;
    pitch += a * SignedRandom();
    roll += a * SignedRandom();
    yaw += a * SignedRandom();
  }
  Mat3_FromAngles(v->eyeOrientation, pitch, roll, yaw);

  Vec3d base = Human_Position(h);
  base.z += h->crouching ? kHumanViewCrouchingEye : kHumanViewStandingEye;

  f64 dx = v->peekOffset.x, dy = v->peekOffset.y, dz = v->peekOffset.z;
  if (shaking) {
    // Uses the same intensity as the rotation above and lowers it only afterwards. A shake of 10
    // ticks runs at 1.0, 0.9 and so on down to 0.1.
    const f32 a = v->shakePosition * v->shakeIntensity;
    dx += a * SignedRandom();
    dz += a * SignedRandom();
    // Steps of 1 / ticks leave a float remainder after the last tick: it counts as the end.
    v->shakeIntensity -= v->shakeDecay;
    if (v->shakeIntensity < v->shakeDecay * 0.001f) v->shakeIntensity = 0.0f;
  }
  f64 handsDrop = 0.0;
  if (v->dipAmount != 0.0f) {
    const f32 s = std::sin(v->dipPhase);
    dz += v->dipAmount * s;
    // The hands take a small share of the dip in the opposite direction, relative to the eye. With
    // a dipAmount of -400 the eye is 400 lower at mid-wave, while the hands sit 30 higher against
    // it.
    handsDrop = v->dipAmount * kDipHandsShare * s;
    v->dipPhase += kDipStep;
    if (v->dipPhase >= f32(kMathPi)) v->dipAmount = 0.0f;
  }

  Vec3d eye = base;
  if (dx != 0.0 || dy != 0.0 || dz != 0.0) {
    // dx and dy follow the eye's own axes, but dz is added along the world's vertical, so a dip
    // stays vertical whatever the pitch.
    Vec3d want = base + Column(v->eyeOrientation, 0) * dx + Column(v->eyeOrientation, 1) * dy;
    want.z += dz;
    eye = want;
    // Traced from the unshifted eye, so a peek or shake cannot carry the view through a wall. With
    // an offset 1000 long and a hit at 700, the eye stops at 495.2; a hit nearer than the gap puts
    // it back at the base.
    const f64 hit = SightSegment(body, base, want);
    if (hit >= 0.0) {
      const f64 length = Vec3d_Distance(base, want);
      const f64 keep = std::max(0.0, hit - kEyeWallGap);
      eye = length > 0.0 ? base + (want - base) * (keep / length) : base;
    }
  }
  v->eyePosition = eye;

  // The eye is complete by now; what follows concerns only the hands.
  if (!v->handsInWorld) return;
  const Vec3d forward = Column(v->eyeOrientation, 1);
  const f64 wall = SightSegment(body, eye, eye + forward * kHandsReach);
  // The pull-back is negative, against the forward axis: a wall at 1500 gives -548, and a clear
  // reach gives 0.
  v->pullBackTarget = wall >= 0.0 ? f32(-(kHandsReach - wall)) : 0.0f;
  // The slower rate applies only when no wall is in reach; easing off from a wall still in reach
  // uses the faster one.
  v->pullBack = MoveTowards(v->pullBack, v->pullBackTarget,
                            v->pullBackTarget == 0.0f ? kHandsReturnRate : kHandsRetractRate);
  v->handsPitch = MoveTowards(v->handsPitch, v->handsPitchTarget, v->handsPitchRate);
  v->handsYaw = MoveTowards(v->handsYaw, v->handsYawTarget, v->handsYawRate);

  Mat3 hands;
  HandsMatrix(v, &hands);
  v->bone.orientation = hands;
  v->handsPoseDirty = 1;
  // Reset before the blends can report a new trigger, otherwise the last one would fire again on a
  // tick that brings none.
  v->handsTriggers[0].id = u32(-1);
  if (v->bone.bones.bones) {
    BoneObj_GetRootMotion(&v->handsRootOffset.x, &v->handsRootMotion.x, &v->bone.bones);
    BoneObj_UpdateBlends(v->handsTriggers, &v->bone.bones, kHumanViewHandsTriggers);
  }
  FireHandsTrigger(v, hands);
  Vec3d at = eye + Apply(hands, v->handsRootOffset) + forward * f64(v->pullBack);
  at.z -= handsDrop;
  PlaceHands(v, at);
}

void HumanView_MoveHands(HumanView* v) {
  if (!v || !v->handsInWorld) return;
  // Re-places the hands at the stored eye from the last root offset alone: no blend, rate or
  // trigger advances, and pull-back, hand angles and dip are left out.
  PlaceHands(v, v->eyePosition + Apply(v->eyeOrientation, v->handsRootOffset));
}

void HumanView_LockLook(HumanView* v) {
  if (v) v->lookLocked = 1;
}
void HumanView_UnlockLook(HumanView* v) {
  if (v) v->lookLocked = 0;
}
void HumanView_ResetAngles(HumanView* v) {
  if (!v) return;
  // Input and recoil must be cleared along with the pitch, since HumanView_UpdateAngles would
  // otherwise rebuild the old pitch from them.
  v->pitch = v->pitchInput = v->pitchRecoil = 0.0f;
  v->yawOffset = v->yawRecoil = 0.0f;
}
void HumanView_SetMountedView(HumanView* v, const Vec3d* position, const Mat3* orientation) {
  if (!v || !position || !orientation) return;
  v->mountedView = 1;
  v->mountedPosition = *position;
  v->mountedOrientation = *orientation;
}
void HumanView_ClearMountedView(HumanView* v) {
  if (v) v->mountedView = 0;
}
void HumanView_SetLookTarget(HumanView* v, const Vec3d* direction, u8 snap) {
  if (!v) return;
  v->lookTargetSnap = snap;
  v->lookTarget = direction ? *direction : Vec3d{};
}
void HumanView_Shake(HumanView* v, f32 positionAmplitude, f32 rotationAmplitude, i32 ticks) {
  if (!v) return;
  // A new shake replaces a running one and starts at full strength; the two do not add up.
  v->shakeIntensity = 1.0f;
  v->shakePosition = positionAmplitude;
  v->shakeRotation = rotationAmplitude;
  // A shake of no length ends at once instead of dividing by zero.
  v->shakeDecay = ticks > 0 ? 1.0f / f32(ticks) : 1.0f;
}
void HumanView_Dip(HumanView* v, f32 amount) {
  if (!v) return;
  v->dipAmount = amount;
  // Restarts the wave at zero, dropping whatever was left of an earlier dip.
  v->dipPhase = 0.0f;
}
void HumanView_SetHandsAngles(HumanView* v, f32 pitchTarget, f32 pitchRate, f32 yawTarget, f32 yawRate) {
  if (!v) return;
  v->handsPitchTarget = pitchTarget;
  // MoveTowards takes the direction from the target and needs a positive step: going from 0 to 1
  // with -0.1 would move away to -0.1.
  v->handsPitchRate = std::fabs(pitchRate);
  v->handsYawTarget = yawTarget;
  v->handsYawRate = std::fabs(yawRate);
}
void HumanView_SetHandsAnglesNow(HumanView* v, f32 pitch, f32 yaw) {
  if (!v) return;
  // Value and target are set together, so the next update has nothing left to turn.
  v->handsPitch = v->handsPitchTarget = pitch;
  v->handsYaw = v->handsYawTarget = yaw;
}
bool HumanView_HandsAnglesSettled(const HumanView* v) {
  // A null view counts as settled, so a caller waiting on it is not held up. The angles advance
  // only while the hands are in the world; until then, an unreached target stays unsettled.
  return !v || (v->handsPitch == v->handsPitchTarget && v->handsYaw == v->handsYawTarget);
}
void HumanView_SetZoomed(HumanView* v) {
  // Sets only the flag that turns the hands; the field of view is left as it is, though
  // HumanView_ClearZoom restores both.
  if (v) v->zoomed = 1;
}
void HumanView_ClearZoom(HumanView* v) {
  if (!v) return;
  v->zoomed = 0;
  v->tanHalfWidth = kHumanViewTanHalfWidth;
  v->tanHalfHeight = kHumanViewTanHalfHeight;
}

f32 HumanView_GetTanHalfWidth(const HumanView* v) { return v ? v->tanHalfWidth : kHumanViewTanHalfWidth; }
f32 HumanView_GetYawRecoil(const HumanView* v) { return v ? v->yawRecoil : 0.0f; }
