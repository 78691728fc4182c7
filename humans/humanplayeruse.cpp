/*
 * Carries out what the player does with an object. HumanPlayer_StartUse turns the use candidate
 * into an immediate effect, a body state, or a request flag for a ladder, fence or wire. The
 * matching update function takes the request, places and locks the body and enters the climbing
 * state. Ladder and fence ticks then raise an exit flag that the same update function answers by
 * releasing the body, while the wire updates decide the end themselves. What objects do goes
 * through the function table g_use, whose entries may be null and are tested before they are
 * called.
 */
#include "humans/humanplayeruse.h"

#include <cmath>
#include <cstdio>

#include "engine_objects/level_objects/editrigidobj.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "humans/humandamage.h"
#include "humans/humanmove.h"
#include "humans/humanplayerstates.h"
#include "humans/humanplayerweapon.h"
#include "humans/humanview.h"
#include "core/level/loader.h"
#include "humans/humanuse.h"
#include "level/level.h"
#include "world/bones/boneanim.h"
#include "world/bones/boneplay.h"
#include "world/geometry.h"
#include "world/rigiddyncubeobj.h"
#include "world/trace.h"

namespace {

constexpr f32 kPi = f32(kMathPi);
constexpr f32 kBlend = 0.2f;
constexpr i32 kStepTrigger = 8;
constexpr f32 kDoorSide = 409.6f;
constexpr f32 kDoorFront = 2949.12f;
constexpr f32 kCabinetSide = 778.24f;
constexpr f32 kCabinetFront = 2457.6f;
constexpr f32 kTerminalFront = 2764.8f;
constexpr f32 kTaskFront = 3481.6f;
constexpr f64 kPlantBack = 2048.0;
constexpr f32 kGunFront = 2867.2f;
constexpr f32 kLadderTopUp = 3481.6f, kLadderTopBack = 1638.4f;
constexpr f32 kLadderBaseFront = 1515.52f, kLadderBaseUp = 3915.776f;
constexpr i32 kLadderTopRungs = 6;  // the top exit takes the last six rungs
constexpr f32 kSlideDamping = 0.99f;
constexpr f32 kSlideGravity = 44.600887f;  // 9.8 m/s squared, units per tick squared
constexpr f32 kFenceFront = 2457.6f, kFenceUp = 3891.2f;
constexpr f64 kWireEndMargin = 3072.0;
constexpr f32 kWireHangDrop = 2150.4f, kWireSlideDrop = 3686.4f;
constexpr f32 kWireSlideGravity = 88.30976f;
// Each value picks one of four sounds, with 1 added for the name; LadderStep walks the twelve
// entries in a circle.
constexpr i32 kLadderSoundOrder[12] = {0, 1, 2, 3, 1, 2, 1, 2, 3, 2, 1, 0};

enum Anim : i32 { kPickAnim = 89, kSearchStart = 84, kSearchLoop = 85, kSearchEnd = 83, kTypeAnim = 90, kGunAnim = 198 };

// An empty table, so g_use is never a null pointer and only its entries need a test.
const HumanPlayerUseFunctions kNone{};
const HumanPlayerUseFunctions* g_use = &kNone;

Human* Body(QTask* owner) { return Human_Of(owner); }
HumanPlayer* Player(QTask* owner) { return HumanPlayer_Of(owner); }
bool Has(const StateTableRunner* r, u32 bit) { return (r->word & bit) != 0; }
bool Killed(const Human* h) { return (h->bodyStates.word & HumanCondition_Killed) != 0; }
bool ActivateOn(Human* h) { return InputFrame_IsOn(h->currentFrame, InputChannel_Activate); }
bool ActivatePressed(Human* h) { return InputFrame_IsPress(h->currentFrame, h->previousFrame, InputChannel_Activate); }

i32 Enter(StateTableRunner* r, QTask* owner, i32 state) {
  HumanPlayer_EnterState(r, state, owner);
  return 0;
}
void EnterBody(Human* h, i32 state) { HumanPlayer_EnterState(&h->bodyStates, state, Human_Task(h)); }

Vec3d Axis(const Mat3& m, int i) {
  const Vec3f c = Mat3_Column(m, i);
  return {c.x, c.y, c.z};
}
f32 Yaw(const Mat3& m) {
  f32 a, b, c;
  Mat3_ToAngles(m, a, b, c);
  return c;
}
f64 Dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The object's orientation and use point; identity and the object's own position when the
// transform is not handed in.
void UseTransform(void (*get)(QTask*, Mat3*, Vec3d*), QTask* object, Mat3* m, Vec3d* p) {
  Mat3_Identity(*m);
  *p = reinterpret_cast<DynCubeObj*>(object)->qobj.position;
  if (get) get(object, m, p);
}

// A model's point in the world: the object's position plus its turned attach point.
Vec3d WorldPoint(QTask* object, i32 index) {
  if (g_use->getAttachPoint) {
    // The handed-in function works on a world point that starts at the object's position; the
    // fallback below gets an offset instead and adds it.
    Vec3d p = reinterpret_cast<DynCubeObj*>(object)->qobj.position;
    g_use->getAttachPoint(object, index, &p);
    return p;
  }
  Vec3d offset{};
  Object_GetAttachPointOffset(&offset, object, index);
  return reinterpret_cast<DynCubeObj*>(object)->qobj.position + offset;
}

void Raise(i32 event, Human* h, QTask* source) {
  if (HumanWorldEventRaise raise = HumanPlayer_GetWorldEventRaise())
    raise(event, h->team, kPlayerWorldEventFilter, kPlayerUseNoise, &Human_Position(h), source, Human_Task(h));
}

// Owns the handle it stores: the old one is released first, and a null task just clears it. It
// does not stop a sound, which StopSound does before calling it.
void SetHandle(QTaskHandle* handle, QTask* task) {
  if (*handle) QTaskHandle_Release(*handle);
  *handle = task ? QTaskHandle_New(task) : nullptr;
}
void StopSound(QTaskHandle* handle) {
  // The sound may be gone before its handle is, so the task is looked up again and may be null.
  if (QTask* s = *handle ? QTaskHandle_Get(*handle) : nullptr) SoundSys_Stop(s);
  SetHandle(handle, nullptr);
}
QTask* BodySound(Human* h, const char* name) { return SoundSys_CreateSound(Human_Task(h), name); }
// A sound on the body that stays where the body stood.
void PlaceSound(Human* h, const char* name) {
  if (QTask* s = BodySound(h, name)) SoundSys_SetPosition(s, &Human_Position(h).x);
}
void LevelSound(Human* h, const char* name) {
  QTask* root = Level_GetDynamicRoot();
  if (QTask* s = root ? SoundSys_CreateSound(root, name) : nullptr) SoundSys_SetPosition(s, &Human_Position(h).x);
}

// For uses that never locked the body: only the two settings made by HumanPlayer_StartUse are
// undone.
void EndUseAtOnce(Human* h) {
  Human_ClearBusy(h);
  Human_SetUsedObject(h, nullptr);
}

void Place(Human* h, const Vec3d& position, f32 heading) {
  Human_SetPosition(h, position);
  Human_SnapToGround(h);
  Human_SetHeading(h, heading);
}

// Release undoes these steps, so a lock added here needs its unlock there. Busy was already set by
// HumanPlayer_StartUse.
void LockIn(HumanPlayer* p) {
  Human* h = &p->human;
  p->specialAction = 1;
  Human_SetCameraMode(h, 3);
  Human_SetRootMotionUnscaled(h);
  HumanView_ResetAngles(h->view);
  HumanView_LockLook(h->view);
  Human_LockTurn(h);
}

void Release(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  HumanView_UnlockLook(h->view);
  Human_UnlockTurn(h);
  Human_ClearRootMotionUnscaled(h);
  Human_ClearBusy(h);
  Human_SetUsedObject(h, nullptr);
  Human_SetCameraMode(h, 1);
  p->specialAction = 0;
  p->showActionProgress = 0;
  StopSound(&p->actionSound);
  // Last, as entering Stand replaces the tick. A killed body passes through Stand too, whose next
  // tick sends it to Death.
  Enter(r, owner, PlayerBodyState_Stand);
}

// The climbing modes' start: the body held by the animation, out of the physics' checks.
void LockInClimb(HumanPlayer* p) {
  Human* h = &p->human;
  h->velocity = Vec3f{};
  h->pushVelocity = Vec3f{};
  Human_SetBusy(h);
  Human_LockTurn(h);
  HumanView_LockLook(h->view);
  HumanView_ResetAngles(h->view);
  Human_DisableMovementChecks(h);
  Human_HideShadow(h);
  Human_LeaveGround(h);
  Human_SetRootMotionUnscaled(h);
  Human_SetCameraMode(h, 3);
  p->specialAction = 1;
}
// Reverses LockInClimb but leaves the used object and the next state to LeaveWire and EndClimb.
void ReleaseClimb(HumanPlayer* p) {
  Human* h = &p->human;
  Human_ClearBusy(h);
  Human_UnlockTurn(h);
  HumanView_UnlockLook(h->view);
  Human_ShowShadow(h);
  Human_EnableMovementChecks(h);
  Human_ClearRootMotionUnscaled(h);
  Human_SetCameraMode(h, 1);
  p->specialAction = 0;
}

bool HasTrack(Human* h) { return h->bone.bones.bones && BoneObj_GetAnimState(&h->bone.bones, 0); }
void SetTrackSpeed(Human* h, f32 speed) {
  if (HasTrack(h)) BoneObj_SetAnimSpeed(&h->bone.bones, 0, speed);
}
// The value of trigger 8 in this tick's report, or false.
bool StepTrigger(const Human* h, f32* value) {
  const BoneAnimEvent& e = h->animTriggers[0];
  if (e.id != u32(kStepTrigger)) return false;
  *value = e.time;
  return true;
}

// Ticks of a model animation of the body's skeleton; 0 when it is not loaded.
i32 AnimationTicks(Human* h, i32 animation) {
  const BoneAnim* a = h->bone.bones.bones ? BoneAnim_Get(h->bone.bones.type, u32(animation)) : nullptr;
  // At 30 ticks for 4800 units of length, 9600 gives 60.
  return a ? i32(a->length * 30.0f / 4800.0f) : 0;
}

// ---- Timed actions ----

// The body stands in front of the object's use point, facing it; a planting stands back from
// where its sight meets the surface and sets the charge there.
void PlaceForAction(HumanPlayer* p, i32 state, QTask* object) {
  Human* h = &p->human;
  Mat3 m;
  Vec3d at;
  if (state == 30 || state == 31) UseTransform(g_use->getUseTransform, object, &m, &at);
  else UseTransform(g_use->getTimedUseTransform, object, &m, &at);
  if (state == 30) {
    f64 side = -kDoorSide;
    // A body behind the door gets the frame turned half round, so axis 1 points towards it. Axis 0
    // flips with it, and the changed sign of side keeps the sideways offset on the same side of
    // the door.
    if (Dot(Human_Position(h) - at, Axis(m, 1)) < 0.0) {
      Mat3 turned;
      Mat3_RotateZ(turned, m, kPi);
      m = turned;
      side = kDoorSide;
    }
    // Axis 1 points from the object to the body, so half a turn more faces it back at the object.
    return Place(h, at + Axis(m, 0) * side + Axis(m, 1) * f64(kDoorFront), Yaw(m) + kPi);
  }
  if (state == 31) return Place(h, at + Axis(m, 0) * f64(kCabinetSide) + Axis(m, 1) * f64(kCabinetFront), Yaw(m) + kPi);
  if (state == 32) return Place(h, at + Axis(m, 1) * f64(kTerminalFront), Yaw(m) + kPi);
  if (state == 35) return Place(h, at + Axis(m, 1) * f64(kTaskFront), Yaw(m) + kPi);

  const Vec3d eye = h->view ? h->view->eyePosition : Human_Position(h);
  // Stays at the eye, with d along the line to the use point, when no trace can be made or it hits
  // nothing.
  Vec3d q = eye;
  const Vec3d toUse = at - eye;
  Vec3f d{f32(toUse.x), f32(toUse.y), f32(toUse.z)};
  World* world = Game_GetWorld();
  const HumanTraceFunctions* traces = Human_GetTraceFunctions();
  if (world && traces && traces->segments) {
    TraceResult hit{};
    TraceFilterRecord filter{1, Human_Task(h)};
    const int event = GameEvent_SightTraceFilter();
    // The filter is passed as a single byte, so a number outside 0 to 254 means tracing with no
    // filter.
    traces->segments(world, &hit, &eye, &at, 1, event >= 0 && event < 255 ? u8(event) : kTraceNoFilter, &filter);
    if (hit.hit) {
      q = hit.hitPoint;
      d = hit.worldNormal;
      if (!Vec3f_IsZero(d)) Vec3f_Normalize(d);
    }
  }
  f32 pitch = 0.0f, yaw = 0.0f;
  Vec3f_GetAngles(d, pitch, yaw);
  const f32 heading = yaw + kPi / 2.0f;
  const i32 id = g_use->getExplosiveId ? g_use->getExplosiveId(object) : -1;
  QTask* charge = id >= 0 ? Level_GetTaskByID(id) : nullptr;
  // The type is checked before the cast; the id of another kind of task leaves that task
  // untouched.
  if (charge && QTaskType_IsA(charge->type, EditRigidObj_GetTypeId())) {
    auto* e = reinterpret_cast<EditRigidObj*>(charge);
    e->position = q;
    Mat3_FromAngles(e->orientation, kPi / 2.0f, 0.0f, heading);
    // The rigid body keeps its own copy of the orientation, so both are set.
    e->rigid.orientation = e->orientation;
  }
  // Stands 2048 back along the line of sight. A use point exactly at the eye has length 0 and
  // would divide by zero, so it gives no step back.
  const f64 len = Vec3d_Length(toUse);
  const Vec3d back = len > 0.0 ? toUse * (kPlantBack / len) : Vec3d{};
  Place(h, q - back, heading);
}

// Without a function the time is 0, and the action succeeds on its first tick if Activate is still
// held.
f32 ActionSeconds(i32 state, QTask* object) {
  f32 (*get)(QTask*) = state == 30 ? g_use->getPickTime : state == 31 ? g_use->getSearchTime : g_use->getUseTime;
  return get ? get(object) : 0.0f;
}

void Succeed(HumanPlayer* p, i32 state, QTask* object) {
  Human* h = &p->human;
  if (state == 30) {
    if (g_use->setDoorPicked) g_use->setDoorPicked(object, 1);
    if (g_use->toggleDoor) g_use->toggleDoor(object);
    HumanPlayer_RaiseDoorEvent(object, h);
    PlaceSound(h, "pickloop_end");
  } else if (state == 31) {
    if (g_use->setSearched) g_use->setSearched(object);
  } else {
    if (g_use->setHacked) g_use->setHacked(object);
    if (state == 32) PlaceSound(h, "typecomp_end");
  }
}

i32 TickTimedAction(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  const i32 state = r->currentState;
  QTask* object = Human_GetUsedObject(h);
  // Activate has to be held for the whole time; letting go, dying or losing the object ends the
  // action without its effect.
  const bool cancelled = Killed(h) || !ActivateOn(h) || !object;
  if (p->actionElapsed < p->actionTicks) ++p->actionElapsed;
  // Searching plays start, loop and end in turn. With 90 ticks and an end animation of 30, the end
  // begins at tick 61, so it finishes about when the search does.
  if (state == 31) {
    if (p->searchPhase == 0 && Has(r, PlayerCondition_AnimEnded)) {
      Human_PlayAnimation(h, kSearchLoop, 1, kBlend);
      p->searchPhase = 1;
    } else if (p->searchPhase == 1 && p->actionElapsed > p->actionTicks - AnimationTicks(h, kSearchEnd)) {
      Human_PlayAnimation(h, kSearchEnd, 0, kBlend);
      p->searchPhase = 2;
    }
  }
  if (!cancelled && p->actionElapsed < p->actionTicks) return 0;
  // A cancel on the very last tick still counts as a cancel. Only an interrupted search has
  // something to undo, its drawer.
  if (!cancelled) Succeed(p, state, object);
  else if (state == 31 && object && g_use->closeDrawer) g_use->closeDrawer(object);
  Release(r, owner);
  return 0;
}

// ---- Mounted gun ----

i32 TickMountedGun(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  // Needs a new press, unlike the timed actions, so the key can be let go while the gun is manned.
  if (!ActivatePressed(h) && !Killed(h)) return 0;
  h->weaponRaised = 1;
  p->specialAction = 0;
  HumanView_UnlockLook(h->view);
  Human_UnlockTurn(h);
  // The gun is released before Human_SetUsedObject clears it, as this is where it is found.
  if (QTask* gun = Human_GetUsedObject(h); gun && g_use->releaseGun) g_use->releaseGun(gun);
  Human_ClearBusy(h);
  Human_SetUsedObject(h, nullptr);
  Human_Detach(h);
  Human_ClearRootMotionUnscaled(h);
  return Enter(r, owner, PlayerBodyState_Stand);
}

// ---- Ladders ----

// Trigger 8 of the climbing animations marks a rung reached: the animation holds there.
void LadderStep(StateTableRunner* r, HumanPlayer* p) {
  Human* h = &p->human;
  f32 value;
  // A report with the value last seen is ignored, so one trigger is not counted as two rungs.
  if (!StepTrigger(h, &value) || value == p->climbMarker) return;
  SetTrackSpeed(h, 0.0f);
  p->climbMarker = value;
  // Clearing climbStep lets TickLadderClimb take the next key. States 38 and 39 make the step's
  // sound and noise but count no rung.
  if (r->currentState == 37) {
    p->ladderRung += p->climbStep;
    p->climbStep = 0;
  }
  char name[32];
  std::snprintf(name, sizeof name, "walk_ladder_%d", kLadderSoundOrder[p->climbSoundIndex] + 1);
  p->climbSoundIndex = (p->climbSoundIndex + 1) % 12;
  LevelSound(h, name);
  Raise(kPlayerLadderEvent, h, Human_Task(h));
}

i32 TickLadderClimb(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  LadderStep(r, p);
  // Only asks for the exit: EndClimb releases the body and then enters Death.
  if (Has(r, HumanCondition_Killed)) {
    p->ladderExit = 1;
    return 0;
  }
  // Up and Down are read only between steps, while Activate below starts a slide even in the
  // middle of one.
  if (p->climbStep == 0) {
    if (Has(r, PlayerCondition_MoveUp)) {
      // With 20 rungs, Up at rung 14 starts the top exit, whose animation covers the last six.
      if (p->ladderRung >= p->ladderRungs - kLadderTopRungs) return Enter(r, owner, 39);
      p->climbStep = 1;
      SetTrackSpeed(h, 1.0f);
    } else if (Has(r, PlayerCondition_MoveDown)) {
      if (p->ladderRung <= 0) {
        p->ladderExit = 1;
        return Enter(r, owner, PlayerBodyState_Stand);
      }
      p->climbStep = -1;
      SetTrackSpeed(h, -1.0f);
    }
  }
  if (ActivatePressed(h)) return Enter(r, owner, 40);
  return 0;
}

i32 TickLadderTop(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  LadderStep(r, p);
  if (Has(r, HumanCondition_Killed)) {
    p->ladderExit = 1;
    return 0;
  }
  if (!Has(r, PlayerCondition_AnimEnded)) return 0;
  // State 38 has just got on from above and goes on to climbing; state 39 has climbed off.
  if (r->currentState == 38) return Enter(r, owner, 37);
  p->ladderExit = 1;
  return Enter(r, owner, PlayerBodyState_Stand);
}

i32 TickLadderSlide(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  h->velocity.x *= kSlideDamping;
  h->velocity.y *= kSlideDamping;
  // Gravity and damping settle at 99 times the gravity, about 4415 units a tick; from rest the
  // first ticks give -44.2 and -87.9.
  h->velocity.z = (h->velocity.z - kSlideGravity) * kSlideDamping;
  if (!Has(r, HumanCondition_OnGround)) return 0;
  p->ladderExit = 1;
  h->velocity = Vec3f{};
  h->pushVelocity = Vec3f{};
  // Stopped here because EndClimb does not do it.
  StopSound(&p->slideSound);
  return Enter(r, owner, PlayerBodyState_Stand);
}

// ---- Fences and wires ----

i32 TickFence(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  if (Has(r, HumanCondition_Killed)) {
    p->fenceExit = 1;
    return 0;
  }
  if (!Has(r, PlayerCondition_AnimEnded)) return 0;
  // Both are needed: the state goes to Fall, and the flag makes HumanPlayer_UpdateFence release
  // the body.
  p->fenceExit = 1;
  return Enter(r, owner, PlayerBodyState_Fall);
}

i32 TickWireHang(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  f32 value;
  if (StepTrigger(h, &value) && value != p->hangMarker) {
    SetTrackSpeed(h, 0.0f);
    p->hangMarker = value;
    p->climbStep = 0;
  }
  if (p->climbStep != 0) return 0;
  if (Has(r, PlayerCondition_MoveUp)) {
    p->climbStep = 1;
    SetTrackSpeed(h, 1.0f);
  }
  // Tested after Up without an else, so Down wins when both are held.
  if (Has(r, PlayerCondition_MoveDown)) {
    p->climbStep = -1;
    SetTrackSpeed(h, -1.0f);
  }
  if (p->climbStep != 0) {
    p->hangSoundIndex ^= 1;
    BodySound(h, p->hangSoundIndex ? "wire_drag_1" : "wire_drag_2");
  }
  return 0;
}

i32 TickWireSlide(StateTableRunner*, QTask* owner) {
  HumanPlayer* p = Player(owner);
  // The direction points down or level, so -z is a pull of 0 or more: a z of -0.5 adds about 44
  // units a tick, and a level wire adds none.
  p->slideSpeed = p->slideSpeed * kSlideDamping - p->slideDirection.z * kWireSlideGravity;
  p->human.velocity = p->slideDirection * p->slideSpeed;
  return 0;
}

// The entry of every climbing state: upright, its slot at once, the weapon down.
void EnterClimbSlot(StateTableRunner* r, QTask* owner, StateTableFn tick) {
  Human* h = Body(owner);
  h->crouching = 0;
  Human_PlayAnimationSlot(h, r->currentState, 0.0f);
  HumanPlayer_PlayWeaponAnimation(Player(owner), 0);
  r->current = tick;
}

// The wire's frame and the usable span of the along-wire coordinate.
struct WireFrame {
  Mat3 m;
  Vec3d origin;
  f64 along, low, high;
};
WireFrame WireFrameOf(QTask* wire, Human* h) {
  WireFrame w;
  Mat3_Identity(w.m);
  if (g_use->getWireDirection) g_use->getWireDirection(&w.m, wire);
  w.origin = reinterpret_cast<DynCubeObj*>(wire)->qobj.position;
  const Vec3d axis = Axis(w.m, 1);
  w.along = Dot(Human_Position(h) - w.origin, axis);
  // The ends in the wire's own frame: their along-wire coordinates.
  w.low = Dot(WorldPoint(wire, 0) - w.origin, axis) + kWireEndMargin;
  // With ends at -20480 and 20480 the span is -17408 to 17408. Attach point 0 is taken as the
  // lower end and point 1 as the higher.
  w.high = Dot(WorldPoint(wire, 1) - w.origin, axis) - kWireEndMargin;
  return w;
}
// On a wire shorter than both margins low exceeds high; the result is then one of the two, and
// KeepOnWire finds the body outside the span and lets go.
f64 Clamp(f64 v, f64 lo, f64 hi) { return v < lo ? lo : v > hi ? hi : v; }

// Hangs the body the drop below the wire, its along-wire place kept within the span; returns
// that place and the wire's frame.
f64 HangUnder(Human* h, QTask* wire, f32 drop, Mat3* frame) {
  const WireFrame w = WireFrameOf(wire, h);
  const f64 along = Clamp(w.along, w.low, w.high);
  Human_SetPosition(h, w.origin + Axis(w.m, 1) * along - Axis(w.m, 2) * f64(drop));
  *frame = w.m;
  return along;
}

// Leaving a wire: from hanging or sliding, the body drops (or dies).
void LeaveWire(HumanPlayer* p, u8* mode) {
  Human* h = &p->human;
  *mode = 0;
  ReleaseClimb(p);
  StopSound(&p->slideSound);
  Human_SetUsedObject(h, nullptr);
  // Entered last, because EnterDeath locks the view and the turn, and ReleaseClimb would unlock
  // them again.
  EnterBody(h, Killed(h) ? PlayerBodyState_Death : PlayerBodyState_Fall);
}

// While on the wire: off it past the span's ends, on Activate or at death.
void KeepOnWire(HumanPlayer* p, u8* mode) {
  Human* h = &p->human;
  QTask* wire = Human_GetUsedObject(h);
  if (wire) {
    const WireFrame w = WireFrameOf(wire, h);
    if (w.along >= w.low && w.along <= w.high && !ActivatePressed(h) && !Killed(h)) return;
  }
  LeaveWire(p, mode);
}

// The requested climb's object, or null after ending the use when it is gone.
QTask* TakeRequest(Human* h, u8* request) {
  *request = 0;
  // The flag is cleared first, so a request whose object is gone is dropped, not retried.
  QTask* object = Human_GetUsedObject(h);
  if (!object) EndUseAtOnce(h);
  return object;
}

// Off a ladder or a fence: back under the physics, the standing slot at once, or dead. The
// used object is let go too, so that it gets no more use ticks.
void EndClimb(HumanPlayer* p, u8* exit, u8* mode) {
  Human* h = &p->human;
  *exit = 0;
  *mode = 0;
  ReleaseClimb(p);
  Human_SetUsedObject(h, nullptr);
  Human_PlayAnimationSlot(h, 0, 0.0f);
  // A living body is already in Stand or Fall through the state's tick. Death is entered after
  // ReleaseClimb, whose unlocks would otherwise undo the locks of EnterDeath.
  if (Killed(h)) EnterBody(h, PlayerBodyState_Death);
}

}  // namespace

