// The tolvar-content program: sources built into packs that the models module loads, the
// errors it reports for malformed sources, and the demo content's packs.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/need.h"
#include "tests/world/models/models_fixture.h"
#include "world/bones/boneanim.h"
#include "world/bones/boneblend.h"
#include "world/bones/boneobj.h"
#include "world/bones/boneplay.h"
#include "world/areagrid.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/rigiddyncubeobj.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int code;
  std::string err;
};

class ContentToolTest : public ModelsTest {
 protected:
  void SetUp() override {
    // The tests start in the build folder; the fixture then moves into a fresh working folder,
    // so the tool's path is made absolute first.
    const char* bin = std::getenv("TOLVAR_BINARY_DIR");
    tool_ = fs::absolute(fs::path(bin ? bin : ".") / "tolvar-content");
    if (!fs::exists(tool_)) SKIP_MISSING("tolvar-content is not built");
    ModelsTest::SetUp();
  }

  // Runs the tool on the folder "content" of the working folder into "data".
  Result Build(const fs::path& content = "content") {
    const std::string command = tool_.string() + " " + content.string() + " data 2>err.txt";
    const int status = std::system(command.c_str());
    std::ifstream in("err.txt");
    std::stringstream err;
    err << in.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err.str()};
  }

  static void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // A pack of two instances over two meshes that share the texture "b".
  static void SmallTree() {
    Write("content/level/small.pack", "# two props\ninstance box_1 box\ninstance box_2 box\ninstance pair_1 pair\n");
    Write("content/level/models/box.mesh", "format rigid\nsolid 3\npart b\nbox -1 -1 0 1 1 2\n");
    Write("content/level/models/pair.mesh",
          "part a transparent 64\n"
          "v 0 0 0  0 0 1  0 0\nv 1 0 0  0 0 1  1 0\nv 1 1 0  0 0 1  1 1\nv 0 1 0  0 0 1  0 1\n"
          "f 0 1 2 3\n"
          "part b additive\nf 2 1 0\n");
    Write("content/level/textures/a.img", "size 2 1\ncolour # 102030\ncolour . 80ffffff\npixels\n#.\n");
    Write("content/level/textures/b.img", "size 1 2\ncolour x ff0000\npixels\nx\nx\n");
    Write("content/level/objects.qsc", "Task_New(1, \"Static\", \"static\");\n");
    Write("content/README.md", "sources\n");
  }

  // A skeleton of three bones (root, arm, tip) with one animation that swings the arm a quarter
  // turn about x and moves the root 2 m along y, and a skinned triangle over it: a vertex on the
  // tip, one shared by the arm (3 parts) and the root (1 part), one on the root.
  static void SkinnedTree() {
    Write("content/anims/t.skel",
          "type 7\nbone root - 0 0 1\nbone arm root 0.5 0 0\nbone tip arm 0 0 -0.5\nanim 2 swing\n");
    Write("content/anims/swing.anim",
          "length 1\nturn arm 0 1 0 0 0\nturn arm 1 1 0 0 90\nmove 0 0 0 0\nmove 1 0 2 0\nevent 3 0.5 0 0 1\n");
    Write("content/level/t.pack", "instance t_1 t\nanim t\n");
    Write("content/level/models/t.mesh",
          "format bone\nskeleton ../../anims/t.skel\nsolid opaque\npart none\n"
          "v 0.5 0 0.5  0 0 1  0 0  tip\nv 0.5 0 1  0 0 1  0 0  arm:3 root:1\nv 0 0 1  0 0 1  0 0  root\nf 0 1 2\n"
          "magic lamp 0 0 2\nportal 9  0 0 0  1 0 0  1 0 2  0 0 2\npoint 0.5 0 1\npoint 0 0 -0.25\n");
  }

  static const TextureRecord* Recorded(const ModelPack* pack, u32 i) { return &pack->textures[i]; }

  fs::path tool_;
};

