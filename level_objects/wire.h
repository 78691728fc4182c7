// Objects a human climbs. A Wire is a cable between two points that the player travels along
// hand over hand; a Fence is climbed over unless it is electrified, when it hums and shocks
// whoever touches it; a Ladder is a model part the player climbs up or down. Each answers the
// use protocol with its own action and decides itself whether the asker is placed to use it;
// the climbing is the player's.
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/magicobj.h"
#include "world/rigiddyncubeobj.h"

constexpr f32 kFenceReach = 1228.8f;          // 0.3 m about the fence line and past its ends
constexpr f32 kFenceShockHeight = 12288.0f;   // 3 m
constexpr f32 kFenceClimbAngle = 1.0471976f;  // 60 degrees
constexpr f32 kLadderSideReach = 2867.2f;     // 0.7 m to either side
constexpr f32 kLadderMountAngle = 0.7853982f; // 45 degrees
constexpr f32 kLadderRungSpacing = 1228.8f;   // 0.3 m
constexpr f32 kWireSlope = 0.034906585f;      // 2 degrees

struct Wire {
  RigidDynCubeObj rigid;
  Vec3d endA;
  Vec3d endB;
  char modelName[16];
  u8 isInUse;  // set at the first use start and never cleared
  u8 isLastInUse;
  u8 exported;
};

struct Fence {
  RigidDynCubeObj rigid;
  Vec3d position;
  f32 heading;  // radians about the vertical axis
  char modelName[16];
  u8 electrified;
  LevelExpression electricExpression;
  QTaskHandle humArea;  // the AmbientArea child while electrified, else none
};

struct Ladder {
  MagicObj magic;  // owner: the object whose model defined the ladder
  i32 rungCount;
};

void Wire_Init();
void Wire_Shutdown();
void Fence_Init();
void Fence_Shutdown();
void Ladder_Init();
void Ladder_Shutdown();

u16 Wire_GetTypeId();
u16 Fence_GetTypeId();
u16 Ladder_GetTypeId();

// The orientation whose forward axis points from the wire model's point 0 to its point 1 in
// the world (the wire's own orientation while the two coincide).
void Wire_GetDirection(Mat3* out, QTask* wire);
// 1 when the wire rises or falls by more than 2 degrees.
u8 Wire_IsSloped(QTask* wire);
// The ladder's rungs, one per 0.3 m between its model's points 2 and 3.
i32 Ladder_GetRungCount(QTask* ladder);
