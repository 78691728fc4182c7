// Blend trees, pose evaluation and playback.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/world/bones/bone_fixture.h"

namespace {

// The object is made from hierarchy 3, the type that ChainFile uses by default. Tests that need
// other keys load them under another type, which leaves the hierarchy of this object in place.
class PoseTest : public BoneTest {
 protected:
  // Three bones in a chain; animation 0 turns bone 0 about z by 0.4 and bone 1 about x by 0.6
  // (one key each); animation 1 turns bone 1 about y from 0 to 1.2 over 4800 with keys at 0,
  // 2400 and 4800; animation 2 is one second with events and a root translation.
  void SetUp() override {
    BoneTest::SetUp();
    BoneFile f = ChainFile(3);
    BoneFileAnim a0 = HoldAnim(0, 4800, 3);
    a0.rotations[0] = {BoneFile_AxisKey(0, 0, 1, 0.4f, 0)};
    a0.rotations[1] = {BoneFile_AxisKey(1, 0, 0, 0.6f, 0)};
    BoneFileAnim a1 = HoldAnim(1, 4800, 3);
    a1.rotations[1] = {BoneFile_AxisKey(0, 1, 0, 0, 0), BoneFile_AxisKey(0, 1, 0, 0.6f, 2400),
                       BoneFile_AxisKey(0, 1, 0, 1.2f, 4800)};
    BoneFileAnim a2 = HoldAnim(2, 4800, 3);
    a2.translation = {BoneFile_TransKey(0, 0, 0, 0), BoneFile_TransKey(0, 4800, 0, 4800)};
    // A straight line of one unit per time unit (the in tangent points backwards).
    for (auto& k : a2.translation) {
      k.outTangent[1] = 1.0f;
      k.inTangent[1] = -1.0f;
    }
    // The events lie at both ends, inside the first step of 160 and in the middle, so one
    // animation covers the start, the end, a wrap and an exact hit.
    a2.events = {{10, 0, {1, 2, 3}}, {11, 150, {}}, {12, 2000, {}}, {13, 4800, {}}};
    f.anims = {a0, a1, a2};
    Load(f);
    BoneObj_Create(&obj, 3);
    Mat3_Identity(identity);
  }
  void TearDown() override {
    // The object has to give back its blend records before the base fixture checks that the pools
    // are empty.
    BoneObj_Destroy(&obj);
    BoneTest::TearDown();
  }
  void Pose() { BoneObj_EvaluatePose(&identity, &obj); }
  // Without an output vector the update gets a null event pointer. The local buffer has room for
  // eight events, so a capacity above 8 must not be passed.
  u32 Advance(std::vector<BoneAnimEvent>* out = nullptr, u32 capacity = 8) {
    BoneAnimEvent events[8];
    u32 n = BoneObj_UpdateBlends(out ? events : nullptr, &obj, capacity);
    if (out) out->assign(events, events + n);
    return n;
  }
  Bone& B(int i) { return obj.bones[i]; }

