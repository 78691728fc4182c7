// Dynamic cube trees against a brute-force loop over all objects: 10,000 objects scattered over
// a 2 km level, box broadcasts of a 10 m box, point broadcasts, and moving one object per tick.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/task.h"
#include "world/areagrid.h"
#include "world/broadcast.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/world.h"

namespace {

constexpr f64 kMetre = 4096.0;
constexpr int kObjects = 10000;
constexpr int kQueries = 4096;

u64 g_hits = 0;
void Count(QTask*, void*) { ++g_hits; }

struct Scene {
  World* world = nullptr;
  u16 type = 0;
  int event = 0;
  std::vector<DynCubeObj*> objects;
  std::vector<Vec3d> queries;
  std::vector<Vec3d> steps;

  Scene() {
    QTask_Init();
    QObj_DefineType();
    QObj_InitViewListeners();
    DynCubeObj_DefineType();
    DynCubeTree_InitEvents();
    AreaGrid_Init();
    event = QTaskEvent_Allocate(QTask_GetBaseType());
    type = QTaskType_Define("BenchObj", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(type, event, Count);
    QTaskType_SetHandler(type, QTaskEvent_PointQuery, Count);
    world = World_Create(60000);
    // A compact level, as a mission's origin object makes it: the whole level inside one node of
    // half-size 2^23 on x and y, the ground inside one of 2^20 on z.
    World_SetOrigin(world, (1 << 23) + (1 << 22), (1 << 23) + (1 << 22), (1 << 20) + (1 << 19));
    std::mt19937 rng(1234);
    std::uniform_real_distribution<f64> xy(-1000.0 * kMetre, 1000.0 * kMetre);
    std::uniform_real_distribution<f64> z(0.0, 60.0 * kMetre);
    std::uniform_real_distribution<f64> radius(0.3 * kMetre, 4.0 * kMetre);
    for (int i = 0; i < kObjects; ++i) {
      auto* o = DynCubeObj_Of(QTask_New(nullptr, type, nullptr));
      const Vec3d p{xy(rng), xy(rng), z(rng)};
      DynCubeTree_Insert(world, o, &p, (f32)radius(rng), kDynCubeCategoryObject);
      objects.push_back(o);
    }
    // Queries near the objects, as traces and point queries are: within 20 m of one.
    std::uniform_real_distribution<f64> near(-20.0 * kMetre, 20.0 * kMetre);
    std::uniform_int_distribution<int> pick(0, kObjects - 1);
    for (int i = 0; i < kQueries; ++i) {
      const Vec3d& p = objects[(size_t)pick(rng)]->qobj.position;
      queries.push_back({p.x + near(rng), p.y + near(rng), p.z + near(rng) * 0.1});
    }
    // A running soldier: up to 0.2 m per tick.
    std::uniform_real_distribution<f64> step(-0.2 * kMetre, 0.2 * kMetre);
    for (int i = 0; i < kQueries; ++i) steps.push_back({step(rng), step(rng), 0.0});
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

// The same selection as the broadcast's object test, over every object.
void BruteBox(Scene& s, const Vec3d& mn, const Vec3d& mx) {
  const f32 lo[3] = {(f32)mn.x, (f32)mn.y, (f32)mn.z}, hi[3] = {(f32)mx.x, (f32)mx.y, (f32)mx.z};
  for (DynCubeObj* o : s.objects) {
    const u16 type = o->qobj.task.type;
    QTaskHandler h = QTask_GetHandler(type, s.event);
    if (!h || !(g_QTaskTypes[type].classFlags & kClassFlagAll)) continue;
    const f32 r = o->qobj.radius;
    const f32 p[3] = {(f32)o->qobj.position.x, (f32)o->qobj.position.y, (f32)o->qobj.position.z};
    if (p[0] - r <= hi[0] && p[0] + r >= lo[0] && p[1] - r <= hi[1] && p[1] + r >= lo[1] && p[2] - r <= hi[2] &&
        p[2] + r >= lo[2])
      h(&o->qobj.task, nullptr);
  }
}

constexpr f64 kHalfBox = 5.0 * kMetre;

void QueryBox(const Vec3d& q, Vec3d* mn, Vec3d* mx) {
  *mn = {q.x - kHalfBox, q.y - kHalfBox, q.z - kHalfBox};
  *mx = {q.x + kHalfBox, q.y + kHalfBox, q.z + kHalfBox};
}

// Each iteration runs the same 4096 queries, so tree and brute force see identical work; the
// hits per query must agree.
template <typename F>
void RunQueries(benchmark::State& state, F&& query) {
  Scene& s = TheScene();
  g_hits = 0;
  for (auto _ : state)
    for (const Vec3d& q : s.queries) query(s, q);
  state.SetItemsProcessed((i64)state.iterations() * kQueries);
  state.counters["hits/query"] = (f64)g_hits / ((f64)state.iterations() * kQueries);
}

void BM_BoxTree(benchmark::State& state) {
  RunQueries(state, [](Scene& s, const Vec3d& q) {
    Vec3d mn, mx;
    QueryBox(q, &mn, &mx);
    DynCubeTree_BroadcastBox(s.world, (u8)s.event, nullptr, &mn, &mx, kClassFlagAll, 1);
  });
}
BENCHMARK(BM_BoxTree)->Unit(benchmark::kMillisecond);

void BM_BoxBrute(benchmark::State& state) {
  RunQueries(state, [](Scene& s, const Vec3d& q) {
    Vec3d mn, mx;
    QueryBox(q, &mn, &mx);
    BruteBox(s, mn, mx);
  });
}
BENCHMARK(BM_BoxBrute)->Unit(benchmark::kMillisecond);

void BM_PointTree(benchmark::State& state) {
  RunQueries(state, [](Scene& s, const Vec3d& q) {
    DynCubeTree_BroadcastPoint(s.world, (u8)QTaskEvent_PointQuery, nullptr, &q, kClassFlagAll, 1);
  });
}
BENCHMARK(BM_PointTree)->Unit(benchmark::kMillisecond);

void BM_PointBrute(benchmark::State& state) {
  RunQueries(state, [](Scene& s, const Vec3d& q) { BruteBox(s, q, q); });
}
BENCHMARK(BM_PointBrute)->Unit(benchmark::kMillisecond);

// Moves one object a small step per iteration (usually inside its node, sometimes across) and
// gives the new position to after(s, position).
template <typename F>
void RunMoves(benchmark::State& state, F&& after) {
  Scene& s = TheScene();
  size_t i = 0;
  for (auto _ : state) {
    DynCubeObj* o = s.objects[(i * 7919) % kObjects];
    const Vec3d p = o->qobj.position + s.steps[i % kQueries];
    DynCubeTree_Move(s.world, o, &p, o->qobj.radius);
    after(s, p);
    ++i;
  }
}

// One object per tick.
void BM_MoveOne(benchmark::State& state) {
  RunMoves(state, [](Scene&, const Vec3d&) {});
}
BENCHMARK(BM_MoveOne);

// A tick's move of one object followed by a box query, as a body moving and then tracing does.
void BM_MoveOneThenBox(benchmark::State& state) {
  RunMoves(state, [](Scene& s, const Vec3d& p) {
    Vec3d mn, mx;
    QueryBox(p, &mn, &mx);
    DynCubeTree_BroadcastBox(s.world, (u8)s.event, nullptr, &mn, &mx, kClassFlagAll, 1);
  });
}
BENCHMARK(BM_MoveOneThenBox);

}  // namespace
