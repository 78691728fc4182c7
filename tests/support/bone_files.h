// Writer of bone animation files (IFF FORM "BOBJ"): a skeleton layout and its animations
// described as plain records, written in the engine's layout (big-endian chunk headers,
// little-endian payloads; short key records for tracks of one key). Shared by the tests and
// the content tools.
#pragma once
#include <array>
#include <vector>

#include "core/types.h"
#include "tests/support/bytes.h"

// Hermite tangents per unit of animation time; the engine weighs the in tangent by
// (s^2 - s^3) dt, so a curve arriving with velocity v has the in tangent -v.
struct BoneFileTransKey {
  f32 position[3] = {};
  f32 time = 0;
  f32 outTangent[3] = {};
  f32 inTangent[3] = {};
};

struct BoneFileRotKey {
  f32 q[4] = {0, 0, 0, 1};  // x, y, z, w
  f32 time = 0;
  f32 outTangent[4] = {0, 0, 0, 1};
  f32 inTangent[4] = {0, 0, 0, 1};
};

struct BoneFileEvent {
  u32 id = 0;
  f32 time = 0;
  u32 data[3] = {};
};

struct BoneFileAnim {
  f32 length = 0;
  u32 flags = 0;  // bit 31: interpolate from the last rotation key back to the first
  u32 index = 0;
  std::vector<BoneFileTransKey> translation;
  std::vector<std::vector<BoneFileRotKey>> rotations;  // one track per bone (missing ones empty)
  std::vector<BoneFileEvent> events;
};

struct BoneFile {
  u32 type = 0;
  std::vector<i32> parents;
  std::vector<std::array<f32, 3>> offsets;  // one per parent entry
  u32 indexCount = 0;                       // 0: one more than the highest animation index
  std::vector<BoneFileAnim> anims;
};

// A rotation key whose Squad tangents are the key itself (the interpolation is then a slerp).
BoneFileRotKey BoneFile_RotKey(f32 x, f32 y, f32 z, f32 w, f32 time);
// The key of a rotation by `angle` radians about a unit axis.
BoneFileRotKey BoneFile_AxisKey(f32 ax, f32 ay, f32 az, f32 angle, f32 time);
// A translation key; with the tangents given, a Hermite key.
BoneFileTransKey BoneFile_TransKey(f32 x, f32 y, f32 z, f32 time);

// A skeleton of the type for bodies that walk: a root `rootHeight` units up with one child half
// a metre above it, and animations 0 to count - 1 of `length` units each whose root moves
// `forward(index)` units along +y (0: it holds still).
BoneFile BoneFile_WalkerSkeleton(u32 type, u32 count, f32 length, f32 rootHeight, f32 (*forward)(u32 index));

// The chunk tree, for tests that take parts of it apart; and the file image.
IffChunk BoneFileWriter_Tree(const BoneFile& file);
Bytes BoneFileWriter_Build(const BoneFile& file);
