// A small world with the world types defined, a probe event and a recording handler.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/task.h"
#include "tests/support/fatal.h"
#include "world/areagrid.h"
#include "world/broadcast.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/world.h"

// Gives each test a fresh task system and world, and helpers that file objects and send
// broadcasts. The recording handler appends ids to one global list; the query helpers empty that
// list, broadcast, and return a copy, so a result shows which objects were reached and in what
// order. Objects made by the helpers are kept in a task list, which teardown deletes before it
// destroys the world and undefines the types.
struct TestObj {
  DynCubeObj base;
  int id;
};

inline std::vector<int> g_calls;
inline void RecordCall(QTask* t, void*) { g_calls.push_back(QTask_As<TestObj>(t)->id); }

class WorldFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    QTask_Init();
    QObj_DefineType();
    QObj_InitViewListeners();
    DynCubeObj_DefineType();
    DynCubeTree_InitEvents();
    AreaGrid_Init();
    probeEvent = QTaskEvent_Allocate(QTask_GetBaseType());
    // Probe: answers the probe event and the point query (a fast event); category 2 puts it in tree 1.
    probe = QTaskType_Define("Probe", sizeof(TestObj), DynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(probe, probeEvent, RecordCall);
    QTaskType_SetHandler(probe, QTaskEvent_PointQuery, RecordCall);
    // Plain: no handler of its own.
    plain = QTaskType_Define("Plain", sizeof(TestObj), DynCubeObj_GetTypeId(), 0);
    world = World_Create(capacity);
    World_SetCurrent(world);
    liveBlocks = Mem_GetLiveBlockCount();
  }

  void TearDown() override {
    // A test that deletes one of these tasks itself must also erase it from the list, or it would
    // be deleted twice here.
    for (QTask* t : tasks) QTask_Delete(t);
    tasks.clear();
    // Null when a test has destroyed the world and made no new one.
    if (world) World_Destroy(world);
    world = nullptr;
    for (u16 t : {plain, probe})
      if (t != kQTaskTypeUndefined) QTaskType_Undefine(t);
    QTaskEvent_Free(probeEvent);
    AreaGrid_Shutdown();
    DynCubeTree_ShutdownEvents();
    DynCubeObj_UndefineType();
    QObj_ShutdownViewListeners();
    QObj_UndefineType();
    QTask_Shutdown();
    // Checked after the shutdown calls, so a warning raised during teardown fails the test too.
    EXPECT_EQ(catcher.Warnings(), std::vector<std::string>{});
    EXPECT_EQ(QTask_GetLiveCount(), 0u);
  }

  TestObj* New(u16 type, int id) {
    QTask* t = QTask_New(nullptr, type, nullptr);
    tasks.push_back(t);
    auto* o = QTask_As<TestObj>(t);
    o->id = id;
    return o;
  }
  // A probe filed as a sphere (category 2: tree 1).
  TestObj* Add(int id, Vec3d p, f32 r, u16 type = 0, u32 category = kDynCubeCategoryObject) {
    // Type 0 stands for probe, because a default argument cannot name a non-static member.
    TestObj* o = New(type ? type : probe, id);
    DynCubeTree_Insert(world, &o->base, &p, r, category);
    return o;
  }
  TestObj* AddBox(int id, Vec3d p, Vec3d mn, Vec3d mx, u32 category = kDynCubeCategoryObject) {
    TestObj* o = New(probe, id);
    DynCubeTree_InsertBox(world, &o->base, &p, &mn, &mx, category);
    return o;
  }

  std::vector<int> Box(Vec3d mn, Vec3d mx, i32 tree = 1, int event = -1, u32 mask = kClassFlagAll) {
    g_calls.clear();
    // A negative event selects probeEvent; any other value is narrowed to u8.
    DynCubeTree_BroadcastBox(world, (u8)(event < 0 ? probeEvent : event), nullptr, &mn, &mx, mask, tree);
    return g_calls;
  }
  std::vector<int> Point(Vec3d p, i32 tree = 1, int event = -1) {
    g_calls.clear();
    DynCubeTree_BroadcastPoint(world, (u8)(event < 0 ? probeEvent : event), nullptr, &p, kClassFlagAll, tree);
    return g_calls;
  }
  std::vector<int> Segs(const std::vector<Vec3d>& starts, const std::vector<Vec3d>& ends, i32 tree = 1) {
    g_calls.clear();
    // The count comes from starts alone, so ends must hold at least as many points.
    DynCubeTree_BroadcastSegment(world, (u8)probeEvent, nullptr, starts.data(), ends.data(), (i32)starts.size(),
                                 kClassFlagAll, tree);
    return g_calls;
  }

  ErrorCatcher catcher;
  u32 capacity = 256;
  World* world = nullptr;
  int probeEvent = 0;
  u16 probe = kQTaskTypeUndefined;
  u16 plain = kQTaskTypeUndefined;
  std::vector<QTask*> tasks;
  u32 liveBlocks = 0;
};

// The objects of a node in list order.
inline std::vector<int> NodeIds(const DynCube* node) {
  std::vector<int> ids;
  // The cast relies on base being the first member of TestObj, so the node may hold nothing but
  // TestObj objects.
  for (const DynCubeObj* o = node->objects; o; o = o->next) ids.push_back(reinterpret_cast<const TestObj*>(o)->id);
  return ids;
}
