// AIDetection: what an observer (a soldier's brain, a security camera, a vehicle, a gun) sees.
// Detectable targets register in one global list of 192; an observer's record has one slot per
// target index. A scan asks every target to describe itself, sorts it into the enemy or friend
// list by team, life and the observer's interests, and keeps per target whether it lies in the
// view cones and whether the line of sight is clear, refreshed on countdowns. Observers are
// spread over four scan groups; each scans in one tick of four.
#pragma once
#include "core/math.h"
#include "core/memory.h"
#include "core/task.h"
#include "core/tasklist.h"
#include "core/types.h"

constexpr u32 kDetectionTargets = 192;
constexpr u32 kDetectionTypeMasks = 32;
constexpr f32 kDetectionTransmission = 0.79f;  // a ray at least this clear sees through

enum : u32 {
  DetectFlag_LivingFriends = 1,
  DetectFlag_DeadFriends = 2,
  DetectFlag_LivingEnemies = 4,
  DetectFlag_DeadEnemies = 8,
};

struct DetectionSlot {
  ListNode node;  // in the enemy or friend list
  QTaskHandle target;
  i32 coneCountdown;
  i32 rayCountdown;
  i32 firstSeen;  // tick of the slot's allocation
  f64 distance;   // eye to target
  u8 inCone;
  u8 visible;
  u8 used;
  u8 enemy;  // in the enemy list
};

struct AIDetection {
  i32 ownTeam;
  i32 coneInterval;  // scans between view-cone tests
  i32 rayInterval;   // scans between line-of-sight tests
  i32 scanGroup;     // 0 to 3
  u32 detectFlags;
  u32 typeMask;
  List enemies;
  List friends;
  DetectionSlot slots[kDetectionTargets];
};

// A target's answer to AIDetectionEvent_Describe.
struct DetectionInfo {
  u32 typeMask;
  f64 point[3];  // where the target is looked at
  i32 team;
  u8 alive;
  u8 inWorld;
};

struct DetectionEye {
  f64 position[3];
  Mat3 matrix;  // second column forward, third up
  f64 primaryAlpha;  // vertical half-angle
  f64 primaryGamma;  // horizontal half-angle
  f64 primaryLength;
  f64 secondaryAlpha;
  f64 secondaryGamma;
  f64 secondaryLength;
  u8 secondaryOn;
};

// The parameter of the sight-ray event: an object that sets blocks hides the target.
struct SightRayRecord {
  u8 blocks;
  QTask* observer;
  QTask* observer2;
  QTask* target;
};

// The parameter of AIDetectionEvent_GetRecord: an observer that owns a record writes it.
struct DetectionRecordQuery {
  AIDetection* record;
};

void AIDetection_Init();
void AIDetection_Shutdown();
// Humans as targets: their type bit, their answers to the describe event (the detection point
// 2826.24 units above a standing body's position, 1433.6 above a crouching one's) and to the
// sight ray (a body blocks a ray unless it is the ray's observer or its target). After Human_Init.
void AIDetection_InitHumans();
void AIDetection_ShutdownHumans();
u32 AIDetection_GetHumanMask();
int AIDetection_GetSightRayEventId();
int AIDetectionEvent_Describe();
int AIDetectionEvent_GetRecord();
QTaskList* AIDetection_GetTargets();

// The bit of the type; 0 with a warning when all 32 are given.
u32 AIDetection_AllocTypeMask(u16 type);
void AIDetection_AddTarget(QTask* task);
void AIDetection_RemoveTarget(QTask* task);

void AIDetection_Setup(AIDetection* record, i32 ownTeam, u32 detectFlags, u32 typeMask, i32 coneTicks,
                       i32 rayTicks);
void AIDetection_Scan(AIDetection* record, const DetectionEye* eye, QTask* self, i32 team);
DetectionSlot* AIDetection_FindSlot(AIDetection* record, QTask* task);
void AIDetection_Free(AIDetection* record);

// The parts of a scan.
void AIDetection_AllocSlot(AIDetection* record, DetectionSlot* slot, QTask* task, List* list);
void AIDetection_FreeSlot(DetectionSlot* slot);
void AIDetection_UpdateSlot(AIDetection* record, DetectionSlot* slot, const f64 point[3],
                            const DetectionEye* eye, QTask* self);
bool AIDetection_IsInViewCone(const DetectionEye* eye, const f64 point[3]);
bool AIDetection_IsVisible(QTask* self, const DetectionEye* eye, QTask* target, const f64 point[3]);
