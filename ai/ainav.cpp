/*
 * Moves a brain along its node graph and aims its eye and body by writing the brain's control
 * channels. HumanAI_PlanPath turns a route into waypoints in the movement queue; repeated calls
 * with the same target let HumanAI_FollowPath steer to the first waypoint, open a door in the way
 * and drop the waypoints reached. Queue items come from one pool shared by the brains, which
 * AINav_Init must fill first and HumanAI_ClearPath gives back to. Other functions work out throws,
 * side room and target points, or answer the body's questions about its node and graph.
 */
#include "ai/ainav.h"

#include <cmath>
#include <initializer_list>

#include "ai/aisquad.h"
#include "ai/aistates.h"
#include "ai/humansoldier.h"
#include "ai/humanai.h"
#include "ai/nodegrid.h"
#include "core/error.h"
#include "core/tasklist.h"
#include "engine_objects/graphs/aigraph.h"
#include "game/game.h"
#include "humans/human.h"
#include "world/dyncubeobj.h"
#include "world/geometry.h"
#include "world/rigiddyncubeobj.h"

namespace {

constexpr int kTurnChannel = 0;
constexpr int kLookChannel = 1;
constexpr int kForwardChannel = 4;
constexpr f32 kUnlimited = f32(kMathPi);
constexpr f64 kGravityHalf = 22.300444;  // 9.8 m/s^2 x 4096 / 900 / 2, units per tick squared
constexpr f64 kSideReach = 12288.0;      // 3 m

struct Module {
  MovementQueueItem items[kMovementQueueItems];
  List freeItems;
  int doorQuery = -1;
  int doorControl = -1;
} g_m;

MovementQueueItem* ItemOf(ListNode* node) {
  // The cast from list node to item holds only while node is the first member.
  static_assert(offsetof(MovementQueueItem, node) == 0);
  return reinterpret_cast<MovementQueueItem*>(node);
}

Vec3d V(const f64 p[3]) { return Vec3d{p[0], p[1], p[2]}; }
Vec3d WorldPosition(const GraphNodeData* node) {
  f64 w[3];
  GraphNode_GetWorldPosition(w, node);
  return V(w);
}
// An angle that is not a number (a broken node position) gives no turn.
f32 Clamp(f64 v, f32 limit) { return f32(v < -limit ? -limit : v > limit ? limit : v == v ? v : 0.0); }

// Gives null for a brain without a graph and for a negative id, so callers can pass currentNode or
// a target unchecked and test the result.
GraphNodeData* NodeOf(HumanAI* brain, i32 id) {
  return brain->graph && id >= 0 ? Graph_GetNode(&brain->graph->graph, id) : nullptr;
}
bool Inside(const Vec3d& p, const GraphNodeData* node, f64 margin = kNodeMargin) {
  const f64 q[3] = {p.x, p.y, p.z};
  return GraphNode_ContainsPoint(q, node, margin, false);
}
// A step counts as passing a door only when the nodes at both ends carry the door criterion.
bool BothDoors(const GraphNodeData* a, const GraphNodeData* b) {
  const u32 door = AIGraph_GetDoorCriteria();
  return AIGraphNode_HasCriteria(a, door) && AIGraphNode_HasCriteria(b, door);
}

Vec3d EdgePoint(const GraphNodeData* node, const Vec3d& centre, const Vec3d& d, bool outward) {
  const f64 c[3] = {centre.x, centre.y, centre.z}, dd[3] = {d.x, d.y, d.z};
  f64 out[3];
  HumanAI_NodeEdgePoint(out, node, c, dd, outward);
  return V(out);
}

// false when the pool is empty (the warning is given once by the caller).
bool Append(HumanAI* brain, const Vec3d& p, i32 kind, i32 nodeId) {
  // The item joins the tail of the queue as it is allocated, so the order of the calls is the
  // order in which the waypoints are walked.
  MovementQueueItem* item = HumanAI_AllocMovementItem(brain);
  if (!item) return false;
  item->position[0] = p.x;
  item->position[1] = p.y;
  item->position[2] = p.z;
  item->kind = kind;
  item->nodeId = nodeId;
  return true;
}

// Clearing doorLookedUp makes the next door waypoint search again instead of reusing this door.
void ForgetDoor(HumanAI* brain) {
  if (brain->door) QTaskHandle_Release(brain->door);
  brain->door = nullptr;
  brain->doorLookedUp = 0;
}

// Searches from the centre of the current node, or from the brain's position when it has no node.
// The usable objects answer through q.best.
void LookUpDoor(HumanAI* brain) {
  const GraphNodeData* current = NodeOf(brain, brain->currentNode);
  const Vec3d at = current ? WorldPosition(current) : brain->position;
  AIDoorQuery q{{at.x, at.y, at.z}, -1.0, nullptr};
  if (QTaskList* usable = Game_GetUsableList())
    for (u32 i = 0; i < usable->count; ++i) QTask_Call(usable->tasks[i], HumanAI_GetDoorQueryEventId(), &q);
  if (brain->door) QTaskHandle_Release(brain->door);
  brain->door = q.best ? QTaskHandle_New(q.best) : nullptr;
  // Set even when no door was found, so the list of usable objects is walked once for a waypoint
  // and not on every tick.
  brain->doorLookedUp = 1;
}

// Asks for the state and, with toggle set, also operates the door. The state stays -1 if the door
// does not answer.
i32 DoorState(QTask* door, bool toggle) {
  AIDoorControl c{u8(toggle ? 1 : 0), -1};
  QTask_Call(door, HumanAI_GetDoorControlEventId(), &c);
  return c.state;
}

// The body frame components (first and second axes) of a world vector.
Vec3d InBody(const HumanAI* brain, const Vec3d& d) { return Mat3_TransposeTransformVec3d(brain->bodyOrientation, d); }

int NotEnoughItems() {
  Sys_Warning("Not enough items in movement queue");
  return 0;
}

}  // namespace

