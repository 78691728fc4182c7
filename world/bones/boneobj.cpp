#include "world/bones/boneobj.h"

#include <cmath>
#include <cstring>

#include "core/error.h"
#include "world/bones/boneanim.h"
#include "world/bones/boneblend.h"
#include "world/bones/boneplay.h"

namespace {

BoneHierarchy g_hierarchies[kBoneHierarchyCount];
f32 g_tickStep = 0.0f;

struct PoolInfo {
  const char* name;
  u32 recordSize;
  u32 count;
};
// Every skeleton of the world shares them. Four times the capacities the content was built
// against: a level may hold 128 humans, each of which keeps a playback and a blend node at rest
// and a few more while it blends, which 128 records would not hold.
const PoolInfo kPoolInfo[] = {
    {"fade control", sizeof(BlendFade), 512},  {"playback", sizeof(AnimPlayback), 512},
    {"orientation", sizeof(BoneOrientation), 512}, {"blend node", sizeof(BlendNode), 512},
    {"blend source", sizeof(BlendSource), 1024},
};
constexpr u32 kPoolCount = sizeof(kPoolInfo) / sizeof(kPoolInfo[0]);
RecordPool g_pools[kPoolCount];

RecordPool& PoolOf(BonePool pool) { return g_pools[static_cast<u32>(pool)]; }

}  // namespace

void* BoneObj_PoolAlloc(BonePool pool) {
  RecordPool& p = PoolOf(pool);
  void* record = Pool_Alloc(&p);
  if (!record) {
    const PoolInfo& info = kPoolInfo[static_cast<u32>(pool)];
    Sys_Fatal("BoneObj: %s pool is full (%d records)", info.name, (int)info.count);
  }
  return record;
}

void BoneObj_PoolFree(BonePool pool, void* record) { Pool_Free(&PoolOf(pool), record); }

u32 BoneObj_PoolUsedCount(BonePool pool) { return Pool_UsedCount(&PoolOf(pool)); }

void BoneObj_Init() {
  BoneObj_SetPoseContext(nullptr, nullptr);
  BoneObj_SetCubicInterpolation(true);
  for (BoneHierarchy& h : g_hierarchies) h = BoneHierarchy{};
  BoneAnim_ResetTables();
  for (u32 i = 0; i < kPoolCount; ++i) Pool_Create(&g_pools[i], kPoolInfo[i].recordSize, kPoolInfo[i].count, alignof(void*));
  g_tickStep = 0.0f;
}

void BoneObj_Shutdown() {
  BoneObj_FreeAllHierarchies();
  for (RecordPool& p : g_pools) Pool_Destroy(&p);
}

void BoneObj_SetTickRate(f32 ticksPerSecond) { g_tickStep = kBoneTimeUnitsPerSecond / ticksPerSecond; }

f32 BoneObj_GetTickStep() { return g_tickStep; }

BoneHierarchy* BoneObj_GetHierarchy(u32 type) { return type < kBoneHierarchyCount ? &g_hierarchies[type] : nullptr; }

void BoneObj_Create(BoneObj* obj, u32 type) {
  obj->type = type;
  obj->boneCount = 0;
  obj->bones = nullptr;
  const BoneHierarchy* h = BoneObj_GetHierarchy(type);
  if (!h || h->boneCount == 0) Sys_Fatal("Failed to create boneobj of type %d, no hierarchy loaded", (int)type);
  const u32 n = h->boneCount;
  auto* bones = static_cast<Bone*>(Mem_Alloc(sizeof(Bone) * n, alignof(Bone)));
  std::memset(bones, 0, sizeof(Bone) * n);
  for (u32 i = 0; i < n; ++i) {
    Bone& b = bones[i];
    b.index = i;
    b.offset = {h->offsets[3 * i], h->offsets[3 * i + 1], h->offsets[3 * i + 2]};
    b.length = Vec3f_Length(b.offset);
  }
  // The tree the depth-first build from the parent table gives: children are linked at the
  // head in increasing index order, so they stand in reverse index order (the top-level bones
  // too, as siblings without parent). Bones that no chain of parents joins to a top-level bone
  // (a cycle, a parent out of range) are left unlinked, as that build never reaches them.
  Bone* top = nullptr;
  for (u32 i = 0; i < n; ++i) {
    i32 p = h->parents[i];
    if (p == -1) {
      bones[i].nextSibling = top;
      top = &bones[i];
    } else if (p >= 0 && (u32)p < n) {
      bones[i].parent = &bones[p];
      bones[i].nextSibling = bones[p].firstChild;
      bones[p].firstChild = &bones[i];
    }
  }
  // Mark what the top-level bones reach (flags serve as the mark); an explicit walk, since a
  // skeleton may be deep.
  for (Bone* root = top; root; root = root->nextSibling) {
    root->flags = 1;
    Bone* node = root->firstChild;
    while (node) {
      node->flags = 1;
      if (node->firstChild) {
        node = node->firstChild;
        continue;
      }
      while (node != root && !node->nextSibling) node = node->parent;
      node = node == root ? nullptr : node->nextSibling;
    }
  }
  for (u32 i = 0; i < n; ++i) {
    if (bones[i].flags) {
      bones[i].flags = 0;
    } else {
      bones[i].parent = bones[i].firstChild = bones[i].nextSibling = nullptr;
    }
  }
  obj->boneCount = n;
  obj->bones = bones;
}

void BoneObj_Destroy(BoneObj* obj) {
  if (obj->bones) {
    for (u32 i = 0; i < obj->boneCount; ++i) BoneObj_DeleteTree(&obj->bones[i]);
    Mem_Free(obj->bones);
  }
  obj->type = 0;
  obj->boneCount = 0;
  obj->bones = nullptr;
}

void BoneObj_FreeHierarchy(u32 type) {
  BoneHierarchy* h = BoneObj_GetHierarchy(type);
  if (!h || h->boneCount == 0) return;
  Mem_Free(h->parents);
  Mem_Free(h->offsets);
  *h = BoneHierarchy{};
}

void BoneObj_FreeAllHierarchies() {
  for (u32 t = 0; t < kBoneHierarchyCount; ++t) {
    BoneObj_FreeHierarchyAnims(t);
    BoneObj_FreeHierarchy(t);
  }
}

bool BoneObj_HasAnim(const BoneObj* obj, i32 bone, i32 anim) {
  if (!obj || !obj->bones || bone < 0 || (u32)bone >= obj->boneCount || anim < 0) return false;
  return BoneAnim_Get(obj->type, (u32)anim) != nullptr;
}
