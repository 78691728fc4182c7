// Human movement: the per-tick operations of the body update. A body moves by its animation's
// root motion, turned into the world and integrated with gravity, pushes and slope slides;
// probes against the world's trees keep it on the ground, under roofs, out of walls and (with
// bodyCheck) out of other humans. A body riding a task is carried by it, without probes.
#pragma once
#include "humans/human.h"

// Heights above the feet and lengths of the probes, world units.
constexpr f64 kHumanBottomRayHeight = 409.6;
constexpr f64 kHumanMiddleRayHeight = 1638.4;
constexpr f64 kHumanMiddleRayHeightCrouched = 819.2;
constexpr f64 kHumanTopRayHeight = 7372.8;
constexpr f64 kHumanTopRayHeightCrouched = 5324.8;
constexpr f64 kHumanClearance = 10.24;
constexpr f64 kHumanGroundProbeLength = 4096000.0;
constexpr f64 kHumanRoofProbeLength = 8192.0;
constexpr f64 kHumanStepAirborne = 0.0;
constexpr f64 kHumanStepOnGround = 2048.0;
constexpr f64 kHumanStepSliding = 8192.0;
constexpr f64 kHumanBodyReachVertical = 7372.8;
constexpr f64 kHumanBodyReachHorizontal = 2252.8;
constexpr f64 kHumanWaypointChange = 100.0;
constexpr f32 kHumanGravity = 84.74169f;
constexpr f32 kHumanAirDamping = 0.99f;
constexpr f32 kHumanPushDecay = 0.9f;
constexpr i32 kHumanWallPasses = 11;

// The record of GameEvent_GetGroundMotion: the carrier points each field at its own data
// (its position, its rotation and its translation of this tick). A null position is no answer.
struct HumanGroundMotionQuery {
  const Vec3d* position;
  const Mat3* rotation;
  const Vec3d* translation;
};

// The record of GameEvent_HumanProximity.
struct HumanProximityRecord {
  QTask* human;
  Vec3d position;
  f32 radius;
};

// The traces the probes run, over the current world's trees (all trees, collision mesh 1)
// unless a test hands in its own.
struct HumanTraceFunctions {
  void (*segments)(World* world, TraceResult* results, const Vec3d* starts, const Vec3d* ends, i32 count,
                   u8 filterEvent, void* filterParam);
  void (*vertical)(World* world, TraceResult* results, const Vec3d* starts, i32 count, const f64* lengths,
                   u8 filterEvent, void* filterParam);
};
void Human_SetTraceFunctions(const HumanTraceFunctions* functions);  // null: the world's
const HumanTraceFunctions* Human_GetTraceFunctions();
// The query of one unfiltered segment against a single object's mesh 1 (its batch handlers).
TraceQuery Human_SegmentQuery(const Vec3d* from, const Vec3d* to, TraceResult* result, const Vec3d& boxMin,
                              const Vec3d& boxMax);

// The bone's point of the posed skeleton in the world's axes, measured as the model is from the
// feet (the root bone's rest offset and the pose below it, turned by the body matrix), plus
// rootOffset. Bone 0's z is the root's height above the feet.
void Human_GetBonePosition(f32* out, Human* h, i32 bone);
f64 Human_GetRootHeight(Human* h);

// The yaw step of one tick for a turn value and the eye's horizontal half-angle tangent: small
// turn values (below 0.06) are slowed down for fine aiming.
f32 Human_TurnStep(f32 turn, f32 tanHalfWidth);

// The derived type's own parts of the body update; a null function does nothing (and a null
// walk-speed factor is 1, a null hold-still answers no).
struct HumanUpdateSteps {
  void (*first)(Human* h);
  void (*useSearch)(Human* h);  // the player's only
  f32 (*walkSpeedFactor)(Human* h);
  bool (*holdStill)(Human* h);  // no movement at all this tick
  void (*footsteps)(Human* h);
  void (*after)(Human* h);
};
// The whole update of a tick, run when the channel frame has arrived: ground motion, the state
// tables, heading and look, the root motion of the animation turned into the world, the
// animation triggers, the move (or the ride), the eye, the weapon and the proximity objects.
void Human_RunBodyUpdate(Human* h, const HumanUpdateSteps* steps);

void Human_UpdateGroundMotion(Human* h);
void Human_UpdateHeading(Human* h);
void Human_FireAnimTriggers(Human* h);
void Human_UpdatePhysics(Human* h);
void Human_UpdateAttachedPosition(Human* h);
void Human_NotifyProximityObjects(Human* h);
void Human_ApplyGravity(Human* h);
void Human_AttachTo(Human* h, QTask* task);
void Human_Detach(Human* h);
void Human_SnapToGround(Human* h);
