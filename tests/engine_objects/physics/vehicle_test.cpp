// The vehicle base: set-up with parts and zero controls, the parts' lifetime, the state buffer,
// bounds, the vehicle block of its physics type, world events and the area criterion.
#include "engine_objects/physics/vehicle.h"

#include <cstring>

#include "engine_objects/animation/animtask.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "tests/engine_objects/physics/physics_fixture.h"

namespace {

// The fixture derives a minimal car type from the vehicle base, which cannot be created itself.
// Car passes a place record through QTask_New to CarCreate, which builds the transform, files the
// car in the world tree, sets up the vehicle part and then applies a physics type. The cars have
// no parent, so the tasks list owns them until TearDown.
class VehicleTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    Vehicle_Init();
    car_ = QTaskType_Define("TestCar", sizeof(Vehicle), Vehicle_GetTypeId(), 0);
    QTaskType_SetHandler(car_, QTaskEvent_Create, CarCreate);
    QTaskType_SetHandler(car_, QTaskEvent_Delete, CarDelete);
    // With a null Run handler a car does not move by itself, so the tests call the vehicle
    // functions directly.
    QTaskType_SetHandler(car_, QTaskEvent_Run, QTask_NullHandler);
    // Scripts name the task type through this constant, as DefinePhysicsObjType does below.
    Script_RegisterIntConstant("TASKTYPE_TESTCAR", car_);
    Run("DefineMagicObj(\"panel\", \"Panel\", TASKTYPE_MAGICOBJ);");
  }
  void TearDown() override {
    // Cars go before everything they depend on: they point to their physics type, and their Delete
    // handler belongs to the type undefined below.
    for (QTask* t : tasks) QTask_Delete(t);
    tasks.clear();
    Vehicle_SetList(nullptr);
    PhysicsObjType_UnloadAll();
    Script_UnregisterSymbol("TASKTYPE_TESTCAR");
    QTaskType_Undefine(car_);
    Vehicle_Shutdown();
    PhysicsTest::TearDown();
  }
  static void CarCreate(QTask* t, void* param) {
    const auto* p = static_cast<const TestBodyPlace*>(param);
    DynCubeObj_Init(t);
    Vehicle* v = QTask_As<Vehicle>(t);
    RigidDynCubeObj_InitTransform(World_GetCurrent(), t, VirModel_Find(p->model));
    // The insertion needs the radius, which comes from the model and scale, so the transform has
    // to be initialised first.
    DynCubeTree_Insert(v->physics.rigid.world, &v->physics.rigid.dyn, &p->position,
                       RigidDynCubeObj_GetRadius(&v->physics.rigid), v->physics.rigid.category);
    Vehicle_Setup(t);
    // The type is looked up by model name, so a definition must have been run before the car is
    // created to take effect.
    PhysicsObj_SetType(t, PhysicsObjType_FindByModel(p->model));
  }
  static void CarDelete(QTask* t, void*) {
    Vehicle* v = QTask_As<Vehicle>(t);
    // The car leaves the tree before its vehicle data is released, so the tree keeps no link to a
    // dying object.
    DynCubeTree_Remove(v->physics.rigid.world, &v->physics.rigid.dyn);
    Vehicle_Release(t);
  }
  Vehicle* Car(const char* model, Vec3d at) {
    TestBodyPlace place{model, at, {}};
    Mat3_Identity(place.orientation);
    QTask* t = QTask_New(nullptr, car_, &place);
    tasks.push_back(t);
    return QTask_As<Vehicle>(t);
  }
  u16 car_ = kQTaskTypeUndefined;
};

TEST_F(VehicleTest, SetupLeavesItActiveWithPartsAndNoControls) {
  Vehicle* v = Car("Carrier", {1000, 1000, 1000});
  EXPECT_EQ(v->active, 1);
  EXPECT_EQ(v->brake, 0);
  for (u32 i = 0; i < kVehicleControls; ++i) {
    EXPECT_EQ(v->current[i], 0.0f);
    EXPECT_EQ(v->requested[i], 0.0f);
  }
  ASSERT_NE(v->physics.rigid.attachments, nullptr);
  QTask* parts = &v->physics.rigid.attachments->task;
  EXPECT_EQ(parts->parent, nullptr);  // run and deleted by the vehicle only
  EXPECT_EQ(QTask_ChildCount(parts), 1u);
  const u32 live = QTask_GetLiveCount();
  Vehicle_DeleteParts(&v->physics.rigid.dyn.qobj.task);
  EXPECT_EQ(v->physics.rigid.attachments, nullptr);
  // Two tasks disappear: the holder and its single part.
  EXPECT_EQ(QTask_GetLiveCount(), live - 2);
  Vehicle_DeleteParts(&v->physics.rigid.dyn.qobj.task);  // a second time: nothing
  // Running the parts must also accept a vehicle whose holder is already gone.
  Vehicle_RunParts(&v->physics.rigid.dyn.qobj.task);
  EXPECT_EQ(QTask_GetLiveCount(), live - 2);
}