  BoneObj obj{};
  Mat3 identity;
};

TEST_F(PoseTest, OnePlaybackOnBoneZeroAnimatesTheWholeSkeleton) {
  BoneObj_PlayAnimNow(&obj, 0, 0, 0);
  Mat3 owner;
  Mat3_FromAngles(owner, 0.0f, 0.0f, 0.3f);
  BoneObj_EvaluatePose(&owner, &obj);
  // A bone's world rotation is its parent's times its own, so the expected values are built from
  // the owner down: owner, then bone 0, then bone 1.
  Quat o = AxisQuat(0, 0, 1, 0.3f), q0 = AxisQuat(0, 0, 1, 0.4f), q1 = AxisQuat(1, 0, 0, 0.6f), w0, w1;
  Quat_Multiply(w0, o, q0);
  Quat_Multiply(w1, w0, q1);
  EXPECT_QUAT(B(0).worldRotation, w0);
  EXPECT_QUAT(B(1).worldRotation, w1);
  EXPECT_QUAT(B(2).worldRotation, w1);  // identity track
  EXPECT_QUAT(B(1).localRotation, q1);
  EXPECT_EQ(B(0).localRotation.w, 1.0f);  // bone 0's local rotation is reset
  EXPECT_EQ(B(0).localRotation.counter, 0u);
  // The flag marks the bone that carries the tree, not the bones that are animated through it.
  EXPECT_TRUE(B(0).flags & BoneFlag_OwnAnim);
  EXPECT_FALSE(B(1).flags & BoneFlag_OwnAnim);
  // Bone 1 sits at bone 0's matrix times its offset; bone 2 at bone 1's.
  Vec3f p1 = Mat3_Transform(B(0).worldMatrix, Vec3f{0, 4096, 0});
  // Positions are in the thousands, where a float resolves about 0.0005, hence the wide tolerance.
  EXPECT_NEAR(B(1).position.x, p1.x, 1e-2);
  EXPECT_NEAR(B(1).position.y, p1.y, 1e-2);
  Vec3f p2 = Mat3_Transform(B(1).worldMatrix, Vec3f{0, 4096, 0}) + B(1).position;
  EXPECT_NEAR(B(2).position.z, p2.z, 1e-2);
  // The matrix is the quaternion's, with its counter.
  Mat3 m;
  Quat_ToMat3(m, B(1).worldRotation);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(B(1).worldMatrix.m[r][c], m.m[r][c]);
  EXPECT_EQ(B(1).worldMatrix.counter, B(1).worldRotation.counter);
  // Either output may be null. The second call then shows that the evaluation has cleared the
  // context it set for its callbacks.
  BoneObj_GetPoseContext(nullptr, nullptr);
  const Mat3* cm;
  const Quat* cq;
  BoneObj_GetPoseContext(&cm, &cq);
  EXPECT_EQ(cm, nullptr);
  EXPECT_EQ(cq, nullptr);
}

TEST_F(PoseTest, WithoutAnyTreeBonesKeepTheOwnersRotation) {
  Mat3 owner;
  Mat3_FromAngles(owner, 0.2f, 0.0f, 0.0f);
  BoneObj_EvaluatePose(&owner, &obj);
  EXPECT_QUAT(B(2).worldRotation, AxisQuat(1, 0, 0, 0.2f));
  // Both offsets of 4096 are turned by 0.2 about x, so y shrinks to 8192 * cos(0.2).
  EXPECT_NEAR(B(2).position.y, 8192 * std::cos(0.2f), 0.1);
}

TEST_F(PoseTest, KeysAndInterpolation) {
  BoneObj_PlayAnimNow(&obj, 0, 1, 0);
  struct Case {
    f32 time, angle;
  };
  // On a key the key itself; between keys with equal tangents a slerp.
  for (Case c : {Case{0, 0}, Case{2400, 0.6f}, Case{4800, 1.2f}, Case{1200, 0.3f}, Case{3000, 0.75f}, Case{6000, 1.2f}}) {
    // Halfway to the second key, 1200 gives 0.3. At 3000 a quarter of the span from 0.6 to 1.2 has
    // passed, which gives 0.75. A time of 6000 lies past the end and keeps the last key.
    BoneObj_SetAnimTime(&obj, 0, c.time);
    Pose();
    EXPECT_QUAT(B(1).localRotation, AxisQuat(0, 1, 0, c.angle)) << c.time;
  }
}

TEST_F(PoseTest, WrapInterpolationRunsFromTheLastKeyToTheFirst) {
  BoneFile f = ChainFile(1, 4);
  BoneFileAnim a = HoldAnim(0, 4800, 1);
  a.flags = kBoneAnimFlagWrapRotation;
  a.rotations[0] = {BoneFile_AxisKey(0, 0, 1, 0, 0), BoneFile_AxisKey(0, 0, 1, 0.8f, 2400)};
  f.anims = {a};
  Load(f);
  BoneObj o;
  BoneObj_Create(&o, 4);
  BoneObj_PlayAnimNow(&o, 0, 0, 0);
  // The last key is at 2400 and the length is 4800, so 3600 is halfway through the span back to
  // the first key: between 0.8 and 0 that is 0.4.
  BoneObj_SetAnimTime(&o, 0, 3600);
  Mat3 owner;
  Mat3_Identity(owner);
  BoneObj_EvaluatePose(&owner, &o);
  EXPECT_QUAT(o.bones[0].worldRotation, AxisQuat(0, 0, 1, 0.4f));
  BoneObj_Destroy(&o);
}

TEST_F(PoseTest, OrientationSourceTypeFiveOnBoneOne) {
  Quat q = AxisQuat(0, 1, 0, 0.5f);
  BoneObj_PlayAnimNow(&obj, 0, 0, 0);
  BoneObj_PlayAnimWithOrientation(&obj, 1, 5, &q, 0, 0, 0.0f);
  Mat3 owner;
  Mat3_FromAngles(owner, 0.0f, 0.0f, 0.3f);
  BoneObj_EvaluatePose(&owner, &obj);
  Quat o = AxisQuat(0, 0, 1, 0.3f), oq, expected;
  // The result is the owner's rotation, the given orientation and then bone 1's own animation. The
  // turn of 0.4 that bone 0 plays does not enter it, because the orientation replaces what the
  // bone would inherit.
  Quat_Multiply(oq, o, q);
  Quat_Multiply(expected, oq, AxisQuat(1, 0, 0, 0.6f));
  EXPECT_QUAT(B(1).worldRotation, expected);
  EXPECT_TRUE(B(1).flags & BoneFlag_Oriented);
  EXPECT_FALSE(B(0).flags & BoneFlag_Oriented);
  EXPECT_FALSE(B(2).flags & BoneFlag_Oriented);
  EXPECT_QUAT(B(2).worldRotation, expected);  // bone 2 follows bone 1's tree, whose orientation ignores it
  // The animation under the orientation is the bone's playback.
  ASSERT_NE(BoneObj_GetAnimState(&obj, 1), nullptr);
  EXPECT_EQ(BoneObj_GetAnimIndex(&obj, 1), 0u);
  Advance();  // the blend flag is gone after an advance: the playback is still found
  EXPECT_EQ(BoneObj_GetAnimIndex(&obj, 1), 0u);
}

TEST_F(PoseTest, OrientationTypes) {
  // An orientation over the inherited motion, which yields nothing here: the bone's parent
  // (bone 1's) has the owner's rotation; bone 0 has no parent.
  Quat q = AxisQuat(1, 0, 0, 0.5f), o = AxisQuat(0, 0, 1, 0.3f), oq, io, ioq;
  Quat_Multiply(oq, o, q);
  Quat_Conjugate(io, o);
  Quat_Multiply(ioq, io, q);
  struct Case {
    u32 type;
    Quat bone1, bone0;
  };
  // The types differ in what the orientation is relative to. Types 2 and 4 also depend on whether
  // the bone has a parent: with type 4, bone 1 gets the owner's rotation times q, and bone 0 gets
  // the conjugate of the owner's rotation times q.
  for (const Case& c : {Case{0, q, q}, Case{1, oq, oq}, Case{2, q, oq}, Case{3, q, q}, Case{4, oq, ioq}, Case{5, oq, oq}}) {
    for (int bone : {1, 0}) {
      // Animation -1 means that there is no playback under the orientation, which is why the bone
      // has no animation state further down.
      BoneObj_PlayAnimWithOrientation(&obj, bone, c.type, &q, -1, 0, 0.0f);
      Mat3 owner;
      Mat3_FromAngles(owner, 0.0f, 0.0f, 0.3f);
      BoneObj_EvaluatePose(&owner, &obj);
      EXPECT_QUAT(B(bone).worldRotation, bone ? c.bone1 : c.bone0) << "type " << c.type << " bone " << bone;
      EXPECT_TRUE(B(bone).flags & BoneFlag_Oriented);
      EXPECT_EQ(BoneObj_GetAnimState(&obj, bone), nullptr);  // no animation of its own
      // A stop without a fade removes the tree at once, so the next type and the next bone start
      // from a clean skeleton.
      BoneObj_StopAnim(&obj, bone, 0.0f);
    }
  }
  BoneObj_PlayAnimWithOrientation(&obj, 1, 6, &q, -1, 0, 0.0f);
  EXPECT_EQ(CatchFatal([&] { Pose(); }), "BoneObj_GetOrientationCB: Illegal orientation type");
  // The fatal error breaks off the evaluation midway, so the context is cleared by hand here.
  BoneObj_SetPoseContext(nullptr, nullptr);
}

TEST_F(PoseTest, FadeOfOneTickEndsOnTheFirstAdvance) {
  BoneObj_SetTickRate(32.0f);  // a step of 150: 1/32 s is exactly one tick
  BoneObj_PlayAnimNow(&obj, 0, 0, 0);
  BoneObj_PlayAnim(&obj, 0, 1, 0, 1.0f / 32.0f);
  ASSERT_TRUE(B(0).flags & BoneFlag_Blending);
  Pose();
  EXPECT_QUAT(B(1).localRotation, AxisQuat(1, 0, 0, 0.6f));  // branch 0 at weight 1
  EXPECT_EQ(BoneObj_GetAnimIndex(&obj, 0), 1u);                // the newest playback
  Advance();
  EXPECT_FALSE(B(0).flags & BoneFlag_Blending);
  // With the fade over, the old playback and the node that joined the two are given back, and what
  // is left is what a single PlayAnimNow would hold.
  EXPECT_EQ(BoneObj_PoolUsedCount(BonePool::Playback), 1u);
  EXPECT_EQ(BoneObj_PoolUsedCount(BonePool::Node), 1u);
  EXPECT_EQ(BoneObj_PoolUsedCount(BonePool::Fade), 0u);
  Pose();
  // Animation 1 has moved on by one step of 150 in a span of 2400 that turns by 0.6, which makes
  // 0.0375.
  EXPECT_QUAT(B(1).localRotation, AxisQuat(0, 1, 0, 0.6f * 150 / 2400));
}

TEST_F(PoseTest, FadeMixesByItsWeight) {
  BoneObj_SetTickRate(32.0f);
  BoneObj_PlayAnimNow(&obj, 0, 0, 0);
  BoneObj_PlayAnim(&obj, 0, 1, 0, 4.0f / 32.0f);  // four ticks
  // Time and speed act on the newest playback. Held at time 0 it stays on its first key, and
  // animation 0 has one key for each bone, so both sides of the mix are constant and the weight
  // alone decides the result.
  BoneObj_SetAnimTime(&obj, 0, 0);
  BoneObj_SetAnimSpeed(&obj, 0, 0.0f);
  Advance();  // weight of the old motion 0.75
  Pose();
  Quat mix;
  Quat a = AxisQuat(1, 0, 0, 0.6f), b = AxisQuat(0, 1, 0, 0);
  BoneObj_WeightedSlerp(&mix, &a, &b, 0.75f);
  EXPECT_QUAT(B(1).localRotation, mix);
  // Three more ticks take the weight of the old motion from 0.75 to 0, and its playback is then
  // released.
  for (int i = 0; i < 3; ++i) Advance();
  EXPECT_EQ(BoneObj_PoolUsedCount(BonePool::Playback), 1u);
  Pose();
  EXPECT_QUAT(B(1).localRotation, b);
}

TEST_F(PoseTest, StackedFadesAndStop) {
  BoneObj_PlayAnimNow(&obj, 1, 0, AnimFlag_Repeat);
  // At 30 ticks a second this fade lasts ten ticks. The next one starts while it still runs and
  // stacks a second fade on top of it.
  BoneObj_PlayAnim(&obj, 1, 1, AnimFlag_Repeat, 10.0f / 30.0f);
  BoneObj_PlayAnim(&obj, 1, 2, AnimFlag_Repeat, 10.0f / 30.0f);
  EXPECT_EQ(BoneObj_GetAnimIndex(&obj, 1), 2u);
  EXPECT_EQ(BoneObj_PoolUsedCount(BonePool::Fade), 2u);
  Advance();
  EXPECT_EQ(BoneObj_GetAnimIndex(&obj, 1), 2u);
  BoneObj_StopAnim(&obj, 1, 3.0f / 30.0f);
  // The tree must still be there before each of the three advances and go with the third, although
  // the ten-tick fades inside it have not run out.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(B(1).blendTree, nullptr) << i;
    Advance();
  }
  EXPECT_EQ(B(1).blendTree, nullptr);
  EXPECT_EQ(B(1).flags & BoneFlag_TreeMask, 0u);
  EXPECT_EQ(BoneObj_GetAnimState(&obj, 1), nullptr);
  BoneObj_StopAnim(&obj, 1, 1.0f);  // without a tree: nothing
  EXPECT_EQ(B(1).blendTree, nullptr);
}

