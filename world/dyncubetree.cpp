// Filing objects in the dynamic cube trees: insert, move, remove, pruning, the per-tree event
// counts and the start-node cache.
#include "world/dyncubetree.h"

#include <bit>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "world/areagrid.h"

namespace {

int g_worldInsertEvent = 255;
int g_worldRemoveEvent = 255;

// Set in every own and subtree mask, so a node's mask is never 0, even when the node is empty.
constexpr u16 kMaskAlways = 0x8000;

// Filing and removing shift slot entries and can return nodes to the pool, which would pull them
// from under a walk in progress. The depth tested here is the one that BeginWalk raises and
// EndWalk lowers.
void CheckNotWalked([[maybe_unused]] const World* world, [[maybe_unused]] u32 tree,
                    [[maybe_unused]] const char* what) {
#ifndef NDEBUG
  if (world->walkDepth[tree] != 0)
    Sys_Fatal("%s: an object of dyncubetree %u was filed, moved or removed during a broadcast over it", what,
              tree);
#endif
}

// The world must own the node: a node of another world would be returned to the wrong pool.
void CheckOwner(const World* world, const DynCube* node, const char* what) {
  if (!Pool_Owns(&world->nodePool, node)) Sys_Fatal("%s: object is filed in another world", what);
}

// Built again from the whole list, because a bit cannot simply be cleared when one object leaves:
// another object of the node may still need it.
u16 OwnMaskFromObjects(const DynCube* node) {
  u16 m = kMaskAlways;
  for (const DynCubeObj* o = node->objects; o; o = o->next) m |= o->fastMask;
  return m;
}

// Reads the masks stored in the direct children only, so those must be up to date first. Each step
// clears the lowest set bit of childBits, which visits just the children that exist.
u16 SubtreeMaskFromChildren(const DynCube* node) {
  u16 m = kMaskAlways;
  for (u32 bits = node->childBits; bits; bits &= bits - 1) {
    const DynCube* c = node->child[std::countr_zero(bits)];
    m |= c->ownMask | c->subtreeMask;
  }
  return m;
}

// ---- the nodes' object arrays ----

constexpr u32 kMinSlots = 4;

// The capacity must be 4 times a power of two: 4 gives class 0, 8 gives 1 and 32 gives 3.
u32 SlotClass(u32 capacity) { return (u32)std::countr_zero(capacity / kMinSlots); }

// The first pointer of a block links to the block made before it, which is the chain that
// DynCubeTree_DestroySlotStore frees. A request larger than blockBytes gets a block of its own
// size.
void Slots_AddBlock(DynCubeSlotStore* s, size_t bytes) {
  const size_t size = sizeof(void*) + (bytes > s->blockBytes ? bytes : s->blockBytes);
  auto* block = static_cast<u8*>(Mem_Alloc(size, alignof(void*)));
  *reinterpret_cast<void**>(block) = s->blocks;
  s->blocks = block;
  s->cursor = block + sizeof(void*);
  s->end = block + size;
}

// A freed array is reused before the block is cut further. While it is free, its first entry holds
// the link to the next free array of the class. The entries handed out are not cleared.
DynCubeObj** Slots_Alloc(World* world, u32 capacity) {
  DynCubeSlotStore& s = world->slotStore;
  void*& free = s.freeLists[SlotClass(capacity)];
  if (free) {
    void* a = free;
    free = *static_cast<void**>(a);
    return static_cast<DynCubeObj**>(a);
  }
  const size_t bytes = (size_t)capacity * sizeof(DynCubeObj*);
  if ((size_t)(s.end - s.cursor) < bytes) Slots_AddBlock(&s, bytes);  // the old block's rest stays unused
  auto* a = reinterpret_cast<DynCubeObj**>(s.cursor);
  s.cursor += bytes;
  return a;
}

// The capacity must be the one the array was allocated with, since it alone picks the free list.
// The first entry is overwritten by the link, so the contents must have been copied out before.
void Slots_Free(World* world, DynCubeObj** slots, u32 capacity) {
  void*& free = world->slotStore.freeLists[SlotClass(capacity)];
  *reinterpret_cast<void**>(slots) = free;
  free = slots;
}

// Sets every field, since a pool record may have served as another node before.
void DynCube_Init(DynCube* node, u32 halfSize, u32 octant, u32 tree, DynCube* parent) {
  node->halfSize = halfSize;
  node->octant = (u8)octant;
  node->parent = parent;
  for (DynCube*& c : node->child) c = nullptr;
  node->objects = nullptr;
  node->childBits = 0;
  node->tree = (u8)tree;
  node->ownMask = kMaskAlways;
  node->subtreeMask = kMaskAlways;
  node->grid = nullptr;
  node->slots = nullptr;
  node->slotCount = node->slotCapacity = 0;
}

// The list grows at its head and the array at its end, so they hold the same objects in opposite
// order: filing A, B, C gives the list C, B, A and the slots A, B, C. The object must not be
// linked anywhere else.
void DynCube_AddObject(World* world, DynCube* node, DynCubeObj* obj) {
  obj->prev = nullptr;
  obj->next = node->objects;
  if (obj->next) obj->next->prev = obj;
  node->objects = obj;
  obj->node = node;
  if (node->slotCount == node->slotCapacity) {
    // Capacities run 4, 8, 16 and so on, which keeps them valid for SlotClass.
    const u32 capacity = node->slotCapacity ? node->slotCapacity * 2 : kMinSlots;
    if (SlotClass(capacity) >= kDynCubeSlotClasses) Sys_Fatal("DynCubeTree: too many objects in one node");
    DynCubeObj** slots = Slots_Alloc(world, capacity);
    if (node->slotCount) std::memcpy(slots, node->slots, node->slotCount * sizeof(DynCubeObj*));
    if (node->slots) Slots_Free(world, node->slots, node->slotCapacity);
    node->slots = slots;
    node->slotCapacity = capacity;
  }
  obj->slot = node->slotCount;
  node->slots[node->slotCount++] = obj;
}

// Leaves obj->node as it was and touches no masks: the callers still need the node and either
// refresh the masks or file the object there again.
void DynCube_Unlink(DynCubeObj* obj) {
  DynCube* node = obj->node;
  if (obj->prev)
    obj->prev->next = obj->next;
  else
    node->objects = obj->next;
  if (obj->next) obj->next->prev = obj->prev;
  obj->prev = obj->next = nullptr;
  // The entry lies at or below the index it was given: only removals below it move it down.
  u32 i = obj->slot < node->slotCount ? obj->slot : node->slotCount - 1;
  while (node->slots[i] != obj) --i;
  // Later entries move down by one instead of the last one filling the gap, which keeps the array
  // oldest first. Taking B from A, B, C, D moves C and D to 1 and 2, while their slot fields still
  // say 2 and 3.
  for (--node->slotCount; i < node->slotCount; ++i) node->slots[i] = node->slots[i + 1];
}

// Files the object at the node of half-size target on the path of c, starting at from.
void Descend(World* world, DynCube* from, const i32 c[3], u32 target, DynCubeObj* obj) {
  DynCube* node = from;
  // Refile may just have unlinked the object from this node, and its bits would otherwise stay in
  // the own mask.
  node->ownMask = OwnMaskFromObjects(node);
  world->startValid[node->tree] = 0;
  const u16 mask = obj->fastMask;
  while (node->halfSize != target) {
    // Only nodes passed through get the bits here; the node the object ends in takes them in its
    // own mask.
    node->subtreeMask |= mask;
    const u32 s = node->halfSize;
    // At half-size 16384 the centre (20000, 5000, 50000) has bit 14 set in x and z but not in y,
    // so the octant is 1 + 4 = 5 and the child has half-size 8192.
    const u32 oct = ((u32)c[0] & s ? 1u : 0u) | ((u32)c[1] & s ? 2u : 0u) | ((u32)c[2] & s ? 4u : 0u);
    DynCube* child = node->child[oct];
    if (!child) {
      child = static_cast<DynCube*>(Pool_Alloc(&world->nodePool));
      if (!child) Sys_Fatal("DynCubeTree: the node pool is full (%u nodes)", world->nodePool.capacity);
      DynCube_Init(child, s >> 1, oct, node->tree, node);
      node->child[oct] = child;
      node->childBits |= (u8)(1u << oct);
    }
    node = child;
  }
  node->ownMask |= mask;
  DynCube_AddObject(world, node, obj);
}

// Walks up from node until its half-size reaches climb, refreshing masks and releasing empty
// nodes; returns the node reached.
DynCube* Climb(World* world, DynCube* node, u32 climb) {
  while (node->halfSize < climb && node->parent) {
    DynCube* parent = node->parent;
    node->ownMask = OwnMaskFromObjects(node);
    // The release comes before the parent's mask is rebuilt, so that the released child no longer
    // counts in it. The parent was read first because the node is given up here.
    if (!node->childBits && !node->objects) DynCube_Release(world, node);
    parent->subtreeMask = SubtreeMaskFromChildren(parent);
    node = parent;
  }
  return node;
}

// After an object left node: refresh masks upward and release empty nodes up to the first
// node that stays with nothing changed.
void Prune(World* world, DynCube* node) {
  const u16 old = node->ownMask;
  node->ownMask = OwnMaskFromObjects(node);
  bool changed = old != node->ownMask;
  while (node->parent) {
    DynCube* parent = node->parent;
    bool released = false;
    if (!node->childBits && !node->objects) {
      DynCube_Release(world, node);
      released = true;
    }
    // The node stays and its masks are as before, so nothing further up can differ.
    if (!released && !changed) break;
    const u16 before = parent->subtreeMask;
    parent->subtreeMask = SubtreeMaskFromChildren(parent);
    // From here on only a changed subtree mask, or a parent that is now empty itself, carries the
    // work upward.
    changed = before != parent->subtreeMask;
    node = parent;
  }
}

void AddCounts(World* world, u32 tree, u16 type, int delta) {
  // Counts taken under other handlers are recounted by the next refresh anyway.
  if (world->countStamp[tree] != QTask_HandlerGeneration) return;
  // A delta of -1 turns into 0xFFFFFFFF, and the unsigned addition wraps, so a count of 5 becomes
  // 4.
  u32* counts = world->counts[tree];
  for (int e = 0; e < kWorldEvents; ++e)
    if (QTask_GetHandler(type, e)) counts[e] += (u32)delta;
}

// Adds to the counts, so the caller zeroes them first. The fast masks are fetched again too,
// because a changed handler can change the mask copied at filing.
void Recount(World* world, DynCube* node) {
  u32* counts = world->counts[node->tree];
  for (DynCubeObj* o = node->objects; o; o = o->next) {
    const u16 type = o->qobj.task.type;
    o->fastMask = QTaskType_GetFastEventMask(type);
    for (int e = 0; e < kWorldEvents; ++e)
      if (QTask_GetHandler(type, e)) ++counts[e];
  }
  // The children are finished before this node's subtree mask is built from theirs.
  for (u32 bits = node->childBits; bits; bits &= bits - 1) Recount(world, node->child[std::countr_zero(bits)]);
  node->ownMask = OwnMaskFromObjects(node);
  node->subtreeMask = SubtreeMaskFromChildren(node);
}

bool HandlesAny(u16 type, std::initializer_list<int> events) {
  for (int e : events)
    if (QTask_GetHandler(type, e)) return true;
  return false;
}

// The integer centre and the two corners of the box around the sphere, each clamped to the tree's
// range.
struct IntSphere {
  i32 c[3];
  i32 lo[3];
  i32 hi[3];
};

IntSphere ToIntSphere(const World* world, const Vec3d& p, f32 radius) {
  const f64 pr[3] = {p.x, p.y, p.z};
  i64 r = 0;
  // A negative or NaN radius fails the first test and counts as 0. The cap keeps the cast defined
  // for huge or infinite values, and 4000000000 is already wider than the root cell.
  if (radius > 0.0f) r = radius < 4.0e9f ? (i64)radius : (i64)4000000000LL;
  IntSphere s;
  for (int a = 0; a < 3; ++a) {
    const i64 c = World_TruncCoord(pr[a], world->origin[a]);
    s.c[a] = World_ClampTreeCoord(c);
    // The corners come from the unclamped centre, in 64 bits, so that c - r and c + r may leave
    // the 32-bit range before the clamp.
    s.lo[a] = World_ClampTreeCoord(c - r);
    s.hi[a] = World_ClampTreeCoord(c + r);
  }
  return s;
}

void ToIntBox(const World* world, const Vec3d& min, const Vec3d& max, i32 lo[3], i32 hi[3]) {
  const f64 mn[3] = {min.x, min.y, min.z};
  const f64 mx[3] = {max.x, max.y, max.z};
  for (int a = 0; a < 3; ++a) {
    lo[a] = World_ToTreeCoord(mn[a], world->origin[a]);
    // The upper corner is exclusive. With origin 0, a box from 0 to 16384 gives 0 and 16383 and
    // fits half-size 8192; without the -1 it would need a node of twice that size.
    hi[a] = World_ClampTreeCoord(World_TruncCoord(mx[a], world->origin[a]) - 1);
  }
}

// The radius of the sphere around the box: sides of 300, 400 and 0 give 250. World_SetOrigin files
// a box object by it.
f32 HalfDiagonal(const Vec3d& min, const Vec3d& max) { return (f32)(Vec3d_Length(max - min) * 0.5); }

void InsertInTree(World* world, DynCubeObj* obj, const Vec3d& position, f32 radius, i32 tree, const i32 c[3],
                  u32 target) {
  const u16 type = obj->qobj.task.type;
  CheckNotWalked(world, (u32)tree, "DynCubeTree_Insert");
  // Filed already (a second insert): it leaves its node first, or that node's list would keep
  // a pointer to it after it has gone.
  if (obj->node)
    if (World* filedIn = DynCube_FindWorld(obj->node)) DynCubeTree_Remove(filedIn, obj);
  obj->qobj.position = position;
  obj->qobj.radius = radius;
  // Fetched before Descend, which spreads it over the masks of the path.
  obj->fastMask = QTaskType_GetFastEventMask(type);
  obj->drawSuppress = 0;
  Descend(world, world->roots[tree], c, target, obj);
  AddCounts(world, (u32)tree, type, 1);
}

// Re-files a filed object whose position and radius were stored already; c_old is the integer
// centre it was filed along.
void Refile(World* world, DynCubeObj* obj, const i32 cOld[3], const i32 cNew[3], u32 target) {
  DynCube* node = obj->node;
  // The half-size of the node where the old and new paths part: moving x from 20000 to 40000 first
  // differs in bit 15, so common is 32768.
  const u32 common = DynCubeTree_CubeSize(cOld[0], cOld[1], cOld[2], cNew[0], cNew[1], cNew[2]);
  // The new centre lies in the same cell and the size still fits, so the object keeps its place in
  // the list as well.
  if (node->halfSize == common && node->halfSize == target) return;
  DynCube_Unlink(obj);
  if (node->halfSize == target && common < target) {
    // Same node, only relinked at the head: no mask or node changes.
    DynCube_AddObject(world, node, obj);
    return;
  }
  world->startValid[node->tree] = 0;
  // The new path may start only at a node that holds both centres and is no smaller than the
  // target. A node that large already needs no climb.
  const u32 climb = common > target ? common : target;
  if (node->halfSize < climb) node = Climb(world, node, climb);
  Descend(world, node, cNew, target, obj);  // refreshes the own mask of the node it starts at
}

// Copies the pointers out, because removing objects while recursing would release the nodes being
// visited.
void CollectObjects(DynCube* node, std::vector<DynCubeObj*>& out) {
  for (DynCubeObj* o = node->objects; o; o = o->next) out.push_back(o);
  for (DynCube* c : node->child)
    if (c) CollectObjects(c, out);
}

}  // namespace

