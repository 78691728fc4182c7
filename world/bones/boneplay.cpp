/*
 * Starts, samples, advances and fades out animations on single bones of a skeleton. Each start
 * puts a pooled playback record behind a blend source whose function pointers lead back to the
 * AnimSource functions here, and hangs that source in the bone's blend tree, either in place of
 * the old tree or fading in beside it. The rotation and translation functions read the playback's
 * time, and the advance function moves it on and collects events. The calls that query or change a
 * running animation search the tree for the newest playback. Speed is copied from the tick step at
 * the start, so a later change of tick rate does not reach a running animation.
 */
#include "world/bones/boneplay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/error.h"
#include "world/bones/boneanim.h"

namespace {

constexpr BlendBranch kEmpty{BlendBranch_Empty, nullptr};
constexpr f32 kTwoPi = 6.2831855f;

Bone* BoneOf(BoneObj* obj, i32 bone) {
  if (!obj || !obj->bones || bone < 0 || (u32)bone >= obj->boneCount) Sys_Fatal("BoneObj: bone %d out of range", bone);
  return &obj->bones[bone];
}

// Turns seconds into game ticks: 0.5 s at a tick step of 160 is 0.5 * 4800 / 160 = 15. The tick
// rate must have been set, as the step is the divisor.
f32 BlendTicks(f32 blendSeconds) { return blendSeconds * kBoneTimeUnitsPerSecond / BoneObj_GetTickStep(); }

// A source is recognised by its rotation function. StateOf casts the data pointer unchecked, so it
// may be called only after this test has passed.
bool IsAnimSource(const BlendBranch& b) {
  return b.kind == BlendBranch_Source && static_cast<const BlendSource*>(b.pointer)->rotation == AnimSource_Rotation;
}

AnimPlayback* StateOf(const BlendBranch& b) {
  return static_cast<AnimPlayback*>(static_cast<const BlendSource*>(b.pointer)->data);
}

// The new motion becomes branch 1 of the root, whose branch 0 (the old motion) fades out over
// b ticks; the outcome says what the end of the fade drops.
void FadeTo(Bone* bone, BlendBranch branch, f32 b, u32 outcome) {
  BlendFade* fade = BlendFade_Create(b, outcome);
  BlendNode* root = bone->blendTree;
  if (root) {
    // Branch 1 is taken, for instance by a fade still running. The whole old tree then becomes
    // branch 0 of a new root, so fades stack instead of cutting each other off.
    if (root->branch[1].kind != BlendBranch_Empty)
      root = BlendNode_Create({BlendBranch_Node, root}, kEmpty, nullptr, nullptr, nullptr, nullptr);
    // A reused root may still hold a control record, which has to be released before the new fade
    // overwrites the pointer.
    BlendNode_ReleaseControl(root);
    root->branch[1] = branch;
    // Storing the branch directly sets no back link, so the subtree's parent is set by hand.
    if (branch.kind == BlendBranch_Node) static_cast<BlendNode*>(branch.pointer)->parent = root;
  } else {
    // A bone without a tree fades from the motion it inherits from its ancestors.
    root = BlendNode_Create({BlendBranch_Source, InheritedSource_Create(bone)}, branch, nullptr, nullptr, nullptr,
                            nullptr);
  }
  root->weight = BlendFade_Weight;
  root->release = BlendFade_Release;
  root->step = BlendFade_Step;
  root->control = fade;
  bone->blendTree = root;
  bone->flags |= BoneFlag_Blending;
}

const AnimPlayback& PlaybackOf(BoneObj* obj, i32 bone) {
  AnimPlayback* state = BoneObj_GetAnimState(obj, bone);
  if (!state) Sys_Fatal("BoneObj: bone %d plays no animation", bone);
  return *state;
}

// ---- key interpolation ----

Quat QuatOf(const f32* v) { return {v[0], v[1], v[2], v[3], 0}; }

// Spherical interpolation from q1 (s = 0) to q2 (s = 1) with a prepared angle. An angle of 2 pi or
// more says that q2 must be negated first: 2 pi + 0.5 means a flipped q2 and an angle of 0.5. The
// stored inverse sine has to belong to the reduced angle.
Quat Interp(const Quat& q1, Quat q2, BoneKeyAngle angle, f32 s) {
  f32 theta = angle.theta;
  if (theta >= kTwoPi) {
    q2 = {-q2.x, -q2.y, -q2.z, -q2.w, 0};
    theta -= kTwoPi;
  }
  if (theta == 0.0f) return q1;
  f32 a, b;
  // For tiny angles the sine quotient is ill-conditioned, and plain linear weights are close
  // enough.
  if (theta < 0.01f) {
    a = 1.0f - s;
    b = s;
  } else {
    a = std::sin(theta - s * theta) * angle.inverseSine;
    b = std::sin(s * theta) * angle.inverseSine;
  }
  return {a * q1.x + b * q2.x, a * q1.y + b * q2.y, a * q1.z + b * q2.z, a * q1.w + b * q2.w, 0};
}

// Windows exclude their start and include their end, in both directions, so adjoining windows
// report an event once: with steps 0 to 160 and 160 to 320, an event at 160 fires in the first
// only. Equal ends match that exact time. Events beyond the capacity are dropped.
void CollectWindow(const BoneEventList* list, const AnimPlayback* pb, f32 from, f32 to, BoneAnimEvent* events,
                   u32& count, u32 capacity) {
  const f32 last = std::max(from, to);
  for (u32 i = 0; i < list->count; ++i) {
    const BoneAnimFileEvent& e = list->events[i];
    // Stopping here relies on the list being sorted by rising time.
    if (e.time > last) break;
    bool fires = from == to ? e.time == from : to > from ? (from < e.time && e.time <= to) : (to <= e.time && e.time < from);
    if (!fires || count >= capacity) continue;
    events[count++] = BoneAnimEvent{pb->bone, e.id, pb->anim, e.time, {e.data[0], e.data[1], e.data[2]}};
  }
}

const f32* KeyPosition(const BoneTransTrack* t, u32 k) { return t->keys[k].position; }

}  // namespace

