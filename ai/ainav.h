// Navigation of the AI soldiers on their AIGraph: the shared pool of movement-queue items, path
// planning from node to node through the graph's route table (with door waypoints between two
// door nodes), following the head waypoint with the brain's channel frame, aiming the view,
// levelling the eye, walking and running, room to the sides and the start of a thrown grenade.
//
// Everything here writes only the brain's channel frame: turn (slot 0), look (slot 1) and
// forward (slot 4), values in [-1, 1] (an angle over pi). World units, radians.
#pragma once
#include "core/math.h"
#include "core/memory.h"
#include "core/task.h"
#include "core/types.h"

struct HumanAI;
struct GraphNodeData;

constexpr u32 kMovementQueueItems = 1280;  // one pool shared by all brains
constexpr f64 kNodeMargin = 0.3;             // metres added to a node's radius for its square
constexpr f64 kWaypointReach = 1228.8;       // 0.3 m box around a waypoint, height ignored
constexpr f32 kAIDoorAimTolerance = 0.034906585f;  // 2 degrees

enum : i32 {
  MovementItem_Plain = 0,
  MovementItem_Door = 1,  // the exit of a door node towards another door node
};

struct MovementQueueItem {
  ListNode node;  // in a brain's movement queue or on the free list
  f64 position[3];
  i32 kind;
  i32 nodeId;
};

// The parameter of the door query event, sent to the usable objects: a door takes the record
// when bestDistanceSq is negative or its own squared distance to the point is smaller.
struct AIDoorQuery {
  f64 point[3];
  f64 bestDistanceSq;  // -1.0: no door has answered
  QTask* best;
};

// Door states as the walker sees them.
enum : i32 {
  AIDoor_Open = 0,
  AIDoor_Closed = 1,
  AIDoor_Opening = 2,
  AIDoor_Closing = 3,
};
// The parameter of the door control event, sent to the door found by the query: the door
// turns its direction when toggle is set and then writes its state (it stays -1 for a task
// that does not answer, which the walker treats as open).
struct AIDoorControl {
  u8 toggle;
  i32 state;
};

// Module state: the pool (and the lazily allocated door events). Init puts every item on the
// free list; Shutdown frees the events.
void AINav_Init();
void AINav_Shutdown();
int HumanAI_GetDoorQueryEventId();
int HumanAI_GetDoorControlEventId();

// A free item appended to the brain's queue, or null when the pool is empty.
MovementQueueItem* HumanAI_AllocMovementItem(HumanAI* brain);
void HumanAI_FreeMovementQueue(HumanAI* brain);
u32 HumanAI_GetFreeMovementItemCount();
const f64* HumanAI_GetQueueItemPosition(const MovementQueueItem* item);

// 1 when the destination is reached, 0 while underway or when planning failed.
int HumanAI_MoveTo(HumanAI* brain, i32 node, const f64* point, u8 reserve);
int HumanAI_PlanPath(HumanAI* brain, i32 node, const f64* point, u8 reserve);
// 2 queue empty, 1 moving or waiting, 0 head waypoint reached and removed.
int HumanAI_FollowPath(HumanAI* brain);
void HumanAI_ClearPath(HumanAI* brain);

// The point where the line through the centre along d leaves (outward) or enters (inward) the
// node's axis-aligned square; the centre itself when d lies inside the square.
void HumanAI_NodeEdgePoint(f64 out[3], const GraphNodeData* node, const f64 centre[3], const f64 d[3],
                           bool outward);

// 1 when the heading and the pitch error are both within the tolerance.
int HumanAI_AimAt(HumanAI* brain, const f64 point[3], f32 tolerance, u8 keepLevel);
int HumanAI_AimAtLimited(HumanAI* brain, const f64 point[3], f32 tolerance, u8 keepLevel);
int HumanAI_AimAtUnlimited(HumanAI* brain, const f64 point[3], f32 tolerance, u8 keepLevel);
void HumanAI_LevelEye(HumanAI* brain);
// The pitch between the eye's forward axis and the body's forward axis, negative when the body's
// forward axis lies below the eye's.
f32 HumanAI_GetEyePitch(const HumanAI* brain);
void HumanAI_SetWalking(HumanAI* brain);
void HumanAI_SetRunning(HumanAI* brain);
// Bits: 1 room on the left, 2 room on the right (3 m to each side inside the current node).
u32 HumanAI_GetSideRoom(HumanAI* brain);
void HumanAI_GetTargetEyePoint(f64 out[3], HumanAI* brain);
// The orientation and start velocity (world units per tick) of a throw from start that reaches
// 10 % beyond the squad target's eye point after time seconds.
void HumanAI_ComputeThrow(Mat3* out, f32 velocity[3], HumanAI* brain, const f64 start[3], f32 time);

// The body's side of the brain (for humans/human.h's HumanBrainFunctions): whether the brain has
// a graph, the material and world height of its current node, the head waypoint, and the task
// its graph moves with.
bool HumanAI_HasGraph(QTask* brain);
void* HumanAI_GetNodeMaterial(QTask* brain);
f64 HumanAI_GetNodeHeight(QTask* brain);
bool HumanAI_GetFirstWaypoint(QTask* brain, Vec3d* out);
QTask* HumanAI_GetGraphCarrier(QTask* brain);