void World_SetOrigin(World* world, i32 x, i32 y, i32 z) {
  if (world->origin[0] == x && world->origin[1] == y && world->origin[2] == z) return;
  // Every filed object leaves under the old origin and is filed again, in the same tree, under
  // the new one. A box object comes back by its sphere until it next moves its box.
  std::vector<DynCubeObj*> objects[kWorldTrees];
  for (int t = 0; t < kWorldTrees; ++t) {
    CollectObjects(world->roots[t], objects[t]);
    for (DynCubeObj* o : objects[t]) DynCubeTree_Remove(world, o);
  }
  world->origin[0] = x;
  world->origin[1] = y;
  world->origin[2] = z;
  for (int t = 0; t < kWorldTrees; ++t) {
    // In reverse, so that each node's list keeps its order.
    for (auto it = objects[t].rbegin(); it != objects[t].rend(); ++it) {
      DynCubeObj* o = *it;
      const Vec3d p = o->qobj.position;
      const IntSphere s = ToIntSphere(world, p, o->qobj.radius);
      const u32 target = DynCubeTree_CubeSize(s.lo[0], s.lo[1], s.lo[2], s.hi[0], s.hi[1], s.hi[2]);
      const u32 suppress = o->drawSuppress;  // not a new filing: the render walk's word stays
      InsertInTree(world, o, p, o->qobj.radius, t, s.c, target);
      o->drawSuppress = suppress;
    }
    // The start centre depends on the origin, so a tree without objects, which no insert has
    // touched, must be computed again too.
    world->startValid[t] = 0;
  }
}

