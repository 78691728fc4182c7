// A world over two recording render modes, with the script system, the world's trees and the
// terrain module started, and helpers that write a mission's terrain files and ask the
// collision walks.
#pragma once
#include <cstring>
#include <string>

#include "core/script/symbols.h"
#include "core/task.h"
#include "platform/settings.h"
#include "tests/platform/assets2d/assets2d_fixture.h"
#include "tests/support/terrain_files.h"
#include "tests/support/textureset_files.h"
#include "world/areagrid.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/terrain.h"
#include "world/terrain_collision.h"
#include "world/world.h"

// The loader adds the extensions to this base. PutTerrain writes to the same path without the
// LOCAL: prefix, so the two have to change together.
inline const char* kTerrainBase = "LOCAL:terrain/terrain";

class TerrainTest : public Assets2dTest {
 protected:
  void SetUp() override {
    Assets2dTest::SetUp();
    App_ResetSettings();
    Script_Init();
    QTask_Init();
    QObj_DefineType();
    QObj_InitViewListeners();
    DynCubeObj_DefineType();
    DynCubeTree_InitEvents();
    AreaGrid_Init();
    Terrain_Init();
    world = World_Create(256);
    World_SetCurrent(world);
    // Slot i holds the address of materials[i], so comparing pointers tells which slot an answer
    // came from.
    for (int i = 0; i < 8; ++i) World_SetMaterial(world, i, &materials[i]);
    // This table is reached without a world, so values set by an earlier test are wiped here. With
    // gameMaterial zero the tests expect the world's material 1 in front of the ground.
    std::memset(Terrain_GetMaterials(), 0, sizeof(TerrainMaterial) * kTerrainMaterials);
    Terrain_SetModifierWalk(0);
    DynCubeTree_ResetTerrainModifiers();
    Put("terrain/terrain.tex", TextureSetFile_Write(7, {}, 0, std::nullopt));  // an empty set
  }
  void TearDown() override {
    // Tasks go before the world whose tree they are filed in. A test that deletes one of them
    // itself must take it out of the list first.
    for (QTask* t : tasks) QTask_Delete(t);
    if (world) World_Destroy(world);
    World_SetCurrent(nullptr);
    Terrain_Shutdown();
    AreaGrid_Shutdown();
    DynCubeTree_ShutdownEvents();
    DynCubeObj_UndefineType();
    QObj_ShutdownViewListeners();
    QObj_UndefineType();
    QTask_Shutdown();
    Script_Shutdown();
    Assets2dTest::TearDown();
  }

  // Writes the mandatory files (.bit, .cmd, .ctr, .qsc); the optional ones are the test's.
  void PutTerrain(const Bytes& leaves, const Bytes& nodes, const std::string& script = "",
                  const Bytes& bits = TerrainFile_ModifierTable({}, {})) {
    Put("terrain/terrain.bit", bits);
    Put("terrain/terrain.cmd", leaves);
    Put("terrain/terrain.ctr", nodes);
    Bytes s(script.begin(), script.end());
    Put("terrain/terrain.qsc", s);
  }

  // A flat leaf at height field z hung at the cell of the point; returns the cell's centre.
  std::array<i32, 3> FlatTerrain(i32 x, i32 y, i32 z, u8 field = 24) {
    // Field 0 is the cell's floor and 48 its top, so the default of 24 puts the plane at the
    // centre. For the point 100, 100, 100 the cell spans 0 to 32768 and the ground lies at z =
    // 16384; field 30 would give 16384 + 6 * 16384 / 24 = 20480.
    TerrainOctreeBuilder b;
    const u16 leaf = b.AddLeafNode(0);
    const auto c = b.AddPath(x, y, z, leaf);
    PutTerrain(TerrainFile_Leaf(TerrainFile_FlatLeaf(field)), b.Nodes());
    Terrain_Load(world, kTerrainBase);
    return c;
  }

  TraceResult Segment(Vec3d s, Vec3d e, u32* hit) {
    TraceResult r{};
    TerrainQuery q;
    EXPECT_TRUE(TerrainQuery_Init(&q, world));
    i32 lo[3], hi[3];
    const f64 a[3] = {s.x, s.y, s.z}, b[3] = {e.x, e.y, e.z};
    for (int i = 0; i < 3; ++i) {
      // The descent takes the low corner of the box around both ends, so the coordinates are
      // sorted axis by axis. s and e keep their own order, because the direction decides which
      // material is in front.
      const i32 u = World_ToTreeCoord(a[i], world->origin[i]), v = World_ToTreeCoord(b[i], world->origin[i]);
      lo[i] = u < v ? u : v;
      hi[i] = u < v ? v : u;
    }
    const i32 levels = Terrain_Descend(world, &q, lo, Terrain_QueryDepth(lo, hi));
    *hit = Terrain_TestSegment(&r, &q, levels, &s, &e);
    return r;
  }

  TraceResult Vertical(Vec3d s, bool up, f64 reach, u32* hit, bool withMaterials = true) {
    TraceResult r{};
    TerrainQuery q;
    EXPECT_TRUE(TerrainQuery_Init(&q, world));
    const f64 dir = up ? 1 : -1;
    // The box begins kTerrainZMargin behind the start, so ground slightly behind it is still
    // found. reach is a positive length both ways: down from 20000 with a reach of 5000, z1 is
    // 15000.
    const f64 z0 = s.z - dir * kTerrainZMargin, z1 = s.z + dir * reach;
    i32 lo[3] = {World_ToTreeCoord(s.x, world->origin[0]), World_ToTreeCoord(s.y, world->origin[1]),
                 World_ToTreeCoord(z0 < z1 ? z0 : z1, world->origin[2])};
    i32 hi[3] = {lo[0], lo[1], World_ToTreeCoord(z0 < z1 ? z1 : z0, world->origin[2])};
    const i32 levels = Terrain_Descend(world, &q, lo, Terrain_QueryDepth(lo, hi));
    *hit = Terrain_TestVertical(&r, &q, &s, up, reach, levels, withMaterials);
    return r;
  }

  void* Classify(Vec3d p) {
    TerrainQuery q;
    EXPECT_TRUE(TerrainQuery_Init(&q, world));
    i32 ip[3] = {World_ToTreeCoord(p.x, world->origin[0]), World_ToTreeCoord(p.y, world->origin[1]),
                 World_ToTreeCoord(p.z, world->origin[2])};
    // A single point has no extent that could span several cells, so the descent aims straight for
    // leaf depth instead of asking Terrain_QueryDepth.
    const i32 levels = Terrain_Descend(world, &q, ip, kTerrainLeafDepth);
    return Terrain_ClassifyPoint(&q, &p, levels);
  }

  World* world = nullptr;
  struct FakeMaterial {
    f32 words[4];  // a game material's fourth word is read by the point queries
  };
  FakeMaterial materials[8] = {};
  std::vector<QTask*> tasks;
};
