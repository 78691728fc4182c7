/*
 * Checks the queries and texture animations of a loaded model against a small pack written to disk
 * for each test. SetUp writes and loads the pack, looks up the lamp's model and puts it on an
 * object scaled by two; the tests then read its radius, points and attachments or change its
 * animation slots. Animations work on the instance's own texture array: applying swaps in the
 * current slot's texture and restoring puts the loaded one back, so the two calls come in pairs.
 */
#include <cmath>
#include <cstring>

#include "tests/world/models/models_fixture.h"
#include "world/models/model.h"

namespace {

class ModelTest : public ModelsTest {
 protected:
  void SetUp() override {
    ModelsTest::SetUp();
    ModelPackFiles f;
    f.pack.meshes = {"m_lamp"};
    f.pack.textures = {"t0", "t1", "t2", "t3"};
    f.pack.gtt = {{0, -1}, {1, -1}, {2, -1}, {3, -1}};
    // bare_1 names mesh 5 of a pack with one mesh, so its instance loads without a mesh and serves
    // the empty cases.
    f.pack.instances = {{"lamp_1", 0, {0, 1, 2, 3}}, {"bare_1", 5, {}}};
    MeshDesc d;
    d.modelRadius = 3.5f;
    d.points = {{{1, 2, 3}}, {{0, 1, 0}}};
    d.attachments = {{"Bulb", {0, 0, 9}}, {"Switch", {1, 0, 0}}};
    // The target slot comes first, then the frame count: slot 1 has four frames, slot 2 has two.
    d.texAnims = {{1, 4, {}}, {2, 2, {}}};
    f.meshes["m_lamp"] = MeshFile_Write(d);
    for (const char* t : {"t0", "t1", "t2", "t3"})
      f.textures[t] = TextureFile_WriteV11(TextureImage_Make(3, 1, 1, 4, [](u32, u32) { return 0u; }));
    PutPack("", "p", f);
    pack_ = ModelPack_Load("p");
    model_ = VirModel_FindOrAdd("lamp_1");
    ASSERT_NE(model_, nullptr);
    lamp_ = model_->lod[0];
    object_.model = model_;
    object_.orientation = Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0};
    object_.scale[0] = object_.scale[1] = object_.scale[2] = 2.0f;
  }
  void TearDown() override {
    // The pack goes while the models module is still running; the base class shuts that down.
    ModelPack_Free(pack_);
    ModelsTest::TearDown();
  }

  ModelPack* pack_ = nullptr;
  VirModel* model_ = nullptr;
  ModelInstance* lamp_ = nullptr;
  RigidDynCubeObj object_{};
};

TEST_F(ModelTest, RadiusOfLevelZero) {
  EXPECT_EQ(Model_GetRadius(model_), 3.5f);
  EXPECT_EQ(Model_GetRadius(nullptr), 1.0f);
  VirModel empty{};
  EXPECT_EQ(Model_GetRadius(&empty), 1.0f);
  // An instance without a mesh has no radius either.
  EXPECT_EQ(Model_GetRadius(VirModel_FindOrAdd("bare_1")), 1.0f);
}

TEST_F(ModelTest, PointsAreScaledAndRotatedForTheObject) {
  f32 p[3] = {};
  Model_GetAttachPoint(p, &object_, 0);
  EXPECT_EQ(p[0], 2.0f);
  EXPECT_EQ(p[1], 4.0f);
  EXPECT_EQ(p[2], 6.0f);
  Vec3d r{};
  Model_GetAttachPointRotated(&r, &object_, 0);
  EXPECT_EQ(r.x, 2.0);
  EXPECT_EQ(r.y, 4.0);
  EXPECT_EQ(r.z, 6.0);

  // A quarter turn about z takes +y to -x; the components are f32 values.
  const f32 c = std::cos(0.3f), s = std::sin(0.3f);
  object_.orientation = Mat3{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}, 0};
  Model_GetAttachPointRotated(&r, &object_, 1);
  // Point 1, (0, 1, 0), is scaled to (0, 2, 0) first; the matrix rows then give x = -2s and y =
  // 2c.
  EXPECT_EQ(r.x, (f64)(f32)(-s * 2.0f));
  EXPECT_EQ(r.y, (f64)(f32)(c * 2.0f));
  EXPECT_EQ(r.z, 0.0);

  object_.scale[2] = 0.5f;
  Model_GetAttachPointByName(p, &object_, 0, "lamp_1");
  // The scale is per axis: z is now 3 * 0.5 = 1.5.
  EXPECT_EQ(p[2], 1.5f);

  // Nothing is written without a model or past the points.
  f32 untouched[3] = {7, 7, 7};
  Model_GetAttachPoint(untouched, &object_, 2);
  Model_GetAttachPoint(untouched, &object_, -1);
  Model_GetAttachPointByName(untouched, &object_, 0, "nothing_1");
  object_.model = nullptr;
  Model_GetAttachPoint(untouched, &object_, 0);
  EXPECT_EQ(untouched[0], 7.0f);
  EXPECT_EQ(untouched[2], 7.0f);

  Vec3d v{1, 2, 3};
  Vec3d_Clear(&v);
  EXPECT_EQ(v.x + v.y + v.z, 0.0);
}

