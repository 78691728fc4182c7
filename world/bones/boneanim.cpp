/*
 * Loads skeletons and their animations from IFF files into one table per hierarchy type, in two
 * passes. PlanFile first checks the image and notes counts and pointers into it; Commit then frees
 * what the type held and copies everything into its own allocations. The image must therefore stay
 * loaded until Commit returns, which LoadScope sees to. Commit ends by preparing the angles
 * between neighbouring rotation keys, and later lookups go through the table's index, where null
 * means no animation.
 */
#include "world/bones/boneanim.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/math.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/util/iff.h"
#include "world/bones/boneobj.h"

namespace {

// Indexed by hierarchy type. A zeroed entry means that nothing is loaded for the type.
BoneAnimTable g_tables[kBoneHierarchyCount];

constexpr u32 kIdBOBJ = Iff_MakeId("BOBJ");
constexpr u32 kIdBOBH = Iff_MakeId("BOBH");
constexpr u32 kIdBOSH = Iff_MakeId("BOSH");
constexpr u32 kIdPLST = Iff_MakeId("PLST");
constexpr u32 kIdTLST = Iff_MakeId("TLST");
constexpr u32 kIdBOAL = Iff_MakeId("BOAL");
constexpr u32 kIdBALH = Iff_MakeId("BALH");
constexpr u32 kIdBOAN = Iff_MakeId("BOAN");
constexpr u32 kIdBOAH = Iff_MakeId("BOAH");
constexpr u32 kIdBOTH = Iff_MakeId("BOTH");
constexpr u32 kIdBOTD = Iff_MakeId("BOTD");
constexpr u32 kIdBORH = Iff_MakeId("BORH");
constexpr u32 kIdBORD = Iff_MakeId("BORD");
constexpr u32 kIdBOEH = Iff_MakeId("BOEH");
constexpr u32 kIdBOED = Iff_MakeId("BOED");
constexpr f32 kTwoPi = 6.2831855f;

// Little-endian fields of a payload.
u32 U32At(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
// Copies the bits rather than casting the pointer, because a payload address need not be aligned
// for a float.
f32 F32At(const u8* p) {
  u32 bits = U32At(p);
  f32 v;
  std::memcpy(&v, &bits, 4);
  return v;
}
void F32sAt(f32* out, const u8* p, int count) {
  for (int i = 0; i < count; ++i) out[i] = F32At(p + 4 * i);
}

// ---- the plan of a file, checked before anything is stored ----

struct RotPlan {
  u32 keyCount;
  const u8* keys;
};

// The key and event pointers lead into the file image, so a plan is valid only while the file is
// loaded. They stay null where the count is 0.
struct AnimPlan {
  u32 index;
  f32 length;
  u32 flags;
  u32 transCount;
  const u8* trans;
  std::vector<RotPlan> rotations;
  u32 eventCount;
  const u8* events;
};

struct FilePlan {
  u32 type;
  u32 boneCount;
  const u8* parents;
  const u8* offsets;
  u32 indexCount;
  std::vector<AnimPlan> anims;
};

[[noreturn]] void Corrupt(const char* path, const char* what) {
  Sys_Fatal("Bone animation file %s is corrupt: %s.", path, what);
}

// The next direct child of `form` with that id after `after` (from the first child when null).
IffNode* NextChild(IffNode* form, IffNode* after, u32 id) {
  // Passing the previous find as `after` walks repeated chunks in file order; PlanFile relies on
  // this to pair rotation tracks with bones.
  for (IffNode* n = after ? after->next : form->child; n; n = n->next)
    if (n->id == id) return n;
  return nullptr;
}

// A chunk of at least `bytes` bytes, or the corrupt-file error.
IffNode* Need(IffNode* chunk, u64 bytes, const char* path, const char* what) {
  // The byte count is 64 bits wide so that a huge count from the file times a record size cannot
  // wrap and pass the test.
  if (!chunk || chunk->id == kIffIdFORM || chunk->size < bytes) Corrupt(path, what);
  return chunk;
}

// Every bone that a top-level bone reaches lies at most kBoneMaxDepth deep.
bool DepthWithinLimit(const std::vector<i32>& parents) {
  // Turns the parent list into child lists and walks them with its own stack, so a deep skeleton
  // cannot exhaust the call stack here. Parents {-1, 0, 1} give depths 1, 2 and 3. A bone has one
  // parent, so it is pushed at most once and the walk ends. Bones in a cycle or under an invalid
  // parent are not reached and do not count.
  const u32 n = (u32)parents.size();
  std::vector<u32> firstChild(n, UINT32_MAX), nextSibling(n, UINT32_MAX);
  for (u32 i = n; i-- > 0;) {
    i32 p = parents[i];
    if (p >= 0 && (u32)p < n) {
      nextSibling[i] = firstChild[p];
      firstChild[p] = i;
    }
  }
  std::vector<std::pair<u32, u32>> stack;
  for (u32 i = 0; i < n; ++i)
    if (parents[i] == -1) stack.push_back({i, 1});
  while (!stack.empty()) {
    auto [bone, depth] = stack.back();
    stack.pop_back();
    if (depth > kBoneMaxDepth) return false;
    for (u32 c = firstChild[bone]; c != UINT32_MAX; c = nextSibling[c]) stack.push_back({c, depth + 1});
  }
  return true;
}

// Returns false when the file defines no hierarchy (bone count 0).
bool PlanFile(IffNode* bobj, const char* path, FilePlan& plan) {
  IffNode* bobh = Iff_FindForm(bobj->child, kIdBOBH);
  if (!bobh) Corrupt(path, "no hierarchy");
  IffNode* bosh = Need(NextChild(bobh, nullptr, kIdBOSH), 8, path, "no hierarchy header");
  plan.type = U32At(bosh->data);
  plan.boneCount = U32At(bosh->data + 4);
  // Leaves before the type and the lists are checked; the caller then commits nothing and the
  // loaded tables stay as they were.
  if (plan.boneCount < 1) return false;
  if (plan.type >= kBoneHierarchyCount) Corrupt(path, "hierarchy type out of range");
  const u32 n = plan.boneCount;
  plan.parents = Need(NextChild(bobh, nullptr, kIdPLST), (u64)n * 4, path, "parent list too short")->data;
  plan.offsets = Need(NextChild(bobh, nullptr, kIdTLST), (u64)n * 12, path, "offset list too short")->data;
  std::vector<i32> parents(n);
  for (u32 i = 0; i < n; ++i) parents[i] = (i32)U32At(plan.parents + 4 * i);
  if (!DepthWithinLimit(parents)) Corrupt(path, "hierarchy too deep");

  IffNode* boal = Iff_FindNextForm(bobh, kIdBOAL);
  if (!boal) Corrupt(path, "no animation list");
  IffNode* balh = Need(NextChild(boal, nullptr, kIdBALH), 8, path, "no animation list header");
  // The count is signed, so zero or a negative value gives a hierarchy without animations.
  const i32 count = (i32)U32At(balh->data);
  plan.indexCount = U32At(balh->data + 4);
  if (plan.indexCount > kBoneAnimMaxIndices) Corrupt(path, "too many animation indices");
  IffNode* boan = nullptr;
  for (i32 a = 0; a < count; ++a) {
    // The first animation is looked for among the list's children, each later one from its
    // predecessor on.
    boan = a == 0 ? Iff_FindForm(boal->child, kIdBOAN) : Iff_FindNextForm(boan, kIdBOAN);
    if (!boan) Corrupt(path, "animation missing");
    AnimPlan anim{};
    IffNode* boah = Need(NextChild(boan, nullptr, kIdBOAH), 12, path, "no animation header");
    anim.length = F32At(boah->data);
    anim.flags = U32At(boah->data + 4);
    anim.index = U32At(boah->data + 8);
    // Commit uses this index to address the table block without a further check.
    if (anim.index >= plan.indexCount) Corrupt(path, "animation index out of range");
    IffNode* both = Need(NextChild(boan, nullptr, kIdBOTH), 4, path, "no translation header");
    anim.transCount = U32At(both->data);
    // The cursor moves past each chunk used, so the b-th header and key pair after the translation
    // belongs to bone b. If it stood still, every bone would get the first track.
    IffNode* cursor = both;
    if (anim.transCount >= 1) {
      const u64 size = anim.transCount < 2 ? kBoneTransKeyShortSize : kBoneTransKeySize;
      IffNode* botd = Need(NextChild(boan, both, kIdBOTD), size * anim.transCount, path, "translation keys too short");
      anim.trans = botd->data;
      cursor = botd;
    }
    anim.rotations.resize(n);
    for (u32 b = 0; b < n; ++b) {
      IffNode* borh = Need(NextChild(boan, cursor, kIdBORH), 4, path, "rotation header missing");
      const u32 r = U32At(borh->data);
      // One key takes 20 bytes, three take 3 x 52 = 156. With no keys the size is 0, but the BORD
      // chunk must still be present.
      const u64 size = r < 2 ? kBoneRotKeyShortSize : kBoneRotKeySize;
      IffNode* bord = Need(NextChild(boan, borh, kIdBORD), size * r, path, "rotation keys too short");
      anim.rotations[b] = {r, bord->data};
      cursor = bord;
    }
    IffNode* boeh = Need(NextChild(boan, nullptr, kIdBOEH), 4, path, "no event header");
    anim.eventCount = U32At(boeh->data);
    // The event chunk is demanded only when the header announces events.
    if (anim.eventCount > 0)
      anim.events = Need(NextChild(boan, nullptr, kIdBOED), (u64)kBoneAnimEventSize * anim.eventCount, path,
                         "event list too short")
                        ->data;
    plan.anims.push_back(std::move(anim));
  }
  return true;
}

template <typename T>
T* AllocArray(u64 count) {
  // A count of 0 still allocates one element, so a table without indices has a non-null index
  // array and counts as loaded.
  return static_cast<T*>(Mem_Alloc(sizeof(T) * (count ? count : 1), alignof(T)));
}

// Frees the inner arrays before the records that point to them. A zeroed record passes through
// untouched, and the record is zeroed at the end so that it can be filled again. The track count
// must still match the rotation array.
void FreeAnimData(BoneAnim& a) {
  if (a.events) {
    Mem_Free(a.events->events);
    Mem_Free(a.events);
  }
  if (a.translation) {
    Mem_Free(a.translation->keys);
    Mem_Free(a.translation);
  }
  if (a.rotations) {
    for (u32 b = 0; b < a.trackCount; ++b) {
      Mem_Free(a.rotations[b].keys);
      Mem_Free(a.rotations[b].angles);
      Mem_Free(a.rotations[b].tangentAngles);
    }
    Mem_Free(a.rotations);
  }
  a = BoneAnim{};
}

// Expects an empty record, since it overwrites the pointers without freeing them. The translation
// track is made even without keys, while the event list stays null when there are no events.
void StoreAnim(BoneAnim& a, const AnimPlan& p, u32 boneCount) {
  a.length = p.length;
  a.flags = p.flags;
  a.trackCount = boneCount;
  a.translation = AllocArray<BoneTransTrack>(1);
  *a.translation = BoneTransTrack{p.transCount, nullptr};
  if (p.transCount) {
    // The key count decides the spacing in the file: a lone key has 16 bytes without tangents, and
    // with two or more keys the second starts at byte 40.
    const bool full = p.transCount >= 2;
    a.translation->keys = AllocArray<BoneTransKey>(p.transCount);
    for (u32 k = 0; k < p.transCount; ++k) {
      BoneTransKey& key = a.translation->keys[k];
      // Zeroes the tangents, which a short key does not supply.
      key = BoneTransKey{};
      const u8* src = p.trans + (u64)k * (full ? kBoneTransKeySize : kBoneTransKeyShortSize);
      F32sAt(key.position, src, 3);
      key.time = F32At(src + 12);
      if (full) {
        F32sAt(key.outTangent, src + 16, 3);
        F32sAt(key.inTangent, src + 28, 3);
      }
    }
  }
  a.rotations = AllocArray<BoneRotTrack>(boneCount);
  for (u32 b = 0; b < boneCount; ++b) {
    const RotPlan& r = p.rotations[b];
    BoneRotTrack& t = a.rotations[b];
    // The angle arrays start out null, which tells BoneAnim_PrepareRotationKeys that the track is
    // still to be done.
    t = BoneRotTrack{r.keyCount, nullptr, nullptr, nullptr};
    if (!r.keyCount) continue;
    const bool full = r.keyCount >= 2;
    t.keys = AllocArray<BoneRotKey>(r.keyCount);
    for (u32 k = 0; k < r.keyCount; ++k) {
      BoneRotKey& key = t.keys[k];
      key = BoneRotKey{};
      const u8* src = r.keys + (u64)k * (full ? kBoneRotKeySize : kBoneRotKeyShortSize);
      F32sAt(key.q, src, 4);
      key.time = F32At(src + 16);
      if (full) {
        F32sAt(key.outTangent, src + 20, 4);
        F32sAt(key.inTangent, src + 36, 4);
      }
    }
  }
  if (p.eventCount) {
    a.events = AllocArray<BoneEventList>(1);
    a.events->count = p.eventCount;
    a.events->events = AllocArray<BoneAnimFileEvent>(p.eventCount);
    for (u32 e = 0; e < p.eventCount; ++e) {
      const u8* src = p.events + (u64)e * kBoneAnimEventSize;
      BoneAnimFileEvent& ev = a.events->events[e];
      ev.id = U32At(src);
      // The file's word at offset 4 is not read, hence the time at offset 8 and the data from
      // offset 12.
      ev.reserved = 0;
      ev.time = F32At(src + 8);
      for (int i = 0; i < 3; ++i) ev.data[i] = U32At(src + 12 + 4 * i);
    }
  }
}

// Works only on a plan that PlanFile accepted, as it repeats none of the checks. The old
// animations and hierarchy must be freed before the new pointers are stored over them.
void Commit(const FilePlan& plan) {
  const u32 type = plan.type, n = plan.boneCount;
  // A type loaded before is replaced whole.
  BoneObj_FreeHierarchyAnims(type);
  BoneObj_FreeHierarchy(type);
  BoneHierarchy* h = BoneObj_GetHierarchy(type);
  h->parents = AllocArray<i32>(n);
  h->offsets = AllocArray<f32>((u64)n * 3);
  for (u32 i = 0; i < n; ++i) h->parents[i] = (i32)U32At(plan.parents + 4 * i);
  F32sAt(h->offsets, plan.offsets, (int)(n * 3));
  h->boneCount = n;

  BoneAnimTable& table = g_tables[type];
  table.block = AllocArray<BoneAnim>(plan.indexCount);
  table.index = AllocArray<BoneAnim*>(plan.indexCount);
  // All records must be zeroed before the loop below, because FreeAnimData reads their pointers.
  for (u32 i = 0; i < plan.indexCount; ++i) {
    table.block[i] = BoneAnim{};
    table.index[i] = nullptr;
  }
  table.indexCount = plan.indexCount;
  for (const AnimPlan& p : plan.anims) {
    BoneAnim& a = table.block[p.index];
    FreeAnimData(a);  // a second animation for the same index replaces the first
    StoreAnim(a, p, n);
    // Points into the block, so the block must stay in place for as long as the index is used.
    table.index[p.index] = &a;
  }
  BoneAnim_PrepareRotationKeys(type);
}

// Folds the sign flip into the angle by adding 2 pi: an angle of 0.5 is stored as about 6.783 when
// the second quaternion must be negated.
BoneKeyAngle AngleOf(const f32* a, const f32* b) {
  Quat qa{a[0], a[1], a[2], a[3], 0}, qb{b[0], b[1], b[2], b[3], 0};
  i32 flip;
  f32 angle, inverseSine;
  Quat_SlerpSetup(flip, angle, inverseSine, qa, qb);
  return {flip ? angle + kTwoPi : angle, inverseSine};
}

// Frees the parse tree and releases the file, also when the load ends in a fatal error.
struct LoadScope {
  // Only the pointer is kept, so the caller's path string must outlive the scope.
  const char* path;
  IffNode* tree = nullptr;
  ~LoadScope() {
    Iff_FreeTree(tree);
    if (Resource_IsLoaded(path)) Resource_Unload(path);
  }
};

}  // namespace

// Overwrites the pointers without freeing anything, so loaded types must first go through
// BoneObj_FreeHierarchyAnims.
void BoneAnim_ResetTables() {
  for (BoneAnimTable& t : g_tables) t = BoneAnimTable{};
}

BoneAnimTable* BoneAnim_GetTable(u32 type) { return type < kBoneHierarchyCount ? &g_tables[type] : nullptr; }

// Returns null alike for a type out of range, a type with nothing loaded, an index past the end
// and an index without an animation.
const BoneAnim* BoneAnim_Get(u32 type, u32 anim) {
  const BoneAnimTable* t = BoneAnim_GetTable(type);
  if (!t || !t->index || anim >= t->indexCount) return nullptr;
  return t->index[anim];
}

void BoneAnim_LoadFile(const char* path) {
  u32 size = 0;
  void* data = Resource_Load(path, &size);
  // Declared right after the load so that both early returns below also release the file.
  LoadScope scope{path};
  scope.tree = Iff_Parse(data, size);
  if (!scope.tree) {
    Sys_Warning("File %s is not IFF file.", path);
    return;
  }
  IffNode* bobj = Iff_FindForm(scope.tree, kIdBOBJ);
  if (!bobj) {
    Sys_Warning("IFF File %s is not of correct type.", path);
    return;
  }
  FilePlan plan{};
  if (PlanFile(bobj, path, plan)) Commit(plan);
}

// Fills the angle tables for each pair of neighbouring keys. Tracks that already have them are
// skipped, so a repeated call allocates nothing twice.
void BoneAnim_PrepareRotationKeys(u32 type) {
  BoneAnimTable* table = BoneAnim_GetTable(type);
  if (!table || !table->index) return;
  for (u32 i = 0; i < table->indexCount; ++i) {
    BoneAnim* a = table->index[i];
    if (!a) continue;
    const bool wrap = a->flags & kBoneAnimFlagWrapRotation;
    for (u32 b = 0; b < a->trackCount; ++b) {
      BoneRotTrack& t = a->rotations[b];
      const u32 r = t.keyCount;
      if (r <= 1 || t.angles) continue;
      t.angles = AllocArray<BoneKeyAngle>(r);
      t.tangentAngles = AllocArray<BoneKeyAngle>(r);
      for (u32 k = 0; k < r; ++k) {
        // The last key pairs with the first: three keys give the pairs (0,1), (1,2) and (2,0).
        const u32 j = (k + 1) % r;
        // Without the wrap flag nothing is interpolated past the last key, so its entry is only a
        // zero filler that keeps the arrays as long as the keys.
        if (j == 0 && !wrap) {
          t.angles[k] = t.tangentAngles[k] = BoneKeyAngle{0.0f, 0.0f};
          continue;
        }
        t.angles[k] = AngleOf(t.keys[k].q, t.keys[j].q);
        // Pairs the tangent leaving this key with the one arriving at the next, the two that
        // belong to the same segment.
        t.tangentAngles[k] = AngleOf(t.keys[k].outTangent, t.keys[j].inTangent);
      }
    }
  }
}

// Frees through the block, which holds every record, whether or not the index refers to it. The
// table is zeroed afterwards, so BoneAnim_Get returns null for the type until another load.
void BoneObj_FreeHierarchyAnims(u32 type) {
  BoneAnimTable* table = BoneAnim_GetTable(type);
  if (!table) return;
  if (table->block)
    for (u32 i = 0; i < table->indexCount; ++i) FreeAnimData(table->block[i]);
  Mem_Free(table->block);
  Mem_Free(table->index);
  *table = BoneAnimTable{};
}
