// Dynamic cube trees against an R*-tree (boost::geometry's, R* insertion with 16 entries a node)
// and a brute-force loop over all objects: 10,000 objects scattered over a 2 km level, box
// broadcasts of a 10 m box, point broadcasts, and moving one object per tick. The R*-tree holds
// the same objects by the boxes the broadcast tests (position plus and minus radius, single
// precision) and answers the same queries; a move there is a remove and an insert.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>
#include <random>
#include <string>
#include <utility>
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

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using RPoint = bg::model::point<f32, 3, bg::cs::cartesian>;
using RBox = bg::model::box<RPoint>;
using RValue = std::pair<RBox, u32>;
using RTree = bgi::rtree<RValue, bgi::rstar<16>>;

// The box the broadcast's object test compares, computed as it does.
RBox SphereBox(const Vec3d& position, f32 r) {
  const f32 p[3] = {(f32)position.x, (f32)position.y, (f32)position.z};
  return {{p[0] - r, p[1] - r, p[2] - r}, {p[0] + r, p[1] + r, p[2] + r}};
}
RBox QueryRBox(const Vec3d& mn, const Vec3d& mx) {
  return {{(f32)mn.x, (f32)mn.y, (f32)mn.z}, {(f32)mx.x, (f32)mx.y, (f32)mx.z}};
}

struct Scene {
  World* world = nullptr;
  u16 type = 0;
  int event = 0;
  std::vector<DynCubeObj*> objects;
  std::vector<Vec3d> queries;
  std::vector<Vec3d> steps;
  RTree rtree;
  std::vector<Vec3d> rPositions;  // the R*-tree's own copy of the objects' positions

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
      rtree.insert({SphereBox(p, o->qobj.radius), (u32)i});
      rPositions.push_back(p);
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

// The R*-tree's answer to a box or a point: the objects whose sphere box it touches. (Out of
// line, as the broadcasts are, so that a profile can count it.)
template <typename G>
[[gnu::noinline]] u64 RStarQuery(const Scene& s, const G& region) {
  u64 n = 0;
  s.rtree.query(bgi::intersects(region), boost::make_function_output_iterator([&n](const RValue&) { ++n; }));
  return n;
}

// The hits of the cube tree and the R*-tree agree on every query; otherwise the comparison
// would measure different work. Empty when they do, else the first query that differs.
std::string CompareHits(Scene& s, bool points) {
  for (size_t i = 0; i < s.queries.size(); ++i) {
    const Vec3d& q = s.queries[i];
    g_hits = 0;
    u64 r = 0;
    if (points) {
      DynCubeTree_BroadcastPoint(s.world, (u8)QTaskEvent_PointQuery, nullptr, &q, kClassFlagAll, 1);
      r = RStarQuery(s, RPoint{(f32)q.x, (f32)q.y, (f32)q.z});
    } else {
      Vec3d mn, mx;
      QueryBox(q, &mn, &mx);
      DynCubeTree_BroadcastBox(s.world, (u8)s.event, nullptr, &mn, &mx, kClassFlagAll, 1);
      r = RStarQuery(s, QueryRBox(mn, mx));
    }
    if (r != g_hits)
      return "query " + std::to_string(i) + ": the cube tree found " + std::to_string(g_hits) +
             " objects, the R*-tree " + std::to_string(r);
  }
  return {};
}

// Each iteration runs the same 4096 queries, so tree, R*-tree and brute force see identical
// work; the hits per query must agree.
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

void BM_BoxRStar(benchmark::State& state) {
  const std::string differ = CompareHits(TheScene(), false);
  if (!differ.empty()) {
    state.SkipWithError(differ.c_str());
    return;
  }
  RunQueries(state, [](Scene& s, const Vec3d& q) {
    Vec3d mn, mx;
    QueryBox(q, &mn, &mx);
    g_hits += RStarQuery(s, QueryRBox(mn, mx));
  });
}
BENCHMARK(BM_BoxRStar)->Unit(benchmark::kMillisecond);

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

void BM_PointRStar(benchmark::State& state) {
  const std::string differ = CompareHits(TheScene(), true);
  if (!differ.empty()) {
    state.SkipWithError(differ.c_str());
    return;
  }
  RunQueries(state, [](Scene& s, const Vec3d& q) { g_hits += RStarQuery(s, RPoint{(f32)q.x, (f32)q.y, (f32)q.z}); });
}
BENCHMARK(BM_PointRStar)->Unit(benchmark::kMillisecond);

void BM_PointBrute(benchmark::State& state) {
  RunQueries(state, [](Scene& s, const Vec3d& q) { BruteBox(s, q, q); });
}
BENCHMARK(BM_PointBrute)->Unit(benchmark::kMillisecond);

// Moves one object a small step per iteration (usually inside its node, sometimes across) and
// gives the new position to after(s, position). The objects go back to their places afterwards,
// so that every benchmark sees the same scene.
// Move i of the sequence, out of line (as is the R*-tree's) so that a profile can count it.
[[gnu::noinline]] Vec3d MoveStep(Scene& s, size_t i) {
  DynCubeObj* o = s.objects[(i * 7919) % kObjects];
  const Vec3d p = o->qobj.position + s.steps[i % kQueries];
  DynCubeTree_Move(s.world, o, &p, o->qobj.radius);
  return p;
}

template <typename F>
void RunMoves(benchmark::State& state, F&& after) {
  Scene& s = TheScene();
  std::vector<Vec3d> before;
  for (DynCubeObj* o : s.objects) before.push_back(o->qobj.position);
  size_t i = 0;
  for (auto _ : state) after(s, MoveStep(s, i++));
  for (size_t k = 0; k < before.size(); ++k)
    DynCubeTree_Move(s.world, s.objects[k], &before[k], s.objects[k]->qobj.radius);
}

// One object per tick.
void BM_MoveOne(benchmark::State& state) {
  RunMoves(state, [](Scene&, const Vec3d&) {});
}
BENCHMARK(BM_MoveOne);

// The same moves in the R*-tree: the object's old box removed, its new box inserted.
[[gnu::noinline]] void MoveRStar(Scene& s, u32 k, const Vec3d& to) {
  const f32 r = s.objects[k]->qobj.radius;
  s.rtree.remove(RValue{SphereBox(s.rPositions[k], r), k});
  s.rPositions[k] = to;
  s.rtree.insert(RValue{SphereBox(to, r), k});
}

void BM_MoveOneRStar(benchmark::State& state) {
  Scene& s = TheScene();
  const std::vector<Vec3d> before = s.rPositions;
  size_t i = 0;
  for (auto _ : state) {
    const u32 k = (u32)((i * 7919) % kObjects);
    MoveRStar(s, k, s.rPositions[k] + s.steps[i % kQueries]);
    ++i;
  }
  for (u32 k = 0; k < (u32)kObjects; ++k)
    if (!Vec3d_Equal(s.rPositions[k], before[k])) MoveRStar(s, k, before[k]);
}
BENCHMARK(BM_MoveOneRStar);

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