// Keeps the pointer, not a copy, so the table must outlive its use; null goes back to the empty
// table.
void HumanPlayer_SetUseFunctions(const HumanPlayerUseFunctions* functions) { g_use = functions ? functions : &kNone; }
const HumanPlayerUseFunctions* HumanPlayer_GetUseFunctions() { return g_use; }

void HumanPlayer_RaiseDoorEvent(QTask* door, Human* h) { Raise(kPlayerDoorEvent, h, door); }

// Busy and the used object are set before the action is known, so every path that does not go on
// to a state or a request must clear them with EndUseAtOnce.
void HumanPlayer_StartUse(Human* h, i32 action) {
  HumanPlayer* p = HumanPlayer_Of(h);
  QTask* object = Human_GetUseCandidate(h);
  Human_SetUsedObject(h, object);
  Human_SetBusy(h);
  h->useTicks = 0;
  if (!object) return EndUseAtOnce(h);
  // Every other action places the body by the object's pose: an object without one is not used.
  if (action != UseAction_Switch && !QTaskType_IsA(object->type, RigidDynCubeObj_GetTypeId())) return EndUseAtOnce(h);
  switch (action) {
    case UseAction_Switch:
      if (g_use->pressSwitch) g_use->pressSwitch(object);
      return EndUseAtOnce(h);
    case UseAction_Door:
      // A door counts as unlocked when nothing can tell. A locked one is picked through state 30
      // only if it allows that; otherwise the use ends with no effect.
      if (!g_use->isDoorLocked || !g_use->isDoorLocked(object)) {
        if (g_use->toggleDoor) g_use->toggleDoor(object);
        HumanPlayer_RaiseDoorEvent(object, h);
        return EndUseAtOnce(h);
      }
      if (g_use->isDoorUsableWhenLocked && g_use->isDoorUsableWhenLocked(object)) return EnterBody(h, 30);
      return EndUseAtOnce(h);
    case UseAction_Cabinet: return EnterBody(h, 31);
    case UseAction_Terminal: return EnterBody(h, 32);
    case UseAction_StationaryGun: return EnterBody(h, 33);
    case UseAction_Wire:
      // A wire is hung from unless it is reported sloped. A request leaves the used object set,
      // since the update function finds the wire there.
      if (g_use->isWireSloped && g_use->isWireSloped(object)) p->slideRequest = 1;
      else p->hangRequest = 1;
      return;
    case UseAction_Ladder: p->ladderRequest = 1; return;
    case UseAction_Fence: p->fenceRequest = 1; return;
    case UseAction_GenericTBA: return EnterBody(h, 35);
    case UseAction_PlaceExplosiveTBA: return EnterBody(h, 36);
    default: return EndUseAtOnce(h);
  }
}

