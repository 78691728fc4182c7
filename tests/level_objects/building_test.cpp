// Building loaded from level text: filed in the sector tree from its creation, there whatever
// a world insert asks, a blocker of movement traces but not of its own, and gone when deleted.
#include <gtest/gtest.h>

#include "game/game.h"
#include "level_objects/building.h"
#include "tests/level_objects/levelobjects_fixture.h"
#include "world/dyncubetree.h"

namespace {

class BuildingTest : public LevelObjectsTest {
 protected:
  Building* LoadBuilding() {
    Load("Task_New(2, \"Dynamic\", \"d\",\n"
         "  Task_New(90, \"Building\", \"house\", 8192, -4096, 0,  0, 0, 0,  \"\"));\n");
    return Get<Building>(90);
  }
  static DynCubeObj* Dyn(Building* b) { return &b->sector.sector.rigid.dyn; }
};

TEST_F(BuildingTest, ItStandsInTheSectorTreeAtItsPosition) {
  Building* b = LoadBuilding();
  ASSERT_NE(b, nullptr);
  ASSERT_NE(Dyn(b)->node, nullptr);
  EXPECT_EQ(Dyn(b)->node->tree, u32(DynCubeTree_Category(kDynCubeCategorySector, Dyn(b)->qobj.task.type)));
  EXPECT_EQ(Dyn(b)->qobj.position.x, 8192.0);
  EXPECT_EQ(Dyn(b)->qobj.position.y, -4096.0);
  // Taken out and put back with the skip flag set, it files itself all the same.
  DynCubeTreeRemoveParam remove{world_};
  QTask_Call(&Dyn(b)->qobj.task, DynCubeTreeEvent_WorldRemove(), &remove);
  EXPECT_EQ(Dyn(b)->node, nullptr);
  DynCubeTreeInsertParam insert{1, world_, 2};
  QTask_Call(&Dyn(b)->qobj.task, DynCubeTreeEvent_WorldInsert(), &insert);
  ASSERT_NE(Dyn(b)->node, nullptr);
  EXPECT_EQ(Dyn(b)->node->tree, u32(DynCubeTree_Category(kDynCubeCategorySector, Dyn(b)->qobj.task.type)));
  QTask_Delete(&Dyn(b)->qobj.task);
}

TEST_F(BuildingTest, ItBlocksMovementTracesButNotItsOwn) {
  Building* b = LoadBuilding();
  QTask* self = &Dyn(b)->qobj.task;
  GameCollisionFilterRecord other{0, nullptr};
  QTask_Call(self, GameEvent_CollisionTraceFilter(), &other);
  EXPECT_EQ(other.answer, 1);
  GameCollisionFilterRecord own{0, self};
  QTask_Call(self, GameEvent_CollisionTraceFilter(), &own);
  EXPECT_EQ(own.answer, 0);
}

}  // namespace
