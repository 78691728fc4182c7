// One physics tick of 200 resting and 200 falling boxes on the demo mission's terrain: each a
// PhysicsObj with eight corner contacts, stepped, its corners' paths traced in one batch, moved
// in the world's trees and kept out of the terrain. The terrain is built at start by the content
// tool's own generator from content/missions/demo/terrain/terrain.land into a temporary folder.
// The boxes stand on the flat meadow around the start, 4 m apart, the falling ones high above
// them. A tick of the game is 33 ms; the counter "share_of_tick" is the part of it the measured
// boxes take (a fraction, shown with the unit s), "per_object" one box's tick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/resource.h"
#include "core/script/parser.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "engine_objects/physics/physicsobj.h"
#include "engine_objects/physicsobjtype.h"
#include "platform/localfile.h"
#include "tests/support/workdir.h"
#include "tools/tolvar-content/content.h"
#include "world/areagrid.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/terrain.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

constexpr int kEach = 200;
constexpr f32 kHalf = 2048.0f;

void BodyRun(QTask* t, void*) {
  TraceFilterRecord filter{1, t};
  PhysicsObj_Simulate(t, kPhysicsGravity, 0.98f, 0.92f, World_GetCurrent(), QTaskEvent_TraceExclude, &filter);
}

// The demo terrain's files, built once for the run into a folder that is "LOCAL:" while the
// run lasts (the folder goes at exit).
WorkDir* DemoTerrainFolder() {
  static std::unique_ptr<WorkDir> folder;
  if (!folder) {
    folder = std::make_unique<WorkDir>("tolvar-bench-physics");
    TerrainSource_Build(std::filesystem::path(TOLVAR_SOURCE_DIR) / "content/missions/demo/terrain/terrain.land",
                        "terrain");
  }
  return folder.get();
}

enum Group { kResting, kFalling, kBoth };

struct Scene {
  World* world = nullptr;
  u16 body = kQTaskTypeUndefined;
  QTask* root = nullptr;
  std::vector<PhysicsObj*> objects;  // the resting half first
  std::vector<Vec3d> starts;
  f32 materials[8][8] = {};
  i32 restingAtStart = 0;
  f64 lowestRestingZ = 1e30;

  Scene() {
    DemoTerrainFolder();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    Script_Init();
    QTask_Init();
    QObj_DefineType();
    DynCubeObj_DefineType();
    DynCubeTree_InitEvents();
    AreaGrid_Init();
    Terrain_Init();
    RigidDynCubeObj_DefineType();
    PhysicsObjType_Init();
    PhysicsObj_Init();
    body = QTaskType_Define("BenchBody", sizeof(PhysicsObj), PhysicsObj_GetTypeId(), 0);
    QTaskType_SetHandler(body, QTaskEvent_Create, QTask_NullHandler);
    QTaskType_SetHandler(body, QTaskEvent_Delete, QTask_NullHandler);
    QTaskType_SetHandler(body, QTaskEvent_Run, BodyRun);
    Script_RegisterIntConstant("TASKTYPE_BENCHBODY", body);
    const char* def =
        "DefinePhysicsObjType(TASKTYPE_BENCHBODY, 0, 50.0, 1.0, 1.0, 1.0, \"box\", \"\", \"box\", 0, 100.0, 0.001);";
    Script_RunText(def, u32(std::strlen(def)));
    world = World_Create(3500);
    World_SetCurrent(world);
    for (int i = 0; i < 8; ++i) World_SetMaterial(world, i, materials[i]);
    root = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
    Terrain_Load(world, "LOCAL:terrain/terrain");
    for (int i = 0; i < 2 * kEach; ++i) {
      const bool resting = i < kEach;
      // A 20 x 10 grid 4 m apart over the meadow (x from -40 to 36 m, y from -28 to 8 m), the
      // same for both halves; the falling half high above it.
      const f64 x = f64(i % 20 - 10) * 16384.0, y = f64(i % kEach / 20 - 7) * 16384.0;
      const Vec3d at{x, y, resting ? GroundAt(x, y) + kHalf + 1.0 : 200000.0};
      QTask* t = QTask_New(root, body, nullptr);
      DynCubeObj_Init(t);
      PhysicsObj* o = QTask_As<PhysicsObj>(t);
      RigidDynCubeObj_InitTransform(world, t, nullptr);
      DynCubeTree_Insert(world, &o->rigid.dyn, &at, 4096.0f, o->rigid.category);
      PhysicsObj_Setup(t);
      PhysicsObj_SetType(t, PhysicsObjType_FindByModel("box"));
      // The corners as contacts, as a model's points would give them.
      o->contactCount = 8;
      for (int k = 0; k < 8; ++k) {
        PhysicsContact& c = o->contacts[k];
        c.bodyPoint = {(k & 1) ? kHalf : -kHalf, (k & 2) ? kHalf : -kHalf, (k & 4) ? kHalf : -kHalf};
        c.restitution = 0.3f;
        c.friction = 0.6f;
        c.enabled = c.defined = 1;
      }
      objects.push_back(o);
      starts.push_back(at);
    }
    // Let the resting half settle onto the ground.
    for (int tick = 0; tick < 90; ++tick)
      for (int i = 0; i < kEach; ++i) BodyRun(&objects[i]->rigid.dyn.qobj.task, nullptr);
    for (int i = 0; i < kEach; ++i) {
      restingAtStart += PhysicsObj_IsResting(&objects[i]->rigid.dyn.qobj.task) != 0;
      const f64 z = objects[i]->rigid.dyn.qobj.position.z - GroundAt(starts[i].x, starts[i].y);
      if (z < lowestRestingZ) lowestRestingZ = z;
    }
  }
  ~Scene() {
    for (PhysicsObj* o : objects) {
      DynCubeTree_Remove(world, &o->rigid.dyn);
      PhysicsObj_Release(&o->rigid.dyn.qobj.task);
    }
    QTask_Delete(root);
    World_SetCurrent(nullptr);
    World_Destroy(world);
    PhysicsObjType_UnloadAll();
    Script_UnregisterSymbol("TASKTYPE_BENCHBODY");
    QTaskType_Undefine(body);
    PhysicsObj_Shutdown();
    PhysicsObjType_Shutdown();
    RigidDynCubeObj_UndefineType();
    Terrain_Shutdown();
    AreaGrid_Shutdown();
    DynCubeTree_ShutdownEvents();
    DynCubeObj_UndefineType();
    QObj_UndefineType();
    QTask_Shutdown();
    Script_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
  }

