// The triangle crossing and the tie rule that every mesh trace of the world shares (rigid,
// skinned and bent meshes), so that a triangle faces the same way whichever object carries it.
#pragma once
#include "core/types.h"

struct QTask;
struct SightQuery;
struct World;

struct CollisionVec {
  f64 x, y, z;
};

// A crossing of one triangle by a segment.
struct CollisionCrossing {
  f64 t;                // along the segment, 0 to 1
  CollisionVec normal;  // (B - A) x (C - A), not normalised
  bool front;           // normal . d < 0
  f64 w2, w3;           // the point's coefficients along B - A and C - A
};

// Triangle A, B, C against the segment start + t d, t in [0, 1]; the point's coefficients are
// solved on the two axes that drop the normal's largest component.
bool Collision_CrossTriangle(CollisionVec a, CollisionVec b, CollisionVec c, CollisionVec start, CollisionVec d,
                             CollisionCrossing* out);

// The tie rule of a new crossing at distance t against the best so far (distance best, front
// flag bestFront; have = there is one): true when the new one wins. A crossing within the
// margin of the best sets *nearTie; one that wins outright clears it.
bool Collision_Wins(bool have, f64 best, bool bestFront, f64 t, bool front, bool* nearTie);

constexpr f64 kCollisionTieMargin = 0.1;
constexpr f64 kCollisionBoxMargin = 0.1;

// The query's filter: false when the filter event's handler of the object's type clears the
// first byte of the filter record (the object stays out). No event (255 or negative) or no
// handler lets every object in.
bool Collision_PassesFilter(QTask* task, int event, void* param);

// A sight segment crossed a surface of material id `material` (0xffff: none): the query is
// blocked, and a front crossing multiplies the visibility by the material's see-through factor
// (its first f32). True when nothing can be seen any more (the test ends).
bool Collision_SightCrossing(SightQuery* q, const World* world, u16 material, bool front);