void AINav_Init() {
  List_Init(&g_m.freeItems);
  for (MovementQueueItem& item : g_m.items) {
    // This wipes the links as well, so it must not run while a brain still has items in its queue.
    item = MovementQueueItem{};
    item.nodeId = -1;
    List_AddTail(&g_m.freeItems, &item.node);
  }
}

void AINav_Shutdown() {
  for (int* e : {&g_m.doorQuery, &g_m.doorControl}) {
    if (*e >= 0) QTaskEvent_Free(*e);
    *e = -1;
  }
}

int HumanAI_GetDoorQueryEventId() {
  if (g_m.doorQuery < 0) g_m.doorQuery = QTaskEvent_Allocate(QTask_GetBaseType());
  return g_m.doorQuery;
}
int HumanAI_GetDoorControlEventId() {
  if (g_m.doorControl < 0) g_m.doorControl = QTaskEvent_Allocate(QTask_GetBaseType());
  return g_m.doorControl;
}

// Takes an item from the shared pool, where a long path of one brain leaves fewer for the others;
// null when none is left.
MovementQueueItem* HumanAI_AllocMovementItem(HumanAI* brain) {
  ListNode* n = List_RemHead(&g_m.freeItems);
  if (!n) return nullptr;
  List_AddTail(&brain->movementQueue, n);
  return ItemOf(n);
}

void HumanAI_FreeMovementQueue(HumanAI* brain) {
  while (ListNode* n = List_RemHead(&brain->movementQueue)) List_AddTail(&g_m.freeItems, n);
}

u32 HumanAI_GetFreeMovementItemCount() { return List_Count(&g_m.freeItems); }
const f64* HumanAI_GetQueueItemPosition(const MovementQueueItem* item) { return item->position; }

// Finds where the line along d crosses the square border of the node, whose half-width is the
// radius in metres times 4096. With radius 1 and d = (8192, 4096) the offset is (4096, 2048).
// Outward adds it to the centre, giving the exit towards d; otherwise it is subtracted, giving the
// side one arrives at. The height stays that of the centre.
void HumanAI_NodeEdgePoint(f64 out[3], const GraphNodeData* node, const f64 centre[3], const f64 d[3], bool outward) {
  const f64 r = f64(node->radius) * 4096.0;
  f64 ox = 0.0, oy = 0.0;
  // If d lies within the half-width on both axes, neither case applies and the centre itself is
  // the result.
  if (std::fabs(d[0]) > r && std::fabs(std::fabs(r / d[0]) * d[1]) <= r) {
    ox = std::copysign(r, d[0]);
    oy = std::fabs(r / d[0]) * d[1];
  } else if (std::fabs(d[1]) > r && std::fabs(std::fabs(r / d[1]) * d[0]) <= r) {
    ox = std::fabs(r / d[1]) * d[0];
    oy = std::copysign(r, d[1]);
  }
  const f64 s = outward ? 1.0 : -1.0;
  out[0] = centre[0] + s * ox;
  out[1] = centre[1] + s * oy;
  out[2] = centre[2];
}