  // The terrain's height under (x, y).
  f64 GroundAt(f64 x, f64 y) {
    const Vec3d from{x, y, 400000.0};
    const f64 length = -800000.0;
    TraceResult r{};
    DynCubeTree_TraceVertical(world, &r, &from, 1, &length, kTraceNoFilter, nullptr, kTraceMaskAll);
    return r.hit ? r.hitPoint.z : 0.0;
  }
};

// One measured tick of the boxes first to last (out of line, so that a profile can count it apart
// from the settling).
[[gnu::noinline]] void TickBoxes(Scene& scene, int first, int last) {
  // The falling half starts each tick from high up, so that it stays falling.
  for (int i = std::max(first, kEach); i < last; ++i) {
    PhysicsObj* o = scene.objects[i];
    DynCubeTree_Move(scene.world, &o->rigid.dyn, &scene.starts[i], 4096.0f);
    o->previousPosition = scene.starts[i];
  }
  for (int i = first; i < last; ++i) BodyRun(&scene.objects[i]->rigid.dyn.qobj.task, nullptr);
}

void BM_PhysicsTick(benchmark::State& state) {
  const Group group = Group(state.range(0));
  Scene scene;
  if (scene.restingAtStart != kEach || scene.lowestRestingZ < kHalf - 64.0) {
    const std::string why = "the resting boxes did not come to rest on the ground: " +
                            std::to_string(scene.restingAtStart) + " at rest, the lowest centre " +
                            std::to_string(scene.lowestRestingZ) + " units above it";
    state.SkipWithError(why.c_str());
    return;
  }
  const int first = group == kFalling ? kEach : 0, last = group == kResting ? kEach : 2 * kEach;
  for (auto _ : state) TickBoxes(scene, first, last);
  const f64 count = last - first;
  state.SetItemsProcessed(state.iterations() * i64(count));
  state.counters["per_object"] =
      benchmark::Counter(f64(state.iterations()) * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["share_of_tick"] =
      benchmark::Counter(f64(state.iterations()) * 0.033, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The boxes measured: 0 the 200 resting, 1 the 200 falling, 2 all 400.
BENCHMARK(BM_PhysicsTick)
    ->ArgName("group")
    ->DenseRange(kResting, kBoth)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
