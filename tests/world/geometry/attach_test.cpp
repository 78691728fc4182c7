/*
 * Checks the queries that read a mesh point and turn it into an offset from its object, once with
 * the object's rotation and once with scale alone. Each test hangs a small in-memory model on
 * tasks whose scale and orientation are set by hand, so the expected figures can be worked out on
 * paper. Outputs are preset to nines, which shows that a failed lookup writes zeros and does not
 * just leave the caller's values. Teardown deletes the tasks before their types and then expects
 * that no warning was raised.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/task.h"
#include "tests/support/fatal.h"
#include "world/geometry.h"
#include "world/models/model.h"
#include "world/rigiddyncubeobj.h"

namespace {

// A level-0 mesh with two points, (1, 2, 3) and (-4, 0.5, 8), built in memory.
struct TwoPointModel {
  // The members point at one another, from model to instance to mesh to the two buffers, so the
  // struct has to stay where it was built.
  TwoPointModel() {
    const i16 count = 2;
    std::memcpy(header + MeshHeader_PointCount, &count, sizeof count);
    // Each point takes four floats, and the fourth stays zero here. The copy reads as many bytes
    // as the points buffer holds, so the rows must match kMeshPointSize.
    const f32 p[2][4] = {{1, 2, 3, 0}, {-4, 0.5f, 8, 0}};
    std::memcpy(points, p, sizeof points);
    mesh.mesh = header;
    mesh.meshSize = sizeof header;
    mesh.links.mvtx = {points, sizeof points};
    instance.mesh = &mesh;
    model.lod[0] = &instance;
    model.levelCount = 1;
  }
  u8 header[MeshHeader_Size] = {};
  u8 points[2 * kMeshPointSize] = {};
  Mesh mesh{};
  ModelInstance instance{};
  VirModel model{};
};

class AttachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QTask_Init();
    // The base must exist before door, which derives from it.
    rigid = QTaskType_Define("RigidDynCubeObj", sizeof(RigidDynCubeObj), QTask_GetBaseType(), 0);
    door = QTaskType_Define("Door", sizeof(RigidDynCubeObj), rigid, 0);
    // Same record shape, but no rigid model object.
    other = QTaskType_Define("Other", sizeof(RigidDynCubeObj), QTask_GetBaseType(), 0);
  }
  void TearDown() override {
    for (QTask* t : tasks) QTask_Delete(t);
    // Derived types are undefined before their base.
    for (u16 t : {other, door, rigid}) QTaskType_Undefine(t);
    QTask_Shutdown();
    EXPECT_EQ(catcher.Warnings(), std::vector<std::string>{});
  }
  // The task is created without a create record, so the model, turn and scale are filled in here.
  // The cast holds for all three types because they are defined with the same record size.
  RigidDynCubeObj* New(u16 type, VirModel* model, f32 scale, f32 turn = 0) {
    QTask* t = QTask_New(nullptr, type, nullptr);
    tasks.push_back(t);
    auto* o = QTask_As<RigidDynCubeObj>(t);
    o->model = model;
    Mat3_RotationZ(o->orientation, turn);
    for (f32& s : o->scale) s = scale;
    return o;
  }
  static QTask* Task(RigidDynCubeObj* o) { return &o->dyn.qobj.task; }

  ErrorCatcher catcher;
  TwoPointModel fixture;
  u16 rigid = 0, door = 0, other = 0;
  std::vector<QTask*> tasks;
};

void ExpectNear(const Vec3d& v, f64 x, f64 y, f64 z) {
  EXPECT_NEAR(v.x, x, 1e-5);
  EXPECT_NEAR(v.y, y, 1e-5);
  EXPECT_NEAR(v.z, z, 1e-5);
}

TEST_F(AttachTest, PointScaledAndRotated) {
  RigidDynCubeObj* upright = New(rigid, &fixture.model, 2);
  Vec3d off{9, 9, 9};
  Object_GetAttachPointOffset(&off, Task(upright), 0);
  // Point 0 is (1, 2, 3), and scale 2 makes it (2, 4, 6).
  ExpectNear(off, 2, 4, 6);
  f32 p[3] = {9, 9, 9};
  Object_GetAttachPoint(p, Task(upright), 1);
  EXPECT_EQ(p[0], -8.0f);
  EXPECT_EQ(p[1], 1.0f);
  EXPECT_EQ(p[2], 16.0f);

  // A quarter turn about z takes +x to +y; the unrotated form ignores it. Derived types count.
  RigidDynCubeObj* turned = New(door, &fixture.model, 2, f32(kMathHalfPi));
  Object_GetAttachPointOffset(&off, Task(turned), 0);
  // The scaled (2, 4, 6) turns to (-4, 2, 6): the new x is minus the old y, and the new y is the
  // old x.
  ExpectNear(off, -4, 2, 6);
  Object_GetAttachPoint(p, Task(turned), 0);
  EXPECT_EQ(p[0], 2.0f);
  EXPECT_EQ(p[1], 4.0f);
  EXPECT_EQ(p[2], 6.0f);
}

TEST_F(AttachTest, NoPointGivesZero) {
  // The copy shares the good mesh and differs only in its level count, so that count alone must
  // cause the refusal.
  VirModel unavailable = fixture.model;
  unavailable.levelCount = 0;
  struct Case {
    const char* what;
    QTask* object;
    i32 index;
  };
  // The mesh has points 0 and 1, which makes index 2 the first one past the end.
  const Case cases[] = {
      {"index equal to the point count", Task(New(rigid, &fixture.model, 1)), 2},
      {"negative index", Task(New(rigid, &fixture.model, 1)), -1},
      {"no model", Task(New(rigid, nullptr, 1)), 0},
      {"model without levels", Task(New(rigid, &unavailable, 1)), 0},
      {"not a rigid model object", Task(New(other, &fixture.model, 1)), 0},
      {"no object", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vec3d off{9, 9, 9};
    Object_GetAttachPointOffset(&off, c.object, c.index);
    ExpectNear(off, 0, 0, 0);
    f32 p[3] = {9, 9, 9};
    Object_GetAttachPoint(p, c.object, c.index);
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[1], 0.0f);
    EXPECT_EQ(p[2], 0.0f);
  }
  // A named model gives no point through this query, whatever the object.
  Vec3d named{9, 9, 9};
  Object_GetModelAttachPoint(&named, Task(New(rigid, &fixture.model, 1)), 0, "door_1");
  ExpectNear(named, 0, 0, 0);
}

}  // namespace
