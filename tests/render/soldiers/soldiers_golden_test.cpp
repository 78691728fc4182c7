// The demo's soldiers drawn through the renderer: the four kinds (standard, pistol, rocket and the
// story character) with their generated skeletons, motions and meshes as the content tool builds
// them, standing side by side as a golden picture, and each kind in its postures.
//
// TOLVAR_SOLDIER_POSES_OUT=folder keeps a picture of each kind's postures there for looking at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "core/rendermode.h"
#include "core/task.h"
#include "tests/render/golden/golden_fixture.h"
#include "world/bones/boneblend.h"
#include "world/bones/bonedyncubeobj.h"
#include "world/bones/boneobj.h"
#include "world/bones/boneplay.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"

namespace {

constexpr f64 kM = 4096.0;
constexpr f32 kFacingTheCamera = 3.1415927f;

struct Kind {
  const char* name;
  u32 hierarchy;
  const char* model;
  // Standing, kneeling, prone, aiming and a finished death, by the kind's numbers (-1: the kind
  // has no such posture); the rocket soldier aims kneeling.
  i32 stand, kneel, prone, aim, death;
  bool aimsKneeling;
};
constexpr Kind kKinds[] = {
    {"standard", 4, "soldier_1", 2, 18, 16, 54, 23, false},
    {"pistol", 3, "soldier_pis_1", 2, 9, 13, 5, 26, false},
    {"rocket", 5, "soldier_rpg_1", 2, 8, -1, 10, 15, true},
    {"story", 6, "soldier_fem_1", 6, -1, -1, 14, 13, false},
};

class SoldiersPictureTest : public GoldenTest {
 protected:
  void TearDown() override {
    Clear();
    GoldenTest::TearDown();
  }

  void Clear() {
    for (BoneDynCubeObj* o : figures_) {
      DynCubeTree_Remove(scene.world(), &o->dyn);
      BoneDynCubeObj_DestroyBones(o);
      QTask_Delete(&o->dyn.qobj.task);
    }
    figures_.clear();
  }

  void Stage(bool withGround = true) {
    SceneMeshBuilder ground;
    ground.Part(0);
    ground.Box({-8 * 4096.0f, -4 * 4096.0f, -0.1f * 4096}, {8 * 4096.0f, 12 * 4096.0f, 0}, 8);
    scene.AddTexture(SceneTexture_Checker("ground", 64, 8, 0xFF808878, 0xFF687060));
    scene.AddModel({"ground", ground.Finish(), {"ground"}});
    ASSERT_EQ(scene.LoadPack(), "");
    LoadDemoPack("common");  // the soldiers' models and skeletons
    if (IsSkipped()) return;
    if (withGround) scene.Place("ground", {0, 0, 0});
    scene.Ambient({0.5f, 0.5f, 0.5f});
    scene.Light({-0.4f, 0.6f, -0.7f}, {0.8f, 0.78f, 0.7f});
    scene.ClearColour(0x304050);
  }

  // Looking along +y from `eye`, tilted down by `pitch` radians.
  void Look(Vec3d eye, f32 pitch = 0) {
    Mat3 m{};
    const f32 c = std::cos(pitch), s = std::sin(pitch);
    m.m[0][0] = 1;
    m.m[1][1] = -s, m.m[2][1] = -c;  // down the screen
    m.m[1][2] = c, m.m[2][2] = -s;   // forward
    scene.Camera(eye, 1.0f, &m);
  }

  // A soldier of the kind at `at` (its feet), turned by `heading`, `seconds` into animation
  // `anim`, its root lowered or raised by the animation's own root height as a body is.
  BoneDynCubeObj* Soldier(const Kind& k, i32 anim, Vec3d at, f32 heading, f32 seconds) {
    QTask* t = QTask_New(nullptr, BoneDynCubeObj_GetTypeId(), nullptr);
    auto* o = BoneDynCubeObj_Of(t);
    figures_.push_back(o);
    DynCubeObj_Init(t);
    VirModel* model = VirModel_Find(k.model);
    EXPECT_NE(model, nullptr) << k.model;
    BoneDynCubeObj_Init(scene.world(), o, i16(k.hierarchy), model);
    Mat3_RotationZ(o->orientation, heading);
    EXPECT_TRUE(BoneObj_HasAnim(&o->bones, 0, anim)) << k.name << " animation " << anim;
    BoneObj_PlayAnimNow(&o->bones, 0, u32(anim), 0);
    BoneObj_SetAnimTime(&o->bones, 0, seconds * 4800);
    f32 root[3];
    BoneObj_GetRootMotion(root, nullptr, &o->bones);
    BoneObj_EvaluatePose(&o->orientation, &o->bones);
    at.z += root[2];
    DynCubeTree_Insert(scene.world(), &o->dyn, &at, o->radius, kDynCubeCategoryObject);
    return o;
  }

