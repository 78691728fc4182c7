// Skeleton instances from hierarchy slots, and the animation files that fill the slots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/util/iff.h"
#include "tests/world/bones/bone_fixture.h"

namespace {

// Follows firstChild and then nextSibling, so the result keeps the order of the links and a
// comparison checks that order as well as the set of children.
std::vector<u32> Children(const Bone& b) {
  std::vector<u32> out;
  for (const Bone* c = b.firstChild; c; c = c->nextSibling) out.push_back(c->index);
  return out;
}

TEST_F(BoneTest, CreateFollowsTheParentTableInAnyOrder) {
  BoneFile f;
  f.type = 5;
  // Bone 1 names bone 3 as its parent, which stands later in the table, so linking cannot rely on
  // parents coming before their children.
  f.parents = {-1, 3, 0, 0, 2, 3};
  f.offsets = {{0, 0, 0}, {3, 4, 0}, {0, 0, 2}, {1, 0, 0}, {0, 0, 0}, {0, 5, 0}};
  f.anims = {HoldAnim(0, 100, 6)};
  Load(f);
  BoneObj obj;
  BoneObj_Create(&obj, 5);
  ASSERT_NE(obj.bones, nullptr);
  EXPECT_EQ(obj.type, 5u);
  EXPECT_EQ(obj.boneCount, 6u);
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(obj.bones[i].index, i);
  EXPECT_EQ(obj.bones[0].parent, nullptr);
  EXPECT_EQ(Children(obj.bones[0]), (std::vector<u32>{3, 2}));  // reverse index order
  EXPECT_EQ(Children(obj.bones[3]), (std::vector<u32>{5, 1}));
  EXPECT_EQ(Children(obj.bones[2]), (std::vector<u32>{4}));
  EXPECT_EQ(obj.bones[1].parent, &obj.bones[3]);
  EXPECT_EQ(obj.bones[4].parent, &obj.bones[2]);
  // The length is that of the offset from the parent: (3, 4, 0) gives 5, and the zero offset of
  // bone 4 gives 0.
  EXPECT_FLOAT_EQ(obj.bones[1].length, 5.0f);
  EXPECT_EQ(obj.bones[4].length, 0.0f);
  EXPECT_EQ(obj.bones[5].offset.y, 5.0f);
  EXPECT_EQ(obj.bones[0].blendTree, nullptr);
  BoneObj_Destroy(&obj);
  EXPECT_EQ(obj.bones, nullptr);
  EXPECT_EQ(obj.boneCount, 0u);
}

TEST_F(BoneTest, BonesNoChainJoinsToATopLevelBoneStayUnlinked) {
  BoneFile f;
  f.type = 1;
  f.parents = {-1, 2, 1, 9, 0};  // 1 and 2 parent each other, 3 names no bone
  f.offsets.assign(5, {0, 1, 0});
  f.anims = {HoldAnim(0, 100, 5)};
  Load(f);
  BoneObj obj;
  BoneObj_Create(&obj, 1);
  EXPECT_EQ(Children(obj.bones[0]), (std::vector<u32>{4}));
  for (u32 i : {1u, 2u, 3u}) {
    EXPECT_EQ(obj.bones[i].parent, nullptr);
    EXPECT_EQ(obj.bones[i].firstChild, nullptr);
  }
  // Evaluating the pose shows that the unlinked bones do not disturb the walk. A walk that
  // followed the loop between bones 1 and 2 would not end.
  Mat3 m;
  Mat3_Identity(m);
  BoneObj_PlayAnimNow(&obj, 0, 0, 0);
  BoneObj_EvaluatePose(&m, &obj);
  // Each offset is one unit along y and nothing is turned, so bone 4 ends at 1 + 1 = 2: the top
  // level bone's own offset counts too.
  EXPECT_FLOAT_EQ(obj.bones[4].position.y, 2.0f);
  BoneObj_Destroy(&obj);
}

TEST_F(BoneTest, CreateWithoutHierarchyIsFatal) {
  BoneObj obj;
  // Type 7 is a valid slot that nothing was loaded into, while 64 is a type the loader refuses as
  // out of range. Both must end in the same message instead of a read past the slots.
  EXPECT_EQ(CatchFatal([&] { BoneObj_Create(&obj, 7); }), "Failed to create boneobj of type 7, no hierarchy loaded");
  EXPECT_EQ(obj.bones, nullptr);
  EXPECT_EQ(CatchFatal([&] { BoneObj_Create(&obj, 64); }), "Failed to create boneobj of type 64, no hierarchy loaded");
}

TEST_F(BoneTest, DestroyOfAnEmptyRecordOnlyZeroesIt) {
  // A record with a type but no bones: there is nothing to free, yet the type must still be
  // cleared.
  BoneObj obj{9, 0, nullptr};
  BoneObj_Destroy(&obj);
  EXPECT_EQ(obj.type, 0u);
  EXPECT_EQ(obj.bones, nullptr);
}

TEST_F(BoneTest, DestroyReturnsEveryBlendRecord) {
  BoneFile f = ChainFile(3);
  f.anims = {HoldAnim(0, 4800, 3), HoldAnim(1, 4800, 3)};
  Load(f);
  BoneObj obj;
  BoneObj_Create(&obj, 3);
  // Bone 0 has no tree yet, so this starts at once. The next call fades over half a second and
  // keeps both playbacks alive, and the orientation on bone 1 adds records of its own.
  BoneObj_PlayAnim(&obj, 0, 0, 1, 0.0f);
  BoneObj_PlayAnim(&obj, 0, 1, 1, 0.5f);
  Quat q = AxisQuat(0, 0, 1, 1.0f);
  BoneObj_PlayAnimWithOrientation(&obj, 1, 5, &q, 0, 0, 0.2f);
  // Shows that records are really held at this point; without it the check for empty pools would
  // also pass if playing had taken none.
  EXPECT_GT(BoneObj_PoolUsedCount(BonePool::Node), 0u);
  BoneObj_Destroy(&obj);  // the fixture checks the pools are empty
}

TEST_F(BoneTest, HasAnim) {
  BoneFile f = ChainFile(2);
  // Four slots with animations in 0 and 2 leave 1 and 3 empty, so the cases below cover an empty
  // slot, an index of 4 just past the table and negative values.
  f.indexCount = 4;
  f.anims = {HoldAnim(0, 10, 2), HoldAnim(2, 10, 2)};
  Load(f);
  BoneObj obj;
  BoneObj_Create(&obj, 3);
  struct Case {
    i32 bone, anim;
    bool expected;
  };
  for (const Case& c : {Case{0, 0, true}, Case{1, 2, true}, Case{-1, 0, false}, Case{2, 0, false}, Case{0, 1, false},
                        Case{0, 3, false}, Case{0, 4, false}, Case{0, -1, false}})
    EXPECT_EQ(BoneObj_HasAnim(&obj, c.bone, c.anim), c.expected) << c.bone << " " << c.anim;
  EXPECT_FALSE(BoneObj_HasAnim(nullptr, 0, 0));
  BoneObj_Destroy(&obj);
  // After Destroy the bone count is 0, so even bone 0 is out of range.
  EXPECT_FALSE(BoneObj_HasAnim(&obj, 0, 0));
}

TEST_F(BoneTest, TickRate) {
  // The step is 4800 time units per second divided by the tick rate: 160 stands for 30 ticks a
  // second, and 60 ticks give 80.
  EXPECT_EQ(BoneObj_GetTickStep(), 160.0f);
  BoneObj_SetTickRate(60.0f);
  EXPECT_EQ(BoneObj_GetTickStep(), 80.0f);
}

TEST_F(BoneTest, PoolsEndInAnOrderlyFatalError) {
  BoneFile f = ChainFile(1);
  f.anims = {HoldAnim(0, 4800, 1)};
  Load(f);
  // Each object takes one playback record, so the 513th request is the first that the pool of 512
  // cannot serve.
  std::vector<BoneObj> objs(513);
  std::string fatal = CatchFatal([&] {
    for (BoneObj& o : objs) {
      BoneObj_Create(&o, 3);
      BoneObj_PlayAnimNow(&o, 0, 0, 0);
    }
  });
  EXPECT_EQ(fatal, "BoneObj: playback pool is full (512 records)");
  // The fatal error leaves the loop with the objects still holding their records. They are given
  // back here so that the fixture finds the pools empty.
  for (BoneObj& o : objs)
    if (o.bones) BoneObj_Destroy(&o);
}

// ---- files ----

TEST_F(BoneTest, LoadStoresTheHierarchyKeysAndEvents) {
  BoneFile f = ChainFile(2, 12);
  BoneFileAnim a;
  // The animation goes into slot 1 of 3, which leaves the slots on both sides of it null.
  a.index = 1;
  a.length = 960;
  a.flags = kBoneAnimFlagWrapRotation;
  a.translation = {BoneFile_TransKey(1, 2, 3, 0), BoneFile_TransKey(4, 5, 6, 960)};
  a.translation[0].outTangent[0] = 0.25f;
  a.translation[1].inTangent[2] = -0.5f;
  // Bone 0 gets one key and bone 1 two, because the two cases are stored differently, as the
  // checks on keyCount and angles show.
  a.rotations = {{BoneFile_AxisKey(0, 0, 1, 0.5f, 0)}, {BoneFile_RotKey(0, 0, 0, 1, 0), BoneFile_AxisKey(1, 0, 0, 1, 480)}};
  a.events = {{7, 100, {1, 2, 3}}, {8, 500, {4, 5, 6}}};
  f.indexCount = 3;
  f.anims = {a};
  Load(f);
  const BoneHierarchy* h = BoneObj_GetHierarchy(12);
  ASSERT_EQ(h->boneCount, 2u);
  EXPECT_EQ(h->parents[0], -1);
  EXPECT_EQ(h->parents[1], 0);
  // Offsets lie flat, three floats to a bone, so element 4 is 1 * 3 + 1, the y of bone 1.
  EXPECT_EQ(h->offsets[4], 4096.0f);
  const BoneAnimTable* t = BoneAnim_GetTable(12);
  EXPECT_EQ(t->indexCount, 3u);
  EXPECT_EQ(t->index[0], nullptr);
  EXPECT_EQ(t->index[2], nullptr);
  const BoneAnim* anim = BoneAnim_Get(12, 1);
  ASSERT_NE(anim, nullptr);
  // The index table points into one block at the same position, not at separately allocated
  // animations.
  EXPECT_EQ(anim, &t->block[1]);
  EXPECT_EQ(anim->length, 960.0f);
  EXPECT_EQ(anim->flags, kBoneAnimFlagWrapRotation);
  ASSERT_EQ(anim->translation->keyCount, 2u);
  EXPECT_EQ(anim->translation->keys[1].position[1], 5.0f);
  EXPECT_EQ(anim->translation->keys[1].time, 960.0f);
  EXPECT_EQ(anim->translation->keys[0].outTangent[0], 0.25f);
  EXPECT_EQ(anim->translation->keys[1].inTangent[2], -0.5f);
  // One key: the short record, no angle table.
  EXPECT_EQ(anim->rotations[0].keyCount, 1u);
  // A quaternion holds the sine of half the angle: a turn of 0.5 about z stores sin(0.25) in z.
  EXPECT_FLOAT_EQ(anim->rotations[0].keys[0].q[2], std::sin(0.25f));
  EXPECT_EQ(anim->rotations[0].angles, nullptr);
  EXPECT_EQ(anim->rotations[1].keyCount, 2u);
  EXPECT_EQ(anim->rotations[1].keys[1].time, 480.0f);
  ASSERT_NE(anim->rotations[1].angles, nullptr);
  // Theta is the angle between the two quaternions, half of the turn between the rotations: a turn
  // of 1 about x gives 0.5.
  EXPECT_FLOAT_EQ(anim->rotations[1].angles[0].theta, 0.5f);
  EXPECT_FLOAT_EQ(anim->rotations[1].angles[1].theta, 0.5f);  // wraps: computed for the last key too
  ASSERT_NE(anim->events, nullptr);
  ASSERT_EQ(anim->events->count, 2u);
  EXPECT_EQ(anim->events->events[1].id, 8u);
  EXPECT_EQ(anim->events->events[1].time, 500.0f);
  EXPECT_EQ(anim->events->events[1].data[2], 6u);
  EXPECT_EQ(BoneAnim_GetLengthTicks(12, 1), 960);
  EXPECT_EQ(BoneAnim_GetTranslationKeyCount(12, 1), 2u);
}

TEST_F(BoneTest, AngleTables) {
  BoneFile f = ChainFile(1);
  // dot(k0, k1) = -0.5: the short way negates the second key.
  BoneFileAnim a = HoldAnim(0, 300, 1);
  // The second key is a turn of 240 degrees about z, stored as the cosine and sine of 120 degrees.
  // The short way from the first key is 120 degrees in the other direction.
  a.rotations[0] = {BoneFile_RotKey(0, 0, 0, 1, 0), BoneFile_RotKey(0, 0, 0.8660254f, -0.5f, 100),
                    BoneFile_RotKey(0, 0, 0, 1, 200)};
  a.rotations[0][1].outTangent[3] = 0.5f;
  f.anims = {a};
  Load(f);
  const BoneRotTrack& t = BoneAnim_Get(3, 0)->rotations[0];
  // Adding a full turn of 2 pi to theta marks a span whose second key must be negated: acos(0.5)
  // is about 1.047, so 7.330 is stored. The inverse sine is taken from the plain angle, without
  // the mark.
  EXPECT_FLOAT_EQ(t.angles[0].theta, std::acos(0.5f) + 6.2831855f);
  EXPECT_FLOAT_EQ(t.angles[0].inverseSine, 1.0f / std::sin(std::acos(0.5f)));
  EXPECT_FLOAT_EQ(t.angles[1].theta, std::acos(0.5f) + 6.2831855f);
  // Without bit 31 the last key's entries are zero.
  EXPECT_EQ(t.angles[2].theta, 0.0f);
  EXPECT_EQ(t.tangentAngles[2].theta, 0.0f);
  // The out tangent changed above belongs to key 1, so it must not show in the entry of key 0.
  EXPECT_EQ(t.tangentAngles[0].theta, t.angles[0].theta);
}

TEST_F(BoneTest, NotAnIffOrNotABoneFileWarnsAndLoadsNothing) {
  Load(Bytes_Of("plain text, no chunks"));
  // This is a well formed IFF file that even holds a chunk with a known id; the type of its outer
  // form alone makes it the wrong kind of file.
  Load(IffWriter_Build(IffWriter_Form(Iff_MakeId("MTPK"), {IffWriter_Chunk(Iff_MakeId("BOSH"), Bytes(8, 0))})));
  ASSERT_EQ(errors_.Warnings().size(), 2u);
  EXPECT_EQ(errors_.Warnings()[0], "Warning:\n\nFile anims/test.iff is not IFF file.");
  EXPECT_EQ(errors_.Warnings()[1], "Warning:\n\nIFF File anims/test.iff is not of correct type.");
  // Both files end in a warning, not a fatal error, so the test has to look at every slot to see
  // that nothing was stored.
  for (u32 t = 0; t < kBoneHierarchyCount; ++t) EXPECT_EQ(BoneObj_GetHierarchy(t)->boneCount, 0u);
}

TEST_F(BoneTest, ZeroBonesDefinesNothing) {
  BoneFile f;
  f.type = 2;
  f.anims = {HoldAnim(0, 10, 0)};
  // A hierarchy without bones is accepted without an error, but neither it nor its animation is
  // kept.
  Load(f);
  EXPECT_EQ(BoneObj_GetHierarchy(2)->boneCount, 0u);
  EXPECT_EQ(BoneAnim_Get(2, 0), nullptr);
}

// Walks the chunk tree to the chunk at `path` (ids; forms by type) and lets `edit` change it.
IffChunk* Find(IffChunk& c, std::initializer_list<const char*> path) {
  IffChunk* at = &c;
  for (const char* id : path) {
    IffChunk* next = nullptr;
    // The first match wins, so among repeated siblings such as the BORD chunks of several bones
    // this reaches the first one. The cases that need a later one index the children directly. The
    // cast is there because Iff_MakeId takes an array of five characters, the four of the id and
    // the terminator.
    for (IffChunk& ch : at->children)
      if ((ch.form ? ch.formType : ch.id) == Iff_MakeId(*reinterpret_cast<const char(*)[5]>(id))) {
        next = &ch;
        break;
      }
    // The edits below use the result without a check, so each path they name must exist in the
    // good file.
    if (!next) return nullptr;
    at = next;
  }
  return at;
}

// Removes the first child with this id and returns right away, since the erase invalidates the
// iterator. An id that is not there leaves the tree as it was.
void Remove(IffChunk& parent, const char* id) {
  auto& ch = parent.children;
  for (auto it = ch.begin(); it != ch.end(); ++it)
    if ((it->form ? it->formType : it->id) == Iff_MakeId(*reinterpret_cast<const char(*)[5]>(id))) {
      ch.erase(it);
      return;
    }
}

TEST_F(BoneTest, MalformedFilesAreRefusedWhole) {
  // Three bones fix the sizes that the cases cut by one byte: 12 bytes of parents become 11, 36
  // bytes of offsets become 35, and two translation keys of 40 bytes become 79.
  BoneFile good = ChainFile(3, 9);
  BoneFileAnim a = HoldAnim(0, 480, 3);
  a.rotations[1] = {BoneFile_RotKey(0, 0, 0, 1, 0), BoneFile_RotKey(0, 0, 0, 1, 480)};
  a.translation = {BoneFile_TransKey(0, 0, 0, 0), BoneFile_TransKey(1, 0, 0, 480)};
  a.events = {{1, 0, {}}};
  good.anims = {a};
  struct Case {
    const char* name;
    void (*edit)(IffChunk&);
    const char* reason;
  };
  // Each edit breaks one thing, so the reason names the check that caught it. The bone count of
  // 0x40000000 times 4 bytes wraps to 0 in 32 bits; a size check done in that width would let it
  // pass.
  const Case cases[] = {
      {"type out of range", [](IffChunk& t) { Bytes_PutU32(Find(t, {"BOBH", "BOSH"})->payload, 0, 64); },
       "hierarchy type out of range"},
      {"parents short", [](IffChunk& t) { Find(t, {"BOBH", "PLST"})->payload.resize(11); }, "parent list too short"},
      {"offsets short", [](IffChunk& t) { Find(t, {"BOBH", "TLST"})->payload.resize(35); }, "offset list too short"},
      {"bone count past the lists", [](IffChunk& t) { Bytes_PutU32(Find(t, {"BOBH", "BOSH"})->payload, 4, 0x40000000); },
       "parent list too short"},
      {"no hierarchy header", [](IffChunk& t) { Remove(*Find(t, {"BOBH"}), "BOSH"); }, "no hierarchy header"},
      {"no hierarchy", [](IffChunk& t) { Remove(t, "BOBH"); }, "no hierarchy"},
      {"no animation list", [](IffChunk& t) { Remove(t, "BOAL"); }, "no animation list"},
      {"more animations than forms", [](IffChunk& t) { Bytes_PutU32(Find(t, {"BOAL", "BALH"})->payload, 0, 2); },
       "animation missing"},
      {"index out of range", [](IffChunk& t) { Bytes_PutU32(Find(t, {"BOAL", "BOAN", "BOAH"})->payload, 8, 1); },
       "animation index out of range"},
      {"huge index table", [](IffChunk& t) { Bytes_PutU32(Find(t, {"BOAL", "BALH"})->payload, 4, 0xFFFFFFFF); },
       "too many animation indices"},
      {"translation keys short", [](IffChunk& t) { Find(t, {"BOAL", "BOAN", "BOTD"})->payload.resize(79); },
       "translation keys too short"},
      {"translation count past the keys", [](IffChunk& t) { Bytes_PutU32(Find(t, {"BOAL", "BOAN", "BOTH"})->payload, 0, 3); },
       "translation keys too short"},
      {"rotation keys short", [](IffChunk& t) {
         // From child 3 on, each bone has a header chunk followed by its keys, so the BORD of bone
         // b is child 4 + 2b: 6 for bone 1 and 8 for bone 2.
         IffChunk* boan = Find(t, {"BOAL", "BOAN"});
         boan->children[6].payload.resize(103);  // bone 1's BORD: two keys of 52 bytes
       },
       "rotation keys too short"},
      {"rotation keys missing", [](IffChunk& t) {
         IffChunk* boan = Find(t, {"BOAL", "BOAN"});
         boan->children.erase(boan->children.begin() + 8);  // bone 2's BORD
       },
       "rotation keys too short"},
      {"rotation header missing", [](IffChunk& t) {
         IffChunk* boan = Find(t, {"BOAL", "BOAN"});
         // The end of the range is exclusive: children 7 and 8 go, the header and the keys of bone
         // 2.
         boan->children.erase(boan->children.begin() + 7, boan->children.begin() + 9);  // bone 2's pair
       },
       "rotation header missing"},
      {"events short", [](IffChunk& t) { Find(t, {"BOAL", "BOAN", "BOED"})->payload.resize(23); }, "event list too short"},
      {"no event header", [](IffChunk& t) { Remove(*Find(t, {"BOAL", "BOAN"}), "BOEH"); }, "no event header"},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case keeps the edits from adding up.
    IffChunk tree = BoneFileWriter_Tree(good);
    c.edit(tree);
    EXPECT_EQ(LoadFatal(IffWriter_Build(tree)), std::string("Bone animation file anims/test.iff is corrupt: ") + c.reason + ".")
        << c.name;
    EXPECT_EQ(BoneObj_GetHierarchy(9)->boneCount, 0u) << c.name;
    // Whatever the loader had allocated before it met the fault must be freed again, so a late
    // fault leaves no more behind than an early one.
    EXPECT_EQ(Mem_GetLiveBlockCount(), baseBlocks_ + 5) << c.name;  // the five pools only
  }
  // The unedited file loads, so the refusals above came from the edits. It also shows that the
  // slot is still usable after them.
  Load(good);
  EXPECT_TRUE(BoneAnim_Get(9, 0));
}

TEST_F(BoneTest, TooDeepAHierarchyIsRefused) {
  BoneFile deep = ChainFile(kBoneMaxDepth + 1);
  deep.anims = {HoldAnim(0, 10, kBoneMaxDepth + 1)};
  EXPECT_EQ(LoadFatal(BoneFileWriter_Build(deep)), "Bone animation file anims/test.iff is corrupt: hierarchy too deep.");
  BoneFile limit = ChainFile(kBoneMaxDepth);
  limit.anims = {HoldAnim(0, 10, kBoneMaxDepth)};
  Load(limit);
  BoneObj obj;
  BoneObj_Create(&obj, 3);
  BoneObj_PlayAnimNow(&obj, 0, 0, 0);
  Mat3 m;
  Mat3_Identity(m);
  BoneObj_EvaluatePose(&m, &obj);
  // The last bone has index kBoneMaxDepth - 1, and each bone after the first adds 4096 along y.
  // Reaching this value means that the pose walk went through the full permitted depth.
  EXPECT_FLOAT_EQ(obj.bones[kBoneMaxDepth - 1].position.y, 4096.0f * (kBoneMaxDepth - 1));
  BoneObj_Destroy(&obj);
}

TEST_F(BoneTest, ASecondLoadOfATypeReplacesTheFirst) {
  BoneFile f = ChainFile(2);
  // The first file has two animations and the second has one, so a slot left over from the first
  // load would show up as animation 1.
  f.anims = {HoldAnim(0, 10, 2), HoldAnim(1, 20, 2)};
  Load(f);
  const u32 blocks = Mem_GetLiveBlockCount();
  BoneFile g = ChainFile(4);
  g.anims = {HoldAnim(0, 30, 4)};
  Load(g);
  EXPECT_EQ(BoneObj_GetHierarchy(3)->boneCount, 4u);
  EXPECT_EQ(BoneAnim_Get(3, 1), nullptr);
  EXPECT_EQ(BoneAnim_GetLengthTicks(3, 0), 30);
  // Loading the first file again must bring back the same number of blocks; a higher one would
  // mean that replaced data was not freed.
  Load(f);
  EXPECT_EQ(Mem_GetLiveBlockCount(), blocks);
  BoneObj_FreeAllHierarchies();
  EXPECT_EQ(BoneObj_GetHierarchy(3)->boneCount, 0u);
  EXPECT_EQ(Mem_GetLiveBlockCount(), baseBlocks_ + 5);  // the five pools
}

TEST_F(BoneTest, AFileOnDiskIsReleasedAfterLoading) {
  // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
  char pattern[] = "/tmp/tolvar-bones-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  auto old = std::filesystem::current_path();
  // The resource path is resolved against the working directory, so the test moves into its own
  // directory and creates common/anims there.
  std::filesystem::current_path(pattern);
  std::filesystem::create_directories("common/anims");
  BoneFile f = ChainFile(2);
  f.anims = {HoldAnim(0, 10, 2)};
  ASSERT_TRUE(Bytes_WriteFile("common/anims/soldier.iff", BoneFileWriter_Build(f)));
  BoneAnim_LoadFile("LOCAL:common/anims/soldier.iff");
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:common/anims/soldier.iff"));
  EXPECT_EQ(BoneObj_GetHierarchy(3)->boneCount, 2u);
  // A missing file is fatal, unlike a file of the wrong type, which gives a warning.
  EXPECT_EQ(CatchFatal([] { BoneAnim_LoadFile("LOCAL:common/anims/missing.iff"); }),
            "Failed to load resource: 'LOCAL:common/anims/missing.iff'");
  // Goes back before the directory is deleted, so that the process does not stay in a directory
  // that is gone.
  std::filesystem::current_path(old);
  std::filesystem::remove_all(pattern);
}

}  // namespace
