// The demo's bodies as the content tool builds them: the walking figure answers traces where
// its walk puts its arm, and the building's rooms take the objects that stand in them and see
// each other through their door.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/script/parser.h"
#include "core/script/symbols.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "tests/support/need.h"
#include "tests/world/models/models_fixture.h"
#include "world/areagrid.h"
#include "world/bones/boneanim.h"
#include "world/bones/boneblend.h"
#include "world/bones/bonedyncubeobj.h"
#include "world/bones/boneobj.h"
#include "world/bones/boneplay.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/qobj.h"
#include "world/rigiddyncubeobj.h"
#include "world/sectors/sector.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

namespace fs = std::filesystem;

constexpr f64 kM = 4096.0;  // one metre
constexpr u32 kWalker = 1;  // the figure's hierarchy type
constexpr i32 kUpperArmLeft = 25;

struct Thing {
  DynCubeObj base;
};

i32 LevelZero(const RigidDynCubeObj*) { return 0; }

class DemoBodiesTest : public ModelsTest {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("TOLVAR_BINARY_DIR");
    const char* source = std::getenv("TOLVAR_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    source_ = source;
    const fs::path tool = fs::absolute(fs::path(bin ? bin : ".") / "tolvar-content");
    if (!fs::exists(tool)) SKIP_MISSING("tolvar-content is not built");
    ModelsTest::SetUp();
    modelsUp_ = true;
    const std::string command = tool.string() + " " + (source_ / "content").string() + " data 2>err.txt";
    ASSERT_EQ(std::system(command.c_str()), 0) << "the demo content did not build";

    QTask_Init();
    QObj_DefineType();
    DynCubeObj_DefineType();
    DynCubeTree_InitEvents();
    AreaGrid_Init();
    Script_Init();
    BoneObj_Init();
    BoneObj_SetTickRate(30);
    RigidDynCubeObj_DefineType();
    MagicObj_DefineType();
    MagicObjContainer_DefineType();
    Sector_DefineTypes();
    BoneDynCubeObj_DefineType();
    thing_ = QTaskType_Define("Thing", sizeof(Thing), DynCubeObj_GetTypeId(), 0);
    world_ = World_Create(1 << 20);
    World_SetCurrent(world_);
    started_ = true;
    // The rooms' types as the game defines them from the demo's magic-object scripts.
    const std::string rooms = Read(source_ / "content/magicobj/house.qsc");
    ASSERT_TRUE(Script_RunText(rooms.c_str(), (u32)rooms.size()));

    Models_SetPath("LOCAL:data/missions/demo/");
    Anims_SetPath("LOCAL:data/common/");
    ASSERT_NE(ModelPack_Load("common"), nullptr);
    ASSERT_NE(ModelPack_Load("demo"), nullptr);
    const f32 bounds[4] = {0, 0, 640, 480};
    std::copy(bounds, bounds + 4, Viewport_GetActive()->bounds);
  }

  void TearDown() override {
    if (!started_) {
      if (modelsUp_) ModelsTest::TearDown();
      return;
    }
    for (BoneDynCubeObj* o : bodies_) {
      DynCubeTree_Remove(world_, &o->dyn);
      BoneDynCubeObj_DestroyBones(o);
      QTask_Delete(&o->dyn.qobj.task);
    }
    for (QTask* t : owned_) {
      DynCubeTreeRemoveParam remove{world_};
      if (DynCubeObj_Of(t)->node) QTask_Call(t, DynCubeTreeEvent_WorldRemove(), &remove);
      QTask_Delete(t);
    }
    SectorObject_ClearVisible();
    World_Destroy(world_);
    QTaskType_Undefine(thing_);
    BoneDynCubeObj_UndefineType();
    Sector_UndefineTypes();
    MagicObjContainer_UndefineType();
    MagicObj_UndefineType();
    RigidDynCubeObj_UndefineType();
    BoneObj_Shutdown();
    Script_Shutdown();
    AreaGrid_Shutdown();
    DynCubeTree_ShutdownEvents();
    DynCubeObj_UndefineType();
    QObj_UndefineType();
    QTask_Shutdown();
    ModelsTest::TearDown();
  }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The figure at the origin, unturned, at `seconds` into its walk.
  BoneDynCubeObj* Figure(f32 seconds) {
    QTask* t = QTask_New(nullptr, BoneDynCubeObj_GetTypeId(), nullptr);
    auto* o = BoneDynCubeObj_Of(t);
    bodies_.push_back(o);
    DynCubeObj_Init(t);
    VirModel* model = VirModel_Find("figure_1");
    EXPECT_NE(model, nullptr);
    BoneDynCubeObj_Init(world_, o, (i16)kWalker, model);
    BoneObj_PlayAnimNow(&o->bones, 0, 0, 0);
    BoneObj_SetAnimTime(&o->bones, 0, seconds * 4800);
    Mat3 identity;
    Mat3_Identity(identity);
    BoneObj_EvaluatePose(&identity, &o->bones);
    const Vec3d at{0, 0, 0};
    DynCubeTree_Insert(world_, &o->dyn, &at, o->radius, kDynCubeCategoryObject);
    return o;
  }

