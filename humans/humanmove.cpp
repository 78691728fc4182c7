/*
 * Moves a human body through the world one tick at a time. Human_RunBodyUpdate fixes the order:
 * the ground's motion, the state step, the heading and body matrix, the root motion turned by that
 * matrix, then the new position. An attached body follows its carrier; a free one sums its
 * velocities in Human_UpdatePhysics, and the wall, ground and body probes in turn correct the end
 * point the one before left. A body's position is its root, so the feet lie one root height below
 * it. World traces go through a replaceable table.
 */
#include "humans/humanmove.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine_objects/animation/animtrigger.h"
#include "game/game.h"
#include "humans/humanview.h"
#include "humans/humanweapon.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/world.h"

namespace {

// A surface counts as a wall while its unit normal is within about 5.7 degrees of horizontal (asin
// 0.1); anything flatter is left to the ground probe.
constexpr f64 kWallNormalZ = 0.1;
constexpr f64 kFlatNormalZ = 0.9999;
constexpr f64 kMaterialProbeHeight = 204.8;
constexpr f64 kMaterialProbeDepth = 2048.0;
constexpr f32 kFineTurnBand = 0.06f;
// The reciprocal of kFineTurnBand, so the divisor in Human_TurnStep reaches exactly 1 at the
// band's edge.
constexpr f32 kFineTurnSlope = 16.666666f;

void WorldSegments(World* w, TraceResult* r, const Vec3d* s, const Vec3d* e, i32 n, u8 filter, void* param) {
  DynCubeTree_TraceSegmentsMesh(w, r, s, e, n, filter, param, kTraceMaskAll, 1);
}
void WorldVertical(World* w, TraceResult* r, const Vec3d* s, i32 n, const f64* len, u8 filter, void* param) {
  DynCubeTree_TraceVerticalMesh(w, r, s, n, len, filter, param, kTraceMaskAll, 1);
}
constexpr HumanTraceFunctions kWorldTraces{WorldSegments, WorldVertical};
HumanTraceFunctions g_traces = kWorldTraces;

World* CurrentWorld() {
  if (World* w = Game_GetWorld()) return w;
  return World_GetCurrent();
}

// Events outside 0 to 254 mean no filter; a plain cast to u8 would wrap them onto some other
// event.
u8 FilterEvent(int event) { return event >= 0 && event < 255 ? u8(event) : kTraceNoFilter; }

Vec3f Apply(const Mat3& m, const Vec3f& v) {
  return {m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z, m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z,
          m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z};
}
Vec3d Apply(const Mat3& m, const Vec3d& v) {
  return {m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z, m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z,
          m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z};
}
// The transpose applied: into the matrix's own frame.
Vec3d ApplyTransposed(const Mat3& m, const Vec3d& v) {
  return {m.m[0][0] * v.x + m.m[1][0] * v.y + m.m[2][0] * v.z, m.m[0][1] * v.x + m.m[1][1] * v.y + m.m[2][1] * v.z,
          m.m[0][2] * v.x + m.m[1][2] * v.y + m.m[2][2] * v.z};
}
Mat3 Multiply(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  return r;
}
// Transposed a times b: for a rotation matrix a this expresses b in a's own frame, and Multiply(a,
// result) gives b back.
Mat3 TransposedTimes(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[0][i] * b.m[0][j] + a.m[1][i] * b.m[1][j] + a.m[2][i] * b.m[2][j];
  return r;
}

// A zero normal becomes straight up instead of a division by zero, so callers treat such a hit as
// flat floor.
Vec3f UnitNormal(const Vec3f& n) {
  Vec3f u = n;
  const f32 len = Vec3f_Length(u);
  return len > 0.0f ? u * (1.0f / len) : Vec3f{0, 0, 1};
}

// The carrier's position and matrix, through its bounds.
void CarrierPose(QTask* carrier, Vec3d* position, Mat3* matrix) {
  // Position and an identity matrix are filled in first, so a carrier that leaves the bounds
  // untouched still yields its own position without rotation.
  QObjBounds b{};
  b.position = QTask_As<QObj>(carrier)->position;
  Mat3_Identity(b.orientation);
  QTask_Call(carrier, QTaskEvent_GetBounds, &b);
  *position = b.position;
  *matrix = b.orientation;
}

// A body linked into the world's tree has to move through the tree, which is given the new
// position and radius together; the position is written directly only without a node or a world.
void MoveTo(Human* h, const Vec3d& p) {
  World* w = CurrentWorld();
  if (h->bone.dyn.node && w) DynCubeTree_Move(w, &h->bone.dyn, &p, h->bone.radius);
  else Human_Position(h) = p;
}

void SetGroundTask(Human* h, QTask* task) {
  // A null task with a handle still set does not return here: the handle's task may be gone, and
  // the stale handle has to be cleared.
  if (QTaskHandle_Get(h->groundTask) == task && (task || !h->groundTask)) return;
  Human_SetGroundTask(h, task);
}

// The wall probe: slides end along the nearest wall the three rays meet; an airborne body lands
// on a flat floor the bottom ray meets and stops under what the top ray meets.
void ProbeWalls(Human* h, const Vec3d& start, Vec3d& end, Vec3d& m, u32& bits, f64 H) {
  // The contact bit describes this tick only; it is set again below when a slide happens.
  bits &= ~u32(HumanCondition_WallContact);
  const bool onGround = bits & HumanCondition_OnGround;
  const f64 heights[3] = {kHumanBottomRayHeight, h->crouching ? kHumanMiddleRayHeightCrouched : kHumanMiddleRayHeight,
                          h->crouching ? kHumanTopRayHeightCrouched : kHumanTopRayHeight};
  for (i32 pass = 0;; ++pass) {
    const Vec3d d = end - start;
    const f64 dl = Vec3d_Length(d);
    if (dl == 0.0) break;
    // Out of passes, as in a corner where each slide meets another wall: the horizontal move is
    // dropped and the height change kept.
    if (pass >= kHumanWallPasses) {
      end.x = start.x;
      end.y = start.y;
      break;
    }
    const Vec3d dir = d * (1.0 / dl);
    // The rays reach past the move by the clearance, so a wall is noticed before the body stands
    // closer to it than that.
    const f64 len = dl + kHumanClearance;
    Vec3d s[3], e[3];
    for (int i = 0; i < 3; ++i) {
      s[i] = start;
      // Ray heights count from the feet while start is the root, hence the root height H is taken
      // off.
      s[i].z += heights[i] - H;
      e[i] = s[i] + dir * len;
    }
    TraceResult r[3]{};
    TraceFilterRecord filter{1, Human_Task(h)};
    g_traces.segments(CurrentWorld(), r, s, e, 3, FilterEvent(GameEvent_SightTraceFilter()), &filter);
    int wall = -1;
    Vec3d wallNormal{};
    // On the ground the bottom ray is ignored, so a low step does not stop the body and
    // ProbeGround can lift it onto the step.
    for (int i = onGround ? 1 : 0; i < 3; ++i) {
      if (!r[i].hit) continue;
      const Vec3f n = UnitNormal(r[i].worldNormal);
      if (!(std::fabs(n.z) < kWallNormalZ)) continue;
      const f64 hl = std::sqrt(f64(n.x) * n.x + f64(n.y) * n.y);
      if (hl == 0.0) continue;
      if (wall < 0 || r[i].distance < r[wall].distance) {
        wall = i;
        wallNormal = {n.x / hl, n.y / hl, 0.0};
      }
    }
    if (wall < 0) {
      if (!onGround) {
        if (r[0].hit && UnitNormal(r[0].worldNormal).z > kFlatNormalZ) {
          end = r[0].hitPoint;
          // Puts the root where the bottom ray's own height lies on the floor point; ProbeGround
          // then settles the feet if the ground check is on.
          end.z += H - kHumanBottomRayHeight;
        }
        if (r[2].hit) {
          // A flat ceiling stops only the vertical speed. A slanted one also stops the horizontal
          // speed and holds the body at the point it struck.
          if (!(UnitNormal(r[2].worldNormal).z < -kFlatNormalZ)) {
            end.x = r[2].hitPoint.x;
            end.y = r[2].hitPoint.y;
            h->velocity.x = h->velocity.y = 0.0f;
          }
          h->velocity.z = 0.0f;
          end.z = r[2].hitPoint.z - (kHumanTopRayHeight - H) - kHumanClearance;
        }
      }
      break;
    }
    // Moving along the wall or away from it needs no correction, even though the wall is within
    // reach.
    if (!(Vec3d_Dot(d, wallNormal) < 0.0)) break;
    const Vec3d& w = r[wall].hitPoint;
    // The part of the move beyond the wall loses its component along the normal. With a wall at x
    // = 3 facing -x and a move from (0, 0) to (6, 8), the hit is (3, 4), the rest (3, 4) becomes
    // (0, 4), and the end is (3, 8) less the clearance in x. The normal has no z, so the ray's
    // height cancels out and end.z is kept.
    Vec3d rest = end - w;
    rest -= wallNormal * Vec3d_Dot(rest, wallNormal);
    const Vec3d slid = w + rest + wallNormal * kHumanClearance;
    bits |= HumanCondition_WallContact;
    // A pass that finds the same wall again at the end it left (a head-on walk, where the ray's
    // extra length reaches just that wall) would slide nowhere new until the passes run out
    // and cancel the whole move.
    const bool settled = Vec3d_LengthSq(slid - end) < 1e-6;
    end = slid;
    if (settled) break;
  }
  m = end - start;
}

// Ground height of a brain-driven body between its two waypoints.
f64 BrainGroundHeight(Human* h, const Vec3d& feet) {
  const HumanBrainFunctions* bf = Human_GetBrainFunctions();
  Vec3d next{};
  // Without a waypoint the height comes from the brain's node, and without that function from the
  // feet, which leaves the body at its height.
  if (!bf->firstWaypoint || !bf->firstWaypoint(h->ai, &next)) return bf->nodeHeight ? bf->nodeHeight(h->ai) : feet.z;
  const Vec3d zero{};
  // An all-zero next waypoint means none was stored yet; both ends start at the feet so that the
  // line begins where the body stands.
  if (h->nextWaypoint.x == zero.x && h->nextWaypoint.y == zero.y && h->nextWaypoint.z == zero.z) {
    h->previousWaypoint = feet;
    h->nextWaypoint = feet;
  }
  // Only a jump larger than the threshold counts as a new waypoint; the old target then becomes
  // the start of the next line.
  if (Vec3d_Length(next - h->nextWaypoint) > kHumanWaypointChange) {
    h->previousWaypoint = h->nextWaypoint;
    h->nextWaypoint = next;
  }
  // Distances along the ground: the feet's own height must not bend the line between the two.
  const f64 toNext = std::hypot(h->nextWaypoint.x - feet.x, h->nextWaypoint.y - feet.y);
  if (toNext == 0.0) return h->nextWaypoint.z;
  const f64 span =
      std::hypot(h->nextWaypoint.x - h->previousWaypoint.x, h->nextWaypoint.y - h->previousWaypoint.y);
  // t is the share of the line still ahead. With 3 of 12 units left, t is 0.25, and between
  // heights 100 and 180 the result is 100 + 0.75 * 80 = 160. The clamp keeps a body off either end
  // within the two heights, and a zero span gives the next waypoint's height.
  f64 t = span > 0.0 ? toNext / span : 0.0;
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  return h->previousWaypoint.z + (1.0 - t) * (h->nextWaypoint.z - h->previousWaypoint.z);
}

void ProbeGround(Human* h, const Vec3d& start, Vec3d& end, u32& bits, f64 step, f64 H) {
  h->groundDistance = kHumanNoDistance;
  TraceResult ground{};
  bool onGround = false;
  // A brain-driven body traces nothing: its ground is made up from the graph's material and the
  // waypoint heights. The made-up hit has no task, so a moving carrier reaches it through
  // attachTask instead.
  if (h->ai) {
    const HumanBrainFunctions* bf = Human_GetBrainFunctions();
    h->groundDistance = 0.0;
    ground.hit = 1;
    ground.frontMaterial = bf->nodeMaterial ? bf->nodeMaterial(h->ai) : nullptr;
    ground.worldNormal = {0, 0, 1};
    ground.hitPoint = end;
    ground.hitPoint.z -= H;
    ground.hitPoint.z = BrainGroundHeight(h, ground.hitPoint);
    const bool hasGraph = bf->hasGraph && bf->hasGraph(h->ai);
    QTask* carrier = hasGraph && bf->graphCarrier ? bf->graphCarrier(h->ai) : nullptr;
    if (carrier) {
      if (!h->attachTask) Human_AttachTo(h, carrier);
    } else if (h->attachTask) {
      Human_Detach(h);
    }
    // Without a graph the body counts as airborne although the made-up ground is marked as hit.
    onGround = hasGraph;
  } else {
    // The downward probe starts at the middle ray's height above the feet, so ground somewhat
    // higher than the feet is found too. Negative lengths go down, positive ones up.
    const Vec3d probe{end.x, end.y, end.z - H + (h->crouching ? kHumanMiddleRayHeightCrouched : kHumanMiddleRayHeight)};
    const Vec3d starts[2] = {probe, end};
    const f64 lengths[2] = {-kHumanGroundProbeLength, kHumanRoofProbeLength};
    TraceResult r[2]{};
    TraceFilterRecord filter{1, Human_Task(h)};
    const u8 event = FilterEvent(GameEvent_CollisionTraceFilter());
    g_traces.vertical(CurrentWorld(), r, starts, 2, lengths, event, &filter);
    if (r[1].hit && r[1].worldNormal.z < 0.0f) {
      // Measured from the feet and compared with the standing height even when crouched, so the
      // bit tells whether there is room to stand.
      h->roofDistance = H + r[1].distance;
      if (h->roofDistance < kHumanTopRayHeight) bits |= HumanCondition_RoofAbove;
    }
    ground = r[0];
    if (!ground.hit) {
      // A body that fell below the ground finds it again.
      const f64 up = kHumanGroundProbeLength;
      ground = TraceResult{};
      filter = TraceFilterRecord{1, Human_Task(h)};
      g_traces.vertical(CurrentWorld(), &ground, &probe, 1, &up, event, &filter);
    }
    // Asks the ground's own task again with a vertical segment from 204.8 above the hit to 1843.2
    // below it. Only the materials are taken over; point and normal stay those of the first trace.
    if (ground.hit && ground.task) {
      Vec3d from = ground.hitPoint;
      from.z += kMaterialProbeHeight;
      Vec3d to = from;
      to.z -= kMaterialProbeDepth;
      TraceResult mr{};
      mr.hitPoint = to;
      TraceQuery q = Human_SegmentQuery(&from, &to, &mr, {from.x - kTraceBoxMarginXY, from.y - kTraceBoxMarginXY, to.z},
                                        {from.x + kTraceBoxMarginXY, from.y + kTraceBoxMarginXY, from.z});
      QTask_Call(ground.task, QTaskEvent_TraceVerticalBatch, &q);
      if (mr.hit) {
        ground.frontMaterial = mr.frontMaterial;
        ground.backMaterial = mr.backMaterial;
      }
    }
    if (ground.hit) {
      // Height of the feet above the ground, negative when the ground is higher. Only a gap larger
      // than step makes the body airborne, so a rise that was found is always climbed.
      h->groundDistance = end.z - ground.hitPoint.z - H;
      onGround = !(h->groundDistance > step);
    }
  }
  if (onGround) {
    bits |= HumanCondition_OnGround;
    end.z = ground.hitPoint.z + H;
    SetGroundTask(h, ground.task);
    if (!ground.task) h->groundMotion = Vec3f{};
    const Vec3d move = end - start;
    const f64 len = Vec3d_Length(move);
    const f64 horizontal = std::sqrt(move.x * move.x + move.y * move.y);
    // The slope of the body's own move, since start already contains the ground's motion. The
    // factor is 2 / pi: a move rising at 45 degrees gives 0.785 and normalized 0.5. A purely
    // vertical move counts as level.
    h->moveSlope = horizontal > 0.0 ? f32(std::asin(move.z / len)) : 0.0f;
    h->moveSlopeNormalized = h->moveSlope * 0.63661975f;
  } else {
    bits &= ~u32(HumanCondition_OnGround);
    SetGroundTask(h, nullptr);
    h->groundMotion = Vec3f{};
  }
  h->groundHit = ground;
  // The shadow needs only a hit, not contact, so an airborne body keeps one on the ground below
  // it.
  if (ground.hit) {
    h->shadowPoint = ground.hitPoint;
    h->shadowHeight = f32(h->groundDistance);
    h->shadowNormal = UnitNormal(ground.worldNormal);
    h->shadowOnGround = 1;
  } else {
    h->shadowOnGround = 0;
  }
}

void ProbeBodies(Human* h, const Vec3d& start, Vec3d& end, Vec3d& m) {
  QTaskList* all = Human_GetAll();
  for (u32 i = 0; all && i < all->count; ++i) {
    Human* o = Human_Of(all->tasks[i]);
    if (o == h || !o->inWorld || o->dead) continue;
    const Vec3d& p = Human_Position(o);
    if (!(std::fabs(end.z - p.z) < kHumanBodyReachVertical)) continue;
    const f64 toEnd = std::hypot(end.x - p.x, end.y - p.y);
    const f64 toStart = std::hypot(start.x - p.x, start.y - p.y);
    // Only a move that brings the two closer is cancelled, so bodies that already overlap can
    // still walk apart. The height change is kept.
    if (toEnd < kHumanBodyReachHorizontal && toEnd < toStart) {
      end.x = start.x;
      end.y = start.y;
    }
  }
  m = end - start;
}

}  // namespace

