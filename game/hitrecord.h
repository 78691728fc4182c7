// The record of GameEvent_BulletHit: what a bullet (or a knife stab) tells the object it hits.
// It sits with the game's events because the bodies, which sit below the weapons, read it.
#pragma once
#include "core/math.h"
#include "core/types.h"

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
