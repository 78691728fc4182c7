// The demo mission's building, played headless in the whole program on the test's clock: it
// stands in the sector tree with its two rooms built from its model, a point in each room
// finds that room, and the terrain is cut away inside its walls: a point query in the cut finds
// no terrain. The cut is the aligned cube from the ground up, so just under the ground the
// terrain answers, under the house as around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/level/loader.h"
#include "core/task.h"
#include "engine_objects/level_objects/leveledit.h"
#include "game/game.h"
#include "level_objects/building.h"
#include "tests/app/driven_program.h"
#include "tests/support/gl_pin.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"
#include "world/sectors/sector.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

const bool g_pinned = GL_PinDrivers();

constexpr i32 kHouse = 160, kCut = 161;
constexpr f64 kMetre = 4096.0;
constexpr f64 kHouseX = -40960;

struct Observed {
  bool seen = false;
  bool filed = false;
  u32 sectorTree = 0, tree = 0;
  u32 rooms = 0;
  std::string leftRoom, rightRoom, porch;
  u32 cuts = 0;
  Vec3d cutMin{1e30, 1e30, 1e30}, cutMax{-1e30, -1e30, -1e30};
  // What a point query answers in each room (in the cut, a centimetre and a metre above the
  // ground), just under the ground there and just under the ground around the house.
  void* inRooms[2][2] = {};
  void* underRooms[2] = {};
  void* aroundHouse[3] = {};
  void *material0 = nullptr, *material1 = nullptr;
};

constexpr f64 kJustUnder = -0.05 * kMetre;

void* MaterialAt(World* w, Vec3d at) {
  void* m = nullptr;
  DynCubeTree_QueryPoints(w, &m, &at, 1, kTraceNoFilter, nullptr, kTraceMaskAll);
  return m;
}


std::string RoomAt(World* w, Vec3d at) {
  SectorFind find{&at, 1, nullptr, nullptr, {}, 0};
  QTask* house = Level_GetTaskByID(kHouse);
  if (!house || !SectorObject_Probe(QTask_As<SectorObject>(house), &find) || !find.room) return "";
  (void)w;
  for (const char* name : {"house_1", "room_a_1", "room_b_1"})
    if (find.room->rigid.model == VirModel_Find(name)) return name;
  return "?";
}

void Look(Observed* o) {
  QTask* t = Level_GetTaskByID(kHouse);
  if (!t || t->type != Building_GetTypeId()) return;
  o->seen = true;
  Building* b = QTask_As<Building>(t);
  DynCubeObj* d = &b->sector.sector.rigid.dyn;
  o->filed = d->node != nullptr;
  if (d->node) o->tree = d->node->tree;
  o->sectorTree = u32(DynCubeTree_Category(kDynCubeCategorySector, t->type));
  SectorObject_ForEachSector(&b->sector, [&](Sector* s) { o->rooms += s != &b->sector.sector; });
  World* w = World_GetCurrent();
  // The house spans x from -3 to 3 m and y from 0 to 4 m around its position, the left room
  // the half at negative x.
  o->leftRoom = RoomAt(w, {kHouseX - 1.5 * kMetre, -16384 + 2 * kMetre, 0.5 * kMetre});
  o->rightRoom = RoomAt(w, {kHouseX + 1.5 * kMetre, -16384 + 2 * kMetre, 0.5 * kMetre});
  o->porch = RoomAt(w, {kHouseX - 1.5 * kMetre, -16384 - 3 * kMetre, 0.5 * kMetre});
  const f64 roomsY = -16384 + 2 * kMetre;
  for (int i = 0; i < 2; ++i) {
    const f64 x = kHouseX + (i ? 1.5 : -1.5) * kMetre;
    o->inRooms[i][0] = MaterialAt(w, {x, roomsY, 0.01 * kMetre});
    o->inRooms[i][1] = MaterialAt(w, {x, roomsY, kMetre});
    o->underRooms[i] = MaterialAt(w, {x, roomsY, kJustUnder});
  }
  o->aroundHouse[0] = MaterialAt(w, {kHouseX - 1.5 * kMetre, -16384 - 3 * kMetre, kJustUnder});  // the porch
  o->aroundHouse[1] = MaterialAt(w, {kHouseX - 5 * kMetre, roomsY, kJustUnder});
  o->aroundHouse[2] = MaterialAt(w, {kHouseX + 5 * kMetre, roomsY, kJustUnder});
  o->material0 = World_GetMaterial(w, 0);
  o->material1 = World_GetMaterial(w, 1);
  if (QTask* cut = Level_GetTaskByID(kCut))
    for (QTask* c = QTask_FirstChild(cut); c; c = QTask_NextSibling(c)) {
      if (c->type != DiscardTerrain_GetTypeId()) continue;
      ++o->cuts;
      const DiscardTerrain* d = QTask_As<DiscardTerrain>(c);
      o->cutMin = {std::min(o->cutMin.x, d->cubeMin.x), std::min(o->cutMin.y, d->cubeMin.y), std::min(o->cutMin.z, d->cubeMin.z)};
      o->cutMax = {std::max(o->cutMax.x, d->cubeMax.x), std::max(o->cutMax.y, d->cubeMax.y), std::max(o->cutMax.z, d->cubeMax.z)};
    }
}

class DemoBuildingTest : public DrivenProgramTest {
 protected:
  DemoBuildingTest() : DrivenProgramTest("tolvar-demo-building") {}
};

TEST_F(DemoBuildingTest, TheHouseStandsWithItsRoomsOverACutInTheTerrain) {
  Observed o;
  g_drivenActions[120] = [&o] {
    Look(&o);
    Flow_PostEvent(FLOW_EVENT_QUIT);
  };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  EXPECT_EQ(err, "") << "no warning, no leak report";
  ASSERT_TRUE(o.seen);
  EXPECT_TRUE(o.filed);
  EXPECT_EQ(o.tree, o.sectorTree);
  EXPECT_EQ(o.rooms, 2u);
  EXPECT_EQ(o.leftRoom, "room_a_1");
  EXPECT_EQ(o.rightRoom, "room_b_1");
  EXPECT_EQ(o.porch, "");
  EXPECT_GT(o.cuts, 0u);
  // The cut lies inside the walls (x from -3 to 3 m, y from 0 to 4 m around the house's
  // position), from the ground up.
  EXPECT_GE(o.cutMin.x, kHouseX - 3 * kMetre);
  EXPECT_LE(o.cutMax.x, kHouseX + 3 * kMetre);
  EXPECT_GE(o.cutMin.y, -16384 - 0.15 * kMetre);
  EXPECT_LE(o.cutMax.y, -16384 + 4 * kMetre);
  EXPECT_EQ(o.cutMin.z, 0.0);
  EXPECT_GT(o.cutMax.z, 0.0);
  // In the cut a point query takes no terrain: the world's first material. The flat ground
  // lies at the cut's floor (z = 0), which the cut leaves outside; a point just under it is in
  // the terrain, under the rooms as around the house.
  ASSERT_NE(o.material0, o.material1);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << "room " << i);
    EXPECT_EQ(o.inRooms[i][0], o.material0);
    EXPECT_EQ(o.inRooms[i][1], o.material0);
    EXPECT_EQ(o.underRooms[i], o.material1);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(o.aroundHouse[i], o.material1) << "around the house, " << i;
}

}  // namespace
