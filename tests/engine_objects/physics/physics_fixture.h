// A world with a flat terrain, the models module with a pack of physics models, the physics
// types and a loose test body ("TestBody", a PhysicsObj that simulates itself each tick).
//
// The terrain's one leaf covers x and y from 0 to 32768 with its surface at z = 16384.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/level/param_types.h"
#include "core/script/parser.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "engine_objects/physics/physicsobj.h"
#include "engine_objects/physicsobjtype.h"
#include "platform/settings.h"
#include "tests/support/terrain_files.h"
#include "tests/support/textureset_files.h"
#include "tests/world/models/models_fixture.h"
#include "world/areagrid.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/qobj.h"
#include "world/terrain.h"
#include "world/terrain_collision.h"
#include "world/world.h"

inline constexpr f64 kGroundZ = 16384.0;
inline constexpr f32 kHalfCrate = 2048.0f;  // the crate is 1 m on each side

// The eight corners of a cube of half-size h, as model points.
inline std::vector<MeshPoint> CubeCorners(f32 h) {
  std::vector<MeshPoint> p;
  // Bit 0 of i picks the sign of x, bit 1 that of y and bit 2 that of z: corner 0 is (-h, -h, -h),
  // corner 7 is (h, h, h), and 0 to 3 form the bottom face. Tests name corners by these indices,
  // so the order must stay.
  for (int i = 0; i < 8; ++i) p.push_back({{(i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h}, 0});
  return p;
}

// "Crate" and "Barrel" for scripts to define, "Bare" without points and "Carrier" with a
// magic point "panel" whose model is "Panel".
inline ModelPackFiles PhysicsPack() {
  ModelPackFiles f;
  auto add = [&f](const std::string& instance, MeshDesc d) {
    const std::string mesh = "m" + std::to_string(f.pack.meshes.size());
    f.pack.meshes.push_back(mesh);
    f.meshes[mesh] = MeshFile_Write(d);
    // The number is taken before the push. Each call adds one mesh and one instance, so it equals
    // the index of the mesh just added: "Barrel" gets 1 beside "m1".
    f.pack.instances.push_back({instance, u32(f.pack.instances.size()), {}});
  };
  MeshDesc crate;
  // Half the cube's diagonal, 2048 * sqrt(3) = 3547.2, rounded up so that the radius takes in the
  // corners.
  crate.modelRadius = 3548.0f;
  crate.points = CubeCorners(kHalfCrate);
  add("Crate", crate);
  MeshDesc barrel;
  barrel.modelRadius = 4000.0f;
  barrel.points = {{{0, 0, -3000}, 0}, {{1000, 0, 3000}, 0}, {{-1000, 500, 0}, 0}};
  add("Barrel", barrel);
  add("Bare", MeshDesc{});
  MeshDesc carrier;
  carrier.attachments = {MeshAttachment{"panel", {100, 0, 0}}};
  add("Carrier", carrier);
  MeshDesc panel;
  panel.points = CubeCorners(100.0f);
  add("Panel", panel);
  return f;
}

// Order of the values: task type, value, mass, three extents, name, text, model, contact count,
// then six per contact (point, kind, value, restitution, real value, friction), and last the rest
// speed and rest spin.
inline const char* kCrateDefinition =
    "DefinePhysicsObjType(TASKTYPE_TESTBODY, 0, 50.0, 1.0, 1.0, 1.0, \"crate\", \"a wooden crate\", \"Crate\", 8,"
    " 0, 0, 0, 0.3, 0.0, 0.6,  1, 0, 0, 0.3, 0.0, 0.6,  2, 0, 0, 0.3, 0.0, 0.6,  3, 0, 0, 0.3, 0.0, 0.6,"
    " 4, 0, 0, 0.3, 0.0, 0.6,  5, 0, 0, 0.3, 0.0, 0.6,  6, 0, 0, 0.3, 0.0, 0.6,  7, 0, 0, 0.3, 0.0, 0.6,"
    " 100.0, 0.001);";

// The create parameter of a test body. It lives on the stack of Body(), so BodyCreate has to take
// what it needs before it returns.
struct TestBodyPlace {
  const char* model;
  Vec3d position;
  Mat3 orientation;
};

class PhysicsTest : public ModelsTest {
 protected:
  void SetUp() override {
    ModelsTest::SetUp();
    App_ResetSettings();
    Script_Init();
    QTask_Init();
    QObj_DefineType();
    DynCubeObj_DefineType();
    DynCubeTree_InitEvents();
    AreaGrid_Init();
    Terrain_Init();
    RigidDynCubeObj_DefineType();
    MagicObj_DefineType();
    MagicObjContainer_DefineType();
    PhysicsObjType_Init();
    PhysicsObj_Init();
    PhysicsMagicObj_Init();
    // Derived from PhysicsObj, whose own create handler is fatal, so the type must bring one of
    // its own.
    body_ = QTaskType_Define("TestBody", sizeof(PhysicsObj), PhysicsObj_GetTypeId(), 0);
    QTaskType_SetHandler(body_, QTaskEvent_Create, BodyCreate);
    QTaskType_SetHandler(body_, QTaskEvent_Run, BodyRun);
    QTaskType_SetHandler(body_, QTaskEvent_Delete, BodyDelete);
    // Scripts refer to the type by this name, so it has to exist before a definition is run.
    Script_RegisterIntConstant("TASKTYPE_TESTBODY", body_);
    world = World_Create(256);
    World_SetCurrent(world);
    // The member has no initializer; without this the world would be given garbage.
    std::memset(materials, 0, sizeof materials);
    for (int i = 0; i < 8; ++i) World_SetMaterial(world, i, materials[i]);
    std::memset(Terrain_GetMaterials(), 0, sizeof(TerrainMaterial) * kTerrainMaterials);
    Terrain_SetModifierWalk(0);
    DynCubeTree_ResetTerrainModifiers();
    PutPack("", "phys", PhysicsPack());
    // A failure here ends SetUp; gtest then skips the test body but still runs TearDown.
    ASSERT_NE(ModelPack_Load("phys"), nullptr);
  }
  void TearDown() override {
    // Bodies go first: BodyDelete takes them out of the world's tree, and they point at type
    // records that are unloaded below.
    for (QTask* t : tasks) QTask_Delete(t);
    tasks.clear();
    World_SetCurrent(nullptr);
    World_Destroy(world);
    // Unloading calls the free handler of each record's task type, so it comes before body_ is
    // undefined.
    PhysicsObjType_UnloadAll();
    Script_UnregisterSymbol("TASKTYPE_TESTBODY");
    QTaskType_Undefine(body_);
    PhysicsMagicObj_Shutdown();
    PhysicsObj_Shutdown();
    PhysicsObjType_Shutdown();
    MagicObjContainer_UndefineType();
    MagicObj_UndefineType();
    RigidDynCubeObj_UndefineType();
    Terrain_Shutdown();
    AreaGrid_Shutdown();
    DynCubeTree_ShutdownEvents();
    DynCubeObj_UndefineType();
    QObj_UndefineType();
    QTask_Shutdown();
    Script_Shutdown();
    ModelsTest::TearDown();
  }

  void Run(const std::string& text) { ASSERT_TRUE(Script_RunText(text.c_str(), u32(text.size()))) << text; }

  // Loads the flat terrain. The files must all be put before Terrain_Load reads them. Tests that
  // skip this call run without ground.
  void FlatGround() {
    Put("terrain/terrain.tex", TextureSetFile_Write(7, {}, 0, std::nullopt));
    TerrainOctreeBuilder b;
    const u16 leaf = b.AddLeafNode(0);
    b.AddPath(100, 100, 100, leaf);
    Put("terrain/terrain.bit", TerrainFile_ModifierTable({}, {}));
    Put("terrain/terrain.cmd", TerrainFile_Leaf(TerrainFile_FlatLeaf(24)));
    Put("terrain/terrain.ctr", b.Nodes());
    Put("terrain/terrain.qsc", Bytes{});
    Terrain_Load(world, "LOCAL:terrain/terrain");
  }

  // The new task is kept in `tasks` and deleted by TearDown, so a test must not delete it itself.
  PhysicsObj* Body(const char* model, Vec3d at, f32 turnZ = 0.0f, f32 turnX = 0.0f) {
    TestBodyPlace place{model, at, {}};
    Mat3_FromAngles(place.orientation, turnX, 0.0f, turnZ);
    QTask* t = QTask_New(nullptr, body_, &place);
    tasks.push_back(t);
    return QTask_As<PhysicsObj>(t);
  }

  static void BodyCreate(QTask* t, void* param) {
    const auto* p = static_cast<const TestBodyPlace*>(param);
    DynCubeObj_Init(t);
    PhysicsObj* o = QTask_As<PhysicsObj>(t);
    RigidDynCubeObj_InitTransform(World_GetCurrent(), t, VirModel_Find(p->model));
    o->rigid.orientation = p->orientation;
    // The position enters through the insertion; the orientation is set beforehand, after the
    // transform has been initialised.
    DynCubeTree_Insert(o->rigid.world, &o->rigid.dyn, &p->position, RigidDynCubeObj_GetRadius(&o->rigid),
                       o->rigid.category);
    PhysicsObj_Setup(t);
    // Looked up by model name at creation, so a definition must run before Body(). A model without
    // one gives null, and the body is then not simulated.
    PhysicsObj_SetType(t, PhysicsObjType_FindByModel(p->model));
  }
  static void BodyRun(QTask* t, void*) {
    // The first field is the answer, the second the task to leave out: the body's own traces must
    // not hit the body.
    TraceFilterRecord filter{1, t};
    PhysicsObj_Simulate(t, kPhysicsGravity, 0.98f, 0.92f, World_GetCurrent(), QTaskEvent_TraceExclude, &filter);
  }
  static void BodyDelete(QTask* t, void*) {
    PhysicsObj* o = QTask_As<PhysicsObj>(t);
    DynCubeTree_Remove(o->rigid.world, &o->rigid.dyn);
    PhysicsObj_Release(t);
  }

  World* world = nullptr;
  f32 materials[8][8];
  std::vector<QTask*> tasks;
  u16 body_ = kQTaskTypeUndefined;
};