// The table is copied, so the caller's need not outlive the call; null restores the world's own
// traces.
void Human_SetTraceFunctions(const HumanTraceFunctions* functions) { g_traces = functions ? *functions : kWorldTraces; }
const HumanTraceFunctions* Human_GetTraceFunctions() { return &g_traces; }

// The query keeps the three pointers, so the points and the result must live until it has been
// answered.
TraceQuery Human_SegmentQuery(const Vec3d* from, const Vec3d* to, TraceResult* result, const Vec3d& boxMin,
                              const Vec3d& boxMax) {
  TraceQuery q{};
  q.starts = from;
  q.ends = to;
  q.count = 1;
  q.filterEvent = kTraceNoFilter;
  q.collisionSet = 1;
  q.tag = kTraceQueryTag;
  q.results = result;
  q.boxMax = boxMax;
  q.boxMin = boxMin;
  return q;
}

void Human_GetBonePosition(f32* out, Human* h, i32 bone) {
  // The evaluated pose holds each bone's point turned by the body matrix with the root at the
  // body's position (Human_EvaluatePose); the root's own point is its rest offset, turned.
  Vec3f p{};
  const BoneObj& b = h->bone.bones;
  // A missing skeleton or a bone out of range leaves p at zero, and the result is the root offset
  // alone.
  if (b.bones && bone >= 0 && u32(bone) < b.boneCount) p = b.bones[bone].position + Apply(h->bone.orientation, b.bones[0].offset);
  const Vec3f w = p + h->rootOffset;
  out[0] = w.x;
  out[1] = w.y;
  out[2] = w.z;
}

