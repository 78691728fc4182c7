// Generated figures: a skeleton source's 'figure' line makes the bones, its 'motion' lines make
// the key frames with root motion and events, and a mesh's 'figure' line makes the body over the
// skeleton; faults name the file and line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tests/tools/tolvar-content/content_tool.h"
#include "world/bones/boneanim.h"
#include "world/bones/boneobj.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"

namespace {

namespace fs = std::filesystem;

constexpr f32 kM = 4096.0f, kSecond = 4800.0f;
constexpr u32 kType = 9;

class FigureSourceTest : public ContentToolRunTest {
 protected:
  // A figure skeleton with the motions given, a pack with its mesh over it.
  static void Tree(const std::string& motions, const std::string& look = "top a legs a boots a skin a head helmet a") {
    Write("content/anims/f.skel", "type 9\nfigure male 1.82 rifle\n" + motions);
    Write("content/level/f.pack", "instance f_1 f\nanim f\n");
    Write("content/level/models/f.mesh", "format bone\nskeleton ../../anims/f.skel\nsolid opaque\nfigure " + look + "\n");
    Write("content/level/textures/a.img", "size 1 1\ncolour x 808080\npixels\nx\n");
  }

  static const BoneTransKey& Root(const BoneAnim* a, u32 k) { return a->translation->keys[k]; }
  static const BoneTransKey& LastRoot(const BoneAnim* a) { return Root(a, a->translation->keyCount - 1); }
  static f32 Offset(const BoneAnimFileEvent& e, int i) {
    f32 v;
    std::memcpy(&v, &e.data[i], 4);
    return v;
  }
};

TEST_F(FigureSourceTest, MotionsCarryTheirRootMotionPostureHeightAndEvents) {
  Tree(
      "motion 2 stand\nmotion 57 walk 1.5\nmotion 3 run 4.0\nmotion 7 kneeldown\nmotion 18 kneel\n"
      "motion 16 prone\nmotion 58 throw\nmotion 70 kick\nmotion 10 roll left\nmotion 28 death back\n"
      "motion 71 death blastfront\nmotion 77 stand empty\n");
  std::string err;
  ASSERT_EQ(Build(&err), 0) << err;
  BoneObj_Init();
  Models_SetPath("LOCAL:data/level/");
  Anims_SetPath("LOCAL:data/");
  ModelPack* pack = ModelPack_Load("f");  // which loads the skeleton's file
  ASSERT_NE(pack, nullptr);

  // The bones the bodies' code reads by number: the aiming spine and head, the weapon hand.
  const BoneHierarchy* h = BoneObj_GetHierarchy(kType);
  ASSERT_EQ(h->boneCount, 30u);
  EXPECT_EQ(h->parents[1], 0);
  EXPECT_EQ(h->parents[5], 4);
  EXPECT_EQ(h->parents[22], 21);
  EXPECT_EQ(h->parents[20], 7);
  EXPECT_EQ(h->parents[27], 26);
  EXPECT_NEAR(h->offsets[2] / kM, 0.95f, 1e-4f) << "the hips 0.95 m up at 1.82 m";

  // Gaits repeat and move the root a cycle's length at their speed, one footstep a stride.
  for (const auto& [index, speed] : {std::pair{57u, 1.5f}, std::pair{3u, 4.0f}}) {
    const BoneAnim* a = BoneAnim_Get(kType, index);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->flags & 0x80000000u, 0u) << index;
    const f32 metres = (LastRoot(a).position[1] - Root(a, 0).position[1]) / kM;
    EXPECT_NEAR(metres / (a->length / kSecond), speed, 1e-3f) << index;
    EXPECT_FLOAT_EQ(LastRoot(a).position[2], Root(a, 0).position[2]) << index << ": one height all round";
    ASSERT_NE(a->events, nullptr);
    ASSERT_EQ(a->events->count, 2u);
    for (u32 i = 0; i < 2; ++i) {
      EXPECT_EQ(a->events->events[i].id, 1010u);
      EXPECT_NEAR(a->events->events[i].time, a->length * 0.5f * f32(i), 1.0f);
    }
  }
  // Standing keeps the root where it is; kneeling lowers it (the knee on the ground), lying down
  // lower still; kneeling down ends at the kneel's height.
  const f32 stand = Root(BoneAnim_Get(kType, 2), 0).position[2] / kM;
  const f32 kneel = Root(BoneAnim_Get(kType, 18), 0).position[2] / kM;
  const f32 prone = Root(BoneAnim_Get(kType, 16), 0).position[2] / kM;
  EXPECT_NEAR(stand, 0.0f, 0.03f);
  EXPECT_LT(kneel, -0.3f);
  EXPECT_GT(kneel, -0.6f);
  EXPECT_LT(prone, -0.7f);
  EXPECT_NEAR(LastRoot(BoneAnim_Get(kType, 7)).position[2] / kM, kneel, 1e-3f);
  EXPECT_NEAR(Root(BoneAnim_Get(kType, 7), 0).position[2] / kM, stand, 1e-3f);
  EXPECT_NEAR(Root(BoneAnim_Get(kType, 77), 0).position[2] / kM, stand, 0.03f) << "empty hands stand as tall";

