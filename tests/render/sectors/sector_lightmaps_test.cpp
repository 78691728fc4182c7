// A building's light-map part list: the building, its rooms and the light-mapped parts below
// them and below its rigid children, one entry per detail level, under the building's merged
// sphere; each object points at its first entry until the list is freed.
#include "render/objectdraw.h"
#include "render/objectlightmap.h"
#include "render/objlightmaps/lightmapinfo.h"
#include "render/sectorlightmaps.h"
#include "tests/world/sectors/sector_fixture.h"

namespace {

class SectorLightmapsTest : public SectorFixture {
 protected:
  void SetUp() override {
    SectorFixture::SetUp();
    ObjectDraw_Init();
    const u16 rigid = RigidDynCubeObj_GetTypeId();
    QTaskType_SetHandler(rigid, ObjectDrawEvent_FreeLightmapParts(), RigidDynCubeObj_OnFreeLightmapParts);
    QTaskType_SetHandler(rigid, ObjectDrawEvent_LightmapOwner(), RigidDynCubeObj_OnLightmapOwner);
    SectorLightmaps_Install();
    const std::string defs = "DefineMagicObj(\"lamp\", \"lamp\", TASKTYPE_MAGICOBJ);"
                             "DefineMagicObj(\"cellar\", \"cellar\", TASKTYPE_MAGICOBJ);";
    ASSERT_TRUE(Script_RunText(defs.c_str(), (u32)defs.size()));
    // A light-mapped lamp (two detail levels) and a plain crate.
    MeshDesc lamp;
    lamp.format = MeshFormat_LightMapped;
    models.push_back(std::make_unique<SectorTestModel>("lamp", MeshFile_Write(lamp)));
    VirModel_Find("lamp")->lod[1] = VirModel_Find("lamp")->lod[0];
    VirModel_Find("lamp")->levelCount = 2;
    models.push_back(std::make_unique<SectorTestModel>("crate", MeshFile_Write(MeshDesc{})));
    // A building whose room carries the lamp, and whose own exterior carries a plain part.
    models.push_back(std::make_unique<SectorTestModel>(
        "villa", SectorMeshFile({{-3 * kU, -kU, -kU, kU}}, {{-kU, true, 7}},
                                {MagicPoint("cellar", 0, 0, 0), MagicPoint("roomB", 0, 0, 0)}, {0, 0, 0, 3 * kU}, 4 * kU)));
    models.push_back(std::make_unique<SectorTestModel>(
        "cellar", SectorMeshFile({{-kU, -kU, kU, kU}}, {{-kU, false, 7}}, {MagicPoint("lamp", 0, 0, kU)}, {0, 0, 0, kU})));
  }
  void TearDown() override {
    ObjectDraw_Shutdown();
    SectorFixture::TearDown();
  }

  // A rigid object under the building with that model.
  RigidDynCubeObj* Child(SectorObject* b, const char* model) {
    QTask* t = QTask_New(&b->sector.rigid.dyn.qobj.task, RigidDynCubeObj_GetTypeId(), nullptr);
    RigidDynCubeObj_InitTransform(world, t, VirModel_Find(model));
    return QTask_As<RigidDynCubeObj>(t);
  }
};

TEST_F(SectorLightmapsTest, TheListTakesTheBuildingItsRoomsAndTheirLightMappedParts) {
  SectorObject* b = Building("villa");
  std::vector<Sector*> rooms = Rooms(b);
  ASSERT_EQ(rooms.size(), 2u);
  RigidDynCubeObj* lampChild = Child(b, "lamp");
  Child(b, "crate");  // not light-mapped: left out
  // The lamp the cellar's magic point made.
  RigidDynCubeObj* cellarLamp = nullptr;
  for (Sector* s : rooms)
    if (s->rigid.attachments)
      for (QTask* t = QTask_FirstChild(&s->rigid.attachments->task); t; t = QTask_NextSibling(t))
        cellarLamp = QTask_As<RigidDynCubeObj>(t);
  ASSERT_NE(cellarLamp, nullptr);

  LightmapPartsRequest r{};
  QTask_Call(&b->sector.rigid.dyn.qobj.task, ObjectDrawEvent_GetLightmapParts(), &r);
  ASSERT_NE(r.list, nullptr);
  const LightmapPartList& l = *r.list;
  EXPECT_EQ(l.model, b->sector.rigid.model);
  EXPECT_FLOAT_EQ(l.radius, b->boundsRadius);
  // The building, its two rooms (one level each), the cellar's lamp and the building's lamp (two
  // levels each).
  const struct {
    const void* object;
    u32 level, levels;
  } want[] = {{&b->sector, 0, 1},  {rooms[0], 0, 1},   {rooms[1], 0, 1},
              {cellarLamp, 0, 2},  {cellarLamp, 1, 2}, {lampChild, 0, 2}, {lampChild, 1, 2}};
  ASSERT_EQ(l.count, std::size(want));
  for (u32 i = 0; i < l.count; ++i) {
    EXPECT_EQ(static_cast<const void*>(l.entries[i].object), want[i].object) << i;
    EXPECT_EQ(l.entries[i].level, want[i].level) << i;
    EXPECT_EQ(l.entries[i].levelCount, want[i].levels) << i;
    EXPECT_EQ(l.entries[i].ownerWord, 1u) << i;
    EXPECT_EQ(l.entries[i].map, nullptr) << i;
  }
  EXPECT_EQ(b->sector.rigid.lightMaps, &l.entries[0]);
  EXPECT_EQ(cellarLamp->lightMaps, &l.entries[3]);
  EXPECT_EQ(lampChild->lightMaps, &l.entries[5]);

  // The list is the building's; another is not.
  LightmapOwnerQuery q{r.list, 0};
  QTask_Call(&b->sector.rigid.dyn.qobj.task, ObjectDrawEvent_LightmapOwner(), &q);
  EXPECT_EQ(q.answer, 1u);
  q = {nullptr, 1};
  QTask_Call(&b->sector.rigid.dyn.qobj.task, ObjectDrawEvent_LightmapOwner(), &q);
  EXPECT_EQ(q.answer, 0u);

  // Asking again frees the old list first; freeing clears every object's pointer.
  const u32 blocks = Mem_GetLiveBlockCount();
  QTask_Call(&b->sector.rigid.dyn.qobj.task, ObjectDrawEvent_GetLightmapParts(), &r);
  EXPECT_EQ(Mem_GetLiveBlockCount(), blocks);
  QTask_Call(&b->sector.rigid.dyn.qobj.task, ObjectDrawEvent_FreeLightmapParts(), &r);
  EXPECT_EQ(r.list, nullptr);
  EXPECT_EQ(Mem_GetLiveBlockCount(), blocks - 1);
  for (const RigidDynCubeObj* o : {&b->sector.rigid, &rooms[0]->rigid, cellarLamp, lampChild})
    EXPECT_EQ(o->lightMaps, nullptr);
}

// A building without a model takes nothing in and answers no list.
TEST_F(SectorLightmapsTest, ABuildingWithoutAModelAnswersNoList) {
  QTask* t = QTask_New(nullptr, SectorObject_GetTypeId(), nullptr);
  owned.push_back(t);
  LightmapPartsRequest r{};
  QTask_Call(t, ObjectDrawEvent_GetLightmapParts(), &r);
  EXPECT_EQ(r.list, nullptr);
}

}  // namespace
