// A train's death zone on the route: a moving train kills the human in its way, a standing
// one nobody.
#include <gtest/gtest.h>

#include <string>

#include "core/script/parser.h"
#include "engine_objects/animation/animtask.h"
#include "engine_objects/paths/splineobj.h"
#include "engine_objects/physics/physicsobj.h"
#include "engine_objects/physicsobjtype.h"
#include "humans/deathzone.h"
#include "humans/humandamage.h"
#include "level_objects/vehicles/train.h"
#include "tests/humans/eye_fixture.h"
#include "world/magicobj.h"
#include "world/spline/splineobjsegment.h"

namespace {

HumanHitZoneRow g_table[kHumanHitZones];

ModelPackFiles ZonePack() {
  ModelPackFiles f;
  auto add = [&f](const std::string& instance, MeshDesc d) {
    const std::string mesh = "z" + std::to_string(f.pack.meshes.size());
    f.pack.meshes.push_back(mesh);
    f.meshes[mesh] = MeshFile_Write(d);
    f.pack.instances.push_back({instance, u32(f.pack.instances.size()), {}});
  };
  MeshDesc loco;
  loco.modelRadius = 12000.0f;
  loco.points = {{{8192.0f, 0, 0}, 0}, {{-8192.0f, 0, 0}, 0}};
  loco.attachments = {MeshAttachment{"cowcatcher", {12288.0f, 0, 0}}};
  add("ZoneLoco", loco);
  MeshDesc zone;
  zone.modelRadius = 4096.0f;  // reaches 1 m around the front
  zone.points = {{{0, 0, 0}, 0}};
  add("ZoneBall", zone);
  return f;
}

class TrainZoneTest : public EyeTest {
 protected:
  void SetUp() override {
    EyeTest::SetUp();
    for (u32 z = 0; z < kHumanHitZones; ++z) g_table[z] = {kHumanZoneFactors[z], {i32(z), 0, 0}};
    MagicObj_DefineType();
    DeathZone_Init();
    // As at start-up, where the zone's event exists before the bodies' type.
    for (u16 type : {Human_GetTypeId(), body_}) QTaskType_SetHandler(type, DeathZone_GetEventId(), Human_OnDeathZone);
    PhysicsObjType_Init();
    PhysicsObj_Init();
    Vehicle_Init();
    SplineObjSegment_DefineType();
    SplineObj_Init();
    Train_Init();
    PutPack("", "zone", ZonePack());
    ASSERT_NE(ModelPack_Load("zone"), nullptr);
    const std::string define = "DefineMagicObj(\"cowcatcher\", \"ZoneBall\", TASKTYPE_DEATHZONE);";
    ASSERT_TRUE(Script_RunText(define.c_str(), u32(define.size())));
  }
  void TearDown() override {
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    for (QTask* t : loose_) QTask_Delete(t);
    loose_.clear();
    Train_Shutdown();
    SplineObj_Shutdown();
    SplineObjSegment_UndefineType();
    Vehicle_Shutdown();
    PhysicsObj_Shutdown();
    PhysicsObjType_Shutdown();
    MagicObj_FreeTypeTable();
    DeathZone_Shutdown();
    MagicObj_UndefineType();
    EyeTest::TearDown();
  }
  // A straight route of 40 m along x and the train 40 on it at 20 m, heading +x.
  Train* LoadTrain() {
    auto waypoint = [](i32 id, f64 x) {
      char line[300];
      std::snprintf(line, sizeof line,
                    "    Task_New(%d, \"SplineObjWaypoint\", \"w\", 0.0, 0.0, 0.0, %.1f, 0.0, 0.0, \"\", \"\", 20, 1, 0, 0)",
                    id, x);
      return std::string(line);
    };
    Load("Task_New(2, \"Dynamic\", \"d\",\n  Task_New(30, \"SplineObj\", \"s\", 1, 0, 0, 0, 20, 0, 0.0, 0.0, 0.0, 0.0, "
         "1.0, 1.0, 1.0, 0.0, 0.0, 0.0,\n" +
         waypoint(31, 0.0) + ",\n" + waypoint(32, 81920.0) + ",\n" + waypoint(33, 163840.0) + "),\n" +
         "  Task_New(40, \"Train\", \"t\", 81920.0, 0.0, 30, \"ZoneLoco\", 1.0, 200.0, 0, 0.0, 0.0, \"\"));\n");
    return Get<Train>(40);
  }
  static void Drive(Train* t, i32 tick, f32 thrust) {
    f32 v[kTrainChannelCount] = {thrust, 0.0f};
    AnimChannelRecord rec{tick, v};
    Train_DriveStep(&t->vehicle.physics.rigid.dyn.qobj.task, &rec);
  }
  Human* Standing(Vec3d at) {
    Human* h = NewBody();
    Human_InitDamage(h, g_table);
    Human_Position(h) = at;
    return h;
  }
};

TEST_F(TrainZoneTest, AMovingTrainKillsTheHumanInItsWayAndAStandingOneNobody) {
  Train* t = LoadTrain();
  ASSERT_NE(t, nullptr);
  QTask* task = &t->vehicle.physics.rigid.dyn.qobj.task;
  // The front of the train at 20 m + 1 m; the human 2 m further on, outside the zone's reach.
  const f64 front = 81920.0 + 4096.0;
  Human* h = Standing({front + 8192.0, 0.0, 0.0});
  Drive(t, 0, 0.0f);
  Train_Run(task, nullptr);
  EXPECT_FALSE(h->dead);
  // Stopped with the human inside the zone: nobody dies.
  Human_Position(h) = {front, 0.0, 0.0};
  for (i32 i = 1; i <= 3; ++i) {
    Drive(t, i, 0.0f);
    Train_Run(task, nullptr);
  }
  EXPECT_FALSE(h->dead);
  EXPECT_EQ(h->damage.damageTaken, 0.0f);
  // At 200 km/h the zone reaches the human standing ahead within a tick or two.
  Human_Position(h) = {front + 8192.0, 0.0, 0.0};
  for (i32 i = 4; i <= 6 && !h->dead; ++i) {
    Drive(t, i, 1.0f);
    Train_Run(task, nullptr);
  }
  EXPECT_TRUE(h->dead);
  EXPECT_EQ(h->damage.lastHitZone, 13);
}

}  // namespace