TEST_F(ContentToolTest, SourcesBecomeAPackThatLoadsWithItsTexturesInSlotOrder) {
  SmallTree();
  const Result r = Build();
  ASSERT_EQ(r.code, 0) << r.err;
  // Plain files are copied; sources and notes are not.
  EXPECT_TRUE(fs::exists("data/level/objects.qsc"));
  EXPECT_FALSE(fs::exists("data/level/models/box.mesh"));
  EXPECT_FALSE(fs::exists("data/level/textures/a.img"));
  EXPECT_FALSE(fs::exists("data/README.md"));

  Models_SetPath("LOCAL:data/level/");
  ModelPack* pack = ModelPack_Load("small");
  ASSERT_NE(pack, nullptr);
  // TEXF in first use: "b" by the box, then "a" by the pair.
  ASSERT_EQ(pack->textureCount, 2);
  EXPECT_EQ(Recorded(pack, 0)->width, 1);
  EXPECT_EQ(Recorded(pack, 0)->height, 2);
  EXPECT_EQ(Recorded(pack, 1)->width, 2);
  EXPECT_EQ(List_Count(&pack->meshes), 2u);

  ModelInstance* box = ModelPack_FindInstance("box_1");
  ModelInstance* box2 = ModelPack_FindInstance("box_2");
  ModelInstance* pair = ModelPack_FindInstance("pair_1");
  ASSERT_TRUE(box && box2 && pair);
  EXPECT_EQ(box->mesh, box2->mesh);
  ASSERT_EQ(box->parts, 1u);
  EXPECT_EQ(box->textures[0], &pack->textures[0]);
  ASSERT_EQ(pair->parts, 2u);
  EXPECT_EQ(pair->textures[0], &pack->textures[1]);
  EXPECT_EQ(pair->textures[1], &pack->textures[0]);

  // The pair's parts: the quad is two triangles over its own four vertices; the second part
  // has its own copies of the three it shares.
  const MeshRenderData& d = pair->mesh->render;
  EXPECT_EQ(Mesh_GetFormat(pair->mesh), (u32)MeshFormat_Rigid);
  EXPECT_EQ(Mesh_GetComplexity(pair->mesh), 3);
  ASSERT_EQ(d.partCount, 2u);
  EXPECT_EQ(d.vertexCount, 7u);
  const MeshRenderPart& quad = d.parts[0];
  EXPECT_EQ(quad.textureSlot, 0);
  EXPECT_EQ(quad.indexCount, 6);
  EXPECT_EQ(quad.firstVertex, 0);
  EXPECT_EQ(quad.vertexCount, 4);
  EXPECT_EQ(quad.transparent, 1);
  EXPECT_EQ(quad.transparency, 64);
  EXPECT_FLOAT_EQ(quad.centre.x, 2048.0f);  // metres become world units
  const MeshRenderPart& tri = d.parts[1];
  EXPECT_EQ(tri.textureSlot, 1);
  EXPECT_EQ(tri.firstVertex, 4);
  EXPECT_EQ(tri.vertexCount, 3);
  EXPECT_EQ(tri.flags, kMeshPartFlagAdditive);
  EXPECT_EQ(tri.transparent, 1);
  // The box's model radius reaches its top corners: sqrt(1 + 1 + 4) metres.
  EXPECT_NEAR(Mesh_GetModelRadius(box->mesh), std::sqrt(6.0f) * 4096.0f, 0.5f);
}

// A segment traced against a model placed alone in a world: where it hits and which side.
struct TraceCase {
  Vec3d from, to;
  f64 hitX, hitY;
  bool front;
};

void ExpectTraces(VirModel* model, const Vec3d& at, const std::vector<TraceCase>& cases) {
  QTask_Init();
  QObj_DefineType();
  DynCubeObj_DefineType();
  DynCubeTree_InitEvents();
  AreaGrid_Init();
  RigidDynCubeObj_DefineType();
  World* world = World_Create(64);
  f32 stone = 0;
  World_SetMaterial(world, 3, &stone);
  QTask* object = QTask_New(nullptr, RigidDynCubeObj_GetTypeId(), nullptr);
  RigidDynCubeObj_InitTransform(world, object, model);
  auto* o = QTask_As<RigidDynCubeObj>(object);
  DynCubeTree_Insert(world, &o->dyn, &at, RigidDynCubeObj_GetRadius(o), o->category);
  for (i32 set : {0, 1}) {
    for (const auto& c : cases) {
      TraceResult res{};
      res.hitPoint = c.to;
      TraceFilterRecord filter{1, nullptr};
      DynCubeTree_TraceSegmentsMesh(world, &res, &c.from, &c.to, 1, kTraceNoFilter, &filter, ~kTraceMaskTerrain,
                                    set);
      ASSERT_EQ(res.hit, 1u) << set << " " << c.from.x << " " << c.from.y;
      EXPECT_NEAR(res.hitPoint.x, c.hitX, 0.5) << set;
      EXPECT_NEAR(res.hitPoint.y, c.hitY, 0.5) << set;
      EXPECT_EQ(res.frontMaterial, c.front ? &stone : nullptr) << set << " " << c.from.x << " " << c.from.y;
      EXPECT_EQ(res.backMaterial, c.front ? nullptr : &stone) << set << " " << c.from.x << " " << c.from.y;
    }
  }
  QTask_Delete(object);
  World_Destroy(world);
  RigidDynCubeObj_UndefineType();
  AreaGrid_Shutdown();
  DynCubeTree_ShutdownEvents();
  DynCubeObj_UndefineType();
  QObj_UndefineType();
  QTask_Shutdown();
}