  // The throw lets go of the grenade above the shoulder, the kick lands ahead of the body.
  const BoneAnim* thrown = BoneAnim_Get(kType, 58);
  ASSERT_NE(thrown->events, nullptr);
  ASSERT_EQ(thrown->events->count, 1u);
  EXPECT_EQ(thrown->events->events[0].id, 11u);
  EXPECT_GT(Offset(thrown->events->events[0], 2) / kM, 0.6f) << "above the shoulder, from the root";
  const BoneAnim* kick = BoneAnim_Get(kType, 70);
  ASSERT_NE(kick->events, nullptr);
  EXPECT_EQ(kick->events->events[0].id, 12u);
  EXPECT_GT(Offset(kick->events->events[0], 1) / kM, 0.5f) << "the foot ahead";

  // A roll to the left travels to the left and ends kneeling; a death falls and travels back,
  // a blast from behind throws the body forward.
  const BoneAnim* roll = BoneAnim_Get(kType, 10);
  EXPECT_LT(LastRoot(roll).position[0] / kM, -1.0f);
  EXPECT_NEAR(LastRoot(roll).position[2] / kM, kneel, 1e-3f);
  const BoneAnim* back = BoneAnim_Get(kType, 28);
  EXPECT_LT(LastRoot(back).position[1] / kM, -0.5f);
  EXPECT_LT(LastRoot(back).position[2] / kM, -0.6f) << "lying on the ground";
  EXPECT_GT(LastRoot(BoneAnim_Get(kType, 71)).position[1] / kM, 1.5f);
  EXPECT_EQ(BoneAnim_Get(kType, 28)->flags & 0x80000000u, 0u) << "a death plays once";
  ModelPack_Free(pack);
  BoneObj_Shutdown();
}

// The figure's mesh: boxes over the skeleton at rest, each vertex moving with one bone, the feet
// on the ground and the head at the figure's height, in the look's textures.
TEST_F(FigureSourceTest, TheFigureMeshFitsItsSkeletonAtRest) {
  Tree("motion 2 stand\n", "top a legs a boots b skin a head cap b gear vest a");
  Write("content/level/textures/b.img", "size 1 1\ncolour x 202020\npixels\nx\n");
  std::string err;
  ASSERT_EQ(Build(&err), 0) << err;
  BoneObj_Init();
  Models_SetPath("LOCAL:data/level/");
  Anims_SetPath("LOCAL:data/");
  ModelPack* pack = ModelPack_Load("f");
  ASSERT_NE(pack, nullptr);
  const Mesh* mesh = ModelPack_FindInstance("f_1")->mesh;
  ASSERT_EQ(Mesh_GetFormat(mesh), (u32)MeshFormat_Bone);
  const MeshRenderData& d = mesh->render;
  EXPECT_EQ(d.extraCount, 0u) << "every vertex on one bone";
  EXPECT_EQ(d.vertexCount % 24, 0u) << "six sides of four corners a box";
  EXPECT_EQ(pack->textureCount, 2);
  // At rest a vertex lies at its bone's origin plus its record: the lowest is on the ground,
  // the highest at the top of the cap.
  const BoneHierarchy* h = BoneObj_GetHierarchy(kType);
  std::vector<f32> restZ(h->boneCount);
  for (u32 b = 0; b < h->boneCount; ++b)
    restZ[b] = h->offsets[3 * b + 2] + (h->parents[b] >= 0 ? restZ[u32(h->parents[b])] : 0.0f);
  f32 low = 1e9f, high = -1e9f;
  for (u32 i = 0; i < d.vertexCount; ++i) {
    const u8* v = d.vertices + i * d.stride;
    f32 z;
    u16 bone;
    std::memcpy(&z, v + 8, 4);
    std::memcpy(&bone, v + kMeshBoneIndexOffset, 2);
    ASSERT_LT(bone, h->boneCount);
    low = std::min(low, z + restZ[bone]);
    high = std::max(high, z + restZ[bone]);
  }
  EXPECT_NEAR(low / kM, 0.0f, 0.02f);
  EXPECT_NEAR(high / kM, 1.83f, 0.04f);
  ModelPack_Free(pack);
  BoneObj_Shutdown();
}