TEST_F(VehicleTest, TheStateBufferRoundTripsAndItsSpareWordIsZero) {
  Vehicle* v = Car("Crate", {1000, 2000, 3000});
  QTask* t = &v->physics.rigid.dyn.qobj.task;
  v->physics.body.velocity = {1, -2, 3};
  Mat3_FromAngles(v->physics.rigid.orientation, 0.1f, 0.2f, 0.3f);
  // The counter is stored too, because the whole matrix is compared byte for byte below.
  v->physics.rigid.orientation.counter = 17;
  for (u32 i = 0; i < kVehicleControls; ++i) {
    v->current[i] = f32(i) + 0.5f;
    // For i = 0 this is negative zero; the memcmp below tells it from plain zero, so the bits
    // themselves must survive the round trip.
    v->requested[i] = -f32(i);
  }
  u8 buffer[kVehicleStateSize + 4];
  // The fill pattern shows both that the spare word is really written as zero and that the four
  // guard bytes at the end stay untouched.
  std::memset(buffer, 0xAB, sizeof buffer);
  AnimSaveStateArgs save{buffer, {}};
  Vehicle_SaveState(t, &save);
  u32 spare;
  std::memcpy(&spare, buffer + 12, 4);
  EXPECT_EQ(spare, 0u);
  f64 x;
  // The position starts at byte 16; the spare word at byte 12 fills the gap after the three
  // velocity floats and keeps the doubles on a multiple of eight.
  std::memcpy(&x, buffer + 16, 8);
  EXPECT_EQ(x, 1000.0);
  EXPECT_EQ(buffer[kVehicleStateSize], 0xAB);  // nothing past the 28 words
  // A plain copy kept for comparison only; it is never registered or released as a vehicle.
  const Vehicle saved = *v;
  v->physics.body.velocity = {0, 0, 0};
  Mat3_Identity(v->physics.rigid.orientation);
  Vehicle_ResetControls(t);
  // The buffer still holds x = 1000, so finding 5 after the load proves that the stored position
  // is not applied.
  v->physics.rigid.dyn.qobj.position.x = 5.0;
  AnimLoadStateArgs load{buffer, 0};
  Vehicle_LoadState(t, &load);
  EXPECT_EQ(std::memcmp(&v->physics.body.velocity, &saved.physics.body.velocity, sizeof(Vec3f)), 0);
  EXPECT_EQ(std::memcmp(&v->physics.rigid.orientation, &saved.physics.rigid.orientation, sizeof(Mat3)), 0);
  EXPECT_EQ(std::memcmp(v->current, saved.current, sizeof v->current), 0);
  EXPECT_EQ(std::memcmp(v->requested, saved.requested, sizeof v->requested), 0);
  EXPECT_EQ(v->physics.rigid.dyn.qobj.position.x, 5.0);  // the caller moves it
}

TEST_F(VehicleTest, BoundsCarryTheVelocityAndTheLargestScale) {
  Vehicle* v = Car("Crate", {1000, 2000, 3000});
  v->physics.body.velocity = {10, 20, 30};
  // Only one axis is enlarged; the radius must still grow by the full factor, 3548 * 3 = 10644, to
  // enclose the stretched model.
  v->physics.rigid.scale[1] = 3.0f;
  QObjBounds b{};
  // The test car sets no handler for this event, so an inherited one answers.
  QTask_Call(&v->physics.rigid.dyn.qobj.task, QTaskEvent_GetBounds, &b);
  f32 vel[3];
  std::memcpy(vel, b.words, sizeof vel);
  EXPECT_EQ(vel[0], 10.0f);
  EXPECT_EQ(vel[2], 30.0f);
  EXPECT_EQ(b.position.y, 2000.0);
  EXPECT_FLOAT_EQ(b.radius, 3548.0f * 3.0f);
}

