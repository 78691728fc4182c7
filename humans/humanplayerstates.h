// The player's body states: 49 numbered states stepped once a tick through the body's
// bodyStates runner. Movement and posture (stand, three gaits in eight directions, crouch,
// jump, fall), peeking, the map computer and death; the use, ladder, fence and wire states sit
// at 30 to 43. A state's number is also its animation slot.
#pragma once
#include "engine_objects/animation/animtrigger.h"
#include "humans/humandamage.h"
#include "humans/humanplayer.h"
#include "humans/humanweapon.h"

enum PlayerBodyState : i32 {
  PlayerBodyState_Stand = 0,
  PlayerBodyState_RunForward = 1,  // 1 to 8: F, FR, FL, B, BR, BL, R, L
  PlayerBodyState_WalkForward = 9,   // the run state + 8
  PlayerBodyState_Crouch = 19,
  PlayerBodyState_CrouchForward = 20,  // the run state + 19
  PlayerBodyState_Jump = 28,
  PlayerBodyState_Fall = 29,
  PlayerBodyState_Peek = 44,
  PlayerBodyState_MapComputer = 45,
  PlayerBodyState_Death = 47,
  PlayerBodyState_Count = 49,
};

// Body condition bits that the step operation recomputes from the frame and the skeleton
// (onGround, roofAbove and killed come from the body, humans/human.h).
enum : u32 {
  PlayerCondition_AnimEnded = 0x1,
  PlayerCondition_MoveLeft = 0x20,
  PlayerCondition_MoveRight = 0x40,
  PlayerCondition_MoveUp = 0x80,
  PlayerCondition_MoveDown = 0x100,
  PlayerCondition_Fire = 0x200,
  PlayerCondition_AlternateFire = 0x400,
  PlayerCondition_Reload = 0x800,
  PlayerCondition_Activate = 0x1000,
  PlayerCondition_Crouch = 0x2000,
  PlayerCondition_Jump = 0x4000,
  PlayerCondition_Peek = 0x8000,  // the weapon table's word only
  PlayerCondition_Walking = 0x40000,
};

constexpr f32 kPlayerFallGravity = 84.74169f;  // 18.62 m/s squared, units per tick squared
constexpr f32 kPlayerHardLanding = 14.0f;     // m/s: faster landings hurt
constexpr f32 kPlayerLandingNoise = 20480.0f;
constexpr f32 kPlayerHurtLandingNoise = 40960.0f;

// The landing noise soldiers hear: the AI's ground-impact event, of another team, in range.
constexpr i32 kPlayerGroundImpactEvent = 11;
constexpr u32 kPlayerWorldEventFilter = 0x46;

extern const StateTableFn PlayerBodyStateTable[PlayerBodyState_Count];
// The slot of each state: its model animation and play mode (1 repeats, 0 once, 2 once backward
// from the end).
extern const HumanAnimationSlot PlayerAnimationSlotTable[PlayerBodyState_Count];

// Enters state n of the runner: previous = current, current = n, and the state's entry
// operation runs at once (it makes the state's tick operation current).
void HumanPlayer_EnterState(StateTableRunner* runner, i32 state, QTask* owner);
// The step operation of the body table: the frame's and the skeleton's condition bits.
void HumanPlayer_BodyStep(StateTableRunner* runner, QTask* owner);
// Airborne physics of the jump, fall and death states: gravity, air control and the landing.
void HumanPlayer_UpdateFall(HumanPlayer* p);
// How the landing noise reaches the soldiers, handed in by the layers above (none: unheard).
void HumanPlayer_SetWorldEventRaise(HumanWorldEventRaise raise);
HumanWorldEventRaise HumanPlayer_GetWorldEventRaise();