f64 Human_GetRootHeight(Human* h) {
  f32 p[3];
  Human_GetBonePosition(p, h, 0);
  return p[2];
}

f32 Human_TurnStep(f32 turn, f32 tanHalfWidth) {
  f32 step = -turn * f32(kMathPi) * tanHalfWidth;
  const f32 a = std::fabs(turn);
  if (a < kFineTurnBand) step /= 2.0f - a * kFineTurnSlope;
  return step;
}

void Human_RunBodyUpdate(Human* h, const HumanUpdateSteps* steps) {
  static const HumanUpdateSteps kNone{};
  const HumanUpdateSteps& s = steps ? *steps : kNone;
  QTask* task = Human_Task(h);
  if (s.first) s.first(h);
  // Must come before the heading and the physics, which read the angles and motion it stores.
  Human_UpdateGroundMotion(h);
  if (s.useSearch) s.useSearch(h);
  if (h->bodyStates.table) StateTable_Step(&h->bodyStates, task);
  // Cleared only after the states have stepped, so that they see a hit once.
  h->bodyStates.word &= ~u32(HumanCondition_Hit);
  Human_UpdateHeading(h);
  HumanView_UpdateAngles(h->view, task);
  h->poseDirty = 1;
  if (h->bone.bones.bones) BoneObj_GetRootMotion(&h->rootOffset.x, &h->rootMotion.x, &h->bone.bones);
  if (!h->rootMotionUnscaled && s.walkSpeedFactor) h->rootMotion *= s.walkSpeedFactor(h);
  // Root motion comes in the body's frame; it is turned with the matrix Human_UpdateHeading has
  // just built, so it follows this tick's heading.
  h->rootMotion = Apply(h->bone.orientation, h->rootMotion);
  Human_FireAnimTriggers(h);
  if (!(s.holdStill && s.holdStill(h))) {
    if (h->attachTask) Human_UpdateAttachedPosition(h);
    else Human_UpdatePhysics(h);
  }
  HumanView_Update(h->view, task);
  Human_UpdateWeapon(h);
  Human_NotifyProximityObjects(h);
  if (s.footsteps) s.footsteps(h);
  if (s.after) s.after(h);
}

