// Sector membership: the room a point stands in, found by the building's downward probe, and
// the member and link tables.
#include "tests/world/sectors/sector_fixture.h"

namespace {

using MembershipTest = SectorFixture;

TEST_F(MembershipTest, BuildingMakesItsRoomsAndMergesTheirBounds) {
  SectorObject* b = Building("house", {10 * kU, 0, 0});
  const std::vector<Sector*> rooms = Rooms(b);
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms[0]->rigid.model, VirModel_Find("roomA"));
  EXPECT_EQ(rooms[1]->rigid.dyn.qobj.position.x, 12 * kU);
  // Room A's sphere (0, 0, 0; 1 m) and room B's (1 m, 0, 0; 1 m), each in its own frame:
  // the sphere through the far points.
  EXPECT_NEAR(b->boundsCentre.x, 0.5f * kU, 1e-2f);
  EXPECT_NEAR(b->boundsRadius, 1.5f * kU, 1e-2f);
  Vec3d at{10 * kU, 0, 0};
  SectorFind f{&at, 1, nullptr, nullptr, {0, 0, 0}, 0};
  ASSERT_TRUE(SectorObject_Probe(b, &f));
  EXPECT_NEAR(f.reference.x, 10.5 * kU, 1e-2);
  EXPECT_NEAR(f.radius, 1.5f * kU, 1e-2f);
}

TEST_F(MembershipTest, PointRegistersWithTheRoomItStandsIn) {
  SectorObject* b = Building("house");
  const std::vector<Sector*> rooms = Rooms(b);
  Sector* a = rooms[0];
  Sector* bRoom = rooms[1];
  struct Case {
    const char* what;
    Vec3d point;
    Sector* room;  // null: not registered
  } cases[] = {
      {"inside A", {0, 0, 0}, a},
      {"inside B, raised a little", {2 * kU, 0.5 * kU, 100}, bRoom},
      {"doorway, A's side", {kU - 1, 0, 0}, a},
      {"doorway, B's side", {kU + 1, 0, 0}, bRoom},
      {"on the porch (the exterior)", {-2 * kU, 0, 0}, nullptr},
      {"outside the building", {20 * kU, 0, 0}, nullptr},
      {"under the floor", {0, 0, -4 * kU}, nullptr},
  };
  for (const Case& c : cases) {
    TestObj* o = New(plain, 1);
    const u32 added = Sector_AddObject(world, &o->base, &c.point);
    EXPECT_EQ(added, c.room ? 1u : 0u) << c.what;
    EXPECT_EQ(o->base.drawSuppress, c.room ? 1u : 0u) << c.what;
    const SectorMemberLink* link = Sector_FindLink(&o->base);
    if (c.room) {
      ASSERT_NE(link, nullptr) << c.what;
      EXPECT_EQ(link->room, c.room) << c.what;
      EXPECT_EQ(link->building, b) << c.what;
    } else {
      EXPECT_EQ(link, nullptr) << c.what;
    }
    Sector_RemoveObject(&o->base);
    EXPECT_EQ(o->base.drawSuppress, 0u);
  }
  // Exactly on the shared edge of the two floors the object still gets a room.
  TestObj* edge = New(plain, 2);
  const Vec3d door{kU, 0, 0};
  EXPECT_EQ(Sector_AddObject(world, &edge->base, &door), 1u);
  Sector_RemoveObject(&edge->base);
  EXPECT_EQ(Sector_GetLinkCount(), 0u);
}

