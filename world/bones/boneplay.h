// Playing animations on skeletons: start an animation on a bone with a blend time, stop it,
// hold a bone in an orientation over an animation, and read or change the running
// animation's time, length, phase and speed. Blend times are converted to ticks
// (blendSeconds x 4800 / tick step); below one tick the change is immediate.
#pragma once

#include "core/math.h"
#include "core/types.h"
#include "world/bones/boneblend.h"
#include "world/bones/boneobj.h"

enum : u32 {
  AnimFlag_Repeat = 1,
  AnimFlag_Backwards = 2,
  AnimFlag_Ended = 0x100,       // the end was reached or wrapped in the last advance
  AnimFlag_FirstAdvance = 0x8000,
};

struct BoneAnim;

// The data of an animation source.
struct AnimPlayback {
  u32 bone;   // the bone the animation was started on
  u32 anim;
  u32 flags;
  const BoneAnim* animation;
  f32 reference[3];  // root translation at the previous sampling
  f32 delta[3];      // its change at the last sampling
  f32 speed;         // animation time per tick (negative backwards)
  f32 time;          // 1/4800 s
};

// Playing an animation that the hierarchy does not hold, or on a bone the skeleton does not
// have, is the fatal error "BoneObj: animation %d of hierarchy %d is not loaded" / "BoneObj:
// bone %d out of range".
void BoneObj_PlayAnim(BoneObj* obj, i32 bone, u32 anim, u32 flags, f32 blendSeconds);
void BoneObj_PlayAnimNow(BoneObj* obj, i32 bone, u32 anim, u32 flags);
void BoneObj_PlayAnimWithOrientation(BoneObj* obj, i32 bone, u32 orientationType, const Quat* q, i32 anim, u32 flags,
                                     f32 blendSeconds);
void BoneObj_StopAnim(BoneObj* obj, i32 bone, f32 blendSeconds);

// The playback of the animation the bone plays (the most recently started one while fades are
// stacked), or null when it plays none of its own.
AnimPlayback* BoneObj_GetAnimState(BoneObj* obj, i32 bone);
// These need a playback on the bone; without one they are the fatal error
// "BoneObj: bone %d plays no animation".
u32 BoneObj_GetAnimIndex(BoneObj* obj, i32 bone);
f32 BoneObj_GetAnimLength(BoneObj* obj, i32 bone);
f32 BoneObj_GetAnimTime(BoneObj* obj, i32 bone);
f32 BoneObj_GetAnimPhase(BoneObj* obj, i32 bone);  // time / length (0 for a zero length)
void BoneObj_SetAnimSpeed(BoneObj* obj, i32 bone, f32 factor);
void BoneObj_SetAnimTime(BoneObj* obj, i32 bone, f32 time);

// Per hierarchy type; an animation that is not loaded (or a key index past the track) gives 0.
i32 BoneAnim_GetLengthTicks(u32 type, u32 anim);
f32 BoneAnim_GetLengthSeconds(u32 type, u32 anim);
u32 BoneAnim_GetTranslationKeyCount(u32 type, u32 anim);
void BoneAnim_GetTranslationKey(f32* position, f32* time, const BoneObj* obj, u32 anim, u32 key);

// The animation source: made with its playback state, and its functions.
BlendSource* AnimSource_Create(u32 type, u32 bone, u32 anim, u32 flags);
u32 AnimSource_Advance(BoneAnimEvent* events, u32 count, u32 capacity, Bone* bone, void* data);
void AnimSource_Release(void* data);
i32 AnimSource_Rotation(Quat* out, Bone* bone, void* data);
bool AnimSource_Translation(f32* position, f32* delta, void* data);