// Lifts the turn limits first; HumanAI_PlanPath called directly keeps the limits the last aim left
// in the brain.
int HumanAI_MoveTo(HumanAI* brain, i32 node, const f64* point, u8 reserve) {
  brain->lookStepLimit = brain->turnStepLimit = kUnlimited;
  return HumanAI_PlanPath(brain, node, point, reserve);
}

// Returns 1 once the queue has been walked to its end, and 0 while under way or when planning
// fails. It is meant to be called again each tick with the same target.
int HumanAI_PlanPath(HumanAI* brain, i32 target, const f64* point, u8 reserve) {
  auto follow = [brain]() {
    int r;
    // A result of 0 means a waypoint was reached, so the next one is tried at once and no tick
    // passes without steering.
    while ((r = HumanAI_FollowPath(brain)) == 0) {
    }
    if (r == 1) return 0;
    HumanAI_ClearPath(brain);
    brain->pathTargetNode = -1;
    return 1;
  };
  // A path to this target already exists, so it is only followed: a changed point or reserve has
  // no effect until the target changes. The test for a non-negative target keeps the idle value -1
  // from matching.
  if (brain->pathTargetNode == target && target >= 0) return follow();
  AIGraph* graph = brain->graph;
  const i32 graphId = graph ? graph->graph.levelId : -1;
  GraphNodeData* T = NodeOf(brain, target);
  if (!T) {
    Sys_Warning("Error in graph %d nodenet, Node #%d not found", int(graphId), int(target));
    return 0;
  }
  const Vec3d tPos = WorldPosition(T);
  const Vec3d body = brain->position;

  if (reserve) {
    // The old cell is given up before the search, so the brain's own reservation does not stand in
    // its way. The waypoints below still lead to the point or the node centre, not to the reserved
    // cell.
    NodeGrid_Release(brain->reservedGrid, brain->reservedCellX, brain->reservedCellY);
    const f64 at[3] = {point ? point[0] : tPos.x, point ? point[1] : tPos.y, point ? point[2] : tPos.z};
    f64 reserved[3] = {at[0], at[1], at[2]};
    brain->reservedGrid =
        NodeGrid_OccupyAt(&brain->reservedCellX, &brain->reservedCellY, reserved, graph, target, at);
    if (brain->reservedGrid) brain->reservedPosition = V(reserved);
  }

  const i32 c = brain->currentNode;
  GraphNodeData* C = NodeOf(brain, c);
  i32 s = -1;
  // A body outside its current node may be part of the way to the next one. The old queue, still
  // intact here, tells which node that was, so that a new plan need not send the body back.
  if (C && !Inside(body, C)) {
    const f64 d0 = Vec3d_Distance(WorldPosition(C), body);
    s = c;
    const MovementQueueItem* next = nullptr;
    // The end marker of the list has a null next, so an empty queue ends the loop at once.
    for (ListNode* n = List_First(&brain->movementQueue); n->next; n = n->next)
      if (ItemOf(n)->nodeId != c) {
        next = ItemOf(n);
        break;
      }
    GraphNodeData* N = next ? NodeOf(brain, next->nodeId) : nullptr;
    if (N) {
      if (Inside(body, N)) {
        s = N->id;
      } else if (N->id == target) {
        if (Vec3d_Distance(WorldPosition(N), body) < d0) s = N->id;
      } else if (const RouteTableEntry* r = AIGraph_GetRoute(graph, N->id, target); r && r->next >= 0) {
        if (r->cost < d0) s = N->id;
      } else {
        Sys_Warning("ERROR IN ROUTENET: %d to %d or %d to %d", int(c), int(target), int(N->id), int(target));
      }
    }
  }

  // Must follow the search above, which reads the old waypoints, and precede the first Append, or
  // the new path would be added behind the old one.
  HumanAI_ClearPath(brain);
  brain->pathTargetNode = target;

  // No start was chosen: the plan begins at the current node without a waypoint to enter it.
  if (s < 0) {
    s = c;
  } else {
    GraphNodeData* S = NodeOf(brain, s);
    const Vec3d sPos = WorldPosition(S);
    // The body is outside the start node, so it first walks to the edge of that node that faces
    // it.
    if (!Append(brain, EdgePoint(S, sPos, sPos - body, false), MovementItem_Plain, s)) return NotEnoughItems();
  }

  // Start and target are the same node, so no route is needed and one last waypoint is enough.
  if (s == target) {
    if (!Append(brain, point ? V(point) : tPos, MovementItem_Plain, target)) return NotEnoughItems();
    return follow();
  }

  // Each step of a sound route comes nearer; a table that goes round in circles is cut off
  // after as many steps as the graph has node slots.
  i32 x = s;
  // Each pass adds the waypoints of one step from x to y. For a route 1, 2, 3 without a point and
  // with the body inside node 1, the queue becomes: exit edge of 1, entry edge of 2, exit edge of
  // 2, centre of 3.
  for (i32 steps = 0; x != target; ++steps) {
    const RouteTableEntry* r = steps <= graph->graph.capacity ? AIGraph_GetRoute(graph, x, target) : nullptr;
    if (!r || r->next < 0) {
      Sys_Warning("Error in graph %d routenet, Node #%d to #%d", int(graphId), int(x), int(target));
      return 0;
    }
    const i32 y = r->next;
    GraphNodeData* Y = NodeOf(brain, y);
    GraphNodeData* X = NodeOf(brain, x);
    if (!Y || !X) {
      Sys_Warning("Error in graph %d nodenet, Node #%d not found", int(graphId), int(Y ? x : y));
      return 0;
    }
    const Vec3d xPos = WorldPosition(X), yPos = WorldPosition(Y);
    const Vec3d d = yPos - xPos;
    const i32 doorKind = BothDoors(X, Y) ? MovementItem_Door : MovementItem_Plain;
    if (y != target) {
      // The exit edge is left out when the body is already outside its current node.
      if (x != brain->currentNode || Inside(body, X))
        if (!Append(brain, EdgePoint(X, xPos, d, true), doorKind, x)) return NotEnoughItems();
      if (!Append(brain, EdgePoint(Y, yPos, d, false), MovementItem_Plain, y)) return NotEnoughItems();
    } else if (point) {
      if (!Append(brain, EdgePoint(Y, yPos, d, false), doorKind, y)) return NotEnoughItems();
      const Vec3d p = V(point);
      // A point outside the target node is replaced by the node's centre; one inside keeps its x
      // and y but takes the node's height.
      const bool in = Inside(p, Y);
      if (!Append(brain, in ? Vec3d{p.x, p.y, yPos.z} : yPos, in ? MovementItem_Plain : doorKind, y))
        return NotEnoughItems();
    } else {
      if (!Append(brain, yPos, doorKind, y)) return NotEnoughItems();
    }
    x = y;
  }
  return follow();
}