i32 HumanPlayer_EnterTimedAction(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  const i32 state = r->currentState;
  QTask* object = Human_GetUsedObject(h);
  // States 30 and 31 may be done crouched; the others stand the body up.
  if (state >= 32) h->crouching = 0;
  HumanPlayer_PlayWeaponAnimation(p, 0);
  i32 animation = state == 30 ? kPickAnim : state == 31 ? kSearchStart : state == 32 ? kTypeAnim : -1;
  if (state >= 35 && object && g_use->getUseAnimation) animation = g_use->getUseAnimation(object);
  // The search's first animation plays once because its end moves searchPhase on; the others
  // repeat until the time is up.
  if (animation >= 0) Human_PlayAnimation(h, animation, state == 31 ? 0 : 1, kBlend);
  if (state == 31) p->searchPhase = 0;
  if (object) PlaceForAction(p, state, object);
  // 2.5 seconds become 75 ticks. Without an object the count is 0, and the first tick cancels
  // instead of succeeding.
  p->actionTicks = object ? i32(ActionSeconds(state, object) * 30.0f) : 0;
  p->actionElapsed = 0;
  LockIn(p);
  p->showActionProgress = 1;
  if (state == 30) SetHandle(&p->actionSound, BodySound(h, "picklock_loop"));
  if (state == 32) SetHandle(&p->actionSound, BodySound(h, "typecomp_loop"));
  r->current = TickTimedAction;
  return 0;
}