// The results are cleared first, so a body without a carrier, or one whose carrier does not
// answer, gets no motion from it. An attached carrier takes precedence over the ground underfoot.
void Human_UpdateGroundMotion(Human* h) {
  h->groundMotion = Vec3f{};
  Mat3_Identity(h->groundRotation);
  h->groundAngles = Vec3f{};
  QTask* carrier = h->attachTask ? h->attachTask : Human_GetGroundTask(h);
  const int event = GameEvent_GetGroundMotion();
  if (!carrier || event < 0) return;
  HumanGroundMotionQuery q{};
  QTask_Call(carrier, event, &q);
  if (!q.position || !q.rotation || !q.translation) return;
  const Vec3d r = Human_Position(h) - *q.position;
  // Combines the carrier's translation with the effect of its rotation on the body's offset r;
  // with an identity rotation r cancels and only the translation remains.
  const Vec3d motion = *q.translation + r - Apply(*q.rotation, r);
  h->groundMotion = Vec3f_FromVec3d(motion);
  h->groundRotation = *q.rotation;
  Mat3_ToAngles(*q.rotation, h->groundAngles.x, h->groundAngles.y, h->groundAngles.z);
  // Angles come in [0, 2 pi); a carrier's turn of one tick is small either way.
  for (f32* a : {&h->groundAngles.x, &h->groundAngles.y, &h->groundAngles.z})
    if (*a > f32(kMathPi)) *a -= f32(kMathTwoPi);
}