// Handles the first waypoint for one tick: 2 when the queue is empty, 1 while walking or waiting
// for a door, 0 when the waypoint was reached and removed.
int HumanAI_FollowPath(HumanAI* brain) {
  ListNode* head = List_First(&brain->movementQueue);
  if (!head->next) return 2;
  MovementQueueItem* item = ItemOf(head);
  if (item->kind == MovementItem_Door) {
    if (!brain->doorLookedUp) LookUpDoor(brain);
    // The door is held by handle, and without one the waypoint is walked to like a plain one.
    if (QTask* door = QTaskHandle_Get(brain->door)) {
      const i32 state = DoorState(door, false);
      if (state == AIDoor_Closed || state == AIDoor_Closing) DoorState(door, true);
      // The state is the one read before the toggle, so the body also waits in the tick in which
      // it operates the door. It turns towards the waypoint meanwhile and sets no forward motion.
      if (state == AIDoor_Closed || state == AIDoor_Closing || state == AIDoor_Opening) {
        HumanAI_AimAtUnlimited(brain, item->position, kAIDoorAimTolerance, 1);
        return 1;
      }
    }
  }
  const Vec3d local = InBody(brain, V(item->position) - brain->position);
  const f64 heading = -Math_VectorHeading(local);
  const f64 pitch = HumanAI_GetEyePitch(brain);
  // Reaching is tested on the body's two level axes only; a difference in height does not keep a
  // waypoint from counting as reached.
  if (std::fabs(local.x) <= kWaypointReach && std::fabs(local.y) <= kWaypointReach) {
    // The waypoint's node becomes the current one only on arrival, and the door search and the
    // next plan start from it.
    brain->currentNode = item->nodeId;
    List_Remove(head);
    List_AddTail(&g_m.freeItems, head);
    ForgetDoor(brain);
    return 0;
  }
  brain->channels[kForwardChannel] = 1.0f;
  // Channels take angles as a share of half a turn: a heading of a quarter turn gives 0.5 unless
  // the step limit cuts it first.
  brain->channels[kTurnChannel] = f32(Clamp(heading, brain->turnStepLimit) / kMathPi);
  brain->channels[kLookChannel] = f32(Clamp(pitch, brain->lookStepLimit) / kMathPi);
  return 1;
}