i32 HumanPlayer_EnterMountedGun(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  Human* h = &p->human;
  if (QTask* gun = Human_GetUsedObject(h)) {
    Mat3 m;
    Vec3d at;
    UseTransform(g_use->getUseTransform, gun, &m, &at);
    // Turns the frame so that axis 1 points to the body's side, placing it on whichever side it
    // came from.
    if (Dot(Human_Position(h) - at, Axis(m, 1)) < 0.0) {
      Mat3 turned;
      Mat3_RotateZ(turned, m, kPi);
      m = turned;
    }
    const Vec3d front = at + Axis(m, 1) * f64(kGunFront);
    // Keeps the body's own height; only x and y come from the gun.
    Human_SetPosition(h, {front.x, front.y, Human_Position(h).z});
    Human_SetHeading(h, Yaw(m) + kPi);
  }
  HumanPlayer_PlayWeaponAnimation(p, 0);
  p->specialAction = 1;
  Human_PlayAnimation(h, kGunAnim, 0, kBlend);
  HumanView_ResetAngles(h->view);
  HumanView_LockLook(h->view);
  Human_LockTurn(h);
  if (QTask* gun = Human_GetUsedObject(h)) Human_AttachTo(h, gun);
  Human_SetRootMotionUnscaled(h);
  h->weaponRaised = 0;
  r->current = TickMountedGun;
  return 0;
}