TEST_F(ContentToolTest, SolidBoxIsHitOnItsFrontFacesFromOutsideAndBackFacesFromInside) {
  SmallTree();
  ASSERT_EQ(Build().code, 0);
  Models_SetPath("LOCAL:data/level/");
  ASSERT_NE(ModelPack_Load("small"), nullptr);
  VirModel* model = VirModel_Find("box_1");
  ASSERT_NE(model, nullptr);
  // The box is 2 m (8192 units) wide around x = 20000 and 2 m high from z = 0, in both sets.
  ExpectTraces(model, {20000, 0, 0},
               {{{0, 0, 4096}, {40000, 0, 4096}, 20000 - 4096, 0, true},
                {{40000, 0, 4096}, {0, 0, 4096}, 20000 + 4096, 0, true},
                {{20000, 0, 4096}, {40000, 0, 4096}, 20000 + 4096, 0, false}});
}

// Each drawn triangle of an instance's mesh, by the side (C - A) x (B - A) points to: the
// renderer culls the triangles that wind counter-clockwise on the screen, so it draws this side.
struct DrawnSide {
  u32 part;
  f32 alongNormal, up;  // against the first vertex's normal and against +z
};
std::vector<DrawnSide> DrawnSides(const char* instance) {
  std::vector<DrawnSide> out;
  const MeshRenderData& d = ModelPack_FindInstance(instance)->mesh->render;
  for (u32 i = 0; i < d.partCount; ++i) {
    const MeshRenderPart& part = d.parts[i];
    for (u32 k = 0; k + 2 < part.indexCount; k += 3) {
      Vec3f v[3], n;
      for (u32 c = 0; c < 3; ++c) {
        u16 index;
        std::memcpy(&index, part.indices + 2 * (k + c), 2);
        const u8* at = d.vertices + size_t(part.firstVertex + index) * d.stride;
        std::memcpy(&v[c], at, sizeof v[c]);
        if (c == 0) std::memcpy(&n, at + 12, sizeof n);
      }
      Vec3f drawn;
      Vec3f_Cross(drawn, v[2] - v[0], v[1] - v[0]);
      out.push_back({i, Vec3f_Dot(drawn, n), drawn.z});
    }
  }
  return out;
}

// A face's outside, the side its vertices run counter-clockwise seen from, is the side that is
// drawn (as it is the front for traces): the render data winds each triangle the other way
// round. Out of the box, along its vertices' normals; up from the pair's quad, given
// counter-clockwise seen from above, and down from its triangle, given the other way.
TEST_F(ContentToolTest, TheOutsideOfAFaceIsTheSideThatIsDrawn) {
  SmallTree();
  ASSERT_EQ(Build().code, 0);
  Models_SetPath("LOCAL:data/level/");
  ASSERT_NE(ModelPack_Load("small"), nullptr);
  const std::vector<DrawnSide> box = DrawnSides("box_1"), pair = DrawnSides("pair_1");
  ASSERT_EQ(box.size(), 12u);
  for (const DrawnSide& t : box) EXPECT_GT(t.alongNormal, 0.0f) << "box";
  ASSERT_EQ(pair.size(), 3u);
  for (const DrawnSide& t : pair) EXPECT_GT(t.part == 0 ? t.up : -t.up, 0.0f) << "pair, part " << t.part;
}