TEST_F(FigureSourceTest, MalformedFiguresAreRefusedNamingFileAndLine) {
  const struct {
    std::string skel, look;
    const char* error;  // after "content/"
  } cases[] = {
      {"figure giant 1.8\n", "", "anims/f.skel:2: build 'giant' is not male or female"},
      {"figure male 4\n", "", "anims/f.skel:2: a height from 0.5 to 2.5 metres"},
      {"figure male 1.8 sword\n", "", "anims/f.skel:2: 'sword' is not rifle, pistol, launcher or empty"},
      {"figure male 1.8\nfigure male 1.8\n", "", "anims/f.skel:3: 'figure' makes all the bones"},
      {"figure male 1.8\nbone a hips 0 0 0\n", "", "anims/f.skel:3: a figure's bones are made by its 'figure' line"},
      {"bone a - 0 0 0\nmotion 2 stand\n", "", "anims/f.skel:3: motions are made for a 'figure'"},
      {"figure male 1.8\nmotion 2 dance\n", "", "anims/f.skel:3: 'dance' is no motion a figure makes"},
      {"figure male 1.8\nmotion 2 walk\n", "", "anims/f.skel:3: 'walk' wants a speed in metres a second"},
      {"figure male 1.8\nmotion 2 walk 40\n", "", "anims/f.skel:3: a speed from 0.2 to 12 metres a second"},
      {"figure male 1.8\nmotion 2 roll up\n", "", "anims/f.skel:3: a side, left or right"},
      {"figure male 1.8\nmotion 2 death sideways\n", "", "anims/f.skel:3: 'sideways' is no kind of death"},
      {"figure male 1.8\nmotion 2 stand 3\n", "", "anims/f.skel:3: 'stand' wants nothing but what it carries"},
      {"figure male 1.8\nmotion 2 stand\nmotion 2 kneel\n", "", "anims/f.skel:4: animation index 2 is given twice"},
      {"figure male 1.8\n", "top a legs a boots a", "level/models/f.mesh:4: a figure names its top, legs, boots and skin"},
      {"figure male 1.8\n", "top a legs a boots a skin a head crown a",
       "level/models/f.mesh:4: headwear 'crown' is not helmet, cap, hair or bare"},
      {"figure male 1.8\n", "top a legs a boots a skin a cape a", "level/models/f.mesh:4: unexpected 'cape'"},
      {"bone a - 0 0 0\n", "top a legs a boots a skin a", "level/models/f.mesh:4: 'figure' needs a figure skeleton"},
  };
  for (const auto& c : cases) {
    fs::remove_all("data");
    fs::remove_all("content");
    Tree("");
    Write("content/anims/f.skel", "type 9\n" + c.skel);
    if (!c.look.empty()) {
      Write("content/level/models/f.mesh",
            "format bone\nskeleton ../../anims/f.skel\nsolid opaque\nfigure " + c.look + "\n");
    }
    std::string err;
    EXPECT_EQ(Build(&err), 1) << c.skel << c.look;
    EXPECT_NE(err.find(std::string("content/") + c.error), std::string::npos) << err << "\nwanted: " << c.error;
    EXPECT_FALSE(fs::exists("data/level/f.mtp")) << c.error;
  }
}

}  // namespace