void Human_UpdateHeading(Human* h) {
  const f32 yawRecoil = HumanView_GetYawRecoil(h->view);
  if (h->attachTask) {
    Vec3d p;
    Mat3 carrier;
    CarrierPose(h->attachTask, &p, &carrier);
    // attachMatrix is the body's matrix in the carrier's frame, so an attached body turns with its
    // carrier and the turn input is not applied.
    const Mat3 m = Multiply(carrier, h->attachMatrix);
    Mat3_ToAngles(m, h->bodyPitch, h->bodyRoll, h->heading);
  } else {
    const f32 tanHalf = HumanView_GetTanHalfWidth(h->view);
    f32 turn = h->currentFrame.channels[InputChannel_AnalogX];
    // At a tangent of exactly 1 the input is averaged over two frames: 0.4 after 0.2 turns by 0.3.
    if (tanHalf == 1.0f) turn = 0.5f * (turn + h->previousFrame.channels[InputChannel_AnalogX]);
    // The lock stops the input only; turning ground still carries the heading with it.
    if (h->turnLocked) turn = 0.0f;
    h->bodyPitch = 0.0f;
    h->bodyRoll = 0.0f;
    h->heading += Human_TurnStep(turn, tanHalf) + h->groundAngles.z;
  }
  // Recoil goes into the drawn yaw and not into heading, where it would add up from tick to tick.
  h->bodyYaw = h->heading + yawRecoil;
  Mat3_FromAngles(h->bone.orientation, h->bodyPitch, h->bodyRoll, h->bodyYaw);
}