TEST_F(ModelTest, MagicPointsAreTheAttachments) {
  EXPECT_EQ(Model_GetAttachPointCount(lamp_), 2);
  ASSERT_EQ(Model_GetMagicPointCount(lamp_), 2);
  const u8* second = Model_GetMagicPoint(lamp_, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(second), "Switch");
  // The records are 68 bytes apart and begin with the name, so a record pointer reads as a string.
  EXPECT_EQ(second - Model_GetMagicPoint(lamp_, 0), 68);
  EXPECT_EQ(Model_GetMagicPoint(lamp_, 2), nullptr);
  EXPECT_EQ(Model_GetMagicPointCount(ModelPack_FindInstance("bare_1")), 0);
}

TEST_F(ModelTest, TextureAnimationsShowTheirSlotDuringOneDraw) {
  ASSERT_EQ(Model_GetTexAnimCount(lamp_), 2u);
  EXPECT_EQ(Model_GetTexAnimFrameCount(lamp_, 0), 4u);
  EXPECT_EQ(Model_GetTexAnimFrameCount(lamp_, 1), 2u);
  EXPECT_EQ(Model_GetTexAnimStateSize(lamp_), 8u);

  TextureRecord* loaded[4];
  std::memcpy(loaded, lamp_->textures, sizeof loaded);
  // Animation 1 is not set here and still shows its starting slot 0.
  Model_SetTexAnimFrame(lamp_, 0, 3);
  Model_ApplyTexAnims(lamp_);
  EXPECT_EQ(lamp_->textures[1], loaded[3]);  // target slot 1 shows slot 3
  EXPECT_EQ(lamp_->textures[2], loaded[0]);  // target slot 2 shows slot 0
  Model_RestoreTexAnims(lamp_);
  EXPECT_EQ(std::memcmp(loaded, lamp_->textures, sizeof loaded), 0);

  // A current slot past the parts leaves the target alone.
  Model_SetTexAnimFrame(lamp_, 1, 9);
  Model_ApplyTexAnims(lamp_);
  EXPECT_EQ(lamp_->textures[2], loaded[2]);
  Model_RestoreTexAnims(lamp_);
  EXPECT_EQ(std::memcmp(loaded, lamp_->textures, sizeof loaded), 0);

  u32 state[2] = {};
  Model_SaveTexAnimState(lamp_, state);
  EXPECT_EQ(state[0], 3u);
  // The 9 is kept as it was set, not clipped to the animation's two frames.
  EXPECT_EQ(state[1], 9u);
  // Other slots are set first, so the 3 and 9 read back below can only come from the load.
  Model_SetTexAnimFrame(lamp_, 0, 0);
  Model_SetTexAnimFrame(lamp_, 1, 1);
  Model_LoadTexAnimState(lamp_, state);
  // Both calls accept a null buffer and leave the slots as they are.
  Model_SaveTexAnimState(lamp_, nullptr);
  Model_LoadTexAnimState(lamp_, nullptr);
  u32 again[2] = {};
  Model_SaveTexAnimState(lamp_, again);
  EXPECT_EQ(again[0], 3u);
  EXPECT_EQ(again[1], 9u);
}

TEST_F(ModelTest, AnimationsSharingATargetRestoreTheLoadedTexture) {
  // Both animations now write slot 1. The later one wins, so slot 3 shows; restoring has to end at
  // the loaded texture and not at slot 2's, which the first animation asked for.
  lamp_->mesh->texAnims[1].targetSlot = 1;
  TextureRecord* loaded = lamp_->textures[1];
  Model_SetTexAnimFrame(lamp_, 0, 2);
  Model_SetTexAnimFrame(lamp_, 1, 3);
  Model_ApplyTexAnims(lamp_);
  EXPECT_EQ(lamp_->textures[1], lamp_->textures[3]);
  Model_RestoreTexAnims(lamp_);
  EXPECT_EQ(lamp_->textures[1], loaded);
}

}  // namespace