TEST_F(MembershipTest, LeavingKeepsTheOtherMembersAndMovingChangesRoom) {
  SectorObject* b = Building("house");
  Sector* a = Rooms(b)[0];
  Sector* bRoom = Rooms(b)[1];
  const Vec3d inA{0, 0, 0}, inB{2 * kU, 0, 0};
  TestObj* o[3] = {New(plain, 1), New(plain, 2), New(plain, 3)};
  for (TestObj* t : o) ASSERT_EQ(Sector_AddObject(world, &t->base, &inA), 1u);
  // The first leaves: the last member takes its place, and the others still leave cleanly.
  Sector_RemoveObject(&o[0]->base);
  EXPECT_EQ(a->memberCount, 2u);
  EXPECT_EQ(Sector_FindLink(&o[2]->base)->room, a);
  // Moving (and adding again without leaving first) never leaves a second link behind.
  EXPECT_EQ(Sector_UpdateObject(world, &o[2]->base, &inB), 1u);
  EXPECT_EQ(Sector_AddObject(world, &o[2]->base, &inB), 1u);
  EXPECT_EQ(Sector_GetLinkCount(), 2u);
  EXPECT_EQ(a->memberCount, 1u);
  EXPECT_EQ(bRoom->memberCount, 1u);
  EXPECT_EQ(a->members[0], &o[1]->base);
  // Removing the building from the world releases every member of its rooms.
  DynCubeTreeRemoveParam remove{world};
  QTask_Call(&b->sector.rigid.dyn.qobj.task, DynCubeTreeEvent_WorldRemove(), &remove);
  EXPECT_EQ(Sector_GetLinkCount(), 0u);
  EXPECT_EQ(o[1]->base.drawSuppress, 0u);
  EXPECT_EQ(o[2]->base.drawSuppress, 0u);
}

TEST_F(MembershipTest, FullRoomLeavesTheObjectToTheRenderWalk) {
  SectorObject* b = Building("house");
  const Vec3d inA{0, 0, 0};
  std::vector<TestObj*> objs;
  for (u32 i = 0; i < kSectorMembers; ++i) {
    objs.push_back(New(plain, (int)i));
    ASSERT_EQ(Sector_AddObject(world, &objs.back()->base, &inA), 1u);
  }
  TestObj* extra = New(plain, 1000);
  extra->base.drawSuppress = 7;
  EXPECT_EQ(Sector_AddObject(world, &extra->base, &inA), 0u);
  EXPECT_EQ(extra->base.drawSuppress, 0u);
  // Deleting the building releases its rooms' members.
  DynCubeTreeRemoveParam remove{world};
  QTask_Call(&b->sector.rigid.dyn.qobj.task, DynCubeTreeEvent_WorldRemove(), &remove);
  std::erase(owned, &b->sector.rigid.dyn.qobj.task);
  QTask_Delete(&b->sector.rigid.dyn.qobj.task);
  for (TestObj* t : objs) EXPECT_EQ(t->base.drawSuppress, 0u);
  EXPECT_EQ(Sector_GetLinkCount(), 0u);
}

TEST_F(MembershipTest, UnknownMagicPointsAreSkippedWithAWarning) {
  models.push_back(std::make_unique<SectorTestModel>(
      "odd", SectorMeshFile({}, {}, {MagicPoint("nosuch", 0, 0, 0), MagicPoint("roomA", 0, 0, 0)})));
  const std::string def = "DefineMagicObj(\"gone\", \"nomodel\", TASKTYPE_MAGICOBJ);";
  ASSERT_TRUE(Script_RunText(def.c_str(), (u32)def.size()));
  models.push_back(std::make_unique<SectorTestModel>("odd2", SectorMeshFile({}, {}, {MagicPoint("gone", 0, 0, 0)})));
  SectorObject* b = Building("odd");
  EXPECT_EQ(Rooms(b).size(), 1u);
  Building("odd2");
  EXPECT_EQ(catcher.Warnings(), (std::vector<std::string>{
                                    "Warning:\n\nMagic object type \"nosuch\" not defined (Created from model \"odd\")",
                                    "Warning:\n\nMagic object model \"nomodel\" not found"}));
  catcher.ClearWarnings();
  // A building without a model builds nothing.
  QTask* none = QTask_New(nullptr, SectorObject_GetTypeId(), nullptr);
  owned.push_back(none);
  SectorObject_BuildContents(none);
  EXPECT_EQ(QTask_As<SectorObject>(none)->rooms, nullptr);
}

}  // namespace