TEST_F(VehicleTest, ItsPhysicsTypeCarriesTheVehicleBlock) {
  // After the model come two flags or numbers groups
  Run("DefinePhysicsObjType(TASKTYPE_TESTCAR, 0, 1200.0, 2.0, 4.0, 1.5, \"car\", \"\", \"Crate\", 0, 0.0, 0.0,"
      " 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 0.5, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 3.0, 20.0, 40.0);");
  const PhysicsObjType* r = PhysicsObjType_FindByModel("Crate");
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->extra, nullptr);
  const auto* p = static_cast<const VehicleParams*>(r->extra);
  // The ten handling values are 1 to 10, so index 9 holds 10.
  EXPECT_EQ(p->handling[9], 10.0f);
  EXPECT_EQ(p->dragPointCount, 1);
  // Script lengths are scaled by 4096: the drag point's y of 1.0 becomes 4096, and the length 3.0
  // becomes 12288.
  EXPECT_EQ(p->dragPoints[0].point.y, 4096.0f);
  EXPECT_FLOAT_EQ(p->length, 3.0f * 4096.0f);
  Vehicle* v = Car("Crate", {1000, 2000, 3000});
  EXPECT_EQ(v->physics.physicsType, r);
  EXPECT_EQ(v->physics.body.mass, 1200.0f);
}

TEST_F(VehicleTest, WorldEventsSwitchItAndItsParts) {
  Vehicle* v = Car("Carrier", {1000, 2000, 3000});
  QTask* part = QTask_FirstChild(&v->physics.rigid.attachments->task);
  ASSERT_NE(part, nullptr);
  // The part must be filed beforehand, or the null node checked after the removal would prove
  // nothing.
  ASSERT_NE(DynCubeObj_Of(part)->node, nullptr);
  DynCubeTreeRemoveParam out{world};
  // The event goes to the vehicle alone; the part leaves the tree because the vehicle passes it
  // on.
  QTask_Call(&v->physics.rigid.dyn.qobj.task, DynCubeTreeEvent_WorldRemove(), &out);
  EXPECT_EQ(v->active, 0);
  EXPECT_EQ(v->physics.rigid.dyn.node, nullptr);
  EXPECT_EQ(DynCubeObj_Of(part)->node, nullptr);
  DynCubeTreeInsertParam in{0, world, kDynCubeCategoryObject};
  QTask_Call(&v->physics.rigid.dyn.qobj.task, DynCubeTreeEvent_WorldInsert(), &in);
  EXPECT_EQ(v->active, 1);
  EXPECT_NE(v->physics.rigid.dyn.node, nullptr);
}

TEST_F(VehicleTest, AreasCountTheVehiclesOfTheListInsideThem) {
  ASSERT_NE(Vehicle_GetCriteriaBit(), 0u);
  ScriptSymbol* constant = nullptr;
  Script_FindSymbol("CRITERIA_VEHICLE", &constant);
  EXPECT_NE(constant, nullptr);
  AreaActivate area{};
  Mat3_Identity(area.orientation);
  // The box reaches 5000 units from the origin on each axis: the first car is well inside, the
  // second lies exactly on the border and counts, the third is out at x = 9000.
  area.halfExtents[0] = area.halfExtents[1] = area.halfExtents[2] = 5000.0f;
  Vehicle* in = Car("Crate", {1000, 1000, 1000});
  Vehicle* edge = Car("Crate", {5000, -5000, 0});
  Vehicle* out = Car("Crate", {9000, 1000, 1000});
  i32 n = 0;
  Vehicle_CountInArea(&area, &n);  // no list yet
  EXPECT_EQ(n, 0);
  QTaskList* list = QTaskList_Create(16);
  for (Vehicle* x : {in, edge, out}) QTaskList_Add(list, &x->physics.rigid.dyn.qobj.task);
  Vehicle_SetList(list);
  Vehicle_CountInArea(&area, &n);
  // The function adds to the caller's number instead of setting it, so n must start at zero; a
  // second call makes 2 + 2 = 4.
  EXPECT_EQ(n, 2);
  Vehicle_CountInArea(&area, &n);  // each check counts them again
  EXPECT_EQ(n, 4);
  // The module keeps the list pointer it was given, so it is cleared before the list is destroyed.
  // The cars themselves still belong to the fixture.
  Vehicle_SetList(nullptr);
  QTaskList_Destroy(list);
}

TEST_F(VehicleTest, TheBaseMustBeDerived) {
  // The base's own Create handler raises the fatal error, so a derived type has to install its
  // own, as TestCar does, and must not call this one.
  EXPECT_EQ(CatchFatal([] { QTask_New(nullptr, Vehicle_GetTypeId(), nullptr); }),
            "Vehicle create handler must be overloaded");
}

}  // namespace
