// Filing in the dynamic cube trees: cube sizes, categories, move, remove and pruning, counts,
// the start node, origin changes and the mended limits.
#include <cmath>

#include "tests/world/world_fixture.h"

namespace {

using TreeTest = WorldFixture;

u32 Used(World* w) { return Pool_UsedCount(&w->nodePool); }

TEST(CubeSizeTest, Table) {
  struct Case {
    i32 x0, y0, z0, x1, y1, z1;
    u32 want;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 8192},                      // a point
      {100, 5, 7, 100 + 4095, 5, 7, 8192},           // differs below bit 13
      {8191, 0, 0, 8192, 0, 0, 8192},                // highest differing bit 13
      {16383, 0, 0, 16384, 0, 0, 16384},             // bit 14
      {0, 0, 1 << 20, 0, 0, (1 << 20) + 5000, 8192},  // z only, low bits
      {0, (1 << 20) - 1, 0, 0, 1 << 20, 0, 1 << 20},  // y, bit 20
      {-1, 0, 0, 1, 0, 0, 1u << 30},                 // straddles 0: the sign bit, limited to 2^30
      {-(1 << 30), 0, 0, (1 << 30) - 1, 0, 0, 1u << 30},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DynCubeTree_CubeSize(c.x0, c.y0, c.z0, c.x1, c.y1, c.z1), c.want) << c.x0 << " " << c.x1;
}

TEST_F(TreeTest, InsertFilesAtTheSmallestNodeOfTheBox) {
  TestObj* point = Add(1, {100.5, 200.0, 300.0}, 0.0f);
  EXPECT_EQ(point->base.node->halfSize, 8192u);
  // Integer corners 1000 and 16999 differ highest in bit 14.
  TestObj* box = AddBox(2, {9000, 1500, 1500}, {1000, 1000, 1000}, {17000, 2000, 2000});
  EXPECT_EQ(box->base.node->halfSize, 16384u);
  EXPECT_FLOAT_EQ(box->base.qobj.radius, (f32)(std::sqrt(16000.0 * 16000 + 2 * 1000.0 * 1000) * 0.5));
  TestObj* straddle = Add(3, {10.0, 50000.0, 50000.0}, 20.0f);  // x from -10 to 30
  EXPECT_EQ(straddle->base.node, world->roots[1]);
  // A small box whose corners differ in bit 20 goes to a node of 2^20, however small it is.
  TestObj* small = AddBox(4, {(1 << 20) - 1, 0, 0}, {(1 << 20) - 2, 0, 0}, {(1 << 20) + 1, 1, 1});
  EXPECT_EQ(small->base.node->halfSize, 1u << 20);
  EXPECT_EQ(point->base.drawSuppress, 0u);
  EXPECT_EQ(point->base.fastMask, QTaskType_GetFastEventMask(probe));
}

