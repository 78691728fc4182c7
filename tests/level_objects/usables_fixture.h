// The level-object fixture with the usable objects' modules started (when the start-up table
// does not start them already), a model pack of a one-metre door and a wall, and helpers that
// read published variables and build use offers.
#pragma once
#include <cfenv>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/script/symbols.h"
#include "core/task.h"
#include "humans/humanuse.h"
#include "level_objects/cabinet.h"
#include "level_objects/door.h"
#include "level_objects/switch.h"
#include "tests/level_objects/levelobjects_fixture.h"
#include "tests/support/model_files.h"
#include "world/models/modelpack.h"

// "door": a leaf one metre wide along X from its hinge, two metres high; point 0 the handle,
// points 1 and 2 the bottom and top of its free edge; no collision of its own.
// "wall": a horizontal square of 0.5 m half-width one metre up, centred on its position, that
// traces hit.
inline ModelPack* LoadUsablesModelPack() {
  ModelPackFiles f;
  MeshDesc door;
  door.modelRadius = 8192.0f;
  door.points = {{{3686.4f, 0.0f, 4096.0f}, 0}, {{4096.0f, 0.0f, 0.0f}, 0}, {{4096.0f, 0.0f, 8192.0f}, 0}};
  f.meshes["door"] = MeshFile_Write(door);
  MeshDesc wall;
  wall.modelRadius = 4096.0f;
  MeshCollisionSet s;
  const f32 h = 2048.0f, z = 4096.0f;
  s.vertices = {{-h, -h, z}, {h, -h, z}, {-h, h, z}, {h, h, z}};
  // Both windings, so that a trace from either side meets a front face.
  s.triangles = {{{0, 1, 2}, 0}, {{2, 1, 3}, 0}, {{0, 2, 1}, 0}, {{2, 3, 1}, 0}};
  s.surfaces = {{-1, 0xffff}};
  // No sphere tree: every triangle is a candidate.
  wall.collision = {s};
  f.meshes["wall"] = MeshFile_Write(wall);
  // "cabinet": the door's points and two drawers, 1 m apart along X.
  MeshDesc cabinet = door;
  MeshAttachment drawer;
  drawer.type = "Drawer";
  cabinet.attachments = {drawer, drawer};
  cabinet.attachments[1].position[0] = 4096.0f;
  f.meshes["cabinet"] = MeshFile_Write(cabinet);
  f.pack.meshes = {"door", "wall", "cabinet"};
  f.pack.instances = {{"door", 0, {}}, {"wall", 1, {}}, {"cabinet", 2, {}}};
  // The switch's five looks: the door's mesh under names of their own.
  for (const char* look : {"sw_on", "sw_onp", "sw_off", "sw_offp", "sw_dead"}) f.pack.instances.push_back({look, 0, {}});
  if (!ModelPackFiles_Write("", "usables", f).empty()) return nullptr;
  Models_SetPath("LOCAL:");
  return ModelPack_Load("usables");
}

class UsablesTest : public LevelObjectsTest {
 protected:
  void SetUp() override {
    rounding_ = std::fegetround();
    LevelObjectsTest::SetUp();
    Start("Door", Door_Init, Door_Shutdown);
    Start("Switch", Switch_Init, Switch_Shutdown);
    Start("Cabinet", Cabinet_Init, Cabinet_Shutdown);
    pack_ = LoadUsablesModelPack();
    ASSERT_NE(pack_, nullptr);
  }
  void TearDown() override {
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    for (auto it = stops_.rbegin(); it != stops_.rend(); ++it) (*it)();
    if (pack_) ModelPack_Free(pack_);
    pack_ = nullptr;
    LevelObjectsTest::TearDown();
    // The program's start sets the rounding mode; tests of this program that follow expect
    // the default.
    std::fesetround(rounding_);
  }
  void Start(const char* type, void (*init)(), void (*stop)()) {
    if (QTaskType_Exists(type)) return;
    init();
    stops_.push_back(stop);
  }
  // An integer script value of an expression, read through a bound probe.
  i32 Read(const std::string& expression) {
    i32 value = -12345;
    Script_BindInt("usables_probe", &value);
    RunScript("usables_probe = " + expression + ";\n");
    Script_Unbind("usables_probe");
    return value;
  }
  // A use offer from an eye at `eye` looking along +y (the identity frame).
  static UseOffer OfferFrom(Vec3d eye) {
    UseOffer o{};
    o.query.position[0] = eye.x;
    o.query.position[1] = eye.y;
    o.query.position[2] = eye.z;
    const f32 identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) o.query.orientation[i] = identity[i];
    o.query.bestPitch = o.query.bestHeading = kUseBestAngleStart;
    o.query.range = kUseMaxDistance;
    Mat3_Identity(o.bodyOrientation);
    return o;
  }
  static QTask* Offer(QTask* object, Vec3d eye) {
    UseOffer o = OfferFrom(eye);
    QTask_Call(object, GameEvent_UseOffer(), &o);
    return o.query.candidate;
  }

  std::vector<void (*)()> stops_;
  ModelPack* pack_ = nullptr;
  int rounding_ = FE_TONEAREST;
};
