// The use protocol between a body and the usable objects of the running game (doors, switches,
// ladders, wires, fences, cabinets, terminals, placeable explosives, mounted guns). Every such
// object is in the game's usable list and answers GameEvent_UseOffer (with Game_OfferUsePoint
// on its query), GameEvent_GetUseAction, GameEvent_UseStart and GameEvent_UseHint.
#pragma once
#include "core/math.h"
#include "game/game.h"
#include "humans/human.h"
#include "humans/inputframe.h"
#include "world/bones/boneblend.h"

constexpr f64 kUseMaxDistance = 8192.0;                  // 2 m
constexpr f32 kUseBestAngleStart = f32(kMathPi / 4.0);  // both angles start at 45 degrees

// The action numbers an object answers to GameEvent_GetUseAction.
enum UseAction : i32 {
  UseAction_None = 0,
  UseAction_Switch = 2,
  UseAction_Door = 3,
  UseAction_Cabinet = 4,
  UseAction_Terminal = 5,
  UseAction_StationaryGun = 6,
  UseAction_Wire = 9,
  UseAction_Ladder = 10,
  UseAction_Fence = 11,
  UseAction_GenericTBA = 12,
  UseAction_PlaceExplosiveTBA = 13,
};

// GameEvent_UseOffer: the query carries the eye, the best angles so far, the range and the
// chosen object; an object hands it to Game_OfferUsePoint.
struct UseOffer {
  GameUseQuery query;
  Human* user;
  Mat3 bodyOrientation;
};

// GameEvent_UseStart, sent to the used object each tick of its use.
struct UseStart {
  Human* user;
  Vec3d position;
  BoneAnimEvent trigger;  // the body's first animation trigger of this tick; id -1 when none
  const InputFrame* currentFrame;
  const InputFrame* previousFrame;
  i32 useTicks;  // before this tick's increment
};

// GameEvent_GetUseAction.
struct UseActionQuery {
  i32 action;  // 0 on entry
};

// GameEvent_UseHint: the status screen being drawn.
struct UseHintQuery {
  void* statusScreen;
};

// The use search and use tick of a body's update: the candidate is recomputed (none while
// airborne or busy), and a used object still alive gets its use tick.
void Human_UpdateUse(Human* h);
// The object's action number, 0 when it does not answer.
i32 Human_GetUseAction(QTask* object);
