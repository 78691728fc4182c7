// EditRigidObj: the placed model's parameters, its filing in the current world's trees, its
// parts, and how it follows a moving rigid ancestor.
#include <gtest/gtest.h>

#include <cstring>
#include <numbers>

#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "engine_objects/level_objects/editrigidobj.h"
#include "tests/world/models/models_fixture.h"
#include "world/areagrid.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/qobj.h"
#include "world/sectors/sector.h"
#include "world/world.h"

namespace {

constexpr f32 kModelRadius = 10.0f;  // the fixture pack's first mesh

// Tells how many marker tasks were deleted. Markers are hung below an object's parts to see when
// those are freed.
int g_markerDeletes = 0;
void CountDelete(QTask*, void*) { ++g_markerDeletes; }

// Sets up one loaded model pack, the world's object types and a current world, so that an
// EditRigidObj can bind a model and be filed in the trees.
class EditRigidObjTest : public ModelsTest {
 protected:
  void SetUp() override {
    ModelsTest::SetUp();
    // Holds "crate_1" and no other model, so a different name is a lookup that fails.
    PutPack("", "p", SimplePack({"crate_1"}, "m"));
    ASSERT_NE(ModelPack_Load("p"), nullptr);
    QTask_Init();
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    EnumParamTypes_Init();
    QObj_DefineType();
    DynCubeObj_DefineType();
    DynCubeTree_InitEvents();
    AreaGrid_Init();
    RigidDynCubeObj_DefineType();
    MagicObjContainer_DefineType();
    Sector_DefineTypes();
    EditRigidObj_Init();
    marker_ = QTaskType_Define("Marker", sizeof(QTask), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(marker_, QTaskEvent_Delete, CountDelete);
    // The counter is a global and would carry over from the test before.
    g_markerDeletes = 0;
    world_ = World_Create(64);
    World_SetCurrent(world_);
  }
  void TearDown() override {
    // Objects leave before the world they are filed in is destroyed and before their types are
    // undefined.
    for (QTask* t : tasks_) QTask_Delete(t);
    World_SetCurrent(nullptr);
    World_Destroy(world_);
    QTaskType_Undefine(marker_);
    // The module shutdowns run in the reverse order of SetUp.
    EditRigidObj_Shutdown();
    Sector_UndefineTypes();
    MagicObjContainer_UndefineType();
    RigidDynCubeObj_UndefineType();
    AreaGrid_Shutdown();
    DynCubeTree_ShutdownEvents();
    DynCubeObj_UndefineType();
    QObj_UndefineType();
    EnumParamTypes_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    QTask_Shutdown();
    ModelsTest::TearDown();
  }

  // As the level loader leaves it: created, parameters stored, then the loaded event.
  EditRigidObj* Place(QTask* parent, const char* model, Vec3d at, f32 turnZ = 0.0f) {
    QTask* t = QTask_New(parent, EditRigidObj_GetTypeId(), nullptr);
    // Only tasks without a parent are noted. A child is deleted with its parent, and noting it too
    // would delete it twice in TearDown.
    if (!parent) tasks_.push_back(t);
    EditRigidObj* o = QTask_As<EditRigidObj>(t);
    std::strncpy(o->model, model, sizeof o->model - 1);
    o->position = at;
    Mat3_FromAngles(o->orientation, 0, 0, turnZ);
    o->colourA = {0.5f, 1.5f, 2.0f};
    o->colourB = {0.25f, 0, 1};
    // The fields above are only parameters until this event, which binds the model, moves the
    // object in the trees and passes pose and colours to the rigid body.
    QTask_Call(t, ParamEvent_LevelLoaded(), nullptr);
    return o;
  }

  // The pose is kept twice, as a level parameter and in the object that the trees hold. Both have
  // to agree after each move.
  static void ExpectAt(const EditRigidObj* o, Vec3d p) {
    EXPECT_NEAR(o->position.x, p.x, 1e-3);
    EXPECT_NEAR(o->position.y, p.y, 1e-3);
    EXPECT_NEAR(o->position.z, p.z, 1e-3);
    // The trees hold the object where its parameters say.
    EXPECT_NEAR(o->rigid.dyn.qobj.position.x, p.x, 1e-3);
    EXPECT_NEAR(o->rigid.dyn.qobj.position.y, p.y, 1e-3);
    EXPECT_NEAR(o->rigid.dyn.qobj.position.z, p.z, 1e-3);
  }

  World* world_ = nullptr;
  u16 marker_ = kQTaskTypeUndefined;
  std::vector<QTask*> tasks_;
};

TEST_F(EditRigidObjTest, DeclaresPositionOrientationModelAndTwoColours) {
  EditRigidObj* o = Place(nullptr, "crate_1", {0, 0, 0});
  const ParamList* l = Param_GetDeclarations(&o->rigid.dyn.qobj.task);
  ASSERT_NE(l, nullptr);
  const struct {
    u32 type;
    const void* field;
    const void* extra;
  } want[] = {
      {ParamType_GetObjectPos(), &o->position, nullptr},     {ParamType_GetReal32x9(), &o->orientation, nullptr},
      {ParamType_GetString16(), &o->model, nullptr},         {ParamType_GetRGB(), &o->colourA, ParamRange_ZeroToTwo()},
      {ParamType_GetRGB(), &o->colourB, ParamRange_ZeroToTwo()},
  };
  // An ASSERT, because the loop below runs to the list's count and would read past want if it were
  // longer.
  ASSERT_EQ(l->count, std::size(want));
  for (u32 i = 0; i < l->count; ++i) {
    EXPECT_EQ(l->entries[i].type, want[i].type) << i;
    // A declaration stores where its field lies from the start of the object, so the expected
    // value is the distance between the two addresses.
    EXPECT_EQ(l->entries[i].offset, u32(static_cast<const u8*>(want[i].field) - reinterpret_cast<const u8*>(o))) << i;
    EXPECT_EQ(l->entries[i].extra, want[i].extra) << i;
  }
}

// Runs with a model the pack has and with one it lacks. The second object is still placed and
// filed, only with no model and a radius of 1.
TEST_F(EditRigidObjTest, TakesItsModelAndPlaceInTheWorldTrees) {
  const struct {
    const char* model;
    bool found;
    f32 radius;
  } cases[] = {{"crate_1", true, kModelRadius}, {"no_such", false, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    // Created at the origin with the radius of no model, then moved to its place.
    QTask* t = QTask_New(nullptr, EditRigidObj_GetTypeId(), nullptr);
    tasks_.push_back(t);
    EditRigidObj* fresh = QTask_As<EditRigidObj>(t);
    // Creation alone files the object in the current world; the loaded event then moves it.
    EXPECT_NE(fresh->rigid.dyn.node, nullptr);
    EXPECT_EQ(fresh->inWorld, 1u);
    EXPECT_FLOAT_EQ(fresh->colourA.y, 1.0f);

    EditRigidObj* o = Place(nullptr, c.model, {8192, -4096, 512}, std::numbers::pi_v<f32> / 2);
    EXPECT_EQ(o->rigid.model, c.found ? VirModel_Find("crate_1") : nullptr);
    ExpectAt(o, {8192, -4096, 512});
    EXPECT_NE(o->rigid.dyn.node, nullptr);
    EXPECT_FLOAT_EQ(o->rigid.dyn.qobj.radius, c.radius);
    EXPECT_EQ(o->rigid.world, world_);
    // The drawn orientation is the parameter's, turning +x to +y.
    EXPECT_NEAR(Mat3_Transform(o->rigid.orientation, {1, 0, 0}).y, 1.0f, 1e-6);
    // Colours run up to 2 and must not be clamped to 1 on the way.
    EXPECT_FLOAT_EQ(o->rigid.colourA[2], 2.0f);
    // At the top of the level tree its pose is its own.
    EXPECT_EQ(o->localOffset.x, 0.0);
    EXPECT_FLOAT_EQ(o->localOrientation.m[0][0], 1.0f);
    ASSERT_NE(o->rigid.attachments, nullptr);
  }
}

// The name field has room for 15 characters and the terminator. The cut name matches no model, yet
// the object still gets its place. Spawn raises no need for a separate loaded event.
TEST_F(EditRigidObjTest, SpawnKeepsTheFirstFifteenCharactersOfTheModelName) {
  Mat3 m;
  Mat3_Identity(m);
  QTask* t = EditRigidObj_Spawn(nullptr, "crate_1_and_more_words", {4096, 0, 0}, m, {1, 1, 1}, {0, 0, 0});
  tasks_.push_back(t);
  EditRigidObj* o = QTask_As<EditRigidObj>(t);
  EXPECT_STREQ(o->model, "crate_1_and_mor");
  ExpectAt(o, {4096, 0, 0});
}

// An object remembers its pose relative to its nearest rigid ancestor. When that ancestor moves,
// the world pose is rebuilt from it and the object passes the move on to its own children.
TEST_F(EditRigidObjTest, FollowsItsRigidAncestorAndMovesItsOwnChildrenAfterIt) {
  EditRigidObj* cage = Place(nullptr, "crate_1", {1000, 0, 0});
  EditRigidObj* rider = Place(&cage->rigid.dyn.qobj.task, "crate_1", {1000 + 4096, 0, 0});
  EditRigidObj* passenger = Place(&rider->rigid.dyn.qobj.task, "crate_1", {1000 + 4096, 4096, 0});
  // 5096 - 1000 = 4096 along x, taken from the world positions when the rider was loaded.
  EXPECT_NEAR(rider->localOffset.x, 4096, 1e-6);
  // The nearest rigid ancestor of the passenger is the rider.
  EXPECT_NEAR(passenger->localOffset.y, 4096, 1e-6);

  // The cage moves to x = 2000 and turns by 90 degrees about z.
  Vec3d p{2000, 0, 0};
  Mat3 turn;
  Mat3_FromAngles(turn, 0, 0, std::numbers::pi_v<f32> / 2);
  // Carries the new pose of the parent. The event is sent straight to the rider, so the cage
  // object itself stays where it was.
  RigidParentMovedParam moved{&p, &turn};
  QTask_Call(&rider->rigid.dyn.qobj.task, RigidDynCubeObjEvent_ParentMoved(), &moved);
  // The local (4096, 0, 0) turns into (0, 4096, 0) and is added to (2000, 0, 0).
  ExpectAt(rider, {2000, 4096, 0});
  EXPECT_NEAR(Mat3_Transform(rider->rigid.orientation, {1, 0, 0}).y, 1.0f, 1e-6);
  // Its local (0, 4096, 0) turns into (-4096, 0, 0) and is added to the rider's new place (2000,
  // 4096, 0), which shows that the rider moved first.
  ExpectAt(passenger, {2000 - 4096, 4096, 0});
  EXPECT_NEAR(Mat3_Transform(passenger->orientation, {1, 0, 0}).y, 1.0f, 1e-6);
}

// Without a rigid ancestor the relative pose is zero offset and no turn, so the event's pose
// becomes the object's own and the earlier place and turn are dropped.
TEST_F(EditRigidObjTest, AtTheTopAParentMovedEventPlacesItAtThatPose) {
  EditRigidObj* o = Place(nullptr, "crate_1", {5000, 5000, 5000}, 1.0f);
  Vec3d p{-300, 200, 100};
  Mat3 turn;
  Mat3_FromAngles(turn, 0, 0, 0.5f);
  RigidParentMovedParam moved{&p, &turn};
  QTask_Call(&o->rigid.dyn.qobj.task, RigidDynCubeObjEvent_ParentMoved(), &moved);
  ExpectAt(o, p);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(o->orientation.m[r][c], turn.m[r][c], 1e-6);
}

// A second loaded event must free the old parts and their children, or they would pile up with
// each reload.
TEST_F(EditRigidObjTest, LoadingAgainReplacesThePartsWithAFreshSet) {
  EditRigidObj* o = Place(nullptr, "crate_1", {0, 0, 0});
  QTask* first = &o->rigid.attachments->task;
  // Hung below the first set of parts, so its deletion shows that the set was freed.
  QTask_New(first, marker_, nullptr);
  QTask_Call(&o->rigid.dyn.qobj.task, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(g_markerDeletes, 1);
  ASSERT_NE(o->rigid.attachments, nullptr);
  EXPECT_EQ(QTask_FirstChild(&o->rigid.attachments->task), nullptr);
  // Deleting the object deletes its parts.
  QTask_New(&o->rigid.attachments->task, marker_, nullptr);
  QTask_Delete(&o->rigid.dyn.qobj.task);
  // The object is gone, so TearDown must not find it in the list and delete it again.
  tasks_.clear();
  EXPECT_EQ(g_markerDeletes, 2);
}

// The events are sent to the outer object only; the child has to leave and rejoin with it.
TEST_F(EditRigidObjTest, LeavesAndRejoinsTheTreesWithTheWorldEvents) {
  EditRigidObj* o = Place(nullptr, "crate_1", {4096, 4096, 0});
  EditRigidObj* child = Place(&o->rigid.dyn.qobj.task, "crate_1", {0, 4096, 0});
  DynCubeTreeRemoveParam out{world_};
  QTask_Call(&o->rigid.dyn.qobj.task, DynCubeTreeEvent_WorldRemove(), &out);
  for (EditRigidObj* x : {o, child}) {
    EXPECT_EQ(x->rigid.dyn.node, nullptr);
    EXPECT_EQ(x->inWorld, 0u);
  }
  // A second removal, even one that names no world, finds nothing to do.
  DynCubeTreeRemoveParam none{nullptr};
  QTask_Call(&o->rigid.dyn.qobj.task, DynCubeTreeEvent_WorldRemove(), &none);
  QTask_Call(&o->rigid.dyn.qobj.task, DynCubeTreeEvent_WorldRemove(), &out);
  // Removal clears the flag, so repeating it doesn't unfile the child twice.
  EXPECT_EQ(child->inWorld, 0u);
  DynCubeTreeInsertParam in{0, world_, kDynCubeCategoryObject};
  QTask_Call(&o->rigid.dyn.qobj.task, DynCubeTreeEvent_WorldInsert(), &in);
  for (EditRigidObj* x : {o, child}) {
    EXPECT_NE(x->rigid.dyn.node, nullptr);
    EXPECT_EQ(x->inWorld, 1u);
  }
  // Leaving and rejoining doesn't touch the pose.
  ExpectAt(child, {0, 4096, 0});
}

// A level read with no running world (a tool checking a level file) still builds its objects.
TEST_F(EditRigidObjTest, WithoutAWorldTheObjectIsFiledNowhere) {
  // Has to come before Place, since an object files itself in the current world as soon as it is
  // created.
  World_SetCurrent(nullptr);
  EditRigidObj* o = Place(nullptr, "crate_1", {4096, 0, 0});
  EXPECT_EQ(o->rigid.dyn.node, nullptr);
  EXPECT_EQ(o->inWorld, 0u);
  // The pose and the model don't depend on a world and are set all the same.
  EXPECT_EQ(o->rigid.dyn.qobj.position.x, 4096.0);
  EXPECT_EQ(o->rigid.model, VirModel_Find("crate_1"));
}

}  // namespace