void Human_FireAnimTriggers(Human* h) {
  // The id is preset to -1 so that last tick's trigger cannot fire again when nothing new is
  // written.
  h->animTriggers[0].id = u32(-1);
  if (h->bone.bones.bones) BoneObj_UpdateBlends(h->animTriggers, &h->bone.bones, kHumanAnimTriggers);
  if (h->animTriggers[0].id == u32(-1)) return;
  Vec3f local;
  // The trigger's data begins with a point in the body's frame, which is turned and moved into the
  // world below.
  std::memcpy(&local, &h->animTriggers[0].data, sizeof local);
  const Vec3f w = Apply(h->bone.orientation, local);
  const Vec3d& p = Human_Position(h);
  f64 at[3] = {p.x + w.x, p.y + w.y, p.z + w.z};
  AnimTrigger_Fire(i32(h->animTriggers[0].id), Human_Task(h), at);
}

void Human_UpdatePhysics(Human* h) {
  u32 bits = h->bodyStates.word;
  Vec3f mf = h->velocity + h->rootMotion;
  bool sliding = false;
  if ((bits & HumanCondition_OnGround) && h->groundHit.hit) {
    const Vec3f n = UnitNormal(h->groundHit.worldNormal);
    // The normal's z is clamped because asin is undefined beyond 1. A z of 0.6 gives 90 - 36.9 =
    // 53.1 degrees, which falls in the band above 50.
    const f64 slope = 90.0 - Math_RadiansToDegrees(std::asin(std::fmax(-1.0, std::fmin(1.0, f64(n.z)))));
    sliding = true;
    if (slope > 80.0) {
      // Above 60 degrees the slide speed is set outright; from 45 to 60 it builds up on what
      // remained of the last tick. The normal's horizontal part points downhill and shrinks on
      // flatter ground: at 70 degrees 948 becomes about 891 before the decay.
      h->slideVelocity = Vec3f{n.x, n.y, 0.0f} * 1137.0f;
    } else if (slope > 60.0) {
      h->slideVelocity = Vec3f{n.x, n.y, 0.0f} * 948.0f;
    } else if (slope > 50.0) {
      h->slideVelocity.x += n.x * 56.88889f;
      h->slideVelocity.y += n.y * 56.88889f;
    } else if (slope > 45.0) {
      h->slideVelocity.x += n.x * 18.962963f;
      h->slideVelocity.y += n.y * 18.962963f;
    } else {
      sliding = false;
    }
  }
  if (!sliding) h->slideVelocity = Vec3f{};
  h->slideVelocity *= kHumanPushDecay;
  h->pushVelocity *= kHumanPushDecay;
  bits &= ~u32(HumanCondition_RoofAbove);
  mf += h->pushVelocity + h->slideVelocity;

  // The ground's motion is applied before the probes, which therefore check only the body's own
  // move.
  const Vec3d start = Human_Position(h) + Vec3d_FromVec3f(h->groundMotion);
  Vec3d m = Vec3d_FromVec3f(mf);
  Vec3d end = start + m;
  if (!h->movementChecksOff) {
    const f64 H = Human_GetRootHeight(h);
    // The order matters: walls settle where the body ends horizontally, the ground is then sought
    // under that point, and other bodies may last pull it back.
    if (h->wallCheck) ProbeWalls(h, start, end, m, bits, H);
    if (h->groundCheck) {
      // The ground bit still holds its value from before this move here, as ProbeWalls does not
      // change it.
      const f64 step = sliding ? kHumanStepSliding : (bits & HumanCondition_OnGround) ? kHumanStepOnGround
                                                                                       : kHumanStepAirborne;
      ProbeGround(h, start, end, bits, step, H);
    }
    if (h->bodyCheck) ProbeBodies(h, start, end, m);
  }
  h->bodyStates.word = bits;
  MoveTo(h, end);
  h->displacement = Vec3f_FromVec3d(m) + h->groundMotion;
}