// A tube is generated as flat sides and two caps that face outward: drawn from outside and hit
// on their front from outside, on their back from inside.
TEST_F(ContentToolTest, ATubeIsClosedAndFacesOutward) {
  SmallTree();
  Write("content/level/rod.pack", "instance rod_1 rod\n");
  // Along x from -1 m to 1 m at 1 m height, radius 1 m, four sides: faces 0.707 m from the axis.
  Write("content/level/models/rod.mesh", "format rigid\nsolid 3\npart b\ntube -1 0 1  1 0 1  1 4\n");
  ASSERT_EQ(Build().code, 0);
  Models_SetPath("LOCAL:data/level/");
  ASSERT_NE(ModelPack_Load("rod"), nullptr);
  VirModel* model = VirModel_Find("rod_1");
  ASSERT_NE(model, nullptr);
  const Mesh* mesh = model->lod[0]->mesh;
  const MeshRenderData& d = mesh->render;
  ASSERT_EQ(d.partCount, 1u);
  EXPECT_EQ(d.vertexCount, 4u * 4u + 2u * 4u);
  EXPECT_EQ(d.parts[0].indexCount, 3 * (4 * 2 + 2 * 2));
  for (const DrawnSide& t : DrawnSides("rod_1")) EXPECT_GT(t.alongNormal, 0.0f) << "a side or cap drawn from inside";
  const f64 face = 4096.0 * std::sqrt(0.5);
  ExpectTraces(model, {0, 0, 0},
               {{{0, -20000, 4096}, {0, 20000, 4096}, 0, -face, true},
                {{0, 20000, 4096}, {0, -20000, 4096}, 0, face, true},
                {{-20000, 0, 4096}, {20000, 0, 4096}, -4096, 0, true},
                {{20000, 0, 4096}, {-20000, 0, 4096}, 4096, 0, true},
                {{0, 0, 4096}, {0, 20000, 4096}, 0, face, false},
                {{0, 0, 4096}, {20000, 0, 4096}, 4096, 0, false}});
}

