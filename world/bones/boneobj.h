// Skeletons: the table of 64 hierarchy types (bone trees with fixed offsets, loaded from the
// bone animation files), the BoneObj instance embedded in every skeletal world object, and
// the shared pools of the blend machinery.
//
// Animation time counts in 1/4800 s; the tick step is the animation time that passes per game
// tick (160 at 30 ticks per second) and stays 0 until a mission sets the rate.
#pragma once

#include "core/math.h"
#include "core/memory.h"
#include "core/types.h"

constexpr u32 kBoneHierarchyCount = 64;
constexpr f32 kBoneTimeUnitsPerSecond = 4800.0f;

// Bone flags.
enum : u32 {
  BoneFlag_AnimEnded = 0x100,    // the bone's animation reached its end or wrapped in the last advance
  BoneFlag_Blending = 0x10000,   // a blend between two motions is in progress
  BoneFlag_OwnAnim = 0x20000,    // the bone plays an animation of its own
  BoneFlag_Oriented = 0x40000,   // an orientation source was applied in the last evaluation
  BoneFlag_TreeMask = BoneFlag_AnimEnded | BoneFlag_Blending | BoneFlag_OwnAnim | BoneFlag_Oriented,
};

struct BlendNode;

// One bone of a skeleton instance; record i is element i of the array whatever its place in
// the tree. Position and rotations are in world axes relative to the owner's origin.
struct Bone {
  u32 index;
  u32 flags;
  Vec3f offset;   // from the parent, in the parent's axes (world units)
  f32 length;     // |offset|
  Vec3f position;
  Mat3 worldMatrix;     // kept equal to worldRotation
  Quat worldRotation;   // the owner's rotation composed down the chain
  Quat localRotation;   // relative to the parent bone
  Bone* parent;         // null for a root
  Bone* firstChild;
  Bone* nextSibling;    // children: the most recently linked first
  BlendNode* blendTree; // null: the bone follows the tree inherited from its ancestors
};

struct BoneObj {
  u32 type;
  u32 boneCount;
  Bone* bones;  // null when the instance holds no bones
};

// A skeleton layout: parents[i] is the parent of bone i or -1, offsets[3i..3i+2] its offset.
struct BoneHierarchy {
  u32 boneCount;  // 0: slot empty
  i32* parents;
  f32* offsets;
};

// Module start and stop: the hierarchy slots, the pose context and the five pools.
void BoneObj_Init();
void BoneObj_Shutdown();

void BoneObj_SetTickRate(f32 ticksPerSecond);
f32 BoneObj_GetTickStep();

// Fatal "Failed to create boneobj of type %d, no hierarchy loaded" for an empty (or unknown) slot.
void BoneObj_Create(BoneObj* obj, u32 type);
void BoneObj_Destroy(BoneObj* obj);

void BoneObj_FreeAllHierarchies();
void BoneObj_FreeHierarchy(u32 type);
// The slot of a type (null for a type outside 0 to 63).
BoneHierarchy* BoneObj_GetHierarchy(u32 type);

bool BoneObj_HasAnim(const BoneObj* obj, i32 bone, i32 anim);

// ---- the pools shared by every skeleton ----

enum class BonePool { Fade, Playback, Orientation, Node, Source };
// A record of the pool; running out is the fatal error "BoneObj: %s pool is full (%d records)".
void* BoneObj_PoolAlloc(BonePool pool);
void BoneObj_PoolFree(BonePool pool, void* record);
u32 BoneObj_PoolUsedCount(BonePool pool);
