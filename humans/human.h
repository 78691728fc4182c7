// Human: the body of every person. The player's body and the soldiers derive from it. The base
// type owns what all bodies share (the two channel frames, the condition bits of its state
// table, the item slots, the eye, movement and ground state, the link to a brain, the shadow)
// and keeps every body in the list of all humans while it exists. It does not move by itself:
// a derived type runs the body update (humans/humanmove.h) when its controller delivers the
// tick's channel frame.
//
// World units: 4096 to the metre, z up, angles in radians, one tick 1/30 s. The position of
// the body is its root point, not its feet.
#pragma once
#include "core/level/itemslots.h"
#include "core/level/param_decl.h"
#include "core/math.h"
#include "core/task.h"
#include "core/tasklist.h"
#include "engine_objects/animation/animtrigger.h"
#include "game/weapons/ammopouch.h"
#include "humans/humandamage.h"
#include "humans/inputframe.h"
#include "world/bones/boneblend.h"
#include "world/bones/bonedyncubeobj.h"
#include "world/trace.h"

struct HumanView;
struct Shadow;

constexpr i32 HUMAN_TEAM_GOOD = 0;
constexpr i32 HUMAN_TEAM_BAD = 1;
constexpr u32 kHumanListCapacity = 128;
constexpr u32 kHumanTeamCriteria = 8;
constexpr u32 kHumanAnimTriggers = 4;  // room of the trigger report; only the first is read
constexpr f64 kHumanNoDistance = 1073741824.0;

// Body condition bits: the condition-bits word of bodyStates.
enum : u32 {
  HumanCondition_OnGround = 0x4,
  HumanCondition_WallContact = 0x8,
  HumanCondition_RoofAbove = 0x10,
  HumanCondition_Hit = 0x10000,  // the derived type's per-tick hit bit, cleared by the update
  HumanCondition_Killed = 0x20000,
};

// Words of the player's weapon states.
struct HumanThrowState {
  u8 fuseLit;
  i32 throwStarted;
  i32 grenadeHeldTicks;  // ticks since the fuse was lit
  i32 tickSound;
  i32 knifeStabs;
};

struct Human {
  BoneDynCubeObj bone;
  u8 poseDirty;
  Vec3d startPosition;
  f32 startHeading;
  i32 team;
  char modelName[16];
  InputFrame previousFrame;
  InputFrame currentFrame;
  u8 inputFrozen;
  HumanDamage damage;
  StateTableRunner bodyStates;  // word: the condition bits above
  void* animationSlots;  // the derived type's HumanAnimationSlot table, by slot number
  u8 deathFinished;
  u8 crouching;
  AmmoPouch ammo;   // the body answers AmmoPouch_GetEventId with it
  ItemSlots items;  // slot 0 is the hand
  i8 weaponRaised;
  u8 trigger;
  u8 secondaryTrigger;
  u8 shotFired;
  f32 accuracy;
  HumanThrowState throwState;
  HumanView* view;
  i32 cameraMode;
  u8 thirdPerson;
  f32 bodyPitch;
  f32 bodyRoll;
  f32 bodyYaw;
  f32 heading;
  u8 turnLocked;
  Vec3f rootOffset;
  Vec3f rootMotion;
  u8 rootMotionUnscaled;
  BoneAnimEvent animTriggers[kHumanAnimTriggers];  // id of the first: -1 none
  u8 aimBonesEnabled;
  u32 upperBodySource[5];
  Vec3f velocity;
  Vec3f pushVelocity;
  Vec3f slideVelocity;
  Vec3f displacement;
  u8 movementChecksOff;
  u8 groundCheck;
  u8 wallCheck;
  u8 bodyCheck;
  TraceResult groundHit;
  f64 groundDistance;
  f32 moveSlope;
  f32 moveSlopeNormalized;
  f64 roofDistance;
  Vec3f groundMotion;
  Mat3 groundRotation;
  Vec3f groundAngles;
  QTaskHandle groundTask;
  QTask* attachTask;
  Vec3d attachPosition;
  Mat3 attachMatrix;
  QTaskHandle useCandidate;
  QTaskHandle usedObject;
  u8 busy;
  u8 busyEnded;
  i32 useTicks;
  i32 serial;
  i32 lastVisibleFrame;
  u8 deleteRequested;
  Shadow* shadow;
  Vec3d shadowPoint;
  u32 shadowEnabled;
  u32 shadowOnGround;
  f32 shadowHeight;
  Vec3f shadowNormal;
  QTask* ai;  // the brain, null for the player
  Vec3d previousWaypoint;
  Vec3d nextWaypoint;
  QTaskHandle bloodPuffs;
  QTaskHandle bloodDrops;
  QTaskHandle hitVoice;
  i32 nextHitSoundTick;
  i32 nextNearMissSoundTick;
  i32 footstepIndex;
  u8 varsExported;
  u8 dead;
  u8 inWorld;
};

inline Human* Human_Of(QTask* task) { return reinterpret_cast<Human*>(task); }
inline QTask* Human_Task(Human* h) { return &h->bone.dyn.qobj.task; }
inline Vec3d& Human_Position(Human* h) { return h->bone.dyn.qobj.position; }