TEST_F(PoseTest, PlayingOnARootWithoutTreeNeverFades) {
  // The root has no parent to inherit motion from and nothing is playing on it, so there is
  // nothing to fade from and the requested second is ignored.
  BoneObj_PlayAnim(&obj, 0, 0, 0, 1.0f);
  EXPECT_FALSE(B(0).flags & BoneFlag_Blending);
  EXPECT_EQ(BoneObj_PoolUsedCount(BonePool::Fade), 0u);
  // A sixtieth of a second is half a tick at 30 ticks a second, too short for a fade, so the old
  // playback is replaced directly.
  BoneObj_PlayAnim(&obj, 0, 1, 0, 1.0f / 60.0f);  // b = 0.5: at once
  EXPECT_EQ(BoneObj_PoolUsedCount(BonePool::Fade), 0u);
  EXPECT_EQ(BoneObj_PoolUsedCount(BonePool::Playback), 1u);
  BoneObj_PlayAnim(&obj, 2, 1, 0, 1.0f);  // a child without tree fades from its inherited motion
  EXPECT_TRUE(B(2).flags & BoneFlag_Blending);
}

TEST_F(PoseTest, WeightedSlerp) {
  Quat a = AxisQuat(0, 0, 1, 0.5f), b = AxisQuat(0, 0, 1, 1.5f), out;
  a.counter = 3;
  b.counter = 4;
  // The weight is the share of the first quaternion. Very close to 0 or 1 the result is an exact
  // copy of one input, hence the comparisons without tolerance.
  BoneObj_WeightedSlerp(&out, &a, &b, 0.0005f);
  EXPECT_EQ(out.x, b.x);
  EXPECT_EQ(out.w, b.w);
  BoneObj_WeightedSlerp(&out, &a, &b, 0.9995f);
  EXPECT_EQ(out.z, a.z);
  EXPECT_EQ(out.w, a.w);
  BoneObj_WeightedSlerp(&out, &a, &b, 0.5f);
  EXPECT_QUAT(out, AxisQuat(0, 0, 1, 1.0f));
  // The counter of the result is the sum of both counters plus one: 3 + 4 + 1.
  EXPECT_EQ(out.counter, 8u);
  // Opposite signs: the short way.
  Quat nb{-b.x, -b.y, -b.z, -b.w, 0};
  BoneObj_WeightedSlerp(&out, &a, &nb, 0.5f);
  EXPECT_QUAT(out, AxisQuat(0, 0, 1, 1.0f));
  // A dot of -1e-9 counts as 0: a quarter turn mix, without negation.
  Quat x{1, 0, 0, 0, 0}, y{-1e-9f, 0, 0, 1, 0};  // dot(x, y) = -1e-9
  BoneObj_WeightedSlerp(&out, &x, &y, 0.5f);
  // At a right angle with equal weights, each side contributes sin(45 degrees). Both parts being
  // positive shows that neither input was negated.
  EXPECT_NEAR(out.x, std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(out.w, std::sqrt(0.5f), 1e-6);
}

TEST_F(PoseTest, RootMotion) {
  f32 p[3], d[3];
  BoneObj_GetRootMotion(p, d, &obj);
  EXPECT_EQ(p[1], 0.0f);
  BoneObj_PlayAnimNow(&obj, 0, 2, 0);
  Advance();
  BoneObj_GetRootMotion(p, d, &obj);
  // The track moves one unit per time unit, so a step of 160 moves the root by 160.
  EXPECT_NEAR(p[1], 160.0f, 1e-2);
  EXPECT_NEAR(d[1], 160.0f, 1e-2);
  Advance();
  BoneObj_GetRootMotion(nullptr, d, &obj);
  EXPECT_NEAR(d[1], 160.0f, 1e-2);
  // On the last key there is no following key to interpolate to, so the key itself must come back.
  BoneObj_SetAnimTime(&obj, 0, 4800);  // exactly on the last key
  BoneObj_GetRootMotion(p, nullptr, &obj);
  EXPECT_EQ(p[1], 4800.0f);
  // An animation without translation gives none.
  BoneObj_PlayAnimNow(&obj, 0, 0, 0);
  BoneObj_GetRootMotion(p, d, &obj);
  EXPECT_EQ(p[1], 0.0f);
  EXPECT_EQ(d[1], 0.0f);
}

TEST_F(PoseTest, RootMotionOfOneKeyHasNoDelta) {
  BoneFile f = ChainFile(1, 6);
  BoneFileAnim a = HoldAnim(0, 4800, 1);
  a.translation = {BoneFile_TransKey(5, 6, 7, 0)};
  f.anims = {a};
  Load(f);
  BoneObj o;
  BoneObj_Create(&o, 6);
  BoneObj_PlayAnimNow(&o, 0, 0, AnimFlag_Repeat);
  f32 p[3], d[3];
  // Forty steps of 160 make 6400, past the length of 4800, so the zero delta is also checked
  // across a wrap.
  for (int i = 0; i < 40; ++i) {
    BoneObj_UpdateBlends(nullptr, &o, 0);
    BoneObj_GetRootMotion(p, d, &o);
    EXPECT_EQ(p[2], 7.0f);
    EXPECT_EQ(d[0], 0.0f);
  }
  BoneObj_Destroy(&o);
}

TEST_F(PoseTest, RootMotionIsCarriedOverAWrap) {
  BoneObj_PlayAnimNow(&obj, 0, 2, AnimFlag_Repeat);
  f32 total = 0, d[3];
  // The animation is thirty steps long, so 75 steps run through it two and a half times. A delta
  // taken as plain new minus old position would jump backwards by nearly the whole length at a
  // wrap.
  for (int i = 0; i < 75; ++i) {
    Advance();
    BoneObj_GetRootMotion(nullptr, d, &obj);
    EXPECT_NEAR(d[1], 160.0f, 0.05f) << i;
    total += d[1];
  }
  EXPECT_NEAR(total, 75 * 160.0f, 1.0f);
}

TEST_F(PoseTest, ForwardPlaybackEndsAndHolds) {
  BoneObj_PlayAnimNow(&obj, 0, 2, 0);
  // Step 30 reaches 4800 exactly. The two steps after it check that the time and the ended flag
  // then hold.
  for (int i = 1; i <= 32; ++i) {
    Advance();
    EXPECT_EQ(BoneObj_GetAnimTime(&obj, 0), std::min(160.0f * i, 4800.0f)) << i;
    EXPECT_EQ((B(0).flags & BoneFlag_AnimEnded) != 0, i >= 30) << i;
  }
  EXPECT_EQ(BoneObj_GetAnimPhase(&obj, 0), 1.0f);
  EXPECT_EQ(BoneObj_GetAnimLength(&obj, 0), 4800.0f);
  EXPECT_TRUE(BoneObj_GetAnimState(&obj, 0)->flags & AnimFlag_Ended);
}

TEST_F(PoseTest, EventsFire) {
  BoneObj_PlayAnimNow(&obj, 0, 2, AnimFlag_Repeat);
  std::vector<BoneAnimEvent> ev;
  Advance(&ev);  // the event at 0 fires on the first advance
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].id, 10u);
  EXPECT_EQ(ev[0].bone, 0u);
  EXPECT_EQ(ev[0].anim, 2u);
  EXPECT_EQ(ev[0].data[2], 3u);
  EXPECT_EQ(ev[1].id, 11u);
  EXPECT_EQ(ev[1].time, 150.0f);
  // This step runs from 160 to 320, where the animation has no event.
  Advance(&ev);
  EXPECT_TRUE(ev.empty());
  BoneObj_SetAnimTime(&obj, 0, 4790);
  Advance(&ev);  // 4790 + 160 wraps to 150: the end event, then 0 to 150
  EXPECT_EQ(BoneObj_GetAnimTime(&obj, 0), 150.0f);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].id, 13u);
  EXPECT_EQ(ev[1].id, 10u);
  EXPECT_EQ(ev[2].id, 11u);
  // An event exactly at the old time does not fire again.
  BoneObj_SetAnimTime(&obj, 0, 2000);
  Advance(&ev);
  EXPECT_TRUE(ev.empty());
  // The caller's room bounds what is written.
  BoneObj_SetAnimTime(&obj, 0, 4790);
  // Three events fall into this step and there is room for one, so the earliest of them is the one
  // that is written.
  EXPECT_EQ(Advance(&ev, 1), 1u);
  EXPECT_EQ(ev[0].id, 13u);
}