  // The highest row of the picture (0 at the top) that differs from the clear colour within
  // columns x0 to x1, or the picture's height when none does.
  static u32 Top(const std::vector<u8>& bgr, u32 width, u32 height, u32 x0, u32 x1) {
    for (u32 y = 0; y < height; ++y)
      for (u32 x = x0; x < x1; ++x) {
        const u8* p = &bgr[(size_t(y) * width + x) * 3];
        if (std::abs(p[0] - 0x50) > 6 || std::abs(p[1] - 0x40) > 6 || std::abs(p[2] - 0x30) > 6) return y;
      }
    return height;
  }

  std::vector<BoneDynCubeObj*> figures_;
};

// The four kinds standing side by side, facing the camera: the standard soldier in olive with a
// helmet and vest, the pistol soldier in grey-blue with a cap, the rocket soldier in khaki with
// a pack, the story character, smaller, in a leather jacket with long hair.
TEST_F(SoldiersPictureTest, TheFourKindsStandingSideBySide) {
  Stage();
  if (IsSkipped()) return;
  Look({0, -2.3 * kM, 1.0 * kM});
  const f64 xs[4] = {-1.2, -0.4, 0.4, 1.2};
  for (int i = 0; i < 4; ++i) Soldier(kKinds[i], kKinds[i].stand, {xs[i] * kM, 0, 0}, kFacingTheCamera, 0);
  Expect("soldiers");
}

// Each kind in its postures, seen from the side: standing, kneeling, prone, aiming and dead, one
// beside the other. A kneeling soldier's head is lower than a standing one's, a prone or dead
// one's lower still, and an aiming one is as tall as in the posture it aims from.
TEST_F(SoldiersPictureTest, EachKindInItsPosturesStandsKneelsAndLiesAtItsHeight) {
  Stage(false);  // against the clear colour only, so that each posture's top shows
  if (IsSkipped()) return;
  const char* out = std::getenv("TOLVAR_SOLDIER_POSES_OUT");
  // Five columns 32 pixels wide, one for each posture, seen from 3.3 m (80 pixels for 3.3 m).
  Look({0, -3.0 * kM, 0.9 * kM});
  const f64 xs[5] = {-2.64, -1.32, 0, 1.32, 2.64};
  for (const Kind& k : kKinds) {
    Clear();
    const i32 anims[5] = {k.stand, k.kneel, k.prone, k.aim, k.death};
    const f32 times[5] = {0, 0, 0, 0.9f, 1.6f};
    for (int i = 0; i < 5; ++i)
      if (anims[i] >= 0) Soldier(k, anims[i], {xs[i] * kM, 0.3 * kM, 0}, -1.5707964f, times[i]);
    scene.Frame();
    const std::vector<u8> frame = scene.Grab();
    if (out) SceneImage_WriteTga(std::string(out) + "/" + k.name + ".tga", {kW, kH, frame});
    u32 top[5];
    for (u32 i = 0; i < 5; ++i) top[i] = Top(frame, kW, kH, 16 + 32 * i - 14, 16 + 32 * i + 14);
    EXPECT_LT(top[0], kH / 2) << k.name << ": the standing soldier is drawn";
    if (k.aimsKneeling) {
      EXPECT_NEAR(f64(top[3]), f64(top[1]), 3.0) << k.name << ": aiming kneeling, as low as kneeling";
    } else {
      EXPECT_NEAR(f64(top[3]), f64(top[0]), 3.0) << k.name << ": aiming, as tall as standing";
    }
    if (k.kneel >= 0) {
      EXPECT_GT(top[1], top[0] + 6) << k.name << ": kneeling, lower";
    }
    if (k.prone >= 0) {
      EXPECT_GT(top[2], top[1] + 6) << k.name << ": prone, lower still";
    }
    EXPECT_GT(top[4], top[0] + 12) << k.name << ": dead on the ground";
    EXPECT_LT(top[4], kH) << k.name << ": the body is drawn";
  }
}

}  // namespace
