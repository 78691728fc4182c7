// The demo mission's building, played headless in the whole program on the test's clock: it
// stands in the sector tree with its two rooms built from its model, a point in each room
// finds that room, and the terrain is cut away inside its walls.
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
};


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
  EXPECT_EQ(Run({"Window", "Level1"}, &err), 0);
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
  EXPECT_LE(o.cutMin.z, 0.0);
  EXPECT_GE(o.cutMax.z, 0.0);
}

}  // namespace