u32 DynCubeTree_CubeSize(i32 x0, i32 y0, i32 z0, i32 x1, i32 y1, i32 z1) {
  // The highest bit in which the corners differ is the half-size of the smallest cell holding
  // both: x from 10000 to 20000 differs first in bit 14, giving 16384. A box across 0 differs in
  // the sign bit and is cut to the root size, however small it is.
  const u32 d = ((u32)x0 ^ (u32)x1) | ((u32)y0 ^ (u32)y1) | ((u32)z0 ^ (u32)z1);
  if (d == 0) return kDynCubeMinHalfSize;
  const u32 size = 1u << (31 - std::countl_zero(d));
  if (size < kDynCubeMinHalfSize) return kDynCubeMinHalfSize;
  if (size > kDynCubeRootHalfSize) return kDynCubeRootHalfSize;
  return size;
}

// The category is compared as a whole, so a combination of bits is fatal. For objects the order of
// the tests matters: a type that handles both HitSegment and Draw goes to tree 1.
i32 DynCubeTree_Category(u32 category, u16 type) {
  switch (category) {
    case kDynCubeCategoryFixed:
      return 0;
    case kDynCubeCategoryObject:
      if (HandlesAny(type, {QTaskEvent_HitSegment, QTaskEvent_TraceBatch, QTaskEvent_TraceVerticalBatch,
                            QTaskEvent_PointQuery}))
        return 1;
      if (HandlesAny(type, {QTaskEvent_Draw, QTaskEvent_DrawEnd, 15, 16})) return 2;
      return 3;
    case kDynCubeCategoryVolume:
      return 4;
    case kDynCubeCategorySector:
      return 5;
    default:
      Sys_Fatal("Invalid category");
  }
}

