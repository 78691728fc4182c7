// Least body of the AI navigation, standing in until the module is built: no queue items, no
// paths, no door events; nothing moves.
#include "ai/ainav.h"

// Answers every navigation call at once with a fixed result and keeps no state, so the calls may
// come in any order. Moving and planning report 0, not arrived, while following a path reports 2,
// an empty queue. Aiming never reports that it is on target, so a caller that waits for that goes
// on waiting.
void AINav_Init() {}
void AINav_Shutdown() {}
int HumanAI_GetDoorQueryEventId() { return -1; }
int HumanAI_GetDoorControlEventId() { return -1; }
MovementQueueItem* HumanAI_AllocMovementItem(HumanAI*) { return nullptr; }
void HumanAI_FreeMovementQueue(HumanAI*) {}
u32 HumanAI_GetFreeMovementItemCount() { return 0; }
// Unlike the other functions this one reads through its item, so the item must not be null.
const f64* HumanAI_GetQueueItemPosition(const MovementQueueItem* item) { return item->position; }
int HumanAI_MoveTo(HumanAI*, i32, const f64*, u8) { return 0; }
int HumanAI_PlanPath(HumanAI*, i32, const f64*, u8) { return 0; }
int HumanAI_FollowPath(HumanAI*) { return 2; }
void HumanAI_ClearPath(HumanAI*) {}
// The centre is also the documented answer for a d inside the square, so callers get a valid
// point.
void HumanAI_NodeEdgePoint(f64 out[3], const GraphNodeData*, const f64 centre[3], const f64*, bool) {
  for (int i = 0; i < 3; ++i) out[i] = centre[i];
}
int HumanAI_AimAt(HumanAI*, const f64*, f32, u8) { return 0; }
int HumanAI_AimAtLimited(HumanAI*, const f64*, f32, u8) { return 0; }
int HumanAI_AimAtUnlimited(HumanAI*, const f64*, f32, u8) { return 0; }
void HumanAI_LevelEye(HumanAI*) {}
f32 HumanAI_GetEyePitch(const HumanAI*) { return 0.0f; }
void HumanAI_SetWalking(HumanAI*) {}
void HumanAI_SetRunning(HumanAI*) {}
u32 HumanAI_GetSideRoom(HumanAI*) { return 0; }
void HumanAI_GetTargetEyePoint(f64 out[3], HumanAI*) { out[0] = out[1] = out[2] = 0.0; }
// Both outputs are filled, so the caller never reads unset memory: no rotation and no speed.
void HumanAI_ComputeThrow(Mat3* out, f32 velocity[3], HumanAI*, const f64*, f32) {
  Mat3_Identity(*out);
  velocity[0] = velocity[1] = velocity[2] = 0.0f;
}
bool HumanAI_HasGraph(QTask*) { return false; }
void* HumanAI_GetNodeMaterial(QTask*) { return nullptr; }
f64 HumanAI_GetNodeHeight(QTask*) { return 0.0; }
bool HumanAI_GetFirstWaypoint(QTask*, Vec3d*) { return false; }
QTask* HumanAI_GetGraphCarrier(QTask*) { return nullptr; }