i32 HumanPlayer_EnterLadderClimb(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  EnterClimbSlot(r, owner, TickLadderClimb);
  p->climbStep = 0;
  // -1 stands for no trigger seen yet, so the first one counts. The rung is not reset, as arriving
  // from state 38 keeps the one set by HumanPlayer_UpdateLadder.
  p->climbMarker = -1.0f;
  return 0;
}
i32 HumanPlayer_EnterLadderTop(StateTableRunner* r, QTask* owner) {
  EnterClimbSlot(r, owner, TickLadderTop);
  return 0;
}
i32 HumanPlayer_EnterLadderSlide(StateTableRunner* r, QTask* owner) {
  HumanPlayer* p = Player(owner);
  EnterClimbSlot(r, owner, TickLadderSlide);
  // LockInClimb turned these off, but this state moves by velocity and waits for the ground.
  Human_EnableMovementChecks(&p->human);
  SetHandle(&p->slideSound, BodySound(&p->human, "wire_slide_1"));
  return 0;
}
i32 HumanPlayer_EnterFence(StateTableRunner* r, QTask* owner) {
  EnterClimbSlot(r, owner, TickFence);
  return 0;
}
i32 HumanPlayer_EnterWireHang(StateTableRunner* r, QTask* owner) {
  EnterClimbSlot(r, owner, TickWireHang);
  Player(owner)->hangMarker = -1.0f;
  return 0;
}
i32 HumanPlayer_EnterWireSlide(StateTableRunner* r, QTask* owner) {
  Human* h = Body(owner);
  EnterClimbSlot(r, owner, TickWireSlide);
  h->velocity = Vec3f{};
  h->pushVelocity = Vec3f{};
  return 0;
}