// Every vertex record holds its position in its bone's frame: posing the skeleton and skinning
// the records puts the vertices where the animation takes the bones.
TEST_F(ContentToolTest, SkinnedMeshSkeletonAndAnimationLoadAndPoseAsWritten) {
  SkinnedTree();
  const Result r = Build();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists("data/anims/swing.anim"));
  ASSERT_TRUE(fs::exists("data/anims/t.iff"));

  BoneObj_Init();
  BoneObj_SetTickRate(30);
  Models_SetPath("LOCAL:data/level/");
  Anims_SetPath("LOCAL:data/");
  ModelPack* pack = ModelPack_Load("t");
  ASSERT_NE(pack, nullptr);
  const Mesh* mesh = ModelPack_FindInstance("t_1")->mesh;
  ASSERT_EQ(Mesh_GetFormat(mesh), (u32)MeshFormat_Bone);
  const MeshRenderData& d = mesh->render;
  ASSERT_EQ(d.vertexCount, 3u);
  ASSERT_EQ(d.extraCount, 1u);
  ASSERT_EQ(d.stride, kMeshBoneVertexSize);
  struct Record {
    f32 p[3], weight;
    u16 target, bone;
  };
  auto record = [&](u32 i) {
    Record out;
    const u8* v = d.vertices + i * d.stride;
    std::memcpy(out.p, v, 12);
    std::memcpy(&out.weight, v + 32, 4);
    std::memcpy(&out.target, v + kMeshBoneTargetOffset, 2);
    std::memcpy(&out.bone, v + kMeshBoneIndexOffset, 2);
    return out;
  };
  const struct {
    u32 record;
    u16 bone, target;
    f32 weight, x, y, z;  // metres, in the bone's frame
  } want[] = {{0, 2, 0, 1, 0, 0, 0}, {1, 1, 0, 0.75f, 0, 0, 0}, {2, 0, 0, 1, 0, 0, 0}, {3, 0, 1, 0.25f, 0.5f, 0, 0}};
  for (const auto& w : want) {
    const Record got = record(w.record);
    EXPECT_EQ(got.bone, w.bone) << w.record;
    EXPECT_EQ(got.target, w.target) << w.record;
    EXPECT_FLOAT_EQ(got.weight, w.weight) << w.record;
    const f32 p[3] = {w.x, w.y, w.z};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got.p[c], p[c] * 4096.0f, 0.01f) << w.record;
  }
  // The collision vertices are the render vertices, each with its bone after it.
  const MeshPayload cvtx = Mesh_FindPayload(mesh, kMeshChunkCVTX);
  ASSERT_EQ(cvtx.size, 3u * 16);
  for (u32 i = 0; i < 3; ++i) {
    u32 bone;
    std::memcpy(&bone, cvtx.data + 16 * i + 12, 4);
    EXPECT_EQ(bone, record(i).bone);
  }
  // The magic point and the portal.
  EXPECT_EQ(mesh->links.atta.size, kMeshAttachmentSize);
  EXPECT_STREQ(reinterpret_cast<const char*>(mesh->links.atta.data), "lamp");
  EXPECT_EQ(mesh->links.port.size, kMeshPortalSize);
  EXPECT_EQ(mesh->links.ptvx.size, 4u * 12);
  EXPECT_EQ(mesh->links.ptfc.size, 2u * 12);
  // The two model points, in metres times 4096, in the order given.
  ASSERT_EQ(Mesh_GetPointCount(mesh), 2);
  f32 point[3];
  std::memcpy(point, mesh->links.mvtx.data + kMeshPointSize, sizeof point);
  EXPECT_EQ(point[2], -1024.0f);

  // The animation: index 2 of three, one second, two translation keys ending 2 m along y.
  const BoneAnim* anim = BoneAnim_Get(7, 2);
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(BoneAnim_Get(7, 0), nullptr);
  EXPECT_FLOAT_EQ(BoneAnim_GetLengthSeconds(7, 2), 1.0f);
  ASSERT_EQ(BoneAnim_GetTranslationKeyCount(7, 2), 2u);

  BoneObj bones{};
  BoneObj_Create(&bones, 7);
  f32 at[3], time;
  BoneAnim_GetTranslationKey(at, &time, &bones, 2, 1);
  EXPECT_FLOAT_EQ(at[1], 2 * 4096.0f);
  EXPECT_FLOAT_EQ(time, 4800.0f);
  // Halfway the arm has turned an eighth, at the end a quarter: the tip vertex swings from below
  // the arm's origin to in front of it, and the shared vertex stays on the arm's origin.
  BoneObj_PlayAnimNow(&bones, 0, 2, 0);
  const struct {
    f32 time;
    f32 tip[3];
  } poses[] = {{2400, {0.5f, 0.5f * 0.70710678f, 1 - 0.5f * 0.70710678f}}, {4800, {0.5f, 0.5f, 1}}};
  for (const auto& pose : poses) {
    BoneObj_SetAnimTime(&bones, 0, pose.time);
    Mat3 identity;
    Mat3_Identity(identity);
    BoneObj_EvaluatePose(&identity, &bones);
    f32 skinned[3][3] = {};
    for (u32 i = 0; i < 4; ++i) {
      const Record rec = record(i);
      const Bone& b = bones.bones[rec.bone];
      const Vec3f p = Mat3_Transform(b.worldMatrix, Vec3f{rec.p[0], rec.p[1], rec.p[2]}) + b.position;
      const u32 to = i < 3 ? i : rec.target;
      skinned[to][0] += rec.weight * p.x, skinned[to][1] += rec.weight * p.y, skinned[to][2] += rec.weight * p.z;
    }
    const f32 shared[3] = {0.5f, 0, 1};
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(skinned[0][c], pose.tip[c] * 4096.0f, 2.0f) << pose.time << " tip " << c;
      EXPECT_NEAR(skinned[1][c], shared[c] * 4096.0f, 2.0f) << pose.time << " shared " << c;
    }
  }
  BoneObj_Destroy(&bones);
  ModelPack_Free(pack);
  BoneObj_Shutdown();
}