  TraceResult Trace(Vec3d from, Vec3d to) {
    TraceResult r{};
    r.hitPoint = to;
    DynCubeTree_TraceSegments(world_, &r, &from, &to, 1, kTraceNoFilter, nullptr, ~kTraceMaskTerrain);
    return r;
  }

  SectorObject* House() {
    QTask* t = QTask_New(nullptr, SectorObject_GetTypeId(), nullptr);
    owned_.push_back(t);
    SectorObject_SetModel(t, "house_1");
    SectorObject_BuildContents(t);
    DynCubeTreeInsertParam insert{0, world_, kDynCubeCategorySector};
    QTask_Call(t, DynCubeTreeEvent_WorldInsert(), &insert);
    return QTask_As<SectorObject>(t);
  }

  // The room whose model is `model`, or the building itself for "house_1".
  static Sector* Room(SectorObject* b, const char* model) {
    Sector* found = nullptr;
    SectorObject_ForEachSector(b, [&](Sector* s) {
      if (s->rigid.model == VirModel_Find(model)) found = s;
    });
    return found;
  }

  // A camera at eye height, its rows the world's right, down and forward axes.
  static void Camera(Vec3d at, const f32 (&right)[3], const f32 (&forward)[3]) {
    TransContext c{};
    const f32 r[9] = {right[0], right[1], right[2], 0, 0, -1, forward[0], forward[1], forward[2]};
    std::copy(r, r + 9, c.rotation);
    c.position[0] = at.x;
    c.position[1] = at.y;
    c.position[2] = at.z;
    c.fov = 1;
    c.xScale = 320;
    c.yScale = 320;
    c.centreX = 320;
    c.centreY = 240;
    c.worldFlag = 1;
    TransContext_SetActive(&c);
  }

  fs::path source_;
  World* world_ = nullptr;
  u16 thing_ = kQTaskTypeUndefined;
  bool modelsUp_ = false, started_ = false;
  std::vector<BoneDynCubeObj*> bodies_;
  std::vector<QTask*> owned_;
};

// The left upper arm swings back 20 degrees at the start of the stride and forward halfway: a
// sideways trace halfway down the upper arm, 7 cm in front of the body, meets it only in the
// forward pose, one 7 cm behind the body only in the backward pose, and the hit names the arm's
// bone. (The trunk's slight twist moves the arm by millimetres.)
TEST_F(DemoBodiesTest, TheWalkingFiguresArmIsHitWhereItsPoseTakesIt) {
  const struct {
    f32 seconds;
    f64 y;  // metres: in front of the body (+) or behind it (-)
    bool hit;
  } cases[] = {{0.5f, 0.07, true}, {0.5f, -0.07, false}, {0, -0.07, true}, {0, 0.07, false}};
  for (const auto& c : cases) {
    BoneDynCubeObj* figure = Figure(c.seconds);
    // From well left of the figure to just outside its chest (which starts at x = -0.18 m).
    const TraceResult r = Trace({-kM, c.y * kM, 1.35 * kM}, {-0.21 * kM, c.y * kM, 1.35 * kM});
    EXPECT_EQ(r.hit != 0, c.hit) << c.seconds << " s, y " << c.y;
    if (c.hit && r.hit) {
      EXPECT_EQ(r.task, &figure->dyn.qobj.task);
      EXPECT_EQ(r.bone, kUpperArmLeft);
      EXPECT_NEAR(r.hitPoint.x, -0.25 * kM, 0.01 * kM);  // the arm's outer face
    }
    DynCubeTree_Remove(world_, &figure->dyn);
    BoneDynCubeObj_DestroyBones(figure);
    QTask_Delete(&figure->dyn.qobj.task);
    bodies_.pop_back();
  }
}

