// A flat terrain (surface at z = 16384 over x and y from 0 to 32768) with the physics types, the
// vehicle base and the car, wheel and part types started, and the model "Jeep": four wheel
// points 1 m below its centre at x = +-1.5 m, y = +-2.5 m, four roof points 1 m above it, and
// a "door" and two "wheel" magic points.
#pragma once
#include <cstring>
#include <string>

#include "core/level/param_types.h"
#include "engine_objects/animation/animtask.h"
#include "engine_objects/physics/vehicle.h"
#include "level_objects/vehicles/car.h"
#include "level_objects/vehicles/carparts.h"
#include "level_objects/vehicles/wheel.h"
#include "tests/engine_objects/physics/physics_fixture.h"
#include "tests/support/fatal.h"

inline constexpr f32 kJeepHalfWidth = 6144.0f;   // 1.5 m
inline constexpr f32 kJeepHalfLength = 10240.0f;  // 2.5 m
inline constexpr f32 kJeepWheelZ = -4096.0f;
inline constexpr f32 kJeepTravel = 1024.0f;  // 0.25 m
inline constexpr f32 kJeepDrop = 512.0f;     // 0.125 m

inline ModelPackFiles JeepPack() {
  ModelPackFiles f;
  auto add = [&f](const std::string& instance, MeshDesc d) {
    const std::string mesh = "j" + std::to_string(f.pack.meshes.size());
    f.pack.meshes.push_back(mesh);
    f.meshes[mesh] = MeshFile_Write(d);
    f.pack.instances.push_back({instance, u32(f.pack.instances.size()), {}});
  };
  MeshDesc jeep;
  jeep.modelRadius = 12000.0f;
  for (int i = 0; i < 4; ++i)
    jeep.points.push_back({{(i & 1) ? kJeepHalfWidth : -kJeepHalfWidth, (i & 2) ? kJeepHalfLength : -kJeepHalfLength,
                            kJeepWheelZ},
                           0});
  for (int i = 0; i < 4; ++i)
    jeep.points.push_back({{(i & 1) ? 4096.0f : -4096.0f, (i & 2) ? 8192.0f : -8192.0f, 4096.0f}, 0});
  jeep.attachments = {MeshAttachment{"door", {kJeepHalfWidth, 0, 0}},
                      MeshAttachment{"wheel", {-kJeepHalfWidth, kJeepHalfLength, kJeepWheelZ}},
                      MeshAttachment{"wheel", {kJeepHalfWidth, kJeepHalfLength, kJeepWheelZ}}};
  add("Jeep", jeep);
  MeshDesc tyre;
  tyre.modelRadius = 2048.0f;
  tyre.points = CubeCorners(100.0f);
  add("Tyre", tyre);
  MeshDesc panel;
  panel.modelRadius = 3000.0f;
  panel.points = CubeCorners(100.0f);
  add("DoorPanel", panel);
  return f;
}

// The jeep's physics: 1200 kg; wheel slots 0-3 (side 0 on the left, 1 on the right), lateral
// grip 1.0 and longitudinal 0.05; V6 = V8 = 0.5, V7 = 300; four wheels, the front two steered
// up to 30 degrees, all driven, each with 0.25 m of travel and the car's weight at full
// travel; wheels lowered 0.125 m.
struct JeepSpec {
  int separateWheels = 0;
  int tracked = 0;
  int drivenMask = 15;
};

inline std::string JeepDefinition(const JeepSpec& s = {}) {
  std::string t = "DefinePhysicsObjType(TASKTYPE_CAR, 0, 1200.0, 3.0, 5.0, 2.0, \"jeep\", \"\", \"Jeep\", 8,";
  for (int i = 0; i < 8; ++i) t += " " + std::to_string(i) + ", " + std::to_string(i & 1) + ", 0, 0.2, 1.0, 0.05,";
  t += " 100.0, 0.001,";
  t += " 0, 0, 0, 0, 0, 0, 0.5, 300.0, 0.5, 0,  0,  4.0, 30.0, 30.0,";
  t += " 4,";
  for (int i = 0; i < 4; ++i)
    t += std::string(" ") + ((i & 2) ? "1" : "0") + ", " + ((s.drivenMask >> i) & 1 ? "1" : "0") + ", 30.0, " +
         std::to_string(i) + ", 0.25, 1.0,";
  t += " 0.125, " + std::to_string(s.separateWheels) + ", " + std::to_string(s.tracked) + ", \"\", 0, \"\");";
  return t;
}

