// Bone animation files: an IFF FORM "BOBJ" image that defines one hierarchy type (skeleton
// layout) and the animations made for it. Chunk headers are big-endian, payloads little-endian.
//
//   FORM BOBJ
//     FORM BOBH: BOSH {u32 type, u32 bones n}, PLST {i32 parent} x n, TLST {f32[3] offset} x n
//     FORM BOAL: BALH {i32 animations m, u32 indices}, then m x FORM BOAN:
//       BOAH {f32 length, u32 flags, u32 index}; BOTH {u32 k}; BOTD (k >= 1) translation keys;
//       n x (BORH {u32 r}, BORD rotation keys); BOEH {u32 e}; BOED (e > 0) 24-byte events
//
// The loader checks every count and size against the image and refuses a malformed file with
// the fatal error "Bone animation file %s is corrupt: %s." before anything is stored, so a
// refused file changes nothing.
#pragma once

#include "core/types.h"

// BOAH flag: interpolate the rotation from the last key back to the first.
constexpr u32 kBoneAnimFlagWrapRotation = 0x80000000u;
// Sizes of the file's records.
constexpr u32 kBoneTransKeyShortSize = 16;
constexpr u32 kBoneTransKeySize = 40;
constexpr u32 kBoneRotKeyShortSize = 20;
constexpr u32 kBoneRotKeySize = 52;
constexpr u32 kBoneAnimEventSize = 24;
// Limits of this loader: far beyond any content, they keep a malformed file from asking for
// an absurd table or a skeleton so deep that the pose recursion would exhaust the stack.
constexpr u32 kBoneAnimMaxIndices = 65536;
constexpr u32 kBoneMaxDepth = 512;

// Keys as in the file. A track of one key is stored in the short form in the file (the fields
// before the tangents); in memory every key has the full record, tangents 0 for a short one.
struct BoneTransKey {
  f32 position[3];
  f32 time;
  f32 outTangent[3];
  f32 inTangent[3];
};
struct BoneRotKey {
  f32 q[4];  // x, y, z, w
  f32 time;
  f32 outTangent[4];
  f32 inTangent[4];
};
static_assert(sizeof(BoneTransKey) == kBoneTransKeySize);
static_assert(sizeof(BoneRotKey) == kBoneRotKeySize);
static_assert(offsetof(BoneTransKey, outTangent) == kBoneTransKeyShortSize);
static_assert(offsetof(BoneRotKey, outTangent) == kBoneRotKeyShortSize);

struct BoneTransTrack {
  u32 keyCount;
  BoneTransKey* keys;
};

// Angle table entry for the pair (key i, key (i + 1) mod r).
struct BoneKeyAngle {
  f32 theta;        // plus 2 pi when the second quaternion must be negated
  f32 inverseSine;  // 1 / sin(theta), 1 when theta is 0
};

struct BoneRotTrack {
  u32 keyCount;
  BoneRotKey* keys;
  BoneKeyAngle* angles;         // null until prepared and for tracks of fewer than two keys
  BoneKeyAngle* tangentAngles;
};

struct BoneAnimFileEvent {
  u32 id;
  u32 reserved;
  f32 time;
  u32 data[3];
};
static_assert(sizeof(BoneAnimFileEvent) == kBoneAnimEventSize);

struct BoneEventList {
  u32 count;
  BoneAnimFileEvent* events;  // in increasing time order
};

struct BoneAnim {
  f32 length;  // 1/4800 s
  u32 flags;
  BoneTransTrack* translation;
  BoneRotTrack* rotations;  // one per bone of the hierarchy
  BoneEventList* events;    // null without events
  u32 trackCount;           // the number of rotation tracks (the hierarchy's bone count)
};

// The animations of one hierarchy type: record i of the block serves index i; index[i] is
// null for an index without animation.
struct BoneAnimTable {
  BoneAnim* block;
  BoneAnim** index;
  u32 indexCount;
};

// Loads one file through the resource layer. Not an IFF image: warning "File %s is not IFF
// file."; no FORM BOBJ: warning "IFF File %s is not of correct type."; nothing is loaded then.
// A second load of a type frees its earlier tables first.
void BoneAnim_LoadFile(const char* path);
void BoneAnim_PrepareRotationKeys(u32 type);
// Playbacks point into these tables: skeletons of the type must be destroyed first.
void BoneObj_FreeHierarchyAnims(u32 type);

// Null for a type outside 0 to 63.
BoneAnimTable* BoneAnim_GetTable(u32 type);
// The loaded animation, or null.
const BoneAnim* BoneAnim_Get(u32 type, u32 anim);
// Empties every animation table (module start-up).
void BoneAnim_ResetTables();