// ---- the animation source ----

BlendSource* AnimSource_Create(u32 type, u32 bone, u32 anim, u32 flags) {
  const BoneAnim* a = BoneAnim_Get(type, anim);
  if (!a) Sys_Fatal("BoneObj: animation %d of hierarchy %d is not loaded", (int)anim, (int)type);
  auto* pb = static_cast<AnimPlayback*>(BoneObj_PoolAlloc(BonePool::Playback));
  *pb = AnimPlayback{};
  pb->bone = bone;
  pb->anim = anim;
  // The flag lets the first advance report events that lie exactly on the start time, which the
  // window alone would leave out.
  pb->flags = flags | AnimFlag_FirstAdvance;
  pb->animation = a;
  const BoneTransTrack* t = a->translation;
  const bool backwards = flags & AnimFlag_Backwards;
  if (t && t->keyCount) {
    // Root motion is measured from the key where playing begins, which is the last one when
    // playing backwards.
    const f32* p = KeyPosition(t, backwards ? t->keyCount - 1 : 0);
    for (int i = 0; i < 3; ++i) pb->reference[i] = p[i];
  }
  pb->time = backwards ? a->length : 0.0f;
  pb->speed = backwards ? -BoneObj_GetTickStep() : BoneObj_GetTickStep();
  // The source takes over the playback record; AnimSource_Release gives it back to the pool.
  BlendSource* s = BlendSource_Alloc();
  s->translation = AnimSource_Translation;
  s->rotation = AnimSource_Rotation;
  s->advance = AnimSource_Advance;
  s->release = AnimSource_Release;
  s->data = pb;
  return s;
}

void AnimSource_Release(void* data) { BoneObj_PoolFree(BonePool::Playback, data); }