// The wheel model's physics: a radius of 0.4 m.
inline const char* kTyreDefinition =
    "DefinePhysicsObjType(TASKTYPE_WHEEL, 0, 20.0, 0.8, 0.3, 0.8, \"tyre\", \"\", \"Tyre\", 0, 100.0, 0.001,"
    " \"tyre\", 0.4, 0.25);";
inline constexpr f32 kTyreRadius = 0.4f * 4096.0f;

class CarTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    Vehicle_Init();
    Wheel_Init();
    Wheel_InitPhysicsArgs();
    Car_Init();
    Car_InitPhysicsArgs();
    CarDoor_Init();
    HitZone_Init();
    PutPack("", "jeep", JeepPack());
    ASSERT_NE(ModelPack_Load("jeep"), nullptr);
    FlatGround();
    Run("DefineMagicObj(\"door\", \"DoorPanel\", TASKTYPE_CARDOOR, 0, 90.0, 90.0);");
    Run("DefineMagicObj(\"wheel\", \"Tyre\", TASKTYPE_WHEEL);");
    Run(kTyreDefinition);
  }
  void TearDown() override {
    for (QTask* t : tasks) QTask_Delete(t);
    tasks.clear();
    PhysicsObjType_UnloadAll();
    MagicObj_FreeTypeTable();
    HitZone_Shutdown();
    CarDoor_Shutdown();
    Car_Shutdown();
    Wheel_Shutdown();
    Vehicle_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    PhysicsTest::TearDown();
  }

  // A car loaded as a level would load it, at (x, y, z) facing +y.
  Car* NewCar(const char* model, Vec3d at, f32 startThrust = 0.0f) {
    QTask* t = QTask_New(nullptr, Car_GetTypeId(), nullptr);
    tasks.push_back(t);
    Car* c = QTask_As<Car>(t);
    c->vehicle.physics.startPosition = at;
    std::strncpy(c->vehicle.physics.modelName, model, kPhysicsObjModelNameSize - 1);
    c->startThrust = startThrust;
    c->collide = 1;
    Car_Load(t, nullptr);
    return c;
  }
  static QTask* T(Car* c) { return &c->vehicle.physics.rigid.dyn.qobj.task; }
  static const Vec3d& Pos(Car* c) { return c->vehicle.physics.rigid.dyn.qobj.position; }

  // One frame: steering, thrust, brake (-1 releases it).
  void Drive(Car* c, i32 tick, f32 steer, f32 thrust, f32 brake) {
    f32 v[kCarChannelCount] = {steer, thrust, 0.0f, brake, 0.0f};
    AnimChannelRecord rec{tick, v};
    Car_DriveStep(T(c), &rec);
  }
  void DriveFor(Car* c, i32 ticks, f32 steer, f32 thrust, f32 brake) {
    for (i32 i = 0; i < ticks; ++i) Drive(c, ++tick_, steer, thrust, brake);
  }
  // Moves the car up by dz and runs its suspension once.
  void MoveAndTrace(Car* c, f64 dz) {
    const Vec3d at{Pos(c).x, Pos(c).y, Pos(c).z + dz};
    DynCubeTree_Move(world, &c->vehicle.physics.rigid.dyn, &at, RigidDynCubeObj_GetRadius(&c->vehicle.physics.rigid));
    c->vehicle.physics.body.count = 0;
    Car_Suspension(c);
  }
  i32 tick_ = 0;
};
