// The tolvar-content program: sources built into packs that the models module loads, the
// errors it reports for malformed sources, and the demo content's packs.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/world/models/models_fixture.h"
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
    if (!fs::exists(tool_)) GTEST_SKIP() << "tolvar-content is not built";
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

TEST_F(ContentToolTest, SolidBoxIsHitOnItsFrontFacesFromOutsideAndBackFacesFromInside) {
  SmallTree();
  ASSERT_EQ(Build().code, 0);
  Models_SetPath("LOCAL:data/level/");
  ASSERT_NE(ModelPack_Load("small"), nullptr);
  VirModel* model = VirModel_Find("box_1");
  ASSERT_NE(model, nullptr);

  QTask_Init();
  QObj_DefineType();
  DynCubeObj_DefineType();
  DynCubeTree_InitEvents();
  AreaGrid_Init();
  RigidDynCubeObj_DefineType();
  World* world = World_Create(64);
  f32 stone = 0;
  World_SetMaterial(world, 3, &stone);
  QTask* box = QTask_New(nullptr, RigidDynCubeObj_GetTypeId(), nullptr);
  RigidDynCubeObj_InitTransform(world, box, model);
  auto* o = QTask_As<RigidDynCubeObj>(box);
  const Vec3d at{20000, 0, 0};
  DynCubeTree_Insert(world, &o->dyn, &at, RigidDynCubeObj_GetRadius(o), o->category);

  // The box is 2 m (8192 units) wide around x = 20000 and 2 m high from z = 0, in both sets.
  const struct {
    Vec3d from, to;
    f64 hitX;
    bool front;
  } cases[] = {
      {{0, 0, 4096}, {40000, 0, 4096}, 20000 - 4096, true},
      {{40000, 0, 4096}, {0, 0, 4096}, 20000 + 4096, true},
      {{20000, 0, 4096}, {40000, 0, 4096}, 20000 + 4096, false},
  };
  for (i32 set : {0, 1}) {
    for (const auto& c : cases) {
      TraceResult res{};
      res.hitPoint = c.to;
      TraceFilterRecord filter{1, nullptr};
      DynCubeTree_TraceSegmentsMesh(world, &res, &c.from, &c.to, 1, kTraceNoFilter, &filter, ~kTraceMaskTerrain,
                                    set);
      ASSERT_EQ(res.hit, 1u) << set << " " << c.from.x;
      EXPECT_NEAR(res.hitPoint.x, c.hitX, 0.01) << set;
      EXPECT_EQ(res.frontMaterial, c.front ? &stone : nullptr) << set << " " << c.from.x;
      EXPECT_EQ(res.backMaterial, c.front ? nullptr : &stone) << set << " " << c.from.x;
    }
  }
  QTask_Delete(box);
  World_Destroy(world);
  RigidDynCubeObj_UndefineType();
  AreaGrid_Shutdown();
  DynCubeTree_ShutdownEvents();
  DynCubeObj_UndefineType();
  QObj_UndefineType();
  QTask_Shutdown();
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
  Models_SetPath("LOCAL:data/missions/demo/");
  ModelPack* common = ModelPack_Load("common");
  ModelPack* level = ModelPack_Load("demo");
  ASSERT_TRUE(common && level);
  EXPECT_EQ(Count("LoadModel"), 3u);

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
  // The crate and the post are solid; the light-mapped wall takes no part in collision.
  RigidCollisionSet set;
  EXPECT_TRUE(RigidCollision_GetSet(VirModel_Find("crate_1")->lod[0]->mesh, 0, &set));
  EXPECT_TRUE(RigidCollision_GetSet(VirModel_Find("post_1")->lod[0]->mesh, 1, &set));
  EXPECT_FALSE(RigidCollision_GetSet(VirModel_Find("wall_1")->lod[0]->mesh, 0, &set));
}

}  // namespace