// A point belongs to the room whose floor lies below it: inside either room, in the door frame
// between them; outside the building and in the outer door's opening it belongs to none.
TEST_F(DemoBodiesTest, TheBuildingsRoomsTakeWhatStandsInThem) {
  SectorObject* b = House();
  Sector* left = Room(b, "room_a_1");
  Sector* right = Room(b, "room_b_1");
  ASSERT_TRUE(left && right);
  const struct {
    const char* what;
    Vec3d point;  // metres
    Sector* room;
  } cases[] = {
      {"in the left room", {-1.5, 2, 1}, left},
      {"in the right room", {1.5, 3, 0}, right},
      {"in the door frame, left of its middle", {-0.05, 2, 1}, left},
      {"in the door frame, right of its middle", {0.01, 2, 1}, right},
      {"in the outer door's opening", {-1.5, -0.07, 1}, nullptr},
      {"in front of the building", {-1.5, -2, 0}, nullptr},
      {"on the roof", {0, 2, 2.7}, nullptr},
  };
  for (const auto& c : cases) {
    auto* o = QTask_As<Thing>(QTask_New(nullptr, thing_, nullptr));
    const Vec3d at{c.point.x * kM, c.point.y * kM, c.point.z * kM};
    EXPECT_EQ(Sector_AddObject(world_, &o->base, &at), c.room ? 1u : 0u) << c.what;
    const SectorMemberLink* link = Sector_FindLink(&o->base);
    EXPECT_EQ(link ? link->room : nullptr, c.room) << c.what;
    Sector_RemoveObject(&o->base);
    QTask_Delete(&o->base.qobj.task);
  }
}

// From the left room the right one is seen through the open door frame and not through a
// closed one; looking out of the front door the exterior is seen; from outside, the front door
// shows the left room but not the right one, whose door lies outside the front door's view.
TEST_F(DemoBodiesTest, TheRoomsSeeEachOtherThroughTheDoorFrame) {
  SectorObject* b = House();
  Sector* left = Room(b, "room_a_1");
  Sector* right = Room(b, "room_b_1");
  Sector* outside = &b->sector;
  constexpr u32 kDoorFrame = 2;
  const struct {
    const char* what;
    Vec3d at;  // metres
    f32 right[3], forward[3];
    bool frameOpen;
    Sector* start;
    std::vector<Sector*> seen;
  } cases[] = {
      {"towards the door frame", {-1.5, 2, 1.6}, {0, -1, 0}, {1, 0, 0}, true, left, {left, right}},
      {"towards the closed door frame", {-1.5, 2, 1.6}, {0, -1, 0}, {1, 0, 0}, false, left, {left}},
      {"out of the front door", {-1.5, 2, 1.6}, {-1, 0, 0}, {0, -1, 0}, true, left, {left, outside}},
      {"from outside", {-1.5, -3, 1.6}, {1, 0, 0}, {0, 1, 0}, true, outside, {outside, left}},
  };
  for (const auto& c : cases) {
    Camera({c.at.x * kM, c.at.y * kM, c.at.z * kM}, c.right, c.forward);
    SectorObject_SetPortalOpen(&b->sector.rigid.dyn.qobj.task, kDoorFrame, c.frameOpen ? 1 : 0);
    const f32 whole[4] = {0, 0, 640, 480};
    SectorObject_CollectVisible(b, c.start, whole, LevelZero);
    u32 n = 0;
    const VisibleSector* v = SectorObject_GetVisible(&n);
    std::vector<Sector*> seen;
    for (u32 i = 0; i < n; ++i) seen.push_back(v[i].sector);
    EXPECT_EQ(seen, c.seen) << c.what;
    SectorObject_ClearVisible();
  }
}

}  // namespace
