// Box, segment-batch and point broadcasts: selection, class masks, fully-inside nodes, visiting
// orders, the batch limit and filing from inside a walk.
#include <algorithm>
#include <cmath>
#include <random>

#include "tests/world/world_fixture.h"

namespace {

using BroadcastTest = WorldFixture;
using Ids = std::vector<int>;

TEST_F(BroadcastTest, BoxSelectsBySphereBoxHandlerAndClassMask) {
  Add(1, {1000, 1000, 1000}, 100.0f);  // sphere box 900..1100
  Add(2, {5000, 1000, 1000}, 100.0f);
  u16 rigid = QTaskType_Define("RigidLike", sizeof(TestObj), probe, 0);
  QTaskType_SetClassFlags(rigid, 0x8000000);
  Add(4, {1000, 1000, 1200}, 100.0f, rigid);  // z 1100..1300
  u16 deaf = QTaskType_Define("Deaf", sizeof(TestObj), probe, 0);
  QTaskType_SetHandler(deaf, probeEvent, nullptr);
  QTaskType_SetHandler(deaf, QTaskEvent_TraceBatch, RecordCall);  // still tree 1
  Add(3, {1000, 1000, 1000}, 100.0f, deaf);
  struct Case {
    Vec3d mn, mx;
    u32 mask;
    Ids want;
  } cases[] = {
      {{850, 850, 850}, {1150, 1150, 1099}, kClassFlagAll, {1}},      // just below 4's box
      {{850, 850, 850}, {1150, 1150, 1100}, kClassFlagAll, {4, 1}},   // touching counts
      {{0, 0, 0}, {6000, 2000, 2000}, kClassFlagAll, {4, 2, 1}},      // 3 has no handler
      {{0, 0, 0}, {6000, 2000, 2000}, 0x8000000, {4}},                // the rigid class only
      {{0, 0, 0}, {6000, 2000, 2000}, 1, {}},                         // humans: none
      {{1101, 0, 0}, {4899, 2000, 2000}, kClassFlagAll, {}},          // between the spheres
      {{-9000, -9000, -9000}, {-100, -100, -100}, kClassFlagAll, {}},  // elsewhere
  };
  for (const Case& c : cases) EXPECT_EQ(Box(c.mn, c.mx, 1, -1, c.mask), c.want) << c.mn.x << " " << c.mx.z;
  for (QTask* t : tasks) QTask_Delete(t);
  tasks.clear();
  QTaskType_Undefine(deaf);
  QTaskType_Undefine(rigid);
}

TEST_F(BroadcastTest, FullyInsideNodesReachTheirObjectsWithoutTheSphereTest) {
  Add(1, {0.5, 0.5, 0.5}, 0.1f);         // node cell [0, 16384) on every axis
  Add(2, {100000.0, 0.5, 0.5}, 0.1f);    // keeps the start node above it
  // The region's integer box contains the cell, though the object's sphere box lies below it.
  EXPECT_EQ(Box({0.9, 0.9, 0.9}, {20000, 20000, 20000}), Ids{1});
  EXPECT_EQ(Box({0.9, 0.9, 0.9}, {16000, 16000, 16000}), Ids{});
  EXPECT_EQ(Box({0.9, 0.9, 0.9}, {200000, 200000, 200000}), (Ids{1, 2}));
}

TEST_F(BroadcastTest, VisitingOrders) {
  // One node of half-size 16384 (cell [0, 32768)) holding B, with children in octants 0, 1, 2, 4.
  Add(14, {100, 100, 16484}, 1.0f);
  Add(11, {16484, 100, 100}, 1.0f);
  Add(99, {16384, 16384, 16384}, 1000.0f);
  Add(12, {100, 16484, 100}, 1.0f);
  Add(10, {100, 100, 100}, 1.0f);
  Add(20, {200, 200, 200}, 1.0f);  // same node as 10, filed later
  Add(5, {15500, 15500, 15500}, 600.0f);  // also in octant 0, at the 8192 node
  // Box: children before their parent, children in ascending octant order, newest first in a node.
  EXPECT_EQ(Box({0, 0, 0}, {33000, 33000, 33000}), (Ids{5, 20, 10, 11, 12, 14, 99}));
  EXPECT_EQ(Box({15999, 15999, 15999}, {16001, 16001, 16001}), (Ids{5, 99}));
  // Point: from the largest node to the smallest.
  EXPECT_EQ(Point({16000, 16000, 16000}), (Ids{99, 5}));
  EXPECT_EQ(Point({100, 100, 100}), Ids{10});
  EXPECT_EQ(Point({100, 100, 16484}), Ids{14});
}

TEST_F(BroadcastTest, RootChildrenAreMirrored) {
  // At the root the stored octant of the positive side is 0: it comes before the negative side.
  Add(2, {-100, 100, 100}, 1.0f);   // stored octant 1
  Add(3, {100, -100, 100}, 1.0f);   // stored octant 2
  Add(1, {100, 100, 100}, 1.0f);    // stored octant 0
  Add(8, {-100, -100, -100}, 1.0f);  // stored octant 7
  EXPECT_EQ(Box({-1000, -1000, -1000}, {1000, 1000, 1000}), (Ids{1, 2, 3, 8}));
  EXPECT_EQ(Box({-1000, 0, 0}, {-1, 1000, 1000}), Ids{2});
  EXPECT_EQ(Box({0, -1000, 0}, {1000, -1, 1000}), Ids{3});
  EXPECT_EQ(Point({-100, -100, -100}), Ids{8});
  EXPECT_EQ(Point({-100, 100, 100}), Ids{2});
}

TEST_F(BroadcastTest, ARegionEndingAtANodeCentreReachesTheUpperChild) {
  Add(1, {100, 100, 100}, 1.0f);
  Add(2, {16389, 100, 100}, 5.0f);  // integer box from 16384: the upper-x child of the 16384 node
  Add(3, {200000, 100, 100}, 1.0f);
  EXPECT_EQ(Box({16000, 0, 0}, {16384.5, 200, 200}), Ids{2});
  EXPECT_EQ(Box({16000, 0, 0}, {16383.5, 200, 200}), Ids{});
}

TEST_F(BroadcastTest, SegmentBatchesSelectByTheBatchBoxAndNearCells) {
  Add(1, {8000, 8000, 100}, 10.0f);      // far from both segments, inside the batch's box, in a cell they pass
  Add(2, {100000, 190000, 100}, 10.0f);  // inside the batch's box, in a cell no segment passes near
  Add(3, {8000, 8000, 5000}, 10.0f);     // outside the batch's box
  Add(4, {60000, 100, 100}, 10.0f);      // on a segment
  const std::vector<Vec3d> starts{{0, 100, 100}, {100, 0, 100}};
  const std::vector<Vec3d> ends{{120000, 100, 100}, {100, 200000, 100}};
  EXPECT_EQ(Segs(starts, ends), (Ids{1, 4}));
  // A zero-length segment counts as a point: only what lies around it.
  EXPECT_EQ(Segs({{60005, 100, 100}}, {{60005, 100, 100}}), Ids{4});
  EXPECT_EQ(Segs({{70000, 100, 100}}, {{70000, 100, 100}}), Ids{});
  EXPECT_EQ(Segs({}, {}), Ids{});
  std::vector<Vec3d> many(129, Vec3d{0, 0, 0});
  EXPECT_EQ(CatchFatal([&] { Segs(many, many); }),
            "DynCubeTree_BroadcastSegment: 129 segments in one batch (at most 128)");
  many.resize(128);
  many.back() = {60000, 100, 100};
  EXPECT_EQ(Segs(many, many), Ids{4});
}

TEST_F(BroadcastTest, PointAllVisitsTheTreesInOrder) {
  Add(5, {100, 100, 100}, 10.0f, 0, kDynCubeCategorySector);
  Add(0, {100, 100, 100}, 10.0f, 0, kDynCubeCategoryFixed);
  Add(4, {100, 100, 100}, 10.0f, 0, kDynCubeCategoryVolume);
  Add(1, {100, 100, 100}, 10.0f);
  g_calls.clear();
  Vec3d p{100, 100, 100};
  DynCubeTree_BroadcastPointAll(world, (u8)QTaskEvent_PointQuery, nullptr, &p, kClassFlagAll);
  EXPECT_EQ(g_calls, (Ids{0, 1, 4, 5}));
  EXPECT_EQ(Point({100, 100, 100}, 1, QTaskEvent_PointQuery), Ids{1});
  EXPECT_EQ(Point({200, 100, 100}, 1, QTaskEvent_PointQuery), Ids{});
  EXPECT_EQ(CatchFatal([&] { Point({0, 0, 0}, 6); }), "Invalid dyncubetree");
}

// Random scenes, moved and thinned between rounds, against a selection over every object.
TEST_F(BroadcastTest, MatchesABruteForceSelection) {
  World_Destroy(world);
  world = World_Create(20000);
  std::mt19937 rng(77);
  std::uniform_real_distribution<f64> pos(-600000.0, 600000.0), unit(0.0, 1.0);
  std::vector<TestObj*> objs;
  for (int i = 0; i < 1500; ++i)
    objs.push_back(Add(i, {pos(rng), pos(rng), pos(rng) * 0.1}, (f32)(unit(rng) * 12000.0)));
  auto sphereBox = [](const TestObj* o, int a, int side) {
    const f64 p[3] = {o->base.qobj.position.x, o->base.qobj.position.y, o->base.qobj.position.z};
    return side < 0 ? (f32)p[a] - o->base.qobj.radius : (f32)p[a] + o->base.qobj.radius;
  };
  auto overlaps = [&](const TestObj* o, const f64 mn[3], const f64 mx[3], f32 slack) {
    for (int a = 0; a < 3; ++a)
      if (sphereBox(o, a, -1) > (f32)mx[a] + slack || sphereBox(o, a, 1) < (f32)mn[a] - slack) return false;
    return true;
  };
  auto sorted = [](Ids v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  for (int round = 0; round < 3; ++round) {
    for (int q = 0; q < 150; ++q) {
      const f64 c[3] = {pos(rng), pos(rng), pos(rng) * 0.1}, h = unit(rng) * 80000.0;
      const f64 mn[3] = {c[0] - h, c[1] - h, c[2] - h}, mx[3] = {c[0] + h, c[1] + h, c[2] + h};
      const Ids got = sorted(Box({mn[0], mn[1], mn[2]}, {mx[0], mx[1], mx[2]}));
      Ids exact, loose;
      for (const TestObj* o : objs) {
        if (overlaps(o, mn, mx, 0.0f)) exact.push_back(o->id);
        if (overlaps(o, mn, mx, 2.0f)) loose.push_back(o->id);  // fully-inside cells reach up to a unit out
      }
      EXPECT_TRUE(std::includes(got.begin(), got.end(), exact.begin(), exact.end())) << round << " " << q;
      EXPECT_TRUE(std::includes(loose.begin(), loose.end(), got.begin(), got.end())) << round << " " << q;

      const Ids gotPoint = sorted(Point({c[0], c[1], c[2]}));
      Ids wantPoint;
      for (const TestObj* o : objs)
        if (overlaps(o, c, c, 0.0f)) wantPoint.push_back(o->id);
      EXPECT_EQ(gotPoint, wantPoint) << round << " " << q;

      // A batch of segments: everything a segment really touches, nothing outside the batch box.
      std::vector<Vec3d> starts, ends;
      const int n = 1 + q % 4;
      for (int k = 0; k < n; ++k) {
        starts.push_back({c[0] + pos(rng) * 0.2, c[1] + pos(rng) * 0.2, c[2] + pos(rng) * 0.02});
        ends.push_back(k == 3 ? starts.back() : Vec3d{c[0] + pos(rng) * 0.2, c[1] + pos(rng) * 0.2, c[2]});
      }
      const Ids gotSeg = sorted(Segs(starts, ends));
      f64 bmn[3] = {1e30, 1e30, 1e30}, bmx[3] = {-1e30, -1e30, -1e30};
      Ids touched, inBox;
      for (int k = 0; k < n; ++k) {
        const f64 a[3] = {starts[k].x, starts[k].y, starts[k].z}, b[3] = {ends[k].x, ends[k].y, ends[k].z};
        for (int i = 0; i < 3; ++i) {
          bmn[i] = std::min({bmn[i], a[i], b[i]});
          bmx[i] = std::max({bmx[i], a[i], b[i]});
        }
      }
      for (const TestObj* o : objs) {
        if (overlaps(o, bmn, bmx, 0.0f)) inBox.push_back(o->id);
        for (int k = 0; k < n; ++k) {
          const Vec3d d = ends[k] - starts[k], v = o->base.qobj.position - starts[k];
          const f64 len2 = Vec3d_LengthSq(d);
          const f64 t = len2 > 0 ? std::clamp(Vec3d_Dot(v, d) / len2, 0.0, 1.0) : 0.0;
          if (Vec3d_Length(v - d * t) < o->base.qobj.radius * 0.999) {
            touched.push_back(o->id);
            break;
          }
        }
      }
      EXPECT_TRUE(std::includes(gotSeg.begin(), gotSeg.end(), touched.begin(), touched.end())) << round << " " << q;
      EXPECT_TRUE(std::includes(inBox.begin(), inBox.end(), gotSeg.begin(), gotSeg.end())) << round << " " << q;
    }
    // Move everything, some far and some a little, grow and shrink, and take some out.
    for (size_t i = 0; i < objs.size(); ++i) {
      Vec3d p = objs[i]->base.qobj.position;
      if (i % 3 == 0) p = {pos(rng), pos(rng), pos(rng) * 0.1};
      else p.x += unit(rng) * 3000.0;
      DynCubeTree_Move(world, &objs[i]->base, &p, (f32)(unit(rng) * 12000.0));
    }
    for (size_t i = 0; i < objs.size(); i += 7) DynCubeTree_Remove(world, &objs[i]->base);
    std::erase_if(objs, [](const TestObj* o) { return o->base.node == nullptr; });
  }
}

// The order in which the lists of the nodes give the objects: children before their parent in
// ascending octant order, most recently filed first within a node.
void ListOrder(const DynCube* node, Ids* out) {
  for (const DynCube* c : node->child)
    if (c) ListOrder(c, out);
  const Ids own = NodeIds(node);
  out->insert(out->end(), own.begin(), own.end());
}

// Crowded nodes filed, moved within and across nodes and thinned at random: a broadcast over the
// whole tree and point broadcasts call in the order of the node lists, however the lists changed.
TEST_F(BroadcastTest, CallOrderFollowsTheNodeListsThroughFilingChanges) {
  World_Destroy(world);
  world = World_Create(400);  // a small slot store: the crowd outgrows its first block
  std::mt19937 rng(5);
  std::uniform_real_distribution<f64> near(-40000.0, 40000.0), unit(0.0, 1.0);
  std::vector<TestObj*> objs;
  int id = 0;
  auto file = [&] {
    // Most straddle the planes at 0, so that a few nodes hold hundreds.
    objs.push_back(Add(id++, {near(rng), near(rng), near(rng) * 0.01}, (f32)(unit(rng) * 3000.0)));
  };
  for (int i = 0; i < 1500; ++i) file();
  for (int round = 0; round < 6; ++round) {
    for (size_t i = 0; i < objs.size(); ++i) {
      Vec3d p = objs[i]->base.qobj.position;
      const int kind = (int)(unit(rng) * 4);
      if (kind == 0) continue;
      if (kind == 1) p.x += unit(rng) * 40.0;  // stays, or is relinked at its node's head
      if (kind == 2) p = {near(rng), near(rng), p.z};
      DynCubeTree_Move(world, &objs[i]->base, &p, kind == 3 ? (f32)(unit(rng) * 3000.0) : objs[i]->base.qobj.radius);
    }
    for (size_t i = round; i < objs.size(); i += 5) DynCubeTree_Remove(world, &objs[i]->base);
    std::erase_if(objs, [](const TestObj* o) { return o->base.node == nullptr; });
    for (int i = 0; i < 300; ++i) file();

    Ids want;
    ListOrder(world->roots[1], &want);
    ASSERT_EQ(want.size(), objs.size());
    EXPECT_EQ(Box({-1e6, -1e6, -1e6}, {1e6, 1e6, 1e6}), want) << round;
    for (int q = 0; q < 20; ++q) {
      const Vec3d at = objs[(size_t)(unit(rng) * (f64)objs.size())]->base.qobj.position;
      Ids path;
      const i32 p[3] = {World_ToTreeCoord(at.x, 0), World_ToTreeCoord(at.y, 0), World_ToTreeCoord(at.z, 0)};
      for (const DynCube* n = world->startNode[1]; n;) {
        for (int k : NodeIds(n)) {
          const TestObj* o = *std::find_if(objs.begin(), objs.end(), [k](const TestObj* t) { return t->id == k; });
          const Vec3d& c = o->base.qobj.position;
          const f32 r = o->base.qobj.radius, q3[3] = {(f32)at.x, (f32)at.y, (f32)at.z};
          const f32 c3[3] = {(f32)c.x, (f32)c.y, (f32)c.z};
          bool in = true;
          for (int a = 0; a < 3; ++a) in = in && c3[a] - r <= q3[a] && c3[a] + r >= q3[a];
          if (in) path.push_back(k);
        }
        if (n->halfSize <= kDynCubeMinHalfSize) break;
        const u32 s = n->halfSize;
        n = n->child[((u32)p[0] & s ? 1 : 0) | ((u32)p[1] & s ? 2 : 0) | ((u32)p[2] & s ? 4 : 0)];
      }
      EXPECT_EQ(Point(at), path) << round << " " << q;
    }
  }
  EXPECT_NE(*static_cast<void**>(world->slotStore.blocks), nullptr);  // a second block was made
}

#ifndef NDEBUG
void MoveSelf(QTask* t, void*) {
  DynCubeObj* o = DynCubeObj_Of(t);
  Vec3d p = o->qobj.position;
  p.x += 1;
  DynCubeTree_Move(World_GetCurrent(), o, &p, o->qobj.radius);
}
void FileAnother(QTask* t, void*) {
  // Filing into another tree than the one walked is allowed.
  DynCubeObj* o = DynCubeObj_Of(QTask_FirstChild(t));
  Vec3d p{50, 50, 50};
  DynCubeTree_Insert(World_GetCurrent(), o, &p, 1.0f, kDynCubeCategoryFixed);
}

TEST_F(BroadcastTest, FilingIntoTheWalkedTreeIsCaught) {
  u16 mover = QTaskType_Define("Mover", sizeof(TestObj), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(mover, probeEvent, MoveSelf);
  Add(1, {100, 100, 100}, 1.0f, mover);
  EXPECT_EQ(CatchFatal([&] { Box({0, 0, 0}, {1000, 1000, 1000}, 3); }),
            "DynCubeTree_Move: an object of dyncubetree 3 was filed, moved or removed during a broadcast over it");
  EXPECT_EQ(world->walkDepth[3], 0u);

  QTaskType_SetHandler(mover, probeEvent, FileAnother);
  TestObj* holder = Add(2, {300, 100, 100}, 1.0f, mover);
  auto* child = QTask_As<TestObj>(QTask_New(&holder->base.qobj.task, probe, nullptr));
  child->id = 3;
  EXPECT_EQ(CatchFatal([&] { Box({200, 0, 0}, {1000, 1000, 1000}, 3); }), "<no fatal error>");
  EXPECT_NE(child->base.node, nullptr);
  for (QTask* t : tasks) QTask_Delete(t);
  tasks.clear();
  QTaskType_Undefine(mover);
}
#endif

}  // namespace