// The reverse of DynCubeTree_Category: gives the category bit whose objects go to the tree, so
// trees 1 to 3 share one bit.
u32 DynCubeTree_TreeMask(i32 tree) {
  switch (tree) {
    case 0:
      return 1;
    case 1:
    case 2:
    case 3:
      return 2;
    case 4:
      return 4;
    case 5:
      return 8;
    default:
      Sys_Fatal("Invalid dyncubetree");
  }
}

void DynCubeTree_Insert(World* world, DynCubeObj* obj, const Vec3d* position, f32 radius, u32 category) {
  const IntSphere s = ToIntSphere(world, *position, radius);
  const u32 target = DynCubeTree_CubeSize(s.lo[0], s.lo[1], s.lo[2], s.hi[0], s.hi[1], s.hi[2]);
  InsertInTree(world, obj, *position, radius, DynCubeTree_Category(category, obj->qobj.task.type), s.c, target);
}

void DynCubeTree_InsertBox(World* world, DynCubeObj* obj, const Vec3d* position, const Vec3d* min,
                           const Vec3d* max, u32 category) {
  i32 lo[3], hi[3];
  ToIntBox(world, *min, *max, lo, hi);
  const u32 target = DynCubeTree_CubeSize(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  // Only the centre is used, so the radius is 0. The path follows the position while the size
  // comes from the box, so the position must lie in the same cell as the box.
  const IntSphere s = ToIntSphere(world, *position, 0.0f);
  InsertInTree(world, obj, *position, HalfDiagonal(*min, *max),
               DynCubeTree_Category(category, obj->qobj.task.type), s.c, target);
}

namespace {

// The common start of a move: stores the new pose and gives the old integer centre, or false
// when there is nothing to re-file (not filed, or the pose is unchanged).
bool StartMove(World* world, DynCubeObj* obj, const Vec3d& position, f32 radius, i32 cOld[3], const char* what) {
  QObj& q = obj->qobj;
  if (!obj->node) {  // not filed: keep the pose, nothing to re-file
    q.position = position;
    q.radius = radius;
    return false;
  }
  if (Vec3d_Equal(q.position, position) && q.radius == radius) return false;
  CheckNotWalked(world, obj->node->tree, what);
  CheckOwner(world, obj->node, what);
  // The old centre is derived from the stored position, so it has to be taken before the new pose
  // is written. It leads Refile to the right node only if the position has not been changed by
  // other means since filing.
  cOld[0] = World_ToTreeCoord(q.position.x, world->origin[0]);
  cOld[1] = World_ToTreeCoord(q.position.y, world->origin[1]);
  cOld[2] = World_ToTreeCoord(q.position.z, world->origin[2]);
  q.position = position;
  q.radius = radius;
  return true;
}

}  // namespace

void DynCubeTree_Move(World* world, DynCubeObj* obj, const Vec3d* position, f32 radius) {
  i32 cOld[3];
  if (!StartMove(world, obj, *position, radius, cOld, "DynCubeTree_Move")) return;
  const IntSphere s = ToIntSphere(world, *position, radius);
  const u32 target = DynCubeTree_CubeSize(s.lo[0], s.lo[1], s.lo[2], s.hi[0], s.hi[1], s.hi[2]);
  Refile(world, obj, cOld, s.c, target);
}

void DynCubeTree_MoveBox(World* world, DynCubeObj* obj, const Vec3d* position, const Vec3d* min,
                         const Vec3d* max) {
  i32 cOld[3];
  if (!StartMove(world, obj, *position, HalfDiagonal(*min, *max), cOld, "DynCubeTree_MoveBox")) return;
  i32 lo[3], hi[3];
  ToIntBox(world, *min, *max, lo, hi);
  const IntSphere s = ToIntSphere(world, *position, 0.0f);
  const u32 target = DynCubeTree_CubeSize(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  Refile(world, obj, cOld, s.c, target);
}

void DynCubeTree_Remove(World* world, DynCubeObj* obj) {
  DynCube* node = obj->node;
  // Makes a repeated remove, or one of an object never filed, do nothing.
  if (!node) return;
  CheckNotWalked(world, node->tree, "DynCubeTree_Remove");
  CheckOwner(world, node, "DynCubeTree_Remove");
  world->startValid[node->tree] = 0;
  DynCube_Unlink(obj);
  Prune(world, node);
  AddCounts(world, node->tree, obj->qobj.task.type, -1);
  obj->node = nullptr;
}

// The parent's subtree mask is not refreshed here; Climb and Prune do that right after the call.
void DynCube_Release(World* world, DynCube* node) {
  DynCube* parent = node->parent;
  if (!parent) return;  // roots stay
  if (node->grid) {
    AreaGrid_Free(node->grid);
    node->grid = nullptr;
  }
  if (node->slots) {
    Slots_Free(world, node->slots, node->slotCapacity);
    node->slots = nullptr;
    node->slotCapacity = 0;
  }
  // Pointer and bit are cleared together: mask refreshes and recounts go by childBits, while
  // Descend goes by the pointer.
  parent->child[node->octant] = nullptr;
  parent->childBits &= (u8)~(1u << node->octant);
  Pool_Free(&world->nodePool, node);
}

void DynCubeTree_CreateSlotStore(World* world, u32 nodeCapacity) {
  DynCubeSlotStore& s = world->slotStore;
  // Resets without freeing, so the store must hold no blocks at this point.
  s = DynCubeSlotStore{};
  // Room for eight objects a node before a second block is needed, made now so that filing in a
  // running level does not reach the heap.
  s.blockBytes = (size_t)(nodeCapacity < 128 ? 128 : nodeCapacity) * 8 * sizeof(DynCubeObj*);
  Slots_AddBlock(&s, 0);
}

// The slot arrays of the world's nodes lie in these blocks, so no node may be walked or filed in
// afterwards.
void DynCubeTree_DestroySlotStore(World* world) {
  DynCubeSlotStore& s = world->slotStore;
  for (void* b = s.blocks; b;) {
    void* next = *static_cast<void**>(b);
    Mem_Free(b);
    b = next;
  }
  s = DynCubeSlotStore{};
}

void DynCubeTree_RefreshCounts(World* world, i32 tree) {
  // Once the handler generation moves on, AddCounts stops adjusting this tree, and the counts stay
  // stale until this function has run.
  if (world->countStamp[tree] == QTask_HandlerGeneration) return;
  u32* counts = world->counts[tree];
  for (int e = 0; e < kWorldEvents; ++e) counts[e] = 0;
  Recount(world, world->roots[tree]);
  world->countStamp[tree] = QTask_HandlerGeneration;
}

// Skips the chain of nodes that hold nothing and have a single child, so that walks can start
// lower. If the root has only child 0, the mirrored sign is +1 on each axis, so the centre becomes
// 2^29 on each and the level 29. An empty tree starts at its root.
void DynCubeTree_UpdateStartNode(World* world, i32 tree) {
  if (world->startValid[tree]) return;
  DynCube* node = world->roots[tree];
  i32 c[3] = {0, 0, 0};
  i32 level = 30;
  while (std::popcount((u32)node->childBits) == 1 && !node->objects) {
    const u32 oct = (u32)std::countr_zero((u32)node->childBits);
    const bool root = node->parent == nullptr;
    --level;
    for (int a = 0; a < 3; ++a) c[a] += DynCube_OctantSign(oct, a, root) * (1 << level);
    node = node->child[oct];
  }
  world->startNode[tree] = node;
  world->startLevel[tree] = level;
  for (int a = 0; a < 3; ++a) world->startIntCentre[tree][a] = c[a];
  world->startCentre[tree] = Vec3d{(f64)c[0] - world->origin[0], (f64)c[1] - world->origin[1],
                                   (f64)c[2] - world->origin[2]};
  world->startValid[tree] = 1;
}

// A counter rather than a flag, so walks of one tree can nest; each begin needs its own end.
void DynCubeTree_BeginWalk(World* world, i32 tree) { ++world->walkDepth[tree]; }
void DynCubeTree_EndWalk(World* world, i32 tree) { --world->walkDepth[tree]; }

// ---- events ----

int DynCubeTreeEvent_WorldInsert() { return g_worldInsertEvent; }
int DynCubeTreeEvent_WorldRemove() { return g_worldRemoveEvent; }

// The children get the same record first, then the task leaves its own tree. A task filed in a
// world other than the record's is a fatal error.
void DynCubeObj_OnWorldRemove(QTask* task, void* param) {
  QTask_CallChildren(task, g_worldRemoveEvent, param);
  auto* p = static_cast<DynCubeTreeRemoveParam*>(param);
  DynCubeTree_Remove(p->world, DynCubeObj_Of(task));
}

// The DynCubeObj type must be defined before, since it owns the events.
void DynCubeTree_InitEvents() {
  const u16 owner = DynCubeObj_GetTypeId();
  // Relies on the fixed events being numbered without gaps from HitSegment to
  // CollectTerrainModifier.
  for (int e = QTaskEvent_HitSegment; e <= QTaskEvent_CollectTerrainModifier; ++e) QTaskEvent_Define(owner, e);
  QTaskEvent_SetFastSlot(QTaskEvent_Draw, 0);
  QTaskEvent_SetFastSlot(QTaskEvent_DrawEnd, 1);
  QTaskEvent_SetFastSlot(QTaskEvent_CollectTerrainModifier, 2);
  QTaskEvent_SetFastSlot(QTaskEvent_HitSegment, 3);
  QTaskEvent_SetFastSlot(QTaskEvent_TraceBatch, 4);
  QTaskEvent_SetFastSlot(QTaskEvent_TraceVerticalBatch, 5);
  QTaskEvent_SetFastSlot(QTaskEvent_PointQuery, 6);
  g_worldInsertEvent = QTaskEvent_Allocate(owner);
  g_worldRemoveEvent = QTaskEvent_Allocate(owner);
  QTaskType_SetHandler(owner, g_worldRemoveEvent, DynCubeObj_OnWorldRemove);
}

void DynCubeTree_ShutdownEvents() {
  static constexpr int kFast[] = {QTaskEvent_Draw, QTaskEvent_DrawEnd, QTaskEvent_HitSegment,
                                  QTaskEvent_TraceBatch, QTaskEvent_TraceVerticalBatch, QTaskEvent_PointQuery,
                                  QTaskEvent_CollectTerrainModifier};
  for (int e : kFast) QTaskEvent_ClearFastSlot(e);
  const u16 owner = DynCubeObj_GetTypeId();
  // The type may be gone already. Otherwise its handler is cleared before the event number is
  // given back.
  if (owner != kQTaskTypeUndefined && g_worldRemoveEvent != 255)
    QTaskType_SetHandler(owner, g_worldRemoveEvent, nullptr);
  for (int e = QTaskEvent_HitSegment; e <= QTaskEvent_CollectTerrainModifier; ++e) QTaskEvent_Free(e);
  if (g_worldInsertEvent != 255) QTaskEvent_Free(g_worldInsertEvent);
  if (g_worldRemoveEvent != 255) QTaskEvent_Free(g_worldRemoveEvent);
  g_worldInsertEvent = g_worldRemoveEvent = 255;
}
