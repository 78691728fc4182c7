// The triangle crossing and the tie rule that every mesh trace of the world shares (rigid,
// skinned and bent meshes), so that a triangle faces the same way whichever object carries it.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/types.h"
#include "world/rigiddyncubeobj.h"
#include "world/world.h"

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

// Helpers of the mesh traces over the little-endian collision arrays.
namespace collision {

using V3 = CollisionVec;

inline u16 ReadU16(const u8* p) { return (u16)(p[0] | p[1] << 8); }
inline u32 ReadU32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
inline f32 ReadF32(const u8* p) {
  const u32 v = ReadU32(p);
  f32 f;
  std::memcpy(&f, &v, 4);
  return f;
}

inline V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline f64 Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline f64 Len(V3 a) { return std::sqrt(Dot(a, a)); }

struct Box {
  V3 lo, hi;
};
inline Box SegmentBox(V3 a, V3 b) {
  const f64 m = kCollisionBoxMargin;
  return {{std::fmin(a.x, b.x) - m, std::fmin(a.y, b.y) - m, std::fmin(a.z, b.z) - m},
          {std::fmax(a.x, b.x) + m, std::fmax(a.y, b.y) + m, std::fmax(a.z, b.z) + m}};
}

inline V3 Vertex(const RigidCollisionSet& s, u32 i) {
  const u8* p = s.vertices + (size_t)i * kRigidVertexSize;
  return {ReadF32(p), ReadF32(p + 4), ReadF32(p + 8)};
}

inline bool BoxesOverlap(const Box& a, const Box& b) {
  return a.lo.x <= b.hi.x && a.hi.x >= b.lo.x && a.lo.y <= b.hi.y && a.hi.y >= b.lo.y && a.lo.z <= b.hi.z &&
         a.hi.z >= b.lo.z;
}

inline f64 DistanceToLine(V3 c, V3 start, V3 d) {
  const f64 dd = Dot(d, d);
  const V3 sc = Sub(c, start);
  if (dd == 0.0) return Len(sc);
  return Len(Cross(sc, d)) / std::sqrt(dd);
}

// Walks the sphere tree below the root, calling visit(first, count) for each entered node's
// triangle range (clipped to the set). Each node is entered at most once per walk, so a
// malformed tree with cycles cannot hang; the explicit stack is bounded by the node count.
template <class Visit, class GetBox>
void WalkSpheres(const RigidCollisionSet& s, V3 start, V3 d, GetBox box, Visit visit) {
  if (s.sphereCount == 0) {
    // Without a tree every triangle is a candidate.
    visit(0u, s.triangleCount);
    return;
  }
  u32 budget = s.sphereCount;
  u16 stack[64];
  int top = 0;
  u16 node = ReadU16(s.spheres + 20);  // the root's first child
  while (budget > 0) {
    if (node == 0 || node >= s.sphereCount) {
      if (top == 0) return;
      node = stack[--top];
      continue;
    }
    --budget;
    const u8* p = s.spheres + (size_t)node * kRigidSphereSize;
    const u16 next = ReadU16(p + 22);
    const V3 c{ReadF32(p), ReadF32(p + 4), ReadF32(p + 8)};
    const f64 r = ReadF32(p + 12);
    const Box sphereBox{{c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}};
    if (DistanceToLine(c, start, d) <= r && BoxesOverlap(sphereBox, box())) {
      const u32 first = ReadU16(p + 16), count = ReadU16(p + 18);
      if (count && first < s.triangleCount) visit(first, std::min<u32>(count, s.triangleCount - first));
      const u16 child = ReadU16(p + 20);
      if (child) {
        if (next && top < (int)(sizeof(stack) / sizeof(stack[0]))) stack[top++] = next;
        node = child;
        continue;
      }
    }
    node = next;
  }
}

// The segment's box lies outside the cube of half-size r around pos (the quick reject).
inline bool OutsideCube(const Vec3d& ws, const Vec3d& we, const Vec3d& pos, f64 r) {
  return std::fmin(ws.x, we.x) > pos.x + r || std::fmax(ws.x, we.x) < pos.x - r ||
         std::fmin(ws.y, we.y) > pos.y + r || std::fmax(ws.y, we.y) < pos.y - r ||
         std::fmin(ws.z, we.z) > pos.z + r || std::fmax(ws.z, we.z) < pos.z - r;
}

// The triangle's corners' box lies outside the box on some axis.
inline bool TriangleOutside(V3 a, V3 b, V3 c, const Box& box) {
  return std::fmax(a.x, std::fmax(b.x, c.x)) < box.lo.x || std::fmin(a.x, std::fmin(b.x, c.x)) > box.hi.x ||
         std::fmax(a.y, std::fmax(b.y, c.y)) < box.lo.y || std::fmin(a.y, std::fmin(b.y, c.y)) > box.hi.y ||
         std::fmax(a.z, std::fmax(b.z, c.z)) < box.lo.z || std::fmin(a.z, std::fmin(b.z, c.z)) > box.hi.z;
}

// Triangle ti of the set when its corner indices and its surface lie inside the set: the
// corners' indices and the surface's material index.
inline bool TriangleOf(const RigidCollisionSet& s, u32 ti, u16 idx[3], u16* material) {
  const u8* tri = s.triangles + (size_t)ti * kRigidTriangleSize;
  for (int k = 0; k < 3; ++k) {
    idx[k] = ReadU16(tri + 2 * k);
    if (idx[k] >= s.vertexCount) return false;
  }
  const u16 si = ReadU16(tri + 6);
  if (si >= s.surfaceCount) return false;
  *material = ReadU16(s.surfaces + (size_t)si * kRigidSurfaceSize + 8);
  return true;
}

// The world's material of a surface's material index (material 1 for 0xffff, none).
inline void* SurfaceMaterial(const World* world, u16 index) {
  if (!world) return nullptr;
  return World_GetMaterial(world, index == 0xffff ? 1 : index);
}

}  // namespace collision
