// Blend trees and pose evaluation. Each bone may own a blend tree: nodes with two branches that
// mix their motions (usually while one animation fades into the next), over leaves that are
// sources of motion: an animation, a fixed orientation, or the motion inherited from the
// ancestors. Once per tick the owner advances the trees (BoneObj_UpdateBlends) and evaluates
// the pose (BoneObj_EvaluatePose); the root bone's tree also yields the root motion.
//
// Quaternions are (x, y, z, w); products are Hamilton products written left to right.
#pragma once

#include "core/math.h"
#include "core/types.h"
#include "world/bones/boneobj.h"

// Rotation codes of a source or node.
enum : i32 {
  BlendRotation_None = -1,
  BlendRotation_Relative = 0,  // a local rotation of the bone with respect to its parent
  BlendRotation_Absolute = 1,  // a rotation in the owner's world frame
};

// Branch kinds.
enum : i32 {
  BlendBranch_Empty = -1,
  BlendBranch_Node = 0,
  BlendBranch_Source = 1,
};

// An event fired by an animation during an advance (exactly 28 bytes).
struct BoneAnimEvent {
  u32 bone;   // bone index of the playback
  u32 id;
  u32 anim;
  f32 time;   // 1/4800 s
  u32 data[3];
};
static_assert(sizeof(BoneAnimEvent) == 28);

using BlendWeightFn = f32 (*)(void* control);
using BlendReleaseFn = void (*)(void* control);
// Advances the control by one tick: -1 still running, 0 drop branch 0, 1 drop branch 1, 2 drop both.
using BlendStepFn = i32 (*)(void* control);

struct BlendBranch {
  i32 kind;
  void* pointer;
};

struct BlendNode {
  BlendNode* parent;
  BlendWeightFn weight;    // weight of branch 0; null = 0
  BlendReleaseFn release;  // frees the control
  BlendStepFn step;        // null: a plain mixer
  void* control;
  BlendBranch branch[2];
};

using BlendTranslationFn = bool (*)(f32* position, f32* delta, void* data);
using BlendRotationFn = i32 (*)(Quat* out, Bone* bone, void* data);
// Appends at most capacity - count events and returns the new count.
using BlendAdvanceFn = u32 (*)(BoneAnimEvent* events, u32 count, u32 capacity, Bone* bone, void* data);
using BlendSourceReleaseFn = void (*)(void* data);

struct BlendSource {
  BlendTranslationFn translation;
  BlendRotationFn rotation;
  BlendAdvanceFn advance;
  BlendSourceReleaseFn release;
  void* data;
};

// The control of a fading node.
struct BlendFade {
  f32 elapsed;   // ticks
  f32 duration;  // ticks
  f32 weight;    // of branch 0
  u32 outcome;   // given when the fade ends: 0 drop branch 0, 2 drop both
};

// Orientation types 0 to 5 (see BoneObj_GetOrientationCB).
struct BoneOrientation {
  u32 bone;
  u32 type;
  Quat q;
};

// Advances every bone's tree by one tick: fades step, animations advance and fire events,
// finished branches are dropped and the trees simplified. Events go to `events` (may be null)
// up to `capacity` records; returns the number written.
u32 BoneObj_UpdateBlends(BoneAnimEvent* events, BoneObj* obj, u32 capacity);

// The pose of every bone reachable from bone 0 under the owner's rotation.
void BoneObj_EvaluatePose(const Mat3* ownerRotation, BoneObj* obj);

// The translation of bone 0's tree and its change since the previous call (once per tick);
// either output may be null; both zero without a tree or a translation.
void BoneObj_GetRootMotion(f32* position, f32* delta, const BoneObj* obj);

// Post-pose turn of a chain (the aiming of spine and head): bones at depth < rotateDepth get
// world = q x world; bones at depth < positionDepth are re-placed from their parent.
void BoneObj_RotateSubtree(Bone* bone, const Quat* q, i32 depth, i32 rotateDepth, i32 positionDepth);

void BoneObj_SetPoseContext(const Mat3* m, const Quat* q);
void BoneObj_GetPoseContext(const Mat3** m, const Quat** q);

// Deletes the content of branch 0 or 1 and marks it empty.
void BoneObj_DeleteBlendNodeBranch(BlendNode* node, u32 branch);

// ---- tree operations (the playback API builds trees with them) ----

BlendNode* BlendNode_Alloc();  // parent null, both branches empty, no control
BlendNode* BlendNode_Create(BlendBranch branch0, BlendBranch branch1, BlendWeightFn weight, BlendReleaseFn release,
                            BlendStepFn step, void* control);
BlendSource* BlendSource_Alloc();  // all functions null
// Releases the control (when there is one), deletes both branches and frees the node.
void BlendNode_Delete(BlendNode* node);
// Releases the node's control and clears its functions: the node becomes a plain mixer.
void BlendNode_ReleaseControl(BlendNode* node);
// Simplifies a bone's tree; when nothing is left the tree becomes null and the tree flags clear.
void BoneObj_SimplifyTree(Bone* bone);
// Deletes the bone's tree and clears its tree flags.
void BoneObj_DeleteTree(Bone* bone);

// Fade controls: weight, step and release functions of a node that fades branch 0 out.
BlendFade* BlendFade_Create(f32 durationTicks, u32 outcome);
f32 BlendFade_Weight(void* control);
i32 BlendFade_Step(void* control);
void BlendFade_Release(void* control);

// The sources other than animations.
BlendSource* OrientationSource_Create(u32 bone, u32 type, const Quat* q);
i32 BoneObj_GetOrientationCB(Quat* out, Bone* bone, void* data);
BlendSource* InheritedSource_Create(Bone* bone);

// Weighted slerp: w is the weight of a.
void BoneObj_WeightedSlerp(Quat* out, const Quat* a, const Quat* b, f32 w);

// Key interpolation of animations is cubic (Squad) while switched on, else spherical linear.
void BoneObj_SetCubicInterpolation(bool on);
bool BoneObj_GetCubicInterpolation();