void HumanPlayer_UpdateLadder(HumanPlayer* p) {
  Human* h = &p->human;
  if (p->ladderRequest) {
    QTask* ladder = TakeRequest(h, &p->ladderRequest);
    if (!ladder) return;
    const Mat3& m = reinterpret_cast<RigidDynCubeObj*>(ladder)->orientation;
    const i32 rungs = g_use->getRungCount ? g_use->getRungCount(ladder) : 0;
    const bool fromTop = p->ladderFromTop != 0;
    if (fromTop) {
      Human_SetPosition(h, WorldPoint(ladder, 3) + Axis(m, 2) * f64(kLadderTopUp) - Axis(m, 1) * f64(kLadderTopBack));
      // Getting on at the top starts six rungs down, at 14 of 20, which is also where Up leaves
      // again.
      p->ladderRung = rungs - kLadderTopRungs;
    } else {
      Human_SetPosition(h, WorldPoint(ladder, 2) + Axis(m, 1) * f64(kLadderBaseFront) + Axis(m, 2) * f64(kLadderBaseUp));
      p->ladderRung = 0;
    }
    Human_SetHeading(h, Yaw(m) + kPi);
    p->onLadder = 1;
    LockInClimb(p);
    p->ladderRungs = rungs;
    return EnterBody(h, fromTop ? 38 : 37);
  }
  if (p->ladderExit) EndClimb(p, &p->ladderExit, &p->onLadder);
}