TEST_F(TreeTest, CategoriesAndTreeMasks) {
  u16 drawn = QTaskType_Define("Drawn", sizeof(TestObj), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(drawn, QTaskEvent_Draw, RecordCall);
  struct Case {
    u32 category;
    u16 type;
    i32 tree;
  } cases[] = {{1, probe, 0}, {2, probe, 1}, {2, drawn, 2}, {2, plain, 3}, {4, plain, 4}, {8, probe, 5}};
  for (const Case& c : cases) EXPECT_EQ(DynCubeTree_Category(c.category, c.type), c.tree) << c.category;
  EXPECT_EQ(CatchFatal([&] { DynCubeTree_Category(3, probe); }), "Invalid category");
  EXPECT_EQ(CatchFatal([&] { DynCubeTree_Category(0, probe); }), "Invalid category");
  const u32 masks[] = {1, 2, 2, 2, 4, 8};
  for (i32 t = 0; t < 6; ++t) EXPECT_EQ(DynCubeTree_TreeMask(t), masks[t]);
  EXPECT_EQ(CatchFatal([] { DynCubeTree_TreeMask(6); }), "Invalid dyncubetree");
  EXPECT_EQ(CatchFatal([] { DynCubeTree_TreeMask(-1); }), "Invalid dyncubetree");
  QTaskType_Undefine(drawn);
}

TEST_F(TreeTest, MoveWithinANodeKeepsOrderAndAcrossNodesRelinks) {
  TestObj* a = Add(1, {100, 100, 100}, 10.0f);
  TestObj* b = Add(2, {200, 200, 200}, 10.0f);
  TestObj* c = Add(3, {300, 300, 300}, 10.0f);
  DynCube* node = a->base.node;
  ASSERT_EQ(b->base.node, node);
  EXPECT_EQ(NodeIds(node), (std::vector<int>{3, 2, 1}));
  // Within the node: same common size, same target, same node size.
  Vec3d p{5000, 6000, 7000};
  DynCubeTree_Move(world, &b->base, &p, 20.0f);
  EXPECT_EQ(NodeIds(node), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(b->base.qobj.position.x, 5000.0);
  EXPECT_EQ(b->base.qobj.radius, 20.0f);
  // Across nodes: relinked at the head of the new node's list.
  const u32 before = Used(world);
  p = {40000, 100, 100};
  DynCubeTree_Move(world, &a->base, &p, 10.0f);
  EXPECT_NE(a->base.node, node);
  EXPECT_EQ(NodeIds(node), (std::vector<int>{3, 2}));
  EXPECT_EQ(NodeIds(a->base.node), (std::vector<int>{1}));
  EXPECT_GT(Used(world), before);
  // Back into the first node: at the head now.
  p = {150, 150, 150};
  DynCubeTree_Move(world, &a->base, &p, 10.0f);
  EXPECT_EQ(a->base.node, node);
  EXPECT_EQ(NodeIds(node), (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(Used(world), before);  // the emptied branch went back to the pool
  // Growing in place re-files for the larger size.
  p = {150, 150, 150};
  DynCubeTree_Move(world, &c->base, &p, 40000.0f);
  EXPECT_EQ(c->base.node, world->roots[1]);  // -39850 to 40150 straddles 0
}

TEST_F(TreeTest, MoveBoxWithALargerBoxRefiles) {
  Vec3d p{8000, 8000, 8000};
  TestObj* o = AddBox(1, p, {7000, 7000, 7000}, {9000, 9000, 9000});
  EXPECT_EQ(o->base.node->halfSize, 8192u);
  Vec3d mn{100, 100, 100}, mx{15900, 15900, 15900};  // same position, corners now differ in bit 13
  DynCubeTree_MoveBox(world, &o->base, &p, &mn, &mx);
  EXPECT_EQ(o->base.node->halfSize, 8192u);
  mn = {100, 100, 100};
  mx = {17000, 17000, 17000};  // bit 14
  DynCubeTree_MoveBox(world, &o->base, &p, &mn, &mx);
  EXPECT_EQ(o->base.node->halfSize, 16384u);
  EXPECT_FLOAT_EQ(o->base.qobj.radius, (f32)(std::sqrt(3.0) * 16900 * 0.5));
}

TEST_F(TreeTest, RemovePrunesUpToTheFirstNodeThatStays) {
  const u32 roots = Used(world);
  EXPECT_EQ(roots, 6u);
  TestObj* a = Add(1, {100, 100, 100}, 1.0f);
  const u32 withA = Used(world);
  TestObj* b = Add(2, {(1 << 24) + 100, 100, 100}, 1.0f);  // a branch off a's path
  TestObj* big = Add(3, {(1 << 24) - 10, 100, 100}, 100.0f);  // filed on the shared part of the path
  DynCube* shared = big->base.node;
  EXPECT_GT(Used(world), withA);
  DynCubeTree_Remove(world, &b->base);
  EXPECT_EQ(b->base.node, nullptr);
  EXPECT_EQ(Used(world), withA);  // b's branch is gone, the shared node (it has an object) stays
  EXPECT_EQ(big->base.node, shared);
  DynCubeTree_Remove(world, &big->base);
  DynCubeTree_Remove(world, &a->base);
  EXPECT_EQ(Used(world), roots);  // the root is never released
  EXPECT_EQ(world->roots[1]->childBits, 0);
  EXPECT_EQ(world->roots[1]->subtreeMask, 0x8000);
  DynCubeTree_Remove(world, &a->base);  // not filed: nothing happens
  EXPECT_EQ(world->counts[1][probeEvent], 0u);
}

TEST_F(TreeTest, CountsFollowFilingAndHandlerChanges) {
  TestObj* a = Add(1, {100, 100, 100}, 1.0f, plain);  // tree 3
  Add(2, {200, 100, 100}, 1.0f, plain);
  DynCubeTree_RefreshCounts(world, 3);
  EXPECT_EQ(world->counts[3][probeEvent], 0u);
  EXPECT_EQ(world->counts[3][QTaskEvent_Create], 2u);  // DynCubeObj's own create handler
  // A tree whose count for the event is 0 is not walked at all (not even its start node found).
  world->startValid[3] = 0;
  EXPECT_EQ(Box({0, 0, 0}, {1000, 1000, 1000}, 3), std::vector<int>{});
  EXPECT_EQ(world->startValid[3], 0u);
  // A handler set after filing is seen by the next broadcast, also for a fast event.
  QTaskType_SetHandler(plain, probeEvent, RecordCall);
  QTaskType_SetHandler(plain, QTaskEvent_PointQuery, RecordCall);
  EXPECT_EQ(Box({0, 0, 0}, {1000, 1000, 1000}, 3), (std::vector<int>{2, 1}));
  EXPECT_EQ(Box({0, 0, 0}, {1000, 1000, 1000}, 3, QTaskEvent_PointQuery), (std::vector<int>{2, 1}));
  EXPECT_EQ(world->counts[3][probeEvent], 2u);
  DynCubeTree_Remove(world, &a->base);
  EXPECT_EQ(world->counts[3][probeEvent], 1u);
}

TEST_F(TreeTest, StartNodeSkipsTheSingleChildChain) {
  Add(1, {100, 100, 100}, 1.0f);
  Add(2, {40000, 100, 100}, 1.0f);  // differs from the first in bit 15
  DynCubeTree_UpdateStartNode(world, 1);
  DynCube* start = world->startNode[1];
  EXPECT_EQ(start->halfSize, 32768u);
  EXPECT_EQ(world->startLevel[1], 15);
  EXPECT_EQ(world->startCentre[1].x, 32768.0);
  EXPECT_EQ(world->startCentre[1].y, 32768.0);
  // An object at the negative side makes the root the start node.
  Add(3, {-100, 100, 100}, 1.0f);
  DynCubeTree_UpdateStartNode(world, 1);
  EXPECT_EQ(world->startNode[1], world->roots[1]);
  EXPECT_EQ(world->startLevel[1], 30);
}

TEST_F(TreeTest, OutOfRangePositionsAreClampedToTheirOwnSide) {
  // Beyond 2^30 an integer form would wrap into the other half of the root; clamped, it stays.
  TestObj* far = Add(1, {5.0e9, 100, 100}, 10.0f);
  TestObj* farNeg = Add(2, {-5.0e9, 100, 100}, 10.0f);
  TestObj* nan = Add(3, {NAN, 100, 100}, 10.0f);
  auto rootOctant = [](const DynCube* n) {
    while (n->parent->parent) n = n->parent;
    return n->octant;
  };
  EXPECT_EQ(rootOctant(far->base.node) & 1, 0u);     // positive x
  EXPECT_EQ(rootOctant(farNeg->base.node) & 1, 1u);  // negative x
  EXPECT_NE(nan->base.node, nullptr);
  // Queries clamp the same way, so the object is found where it really is, and only there.
  EXPECT_EQ(Box({4.9e9, 0, 0}, {5.1e9, 200, 200}), std::vector<int>{1});
  EXPECT_EQ(Box({1073741000.0, 0, 0}, {1073741823.0, 200, 200}), std::vector<int>{});
  EXPECT_EQ(Point({5.0e9, 100, 100}), std::vector<int>{1});
  EXPECT_EQ(Point({-5.0e9 + 5, 100, 100}), std::vector<int>{2});
}

TEST_F(TreeTest, AFullNodePoolIsAFatalError) {
  World_Destroy(world);
  world = World_Create(10);  // six roots and four nodes: not enough for a point's path
  EXPECT_EQ(CatchFatal([&] { Add(1, {100, 100, 100}, 1.0f); }), "DynCubeTree: the node pool is full (10 nodes)");
  EXPECT_EQ(CatchFatal([] { World_Destroy(World_Create(5)); }), "DynCubeTree: the node pool is full (5 nodes)");
}

TEST_F(TreeTest, SetOriginRefilesUnderTheNewOrigin) {
  TestObj* a = Add(1, {100, 100, 100}, 1.0f);
  TestObj* b = Add(2, {-3000000, 100, 100}, 1.0f);
  a->base.drawSuppress = 1;  // hidden by its owner; the new origin does not show it again
  World_SetOrigin(world, 4000000, 0, -2);
  EXPECT_EQ(world->origin[0], 4000000);
  EXPECT_EQ(a->base.drawSuppress, 1u);
  EXPECT_EQ(b->base.drawSuppress, 0u);
  // b now lies at integer x 1000000, on the positive side of the root.
  const DynCube* n = b->base.node;
  while (n->parent->parent) n = n->parent;
  EXPECT_EQ(n->octant & 1, 0u);
  EXPECT_EQ(Point({100, 100, 100}), std::vector<int>{1});
  EXPECT_EQ(Point({-3000000, 100, 100}), std::vector<int>{2});
  Vec3d p{-3000000, 500, 100};
  DynCubeTree_Move(world, &b->base, &p, 1.0f);  // a move after the change stays consistent
  EXPECT_EQ(Point({-3000000, 500, 100}), std::vector<int>{2});
  DynCubeTree_Remove(world, &a->base);
  DynCubeTree_Remove(world, &b->base);
  EXPECT_EQ(Used(world), 6u);
}

TEST_F(TreeTest, ASecondInsertRefilesTheObject) {
  TestObj* a = Add(1, {100, 100, 100}, 1.0f);
  Vec3d p{3000000, 100, 100};
  DynCubeTree_Insert(world, &a->base, &p, 1.0f, kDynCubeCategoryFixed);  // now in tree 0
  EXPECT_EQ(NodeIds(a->base.node), std::vector<int>{1});
  EXPECT_EQ(a->base.node->tree, 0u);
  EXPECT_EQ(world->roots[1]->childBits, 0);  // the old branch is gone, not left pointing at it
  EXPECT_EQ(world->counts[1][probeEvent], 0u);
  EXPECT_EQ(Box({0, 0, 0}, {1000, 1000, 1000}), std::vector<int>{});
  EXPECT_EQ(Box({2999000, 0, 0}, {3001000, 1000, 1000}, 0), std::vector<int>{1});
}

TEST_F(TreeTest, WorldRemoveTakesTheChildrenFirst) {
  TestObj* parent = Add(1, {100, 100, 100}, 1.0f);
  QTask* childTask = QTask_New(&parent->base.qobj.task, probe, nullptr);
  auto* child = QTask_As<TestObj>(childTask);
  child->id = 2;
  Vec3d p{200, 200, 200};
  DynCubeTree_Insert(world, &child->base, &p, 1.0f, kDynCubeCategoryFixed);
  DynCubeTreeRemoveParam rp{world};
  QTask_Call(&parent->base.qobj.task, DynCubeTreeEvent_WorldRemove(), &rp);
  EXPECT_EQ(parent->base.node, nullptr);
  EXPECT_EQ(child->base.node, nullptr);
  EXPECT_EQ(Used(world), 6u);
}

TEST_F(TreeTest, DeletingAFiledTaskUnfilesIt) {
  TestObj* a = Add(1, {100, 100, 100}, 1.0f);
  Add(2, {300, 100, 100}, 1.0f);
  QTask_Delete(&a->base.qobj.task);
  std::erase(tasks, &a->base.qobj.task);
  EXPECT_EQ(Box({0, 0, 0}, {1000, 1000, 1000}), std::vector<int>{2});
  EXPECT_EQ(world->counts[1][probeEvent], 1u);
}

TEST_F(TreeTest, DestroyingAWorldUnfilesWhatIsLeft) {
  TestObj* a = Add(1, {100, 100, 100}, 1.0f);
  TestObj* d = New(probe, 2);
  World_AddToDrawList(world, &d->base, 3);
  const u32 blocks = Mem_GetLiveBlockCount();
  World_Destroy(world);
  world = nullptr;
  EXPECT_EQ(a->base.node, nullptr);
  EXPECT_EQ(d->base.next, nullptr);
  world = World_Create(capacity);
  EXPECT_EQ(Mem_GetLiveBlockCount(), blocks);
}

TEST_F(TreeTest, DrawListsAndMaterials) {
  TestObj* a = New(probe, 1);
  TestObj* b = New(probe, 2);
  TestObj* c = New(probe, 3);
  World_AddToDrawList(world, &a->base, -1);
  World_AddToDrawList(world, &b->base, -1);
  World_AddToDrawList(world, &c->base, 7);
  EXPECT_EQ(World_GetDrawList(world, -1), &b->base);
  EXPECT_EQ(World_GetDrawList(world, 7), &c->base);
  World_RemoveFromDrawList(world, &b->base, -1);  // the head: the next becomes the head
  EXPECT_EQ(World_GetDrawList(world, -1), &a->base);
  EXPECT_EQ(a->base.prev, nullptr);
  World_RemoveFromDrawList(world, &b->base, -1);  // no longer in it: nothing happens
  EXPECT_EQ(World_GetDrawList(world, -1), &a->base);
  EXPECT_EQ(CatchFatal([&] { World_AddToDrawList(world, &a->base, 8); }),
            "World_AddToDrawList: draw list 8 out of range");
  TestObj* filed = Add(4, {100, 100, 100}, 1.0f);
  EXPECT_EQ(CatchFatal([&] { World_AddToDrawList(world, &filed->base, 0); }),
            "World_AddToDrawList: the object is filed in a dyncubetree");
  World_RemoveFromDrawList(world, &a->base, -1);
  World_RemoveFromDrawList(world, &c->base, 7);

  int m;
  World_SetMaterial(world, 31, &m);
  EXPECT_EQ(World_GetMaterial(world, 31), &m);
  EXPECT_EQ(World_GetMaterial(world, 32), nullptr);
  EXPECT_EQ(World_GetMaterial(world, -1), nullptr);
  EXPECT_EQ(CatchFatal([&] { World_SetMaterial(world, 32, &m); }), "World_SetMaterial: material index 32 out of range");
}

}  // namespace
