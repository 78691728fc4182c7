// EditRigidObj in a building: it registers with the room it stands in, and leaves it when it
// moves out, leaves the world or is deleted, so that no room keeps a link to it.
#include <cstring>

#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "engine_objects/level_objects/editrigidobj.h"
#include "tests/world/sectors/sector_fixture.h"
#include "world/world.h"

namespace {

class EditRigidObjSectorTest : public SectorFixture {
 protected:
  void SetUp() override {
    SectorFixture::SetUp();
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    EnumParamTypes_Init();
    EditRigidObj_Init();
    World_SetCurrent(world);
  }
  void TearDown() override {
    World_SetCurrent(nullptr);
    EditRigidObj_Shutdown();
    EnumParamTypes_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    SectorFixture::TearDown();
  }
  // Placed as the level loader places it, with no model.
  static void Load(EditRigidObj* o, Vec3d at) {
    o->position = at;
    QTask_Call(&o->rigid.dyn.qobj.task, ParamEvent_LevelLoaded(), nullptr);
  }
  static Sector* RoomOf(const EditRigidObj* o) {
    const SectorMemberLink* l = Sector_FindLink(&o->rigid.dyn);
    return l ? l->room : nullptr;
  }
};

TEST_F(EditRigidObjSectorTest, StandsInTheRoomItIsPlacedInUntilItLeaves) {
  SectorObject* house = Building("house");
  const std::vector<Sector*> rooms = Rooms(house);
  QTask* t = QTask_New(nullptr, EditRigidObj_GetTypeId(), nullptr);
  auto* o = QTask_As<EditRigidObj>(t);

  const struct {
    const char* what;
    Vec3d at;
    Sector* room;
  } places[] = {
      {"room A", {0, 0, 0}, rooms[0]},
      {"room B", {2 * kU, 0, 0}, rooms[1]},
      {"the porch", {-2 * kU, 0, 0}, nullptr},
      {"room A again", {0, 0.5 * kU, 0}, rooms[0]},
  };
  for (const auto& p : places) {
    Load(o, p.at);
    EXPECT_EQ(RoomOf(o), p.room) << p.what;
    // A member is drawn by its room, not by the walk.
    EXPECT_EQ(o->rigid.dyn.drawSuppress, p.room ? 1u : 0u) << p.what;
  }
  EXPECT_EQ(Sector_GetLinkCount(), 1u);

  DynCubeTreeRemoveParam out{world};
  QTask_Call(t, DynCubeTreeEvent_WorldRemove(), &out);
  EXPECT_EQ(RoomOf(o), nullptr);
  DynCubeTreeInsertParam in{0, world, kDynCubeCategoryObject};
  QTask_Call(t, DynCubeTreeEvent_WorldInsert(), &in);
  EXPECT_EQ(RoomOf(o), rooms[0]);

  QTask_Delete(t);
  EXPECT_EQ(Sector_GetLinkCount(), 0u);
  for (Sector* r : rooms) EXPECT_EQ(r->memberCount, 0u);
}

}  // namespace
