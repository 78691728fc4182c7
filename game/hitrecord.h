// The record of GameEvent_BulletHit: what a bullet (or a knife stab) tells the object it hits.
// It sits with the game's events because the bodies, which sit below the weapons, read it.
#pragma once
#include "core/math.h"
#include "core/types.h"
#include "game/game.h"

struct AmmoType;
struct QTask;
struct TraceResult;
struct WeaponType;

struct HitRecord {
  const TraceResult* trace;     // hit object, point, surface normal, materials, distance
  f32 damage;                   // the weapon's damage
  Vec3f segment;                // the traced segment, end minus start (world units)
  QTask* shooter;               // or null
  const WeaponType* definition;
  const AmmoType* ammoType;     // or null
};

// The record of GameEvent_ShotTraceFilter that bullets send: the game's shot filter record
// (task 0 none, the gun, the shooter excluded) and the bullet's chance of hitting the player
// when it crosses the player's body. Filters that only exclude read it as the game's record.
struct BulletFilterRecord {
  GameShotFilterRecord filter;
  f32 hitChance;
};