// Samples the rotation track of the given bone at the playback's time without moving it. A bone
// with no track or no keys gets BlendRotation_None and leaves the output untouched.
i32 AnimSource_Rotation(Quat* out, Bone* bone, void* data) {
  auto* pb = static_cast<AnimPlayback*>(data);
  // The source may be asked for bones below the one it was started on, and only that one is marked
  // as playing its own animation.
  if (pb->bone == bone->index) bone->flags |= BoneFlag_OwnAnim;
  const BoneAnim* a = pb->animation;
  if (bone->index >= a->trackCount) return BlendRotation_None;
  const BoneRotTrack& track = a->rotations[bone->index];
  const u32 r = track.keyCount;
  if (r == 0) return BlendRotation_None;
  const BoneRotKey* keys = track.keys;
  if (r == 1) {
    *out = QuatOf(keys->q);
    return BlendRotation_Relative;
  }
  const f32 t = pb->time;
  u32 k = 0;
  while (k < r && keys[k].time < t) ++k;
  u32 e, l;
  f32 s;
  // An exact hit needs no interpolation, and a time before the first key holds that key.
  if (k < r && (t == keys[k].time || k == 0)) {
    *out = QuatOf(keys[k].q);
    return BlendRotation_Relative;
  }
  if (k == r) {
    // Past the last key the pose is held, unless the animation wraps; then it runs on towards the
    // first key over the time left. With length 4800, last key at 4000 and time 4400, s is 400 /
    // 800 = 0.5.
    if (!(a->flags & kBoneAnimFlagWrapRotation)) {
      *out = QuatOf(keys[r - 1].q);
      return BlendRotation_Relative;
    }
    e = r - 1;
    l = 0;
    s = (t - keys[e].time) / (a->length - keys[e].time);
  } else {
    e = k - 1;
    l = k;
    // Keys at 160 and 480 with time 240 give 1 - 240 / 320 = 0.25.
    s = 1.0f - (keys[l].time - t) / (keys[l].time - keys[e].time);
  }
  if (!track.angles || !track.tangentAngles) {
    *out = QuatOf(keys[e].q);  // not prepared (the loader always prepares): hold the key
    return BlendRotation_Relative;
  }
  Quat r1 = Interp(QuatOf(keys[e].q), QuatOf(keys[l].q), track.angles[e], s);
  if (!BoneObj_GetCubicInterpolation()) {
    *out = r1;
    return BlendRotation_Relative;
  }
  Quat r2 = Interp(QuatOf(keys[e].outTangent), QuatOf(keys[l].inTangent), track.tangentAngles[e], s);
  // The weight is 1 at both keys and dips to 0.5 midway, with 0.625 at s = 0.25, so the curve
  // passes through the keys and bends by the tangents in between.
  BoneObj_WeightedSlerp(out, &r1, &r2, 1.0f - 2.0f * s * (1.0f - s));
  return BlendRotation_Relative;
}