void HumanPlayer_UpdateFence(HumanPlayer* p) {
  Human* h = &p->human;
  if (p->fenceRequest) {
    QTask* fence = TakeRequest(h, &p->fenceRequest);
    if (!fence) return;
    const Mat3& m = reinterpret_cast<RigidDynCubeObj*>(fence)->orientation;
    const Vec3d origin = reinterpret_cast<DynCubeObj*>(fence)->qobj.position;
    const Vec3d rel = Human_Position(h) - origin;
    const bool front = Dot(rel, Axis(m, 1)) >= 0.0;
    const f64 side = front ? kFenceFront : -kFenceFront;
    // The place along axis 0 is kept, while the distance and height are forced to fixed values on
    // the side the body is on.
    Human_SetPosition(h, origin + Axis(m, 0) * Dot(rel, Axis(m, 0)) + Axis(m, 1) * side + Axis(m, 2) * f64(kFenceUp));
    Human_SetHeading(h, Yaw(m) + (front ? kPi : 0.0f));
    p->onFence = 1;
    LockInClimb(p);
    return EnterBody(h, 41);
  }
  if (!p->fenceExit) {
    // Raised on each update spent on the fence, not once per climb.
    if (p->onFence) Raise(kPlayerFenceEvent, h, Human_Task(h));
    return;
  }
  EndClimb(p, &p->fenceExit, &p->onFence);
}

