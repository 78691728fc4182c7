// The player's use actions: what HumanPlayer_StartUse does for each action number of the use
// protocol (humans/humanuse.h), the timed actions (lock picking, cabinet search, typing at a
// terminal, task points, planting explosives), the mounted gun, and climbing ladders, fences
// and wires. The timed actions and the mounted gun are body states 30 to 33, 35 and 36; the
// ladder states are 37 to 40, the fence 41, the wire 42 (hand over hand) and 43 (sliding).
// Ladders, fences and wires start from a request flag that the player's update acts on.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "humans/humanplayer.h"
#include "humans/humanweapon.h"

// What the use actions ask of the used objects, handed in by the layers above. A function not
// handed in reads as nothing: no time (the action ends on its first tick), no transform (the
// body stays where it is), 0 rungs, a level wire.
struct HumanPlayerUseFunctions {
  void (*pressSwitch)(QTask* object);
  u8 (*isDoorLocked)(QTask* door);
  u8 (*isDoorUsableWhenLocked)(QTask* door);
  void (*toggleDoor)(QTask* door);
  void (*setDoorPicked)(QTask* door, u8 value);
  f32 (*getPickTime)(QTask* door);
  // Orientation and use point at the model's attach point 0 (doors, cabinets, mounted guns).
  void (*getUseTransform)(QTask* object, Mat3* orientation, Vec3d* usePoint);
  f32 (*getSearchTime)(QTask* cabinet);
  void (*setSearched)(QTask* cabinet);
  void (*closeDrawer)(QTask* cabinet);
  // Orientation and use point at attach point 1 (terminals and task points).
  void (*getTimedUseTransform)(QTask* object, Mat3* orientation, Vec3d* usePoint);
  f32 (*getUseTime)(QTask* object);
  i32 (*getUseAnimation)(QTask* object);
  void (*setHacked)(QTask* object);
  i32 (*getExplosiveId)(QTask* object);  // level id of the charge a planting point places, -1 none
  void (*releaseGun)(QTask* gun);
  u8 (*isWireSloped)(QTask* wire);
  void (*getWireDirection)(Mat3* out, QTask* wire);
  i32 (*getRungCount)(QTask* ladder);
  // A model point of a ladder or wire in the world; null: the object's position plus its
  // model's attach point turned by its orientation.
  void (*getAttachPoint)(QTask* object, i32 index, Vec3d* world);
};
void HumanPlayer_SetUseFunctions(const HumanPlayerUseFunctions* functions);  // null: none
const HumanPlayerUseFunctions* HumanPlayer_GetUseFunctions();

constexpr i32 kPlayerDoorEvent = 12;    // the AI's door, fence and ladder world events
constexpr i32 kPlayerFenceEvent = 13;
constexpr i32 kPlayerLadderEvent = 14;
constexpr f32 kPlayerUseNoise = 20480.0f;  // 5 m

// Starts the use of the body's candidate by its action number.
void HumanPlayer_StartUse(Human* h, i32 action);
void HumanPlayer_RaiseDoorEvent(QTask* door, Human* h);
// Step 6 of the player's update: each runs while its request or mode flag is set.
void HumanPlayer_UpdateLadder(HumanPlayer* p);
void HumanPlayer_UpdateFence(HumanPlayer* p);
void HumanPlayer_UpdateWireHang(HumanPlayer* p);
void HumanPlayer_UpdateWireSlide(HumanPlayer* p);

// Entry operations of the body states 30 to 43 (34 is never entered).
i32 HumanPlayer_EnterTimedAction(StateTableRunner* r, QTask* owner);
i32 HumanPlayer_EnterMountedGun(StateTableRunner* r, QTask* owner);
i32 HumanPlayer_EnterLadderClimb(StateTableRunner* r, QTask* owner);
i32 HumanPlayer_EnterLadderTop(StateTableRunner* r, QTask* owner);  // 38 mounting, 39 climbing off
i32 HumanPlayer_EnterLadderSlide(StateTableRunner* r, QTask* owner);
i32 HumanPlayer_EnterFence(StateTableRunner* r, QTask* owner);
i32 HumanPlayer_EnterWireHang(StateTableRunner* r, QTask* owner);
i32 HumanPlayer_EnterWireSlide(StateTableRunner* r, QTask* owner);