// pathTargetNode is left alone. Planning to the same node again needs it reset, because an empty
// queue with a matching target reads as arrival.
void HumanAI_ClearPath(HumanAI* brain) {
  HumanAI_FreeMovementQueue(brain);
  if (brain->doorLookedUp) ForgetDoor(brain);
}

// Steers eye and body towards the point for one tick and returns 1 when both remaining angles are
// within the tolerance. With keepLevel the point is taken at eye height, so only its direction
// matters.
int HumanAI_AimAt(HumanAI* brain, const f64 point[3], f32 tolerance, u8 keepLevel) {
  Vec3d q = V(point);
  if (keepLevel) q.z = brain->eyePosition.z;
  const Vec3d local = Mat3_TransposeTransformVec3d(brain->eyeOrientation, q - brain->eyePosition);
  const f64 heading = -Math_VectorHeading(local);
  f64 pitch;
  if (std::fabs(heading) <= kMathHalfPi) {
    pitch = Math_VectorPitch(local);
  } else {
    // Behind the eye: turn round first and bring the eye back towards level meanwhile.
    const f64 p = -Math_VectorPitch(Vec3d_FromVec3f(Mat3_Column(brain->eyeOrientation, 1)));
    // Folds an angle beyond a quarter turn back to the near side: three quarters of pi becomes a
    // quarter of pi, and the negative side likewise.
    pitch = std::fabs(p) <= kMathHalfPi ? p : (p >= 0.0 ? kMathPi - p : -kMathPi - p);
  }
  brain->channels[kTurnChannel] = f32(Clamp(heading, brain->turnStepLimit) / kMathPi);
  brain->channels[kLookChannel] = f32(Clamp(pitch, brain->lookStepLimit) / kMathPi);
  // The test uses the full angles, not the clamped steps, so a small step limit cannot pass for
  // being on target.
  return std::fabs(pitch) <= tolerance && std::fabs(heading) <= tolerance ? 1 : 0;
}

// The limits stay in the brain after the call and also bind later calls to HumanAI_AimAt,
// HumanAI_LevelEye and HumanAI_PlanPath until something sets them again.
int HumanAI_AimAtLimited(HumanAI* brain, const f64 point[3], f32 tolerance, u8 keepLevel) {
  brain->lookStepLimit = brain->turnStepLimit = kHumanAIStepLimit;
  return HumanAI_AimAt(brain, point, tolerance, keepLevel);
}

int HumanAI_AimAtUnlimited(HumanAI* brain, const f64 point[3], f32 tolerance, u8 keepLevel) {
  brain->lookStepLimit = brain->turnStepLimit = kUnlimited;
  return HumanAI_AimAt(brain, point, tolerance, keepLevel);
}

// Looks at the body's forward axis from the eye's frame; the result is the pitch the eye still has
// to turn to line up with the body.
f32 HumanAI_GetEyePitch(const HumanAI* brain) {
  const Vec3d forward = Vec3d_FromVec3f(Mat3_Column(brain->bodyOrientation, 1));
  return f32(Math_VectorPitch(Mat3_TransposeTransformVec3d(brain->eyeOrientation, forward)));
}

void HumanAI_LevelEye(HumanAI* brain) {
  brain->channels[kLookChannel] = f32(Clamp(HumanAI_GetEyePitch(brain), brain->lookStepLimit) / kMathPi);
}

// The body's gait is a toggle: the brain presses it only when the body's walk mode is not the
// wanted one (a body without a walk mode is left as it is).
static void SetWalkMode(HumanAI* brain, i32 wanted) {
  Human* body = HumanAI_GetBody(brain);
  const i32 mode = body ? HumanSoldier_GetWalkMode(Human_Task(body)) : -1;
  if (mode >= 0 && mode != wanted) AIAction_RunChannel(brain, AIChannel_ToggleWalk, 1.0f);
}
void HumanAI_SetWalking(HumanAI* brain) { SetWalkMode(brain, 1); }
void HumanAI_SetRunning(HumanAI* brain) { SetWalkMode(brain, 0); }