TEST_F(PoseTest, BackwardsPlayback) {
  // Starting backwards places the playback at the end of the animation, not at 0.
  BoneObj_PlayAnimNow(&obj, 0, 2, AnimFlag_Backwards);
  EXPECT_EQ(BoneObj_GetAnimTime(&obj, 0), 4800.0f);
  std::vector<BoneAnimEvent> ev;
  Advance(&ev);
  ASSERT_EQ(ev.size(), 1u);  // the one at exactly the start
  EXPECT_EQ(ev[0].id, 13u);
  EXPECT_EQ(BoneObj_GetAnimTime(&obj, 0), 4640.0f);
  // The sign of the speed sets the direction, and the flag follows it both ways.
  BoneObj_SetAnimSpeed(&obj, 0, 1.0f);  // forwards again
  EXPECT_FALSE(BoneObj_GetAnimState(&obj, 0)->flags & AnimFlag_Backwards);
  BoneObj_SetAnimSpeed(&obj, 0, -1.0f);
  EXPECT_TRUE(BoneObj_GetAnimState(&obj, 0)->flags & AnimFlag_Backwards);
  // A step back from 100 would reach -60. Without the repeat flag the time stops at 0 and the
  // playback counts as ended.
  BoneObj_SetAnimTime(&obj, 0, 100);
  Advance();
  EXPECT_EQ(BoneObj_GetAnimTime(&obj, 0), 0.0f);
  EXPECT_TRUE(B(0).flags & BoneFlag_AnimEnded);
}