void HumanPlayer_UpdateWireHang(HumanPlayer* p) {
  Human* h = &p->human;
  // Call this only with a request or onHang set: without a request the body is taken to be on the
  // wire already, and KeepOnWire may drop it.
  if (!p->hangRequest) return KeepOnWire(p, &p->onHang);
  QTask* wire = TakeRequest(h, &p->hangRequest);
  if (!wire) return;
  Mat3 frame;
  const f64 along = HangUnder(h, wire, kWireHangDrop, &frame);
  // Turns the body towards the wire's origin from either side of it.
  Human_SetHeading(h, Yaw(frame) + (along > 0.0 ? kPi : 0.0f));
  p->onHang = 1;
  LockInClimb(p);
  EnterBody(h, 42);
}

void HumanPlayer_UpdateWireSlide(HumanPlayer* p) {
  Human* h = &p->human;
  if (!p->slideRequest) return KeepOnWire(p, &p->onSlide);
  QTask* wire = TakeRequest(h, &p->slideRequest);
  if (!wire) return;
  Mat3 frame;
  HangUnder(h, wire, kWireSlideDrop, &frame);
  const Vec3d run = WorldPoint(wire, 1) - WorldPoint(wire, 0);
  Vec3f d{f32(run.x), f32(run.y), f32(run.z)};
  // The direction must not point uphill, as TickWireSlide relies on z being 0 or less: (0, 3, 4)
  // is turned and normalized to (0, -0.6, -0.8).
  const bool reversed = d.z > 0.0f;
  if (reversed) d = d * -1.0f;
  if (!Vec3f_IsZero(d)) Vec3f_Normalize(d);
  p->slideDirection = d;
  p->slideSpeed = 0.0f;
  Human_SetHeading(h, Yaw(frame) + (reversed ? kPi : 0.0f));
  p->onSlide = 1;
  LockInClimb(p);
  // Kept as a handle so that LeaveWire can stop it.
  SetHandle(&p->slideSound, BodySound(h, "wire_slide_1"));
  EnterBody(h, 43);
}