void Human_UpdateAttachedPosition(Human* h) {
  if (!h->attachTask) return;
  Vec3d p;
  Mat3 carrier;
  CarrierPose(h->attachTask, &p, &carrier);
  // Root motion is in world axes and is turned into the carrier's frame, where the offset
  // accumulates. No probes run for an attached body.
  h->attachPosition += ApplyTransposed(carrier, Vec3d_FromVec3f(h->rootMotion));
  MoveTo(h, Apply(carrier, h->attachPosition) + p);
}

// Stores position and orientation relative to the carrier; task must not be null. A body at x =
// 110 on an unturned carrier at x = 100 keeps the offset 10, and follows to 160 when the carrier
// reaches 150.
void Human_AttachTo(Human* h, QTask* task) {
  h->attachTask = task;
  Vec3d p;
  Mat3 carrier;
  CarrierPose(task, &p, &carrier);
  h->attachPosition = ApplyTransposed(carrier, Human_Position(h) - p);
  h->attachMatrix = TransposedTimes(carrier, h->bone.orientation);
  Human_HideShadow(h);
}

void Human_Detach(Human* h) {
  h->attachTask = nullptr;
  Human_ShowShadow(h);
}

// Changes the velocity only; Human_UpdatePhysics turns it into movement. Gravity is taken off
// before the damping, so it is damped as well.
void Human_ApplyGravity(Human* h) {
  h->velocity.x *= kHumanAirDamping;
  h->velocity.y *= kHumanAirDamping;
  h->velocity.z = (h->velocity.z - kHumanGravity) * kHumanAirDamping;
}

void Human_NotifyProximityObjects(Human* h) {
  QTaskList* list = Game_GetProximityList();
  const int event = GameEvent_HumanProximity();
  if (!list || event < 0) return;
  // One record serves the whole list, so a change made to it by one object is seen by the next.
  HumanProximityRecord r{Human_Task(h), Human_Position(h), h->bone.radius};
  for (u32 i = 0; i < list->count; ++i) QTask_Call(list->tasks[i], event, &r);
}

void Human_SnapToGround(Human* h) {
  const Vec3d start = Human_Position(h);
  Vec3d end = start;
  u32 bits = h->bodyStates.word;
  // With the full probe length as step, whatever ground the downward probe finds counts as
  // contact, however far below the feet. If none is found the position stays, but the ground bit,
  // ground task and shadow are still updated.
  ProbeGround(h, start, end, bits, kHumanGroundProbeLength, Human_GetRootHeight(h));
  h->bodyStates.word = bits;
  Human_SetPosition(h, end);
}