TEST_F(PoseTest, RotateSubtree) {
  BoneObj_PlayAnimNow(&obj, 0, 0, 0);
  Pose();
  Quat before2 = B(2).worldRotation;
  Vec3f pos2 = B(2).position;
  Quat q = AxisQuat(0, 0, 1, 0.5f), expected;
  Quat_Multiply(expected, q, B(1).worldRotation);
  // Bone 1 is at depth 0 and bone 2 at depth 1. The limit for rotations is 1 and the one for
  // positions is 2, so bone 2 moves along but keeps its rotation.
  BoneObj_RotateSubtree(&B(1), &q, 0, 1, 2);
  EXPECT_QUAT(B(1).worldRotation, expected);
  Quat inv, local;
  Quat_Conjugate(inv, B(0).worldRotation);
  // The local rotation is derived anew from the parent's world rotation, so that local and world
  // values still agree after the turn.
  Quat_Multiply(local, inv, expected);
  EXPECT_QUAT(B(1).localRotation, local);
  EXPECT_QUAT(B(2).worldRotation, before2);  // depth 1 is past rotateDepth
  Vec3f p2 = Mat3_Transform(B(1).worldMatrix, B(2).offset) + B(1).position;
  EXPECT_NEAR(B(2).position.x, p2.x, 1e-2);  // but within positionDepth
  EXPECT_NE(B(2).position.x, pos2.x);
}