// Faults in skeletons, animations and skinned meshes stop the build naming the file and line;
// each case replaces one file of the skinned tree.
TEST_F(ContentToolTest, MalformedSkinnedSourcesAreRefusedNamingFileAndLine) {
  const std::string mesh = "format bone\nskeleton ../../anims/t.skel\npart none\n";
  const struct {
    const char* file;
    std::string text;
    const char* error;  // after the content folder
  } cases[] = {
      {"anims/t.skel", "bone a - 0 0 0\n", "anims/t.skel:1: 'type' comes first"},
      {"anims/t.skel", "type 64\n", "anims/t.skel:1: '64' is outside 0 to 63"},
      {"anims/t.skel", "type 1\nbone a - 0 0 0\nbone b c 0 0 0\n", "anims/t.skel:3: parent 'c' is not an earlier bone"},
      {"anims/t.skel", "type 1\nbone a - 0 0 0\nbone b - 0 0 0\n", "anims/t.skel:3: only the first bone has no parent"},
      {"anims/t.skel", "type 1\nbone a - 0 0 0\nanim 0 walk\n", "anims/t.skel:3: no animation source"},
      {"anims/t.skel", "type 1\n", "anims/t.skel: has no bones"},
      {"anims/swing.anim", "turn arm 0 1 0 0 10\n", "anims/swing.anim:1: 'length' comes first"},
      {"anims/swing.anim", "length 1\nturn leg 0 1 0 0 10\n", "anims/swing.anim:2: 'leg' is no bone of t.skel"},
      {"anims/swing.anim", "length 1\nturn arm 0.5 1 0 0 10\nturn arm 0.2 1 0 0 0\n",
       "anims/swing.anim:3: keys of a bone in increasing time"},
      {"anims/swing.anim", "length 1\nturn arm 2 1 0 0 10\n", "anims/swing.anim:2: a time from 0 to the length"},
      {"anims/swing.anim", "length 1\nturn arm 0 0 0 0 10\n", "anims/swing.anim:2: a turn about an axis of length 0"},
      {"level/models/t.mesh", "format bone\npart none\nbox 0 0 0 1 1 1 arm\n",
       "level/models/t.mesh:3: a skinned mesh names its 'skeleton' first"},
      {"level/models/t.mesh", "format bone\nskeleton none.skel\n", "level/models/t.mesh:2: no skeleton source"},
      {"level/models/t.mesh", "skeleton ../../anims/t.skel\n", "level/models/t.mesh:1: 'skeleton' needs format bone"},
      {"level/models/t.mesh", mesh + "box 0 0 0 1 1 1\n", "level/models/t.mesh:4: 'box' wants 7 values"},
      {"level/models/t.mesh", mesh + "box 0 0 0 1 1 1 leg\n", "level/models/t.mesh:4: 'leg' is no bone of t.skel"},
      {"level/models/t.mesh", mesh + "v 0 0 0 0 0 1 0 0\n", "level/models/t.mesh:4: a skinned vertex names its bones"},
      {"level/models/t.mesh", mesh + "v 0 0 0 0 0 1 0 0 arm:0\n", "level/models/t.mesh:4: a bone's share above 0, at most 1000"},
      {"level/models/t.mesh", mesh + "v 0 0 0 0 0 1 0 0 arm root:0.5 arm\n", "level/models/t.mesh:4: bone 'arm' is given twice"},
      {"level/models/t.mesh", "format bone\n", "level/models/t.mesh: is skinned and names no skeleton"},
      {"level/models/t.mesh", "part none\nportal 70 0 0 0 1 0 0 1 0 1\n", "level/models/t.mesh:2: '70' is outside 0 to 63"},
      {"level/models/t.mesh", "part none\nportal 1 0 0 0 1 0 0 2 0 0\n",
       "level/models/t.mesh:2: a portal's first three corners lie on a line"},
      {"level/models/t.mesh", "part none\nmagic a_type_of_sixteen 0 0 0\n",
       "level/models/t.mesh:2: 'a_type_of_sixteen' is not a magic object type"},
      {"level/models/t.mesh", "part none\nmagic lamp 0 0 0 90 0\n",
       "level/models/t.mesh:2: a magic point is a type, a position and optionally three angles"},
      {"level/models/t.mesh", "part none\npoint 0 0\n", "level/models/t.mesh:2: 'point' wants 3 values"},
      {"level/t.pack", "instance t_1 t\nanim t\nanim t\n", "level/t.pack:3: animation file 't' is given twice"},
  };
  for (const auto& c : cases) {
    fs::remove_all("data");
    fs::remove_all("content");
    SkinnedTree();
    Write(fs::path("content") / c.file, c.text);
    const Result r = Build();
    EXPECT_EQ(r.code, 1) << c.file << ": " << c.text;
    EXPECT_NE(r.err.find(std::string("content/") + c.error), std::string::npos) << r.err << "\nwanted: " << c.error;
    EXPECT_FALSE(fs::exists("data/level/t.mtp")) << c.error;
  }
}