// Tests a spot 3 m to each side of the body against the current node, without a margin. Bit 1 is
// the side of the negative first axis, bit 2 the opposite one; 0 also stands for having no node.
u32 HumanAI_GetSideRoom(HumanAI* brain) {
  const GraphNodeData* node = NodeOf(brain, brain->currentNode);
  if (!node) return 0;
  const Vec3d w = Mat3_TransformVec3d(brain->bodyOrientation, Vec3d{-kSideReach, 0.0, 0.0});
  u32 bits = 0;
  if (Inside(brain->position + w, node, 0.0)) bits |= 1;
  if (Inside(brain->position - w, node, 0.0)) bits |= 2;
  return bits;
}

void HumanAI_GetTargetEyePoint(f64 out[3], HumanAI* brain) {
  QTask* target = HumanAI_GetSquadTarget(brain);
  // Without a target (or one without a place in the world) the brain's own eye stands in.
  Vec3d p = brain->eyePosition;
  if (target && QTaskType_IsA(target->type, DynCubeObj_GetTypeId())) {
    p = *DynCubeObj_GetPosition(target);
    const bool crouching = QTaskType_IsA(target->type, Human_GetTypeId()) && Human_IsCrouching(Human_Of(target));
    // At 4096 units to the metre this is 0.25 m above a crouching human's position and 0.5 m above
    // that of other targets.
    p.z += crouching ? 1024.0 : 2048.0;
  }
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

// Gives the orientation of the throw and a start velocity in units per tick that carries the
// object from start to the target's eye point in the given time.
void HumanAI_ComputeThrow(Mat3* out, f32 velocity[3], HumanAI* brain, const f64 start[3], f32 time) {
  // A throw takes at least one tick: a time of 0 would divide by zero.
  f64 n = f64(time) * 30.0;
  // Written as a negated comparison so that a time that is not a number also becomes one tick.
  if (!(n >= 1.0)) n = 1.0;
  f64 eye[3];
  HumanAI_GetTargetEyePoint(eye, brain);
  const Vec3d d = V(eye) - V(start);
  // Only the pitch is taken from the target; the heading of the orientation remains the body's.
  const f64 pitch = Math_VectorPitch(InBody(brain, d));
  Mat3 tilt;
  Mat3_RotationX(tilt, f32(pitch));
  Mat3_Multiply(*out, brain->bodyOrientation, tilt);
  velocity[0] = f32(1.1 * d.x / n);
  velocity[1] = f32(1.1 * d.y / n);
  // Over n ticks gravity pulls the object down by kGravityHalf * n * n, which the second term
  // makes up for. For one second n is 30 and the term is about 669. The factor 1.1 carries the
  // throw a tenth beyond the target.
  velocity[2] = f32(1.1 * d.z / n + kGravityHalf * n);
}

// ---- The body's side ----

bool HumanAI_HasGraph(QTask* brain) { return HumanAI_Of(brain)->graph != nullptr; }

void* HumanAI_GetNodeMaterial(QTask* brain) {
  const GraphNodeData* node = NodeOf(HumanAI_Of(brain), HumanAI_Of(brain)->currentNode);
  return node ? node->material : nullptr;
}

// Without a current node the height is 0.0, which a caller cannot tell from a node at that height.
f64 HumanAI_GetNodeHeight(QTask* brain) {
  const GraphNodeData* node = NodeOf(HumanAI_Of(brain), HumanAI_Of(brain)->currentNode);
  return node ? WorldPosition(node).z : 0.0;
}

// When the queue is empty, out is left untouched and only the return value tells.
bool HumanAI_GetFirstWaypoint(QTask* brain, Vec3d* out) {
  ListNode* head = List_First(&HumanAI_Of(brain)->movementQueue);
  if (!head->next) return false;
  *out = V(ItemOf(head)->position);
  return true;
}

// Names the moving object that carries the graph: the parent of the graph's task, provided the
// graph is attached and the parent is a RigidDynCubeObj; otherwise null.
QTask* HumanAI_GetGraphCarrier(QTask* brain) {
  const AIGraph* graph = HumanAI_Of(brain)->graph;
  if (!graph || !graph->graph.attached) return nullptr;
  QTask* parent = graph->graph.task.parent;
  return parent && QTaskType_IsA(parent->type, RigidDynCubeObj_GetTypeId()) ? parent : nullptr;
}