TEST_F(PoseTest, AccessorsNeedAPlayback) {
  EXPECT_EQ(CatchFatal([&] { BoneObj_GetAnimTime(&obj, 1); }), "BoneObj: bone 1 plays no animation");
  EXPECT_EQ(CatchFatal([&] { BoneObj_PlayAnimNow(&obj, 3, 0, 0); }), "BoneObj: bone 3 out of range");
  EXPECT_EQ(CatchFatal([&] { BoneObj_PlayAnimNow(&obj, 0, 7, 0); }), "BoneObj: animation 7 of hierarchy 3 is not loaded");
  EXPECT_FLOAT_EQ(BoneAnim_GetLengthSeconds(3, 2), 1.0f);
  // An animation that is not loaded has length 0 here, whereas trying to play one is fatal.
  EXPECT_EQ(BoneAnim_GetLengthTicks(3, 9), 0);
  f32 p[3], t;
  BoneAnim_GetTranslationKey(p, &t, &obj, 2, 1);
  EXPECT_EQ(p[1], 4800.0f);
  EXPECT_EQ(t, 4800.0f);
  // The track has two keys, so index 2 is one past the last and gives a time of 0.
  BoneAnim_GetTranslationKey(p, &t, &obj, 2, 2);
  EXPECT_EQ(t, 0.0f);
}

TEST_F(PoseTest, IllegalBranchKinds) {
  BoneObj_PlayAnimNow(&obj, 0, 0, 0);
  BlendNode* root = B(0).blendTree;
  // One playback leaves branch 1 of the node free, so a kind that does not exist can be put there
  // without losing a record.
  root->branch[1] = {7, nullptr};
  EXPECT_EQ(CatchFatal([&] { Advance(); }), "BlendBranch to illegal target");
  EXPECT_EQ(CatchFatal([&] { BoneObj_DeleteBlendNodeBranch(root, 1); }),
            "BoneObj_DeleteBlendNodeBranch: Illegal child type");
  // Puts the empty branch back; otherwise destroying the object in TearDown would run into the
  // same fatal error.
  root->branch[1] = {BlendBranch_Empty, nullptr};
}

}  // namespace