// Sampling changes state: the delta is the movement since the previous sample, and the reference
// moves up to the new position. A second call at the same time therefore yields a zero delta.
// Either output may be null; without translation keys the result is false and nothing is written.
bool AnimSource_Translation(f32* position, f32* delta, void* data) {
  auto* pb = static_cast<AnimPlayback*>(data);
  const BoneTransTrack* track = pb->animation->translation;
  if (!track || track->keyCount == 0) return false;
  f32 p[3];
  const u32 n = track->keyCount;
  if (n == 1) {
    for (int i = 0; i < 3; ++i) {
      p[i] = track->keys[0].position[i];
      pb->reference[i] = p[i];
      pb->delta[i] = 0.0f;
    }
  } else {
    const BoneTransKey* keys = track->keys;
    const f32 t = pb->time;
    u32 k = 0;
    while (k < n && keys[k].time < t) ++k;
    // Times outside the keys are clamped to the nearest one. The test for k == n comes first so
    // that keys[n] is never read.
    if (k == n || t == keys[k].time || k == 0) {
      const f32* q = keys[k == n ? n - 1 : k].position;
      for (int i = 0; i < 3; ++i) p[i] = q[i];
    } else {
      const BoneTransKey& e = keys[k - 1];
      const BoneTransKey& l = keys[k];
      const f32 dt = l.time - e.time;
      const f32 s = 1.0f - (l.time - t) / dt;
      const f32 s2 = s * s, s3 = s2 * s;
      // Cubic Hermite weights, with the tangents scaled by the key distance. The sign of h3 means
      // that inTangent points back in time from the later key. For s = 0.5 and dt = 320 the
      // weights are 0.5, 40, 0.5 and 40.
      const f32 h0 = 2 * s3 - 3 * s2 + 1, h1 = (s3 - 2 * s2 + s) * dt, h2 = 3 * s2 - 2 * s3, h3 = (s2 - s3) * dt;
      for (int i = 0; i < 3; ++i)
        p[i] = h0 * e.position[i] + h1 * e.outTangent[i] + h2 * l.position[i] + h3 * l.inTangent[i];
    }
    for (int i = 0; i < 3; ++i) {
      pb->delta[i] = p[i] - pb->reference[i];
      pb->reference[i] = p[i];
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (position) position[i] = p[i];
    if (delta) delta[i] = pb->delta[i];
  }
  return true;
}

// Moves the playback one tick and returns the new event count. A null event array skips the
// collecting. The ended flags are cleared first, so they describe this advance alone.
u32 AnimSource_Advance(BoneAnimEvent* events, u32 count, u32 capacity, Bone* bone, void* data) {
  auto* pb = static_cast<AnimPlayback*>(data);
  const BoneAnim* a = pb->animation;
  pb->flags &= ~AnimFlag_Ended;
  bone->flags &= ~BoneFlag_AnimEnded;
  const f32 old = pb->time;
  pb->time += pb->speed;
  const BoneEventList* list = events ? a->events : nullptr;
  const bool first = pb->flags & AnimFlag_FirstAdvance;
  if (list) {
    // Adds the events exactly at the start time. If the time did not move, the next call's window
    // is that same single point and would report them twice.
    if (first && old != pb->time) CollectWindow(list, pb, old, old, events, count, capacity);
    CollectWindow(list, pb, old, pb->time, events, count, capacity);
  }
  const bool backwards = pb->flags & AnimFlag_Backwards;
  const bool ended = backwards ? pb->time <= 0.0f : pb->time >= a->length;
  if (!ended) {
    pb->flags &= ~AnimFlag_FirstAdvance;
    return count;
  }
  pb->flags |= AnimFlag_Ended;
  bone->flags |= BoneFlag_AnimEnded;
  if (pb->flags & AnimFlag_Repeat) {
    if (backwards) {
      pb->time += a->length;
      // Starting one unit beyond the end takes in events exactly at the end. With length 4800 and
      // time -40, the time becomes 4760 and the window covers 4760 up to, but not including, 4801.
      if (list) CollectWindow(list, pb, a->length + 1.0f, pb->time, events, count, capacity);
    } else {
      pb->time -= a->length;
      // Starting at -1 takes in events at time 0: with length 1600, a time of 1680 becomes 80, and
      // events from 0 to 80 fire.
      if (list) CollectWindow(list, pb, -1.0f, pb->time, events, count, capacity);
    }
    const BoneTransTrack* t = a->translation;
    if (bone->index == 0 && !first && t && t->keyCount) {
      // Carry the root motion over the wrap: the next sampling returns the motion to the end
      // of the old cycle plus the motion from the start of the new one.
      const f32 wrapped = pb->time;
      pb->time = backwards ? 0.0f : a->length;
      // Called only for its effect on the delta, which becomes the movement left up to the end of
      // the cycle.
      AnimSource_Translation(nullptr, nullptr, pb);
      const f32* start = KeyPosition(t, backwards ? t->keyCount - 1 : 0);
      // With the last sample at 9, the end at 10 and the start at 0, the delta is 1 and the
      // reference becomes -1. A next sample at 0.5 then reports 1.5, with no jump back.
      for (int i = 0; i < 3; ++i) pb->reference[i] = start[i] - pb->delta[i];
      pb->time = wrapped;
    }
  } else {
    // A finished animation rests on its end, and each further advance reports it as ended again
    // while time and speed are left alone.
    pb->time = backwards ? 0.0f : a->length;
  }
  pb->flags &= ~AnimFlag_FirstAdvance;
  return count;
}

// ---- playing ----

void BoneObj_PlayAnim(BoneObj* obj, i32 bone, u32 anim, u32 flags, f32 blendSeconds) {
  Bone* b = BoneOf(obj, bone);
  const f32 ticks = BlendTicks(blendSeconds);
  BlendSource* source = AnimSource_Create(obj->type, (u32)bone, anim, flags);
  // A fade needs an old motion, either the bone's own tree or one inherited through a parent, and
  // at least one tick. At a tick step of 160, 0.02 s is 0.6 ticks and switches at once.
  if ((b->blendTree || b->parent) && ticks >= 1.0f) {
    FadeTo(b, {BlendBranch_Source, source}, ticks, 0);
    b->flags |= BoneFlag_OwnAnim;
    return;
  }
  BoneObj_DeleteTree(b);
  b->blendTree = BlendNode_Create({BlendBranch_Source, source}, kEmpty, nullptr, nullptr, nullptr, nullptr);
  // With the blending flag cleared, BoneObj_GetAnimState looks in branch 0, where the source was
  // just put.
  b->flags &= ~(BoneFlag_AnimEnded | BoneFlag_Blending | BoneFlag_Oriented);
  b->flags |= BoneFlag_OwnAnim;
}

void BoneObj_PlayAnimNow(BoneObj* obj, i32 bone, u32 anim, u32 flags) { BoneObj_PlayAnim(obj, bone, anim, flags, 0.0f); }

void BoneObj_PlayAnimWithOrientation(BoneObj* obj, i32 bone, u32 orientationType, const Quat* q, i32 anim, u32 flags,
                                     f32 blendSeconds) {
  Bone* b = BoneOf(obj, bone);
  const f32 ticks = BlendTicks(blendSeconds);
  // A negative anim keeps the inherited motion and adds only the orientation.
  BlendSource* motion =
      anim >= 0 ? AnimSource_Create(obj->type, (u32)bone, (u32)anim, flags) : InheritedSource_Create(b);
  BlendNode* node = BlendNode_Create({BlendBranch_Source, OrientationSource_Create((u32)bone, orientationType, q)},
                                     {BlendBranch_Source, motion}, nullptr, nullptr, nullptr, nullptr);
  if ((b->blendTree || b->parent) && ticks >= 1.0f) {
    FadeTo(b, {BlendBranch_Node, node}, ticks, 0);
  } else {
    BoneObj_DeleteTree(b);
    b->blendTree = node;
    b->flags &= ~(BoneFlag_AnimEnded | BoneFlag_Blending | BoneFlag_Oriented);
    // Nothing fades here, but the motion sits in branch 1, and this flag makes
    // BoneObj_GetAnimState start there.
    b->flags |= BoneFlag_Blending;
  }
  b->flags |= BoneFlag_OwnAnim;
}

void BoneObj_StopAnim(BoneObj* obj, i32 bone, f32 blendSeconds) {
  Bone* b = BoneOf(obj, bone);
  const f32 ticks = BlendTicks(blendSeconds);
  if (ticks < 1.0f) {
    BoneObj_DeleteTree(b);
    return;
  }
  if (!b->blendTree) return;
  // The inherited motion fades in as the new one, so the bone glides back to following its
  // ancestors.
  FadeTo(b, {BlendBranch_Source, InheritedSource_Create(b)}, ticks, 2);
}

// Returns null, not a fatal error, for a bad bone or one without a playback of its own; PlaybackOf
// turns that null into the fatal error.
AnimPlayback* BoneObj_GetAnimState(BoneObj* obj, i32 bone) {
  if (!obj || !obj->bones || bone < 0 || (u32)bone >= obj->boneCount) return nullptr;
  const Bone& b = obj->bones[bone];
  if (!(b.flags & BoneFlag_OwnAnim) || !b.blendTree) return nullptr;
  // Without a blend the animation is branch 0; while blending the newest motion is branch 1,
  // searched down through stacked fades. A node that holds an orientation has its animation
  // beside the orientation source.
  const BlendNode* node = b.blendTree;
  u32 side = (b.flags & BoneFlag_Blending) ? 1 : 0;
  for (u32 guard = 0; node && guard < 1024; ++guard) {
    const BlendBranch& first = node->branch[side];
    if (IsAnimSource(first)) return StateOf(first);
    if (first.kind == BlendBranch_Node) {
      node = static_cast<const BlendNode*>(first.pointer);
      side = 1;
      continue;
    }
    const BlendBranch& other = node->branch[side ^ 1];
    // The chosen side is a source but not an animation, such as an orientation, so the branch
    // beside it is tried.
    if (first.kind == BlendBranch_Source && IsAnimSource(other)) return StateOf(other);
    // With the newer side empty, the search goes on in the subtree on the other side.
    if (first.kind == BlendBranch_Empty && other.kind == BlendBranch_Node) {
      node = static_cast<const BlendNode*>(other.pointer);
      side = 1;
      continue;
    }
    return nullptr;
  }
  return nullptr;
}

u32 BoneObj_GetAnimIndex(BoneObj* obj, i32 bone) { return PlaybackOf(obj, bone).anim; }
f32 BoneObj_GetAnimLength(BoneObj* obj, i32 bone) { return PlaybackOf(obj, bone).animation->length; }
f32 BoneObj_GetAnimTime(BoneObj* obj, i32 bone) { return PlaybackOf(obj, bone).time; }

f32 BoneObj_GetAnimPhase(BoneObj* obj, i32 bone) {
  const AnimPlayback& pb = PlaybackOf(obj, bone);
  const f32 length = pb.animation->length;
  return length != 0.0f ? pb.time / length : 0.0f;
}

// The factor is relative to normal speed: -0.5 at a tick step of 160 gives -80 per tick, played
// back from the current time. The backwards flag must follow the sign, because the advance picks
// its end test and wrap direction by it.
void BoneObj_SetAnimSpeed(BoneObj* obj, i32 bone, f32 factor) {
  auto& pb = const_cast<AnimPlayback&>(PlaybackOf(obj, bone));
  pb.speed = BoneObj_GetTickStep() * factor;
  if (pb.speed < 0.0f)
    pb.flags |= AnimFlag_Backwards;
  else
    pb.flags &= ~AnimFlag_Backwards;
}

// The time is stored unclamped. Events in the skipped stretch do not fire, and the root motion
// reference stays, so the next translation sample includes the jump in its delta.
void BoneObj_SetAnimTime(BoneObj* obj, i32 bone, f32 time) {
  const_cast<AnimPlayback&>(PlaybackOf(obj, bone)).time = time;
}

// ---- per hierarchy type ----

i32 BoneAnim_GetLengthTicks(u32 type, u32 anim) {
  // The result is in animation units of 1/4800 s, not game ticks: a one-second animation gives
  // 4800. An animation that is not loaded, or a NaN length, gives 0.
  const BoneAnim* a = BoneAnim_Get(type, anim);
  if (!a || std::isnan(a->length)) return 0;
  // Saturated: a length from a file may lie outside the integers.
  if (a->length >= 2147483648.0f) return INT32_MAX;
  if (a->length <= -2147483648.0f) return INT32_MIN;
  return (i32)a->length;
}

f32 BoneAnim_GetLengthSeconds(u32 type, u32 anim) {
  const BoneAnim* a = BoneAnim_Get(type, anim);
  // The factor is 1/4800, so a length of 2400 gives 0.5 s.
  return a ? a->length * 0.00020833334f : 0.0f;
}

u32 BoneAnim_GetTranslationKeyCount(u32 type, u32 anim) {
  const BoneAnim* a = BoneAnim_Get(type, anim);
  return a && a->translation ? a->translation->keyCount : 0;
}

void BoneAnim_GetTranslationKey(f32* position, f32* time, const BoneObj* obj, u32 anim, u32 key) {
  // A null object, an unloaded animation or a key out of range all yield zeros, which look the
  // same as a real key at the origin; BoneAnim_GetTranslationKeyCount gives the valid range.
  const BoneAnim* a = obj ? BoneAnim_Get(obj->type, anim) : nullptr;
  const BoneTransTrack* t = a ? a->translation : nullptr;
  const bool ok = t && key < t->keyCount;
  const BoneTransKey* k = ok ? &t->keys[key] : nullptr;
  for (int i = 0; i < 3; ++i)
    if (position) position[i] = k ? k->position[i] : 0.0f;
  if (time) *time = k ? k->time : 0.0f;
}