TEST_F(ContentToolTest, MalformedSourcesAreRefusedNamingFileAndLine) {
  const struct {
    const char* file;
    const char* text;
    const char* error;  // after the content folder
  } cases[] = {
      {"level/textures/b.img", "size 1 2\ncolour x ff0000\npixels\nxx\nx\n", "level/textures/b.img:4: a row of 2 keys, not 1"},
      {"level/textures/b.img", "size 1 2\ncolour x ff0000\npixels\nx\ny\n",
       "level/textures/b.img:5: column 1: no colour for key 'y'"},
      {"level/textures/b.img", "size 3 2\n", "level/textures/b.img:1: texture sides must be powers of two"},
      {"level/textures/b.img", "size 1 2\ncolour x ff00\n", "level/textures/b.img:2: 'ff00' is not a colour"},
      {"level/textures/b.img", "size 1 2\ncolour x ff0000\npixels\nx\n", "level/textures/b.img: has 1 of its 2 rows"},
      {"level/models/box.mesh", "part b\nv 0 0 0 0 0 1 0 0\nf 0 0 1\n", "level/models/box.mesh:3: '1' is outside 0 to 0"},
      {"level/models/box.mesh", "v 0 0 0 0 0 1 0 0\nf 0 0 0\n", "level/models/box.mesh:2: faces before the first 'part'"},
      {"level/models/box.mesh", "part b\nv 0 0 0 0 0 0 0 0\n", "level/models/box.mesh:2: a normal of length 0"},
      {"level/models/box.mesh", "part b\nsphere 1\n", "level/models/box.mesh:2: unknown line 'sphere'"},
      {"level/models/box.mesh", "format lightmapped\nlightmap 8 8\npart b lightmap 1\n",
       "level/models/box.mesh:3: '1' is outside 0 to 0"},
      {"level/models/box.mesh", "part b\nbox 0 0 0 1 1 0\n",
       "level/models/box.mesh:2: the first corner must be below the second on every axis"},
      {"level/models/box.mesh", "part c\nbox 0 0 0 1 1 1\n", "level/models/box.mesh:1: no image source"},
      {"level/models/box.mesh", "part b\ntube 0 0 0 0 0 0 1 4\n", "level/models/box.mesh:2: a tube's two ends must differ"},
      {"level/models/box.mesh", "part b\ntube 0 0 0 1 0 0 0 4\n", "level/models/box.mesh:2: a tube's radius must be above 0"},
      {"level/models/box.mesh", "part b\ntube 0 0 0 1 0 0 1 2\n", "level/models/box.mesh:2: '2' is outside 3 to 32"},
      {"level/small.pack", "instance a_name_of_sixteen_ box\n", "level/small.pack:1: 'a_name_of_sixteen_' is not an instance name"},
      {"level/small.pack", "instance a_1 box\ninstance a_1 box\n", "level/small.pack:2: instance 'a_1' is given twice"},
      {"level/small.pack", "instance a_1 crate\n", "level/small.pack:1: no mesh source"},
  };
  for (const auto& c : cases) {
    fs::remove_all("data");
    SmallTree();
    Write(fs::path("content") / c.file, c.text);
    const Result r = Build();
    EXPECT_EQ(r.code, 1) << c.file << ": " << c.text;
    EXPECT_NE(r.err.find(std::string("content/") + c.error), std::string::npos) << r.err << "\nwanted: " << c.error;
    // The faulty pack left none of its files behind.
    for (const char* f : {"small.mtp", "textures/small.res", "models/small.res"})
      EXPECT_FALSE(fs::exists(fs::path("data/level") / f)) << f << " after " << c.error;
  }
}

// A file that cannot be written fails the build naming it, with no partial file left; the old
// file under that name stays as it was.
TEST_F(ContentToolTest, UnwritableOutputFailsLeavingNoPartialFile) {
  SmallTree();
  ASSERT_EQ(Build().code, 0);
  const auto before = fs::file_size("data/level/small.mtp");
  // A folder where the texture container goes: it cannot be replaced by a file.
  fs::remove("data/level/textures/small.res");
  fs::create_directories("data/level/textures/small.res/in");
  const Result r = Build();
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("data/level/textures/small.res: cannot be written"), std::string::npos) << r.err;
  EXPECT_EQ(fs::file_size("data/level/small.mtp"), before);
  for (const fs::directory_entry& e : fs::recursive_directory_iterator("data"))
    EXPECT_NE(e.path().extension(), ".part") << e.path();
}