// What a body needs of the layers above it (the brain's graph and movement queue, the AI's
// detection targets), handed in by them. A function not handed in reads as nothing.
struct HumanBrainFunctions {
  void (*addDetectionTarget)(QTask* human);
  void (*removeDetectionTarget)(QTask* human);
  bool (*hasGraph)(QTask* brain);
  // The material of the brain's current graph node and that node's world height.
  void* (*nodeMaterial)(QTask* brain);
  f64 (*nodeHeight)(QTask* brain);
  // The first waypoint of the movement queue; false when the queue is empty.
  bool (*firstWaypoint)(QTask* brain, Vec3d* out);
  // The task the brain's graph moves with, or null.
  QTask* (*graphCarrier)(QTask* brain);
  // Death zones spare the body of an invulnerable brain.
  bool (*isInvulnerable)(QTask* brain);
};
void Human_SetBrainFunctions(const HumanBrainFunctions* functions);
const HumanBrainFunctions* Human_GetBrainFunctions();

// The type, its parameters, the list of all humans, the criteria and the constants. Needs the
// bone object type and the parameter types.
void Human_Init();
void Human_Shutdown();
u16 Human_GetTypeId();
ParamList* Human_GetParamDecl();
QTaskList* Human_GetAll();
// The handlers of the type, for derived types that extend them.
void Human_Create(QTask* task, void* param);
void Human_Delete(QTask* task, void* param);
void Human_Run(QTask* task, void* param);
void Human_LevelLoaded(QTask* task, void* param);
// The answers to the running game: the shot filter (a BulletFilterRecord), the map marker (a
// MapMarkerRecord) and the heads-up display (a StatusScreenDrawRecord).
void Human_ShotFilter(QTask* task, void* param);
void Human_DrawMapMarker(QTask* task, void* param);
void Human_DrawHud(QTask* task, void* param);
// The health gauge of the heads-up display, drawn with the status screen's frame and fill.
struct Sprite;
void Human_DrawHealthGauge(Human* h, const Sprite& frame, const Sprite& fill);
// A bone object's creation without a skeleton or model yet: unit scales, identity pose; the
// normal-view word 1 for an ordinary object, 0 for a first-person model.
void Human_ClearBoneObject(QTask* task, u32 normalView);
// Evaluates the skeleton's pose with its root at the body's position.
void Human_EvaluatePose(Human* h);
// A bone of a skeleton as last posed: its point in the world and its orientation; false when the
// skeleton has no such bone.
bool Human_GetBonePose(const BoneDynCubeObj& obj, i32 bone, Vec3d* position, Mat3* orientation);
// The body side of the channel protocol: copies currentFrame into previousFrame and the
// delivered channels into currentFrame unless the input is frozen. A derived type's handler of
// AnimTaskEvent_ApplyChannels calls it and then runs the body update.
void Human_ReceiveChannels(Human* h, const f32* channels);

// Accessors and setters.
i32 Human_GetState(Human* h);
i32 Human_GetSerial(Human* h);
i32 Human_GetTeam(Human* h);
u8 Human_IsDead(Human* h);
u8 Human_IsCrouching(Human* h);
u8 Human_IsInWorld(Human* h);
Mat3* Human_GetBodyMatrix(Human* h);
bool Human_IsPlayer(Human* h);
void Human_SetAI(Human* h, QTask* ai);
void Human_SetPosition(Human* h, const Vec3d& position);
void Human_SetHeading(Human* h, f32 angle);
void Human_LeaveGround(Human* h);
void Human_DisableMovementChecks(Human* h);
void Human_EnableMovementChecks(Human* h);
void Human_SetRootMotionUnscaled(Human* h);
void Human_ClearRootMotionUnscaled(Human* h);
void Human_FreezeInput(Human* h);
void Human_UnfreezeInput(Human* h);
void Human_LockTurn(Human* h);
void Human_UnlockTurn(Human* h);
void Human_SetBusy(Human* h);
void Human_ClearBusy(Human* h);
void Human_SetGroundTask(Human* h, QTask* task);
QTask* Human_GetGroundTask(Human* h);
void Human_SetUsedObject(Human* h, QTask* task);
QTask* Human_GetUsedObject(Human* h);
void Human_SetUseCandidate(Human* h, QTask* task);
QTask* Human_GetUseCandidate(Human* h);
void Human_SetCameraMode(Human* h, i32 mode);
void Human_RequestDelete(Human* h);
void Human_HideShadow(Human* h);
void Human_ShowShadow(Human* h);
// What the health gauge shows: 1 - damage taken / limit, not below 0.
f32 Human_GetHealthFraction(Human* h);

// The area criteria "CRITERIA_HUMAN" (team -1: every listed human) and "CRITERIA_HUMAN0" ..
// "CRITERIA_HUMAN7" (the listed humans of that team) add the humans inside the area to count.
struct AreaActivate;
void Human_CountInArea(const AreaActivate* area, i32 team, i32* count);
u32 Human_GetCriteriaBit();
u32 Human_GetTeamCriteriaBit(u32 team);
