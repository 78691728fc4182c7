// One physics tick of 200 resting and 200 falling boxes: each a PhysicsObj with eight corner
// contacts, stepped, its corners' paths traced in one batch against a ground object that every
// trace meets at z = 0, moved in the world's trees and checked against the terrain. A tick of
// the game is 33 ms; the counter "share_of_tick" is the part of it the 400 objects take.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/script/parser.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "engine_objects/physics/physicsobj.h"
#include "engine_objects/physicsobjtype.h"
#include "world/areagrid.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

constexpr int kEach = 200;
constexpr f32 kHalf = 2048.0f;

// The ground: every segment that crosses z = 0 hits it there, facing up.
void GroundHits(QTask* t, void* p) {
  auto* q = static_cast<TraceQuery*>(p);
  for (i32 i = 0; i < q->count; ++i) {
    const Vec3d s = q->starts[i], e = q->ends[i];
    if (!(s.z >= 0.0 && e.z < 0.0)) continue;
    const f64 f = s.z / (s.z - e.z);
    const Vec3d at{s.x + (e.x - s.x) * f, s.y + (e.y - s.y) * f, 0.0};
    const f64 dx = at.x - s.x, dy = at.y - s.y, dz = at.z - s.z;
    TraceResult& r = q->results[i];
    r.hit = 1;
    r.task = t;
    r.hitPoint = at;
    r.worldNormal = {0, 0, 1};
    r.distance = __builtin_sqrt(dx * dx + dy * dy + dz * dz);
  }
}

void BodyRun(QTask* t, void*) {
  TraceFilterRecord filter{1, t};
  PhysicsObj_Simulate(t, kPhysicsGravity, 0.98f, 0.92f, World_GetCurrent(), QTaskEvent_TraceExclude, &filter);
}

struct Scene {
  World* world = nullptr;
  u16 body = kQTaskTypeUndefined, ground = kQTaskTypeUndefined;
  QTask* root = nullptr;
  std::vector<PhysicsObj*> objects;
  std::vector<Vec3d> starts;

  Scene() {
    Script_Init();
    QTask_Init();
    QObj_DefineType();
    DynCubeObj_DefineType();
    DynCubeTree_InitEvents();
    AreaGrid_Init();
    RigidDynCubeObj_DefineType();
    PhysicsObjType_Init();
    PhysicsObj_Init();
    body = QTaskType_Define("BenchBody", sizeof(PhysicsObj), PhysicsObj_GetTypeId(), 0);
    QTaskType_SetHandler(body, QTaskEvent_Create, QTask_NullHandler);
    QTaskType_SetHandler(body, QTaskEvent_Delete, QTask_NullHandler);
    QTaskType_SetHandler(body, QTaskEvent_Run, BodyRun);
    ground = QTaskType_Define("BenchGround", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(ground, QTaskEvent_TraceBatch, GroundHits);
    QTaskType_SetHandler(ground, QTaskEvent_TraceVerticalBatch, GroundHits);
    Script_RegisterIntConstant("TASKTYPE_BENCHBODY", body);
    const char* def =
        "DefinePhysicsObjType(TASKTYPE_BENCHBODY, 0, 50.0, 1.0, 1.0, 1.0, \"box\", \"\", \"box\", 0, 100.0, 0.001);";
    Script_RunText(def, u32(std::strlen(def)));
    world = World_Create(3500);
    World_SetCurrent(world);
    root = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
    QTask* g = QTask_New(root, ground, nullptr);
    const Vec3d origin{0, 0, 0};
    DynCubeTree_Insert(world, DynCubeObj_Of(g), &origin, 2.0e6f, kDynCubeCategoryFixed);
    for (int i = 0; i < 2 * kEach; ++i) {
      const bool resting = i < kEach;
      const Vec3d at{f64(i % 20) * 16384.0, f64(i / 20) * 16384.0, resting ? kHalf + 1.0 : 200000.0};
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
    for (int tick = 0; tick < 60; ++tick)
      for (int i = 0; i < kEach; ++i) BodyRun(&objects[i]->rigid.dyn.qobj.task, nullptr);
  }
  ~Scene() {
    for (PhysicsObj* o : objects) {
      DynCubeTree_Remove(world, &o->rigid.dyn);
      PhysicsObj_Release(&o->rigid.dyn.qobj.task);
    }
    QTask* g = QTask_FirstChild(root);
    DynCubeTree_Remove(world, DynCubeObj_Of(g));
    QTask_Delete(root);
    World_SetCurrent(nullptr);
    World_Destroy(world);
    PhysicsObjType_UnloadAll();
    Script_UnregisterSymbol("TASKTYPE_BENCHBODY");
    QTaskType_Undefine(ground);
    QTaskType_Undefine(body);
    PhysicsObj_Shutdown();
    PhysicsObjType_Shutdown();
    RigidDynCubeObj_UndefineType();
    AreaGrid_Shutdown();
    DynCubeTree_ShutdownEvents();
    DynCubeObj_UndefineType();
    QObj_UndefineType();
    QTask_Shutdown();
    Script_Shutdown();
  }
};

void BM_PhysicsTick(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    // The falling half starts each tick from high up, so that it stays falling.
    for (int i = kEach; i < 2 * kEach; ++i) {
      PhysicsObj* o = scene.objects[i];
      DynCubeTree_Move(scene.world, &o->rigid.dyn, &scene.starts[i], 4096.0f);
      o->previousPosition = scene.starts[i];
    }
    for (PhysicsObj* o : scene.objects) BodyRun(&o->rigid.dyn.qobj.task, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kEach);
  state.counters["per_object"] =
      benchmark::Counter(f64(state.iterations()) * 2 * kEach, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["share_of_tick"] =
      benchmark::Counter(f64(state.iterations()) * 0.033, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PhysicsTick)->Unit(benchmark::kMillisecond);

}  // namespace