// The demo mission's packs load as the game loads them, the common pack first, and hold the
// props with their textures.
TEST_F(ContentToolTest, DemoMissionPacksHoldTheProps) {
  const char* source = std::getenv("TOLVAR_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const Result r = Build(fs::path(source) / "content");
  ASSERT_EQ(r.code, 0) << r.err;
  BoneObj_Init();
  Models_SetPath("LOCAL:data/missions/demo/");
  Anims_SetPath("LOCAL:data/common/");
  ModelPack* common = ModelPack_Load("common");
  ModelPack* level = ModelPack_Load("demo");
  ASSERT_TRUE(common && level);
  EXPECT_EQ(Count("LoadModel"), 26u) << "every instance of the two packs";

  const struct {
    const char* model;
    u32 format;
    u32 parts;       // texture slots of the instance
    u32 renderParts;
    u32 lightMaps;
  } props[] = {
      {"post_1", MeshFormat_Rigid, 1, 2, 0},
      {"crate_1", MeshFormat_Rigid, 1, 1, 0},
      {"wall_1", MeshFormat_LightMapped, 1, 3, 2},
      {"005_01_1", MeshFormat_Bone, 2, 2, 0},  // the first-person hands: sleeves and skin
      {"m16a2", MeshFormat_Rigid, 2, 2, 0},
      {"pistol", MeshFormat_Rigid, 2, 2, 0},
      {"grenade", MeshFormat_Rigid, 2, 2, 0},
  };
  for (const auto& p : props) {
    VirModel* m = VirModel_Find(p.model);
    ASSERT_NE(m, nullptr) << p.model;
    ASSERT_EQ(m->levelCount, 1) << p.model;
    const ModelInstance* in = m->lod[0];
    EXPECT_EQ(Mesh_GetFormat(in->mesh), p.format) << p.model;
    ASSERT_EQ(in->parts, p.parts) << p.model;
    for (u32 i = 0; i < in->parts; ++i) {
      ASSERT_NE(in->textures[i], nullptr) << p.model;
      EXPECT_GT(in->textures[i]->width, 0) << p.model;
    }
    EXPECT_EQ(in->mesh->render.partCount, p.renderParts) << p.model;
    EXPECT_EQ(in->mesh->render.lightMapCount, p.lightMaps) << p.model;
  }
  // The crate, the post and the light-mapped wall are solid to bullets and sight (set 0) and to
  // bodies (set 1).
  for (const char* model : {"crate_1", "post_1", "wall_1"})
    for (i32 s = 0; s < 2; ++s) {
      RigidCollisionSet set;
      EXPECT_TRUE(RigidCollision_GetSet(VirModel_Find(model)->lod[0]->mesh, s, &set)) << model << " set " << s;
    }

  // The hands' skeleton loaded with the common pack: the grip (bone 3) and the two attach bones
  // (52 and 55) that the weapons read, and the animation the hands start with.
  const BoneHierarchy* hands = BoneObj_GetHierarchy(2);
  ASSERT_NE(hands, nullptr);
  EXPECT_EQ(hands->boneCount, 56u);
  BoneObj handsPose{};
  BoneObj_Create(&handsPose, 2);
  EXPECT_TRUE(BoneObj_HasAnim(&handsPose, 0, 2));
  BoneObj_Destroy(&handsPose);

  // The figure: a skinned mesh over the walker's skeleton, whose walk loaded with the pack; the
  // plate carries it on its magic point; the building's exterior carries its two rooms, and
  // the three share the door portals.
  const Mesh* figure = VirModel_Find("figure_1")->lod[0]->mesh;
  EXPECT_EQ(Mesh_GetFormat(figure), (u32)MeshFormat_Bone);
  const BoneHierarchy* walker = BoneObj_GetHierarchy(1);
  ASSERT_NE(walker, nullptr);
  EXPECT_GE(walker->boneCount, 20u);
  EXPECT_LE(walker->boneCount, 40u);
  EXPECT_NE(BoneAnim_Get(1, 0), nullptr);
  EXPECT_FLOAT_EQ(BoneAnim_GetLengthSeconds(1, 0), 1.0f);
  const struct {
    const char* model;
    const char* point;   // the first magic point's type, or null
    u32 portals;
  } parts[] = {{"plinth_1", "walker", 0}, {"house_1", "room_a", 1}, {"room_a_1", nullptr, 2}, {"room_b_1", nullptr, 1}};
  for (const auto& p : parts) {
    const Mesh* m = VirModel_Find(p.model)->lod[0]->mesh;
    if (p.point) {
      EXPECT_STREQ(reinterpret_cast<const char*>(m->links.atta.data), p.point) << p.model;
    }
    EXPECT_EQ(m->links.port.size, p.portals * kMeshPortalSize) << p.model;
  }
  ModelPack_Free(level);
  ModelPack_Free(common);
  BoneObj_Shutdown();
}

}  // namespace
