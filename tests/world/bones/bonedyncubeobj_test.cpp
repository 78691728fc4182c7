// BoneDynCubeObj: traces and sight against collision sets skinned by the current pose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/world/bones/skinned_fixture.h"

namespace {

// Bone 1 (the arm) turned by `angle` about z around the origin; bone 0 stays at rest.
void TurnArm(BoneDynCubeObj* o, f32 angle) {
  Mat3& m = o->bones.bones[1].worldMatrix;
  Mat3_Identity(m);
  m.m[0][0] = std::cos(angle);
  m.m[0][1] = -std::sin(angle);
  m.m[1][0] = std::sin(angle);
  m.m[1][1] = std::cos(angle);
}

TEST_F(SkinnedTest, TraceFindsTheArmWhereThePosePutsIt) {
  SkinMesh mesh;
  AddSquare(mesh, 3, 1, 3);  // the arm: a square 3 units out along the arm bone's x
  SkinModel model(SkinMeshFile(mesh));
  BoneDynCubeObj* body = Body(model, {100, 0, 0});

  // At rest the arm lies along +x.
  TraceResult r = Trace({90, 0.2, 0.3}, {110, 0.2, 0.3});
  ASSERT_EQ(r.hit, 1u);
  EXPECT_EQ(r.task, &body->dyn.qobj.task);
  EXPECT_NEAR(r.hitPoint.x, 103.0, 1e-5);
  EXPECT_NEAR(r.modelPoint.x, 3.0f, 1e-5);
  EXPECT_EQ(r.bone, 1);
  EXPECT_EQ(r.frontMaterial, &stone);
  EXPECT_NEAR(r.distance, 13.0, 1e-5);

  // Turned a quarter about z the arm lies along +y: the same trace passes, one along y hits.
  TurnArm(body, (f32)M_PI / 2);
  EXPECT_EQ(Trace({90, 0.2, 0.3}, {110, 0.2, 0.3}).hit, 0u);
  r = Trace({100.2, -10, 0.3}, {100.2, 10, 0.3});
  ASSERT_EQ(r.hit, 1u);
  EXPECT_NEAR(r.hitPoint.y, 3.0, 1e-5);
  EXPECT_NEAR(r.hitPoint.x, 100.2, 1e-5);
  EXPECT_EQ(r.bone, 1);
  // The square's front turned with it: from -y it is the front.
  EXPECT_EQ(r.front, 1u);
  EXPECT_LT(r.worldNormal.y, 0.0f);
}

// One triangle with the same corners in the same order, carried by a rigid object and by a
// skinned body at rest, faces the same way for both traces.
TEST_F(SkinnedTest, SkinnedAndRigidTracesShareTheWinding) {
  SkinMesh skin;
  skin.vertices = {{2, -1, -1, 0}, {2, 1, -1, 0}, {2, -1, 1, 0}};
  skin.triangles = {{0, 1, 2, 3}};
  SkinMesh rigidDesc = skin;
  rigidDesc.format = MeshFormat_Rigid;
  SkinModel skinModel(SkinMeshFile(skin));
  SkinModel rigidModel(SkinMeshFile(rigidDesc));
  Body(skinModel, {0, 0, 0});
  QTask* rt = QTask_New(nullptr, RigidDynCubeObj_GetTypeId(), nullptr);
  objects.push_back(rt);
  RigidDynCubeObj_InitTransform(world, rt, &rigidModel.model);
  auto* rigid = QTask_As<RigidDynCubeObj>(rt);
  const Vec3d far{0, 1000, 0};
  DynCubeTree_Insert(world, &rigid->dyn, &far, RigidDynCubeObj_GetRadius(rigid), rigid->category);

  struct Case {
    f64 fromX, toX;
    u32 front;
  } cases[] = {{10, -10, 1}, {-10, 10, 0}};
  for (const Case& c : cases) {
    const TraceResult s = Trace({c.fromX, -0.5, -0.5}, {c.toX, -0.5, -0.5});
    const TraceResult r = Trace({c.fromX, 999.5, -0.5}, {c.toX, 999.5, -0.5});
    ASSERT_EQ(s.hit, 1u) << c.fromX;
    ASSERT_EQ(r.hit, 1u) << c.fromX;
    EXPECT_EQ(r.task, rt);
    EXPECT_EQ(s.front, r.front) << "from x = " << c.fromX;
    EXPECT_EQ(s.front, c.front) << "from x = " << c.fromX;
    EXPECT_EQ(std::signbit(s.worldNormal.x), std::signbit(r.worldNormal.x));
    EXPECT_EQ(s.front ? s.frontMaterial : s.backMaterial, &stone);
    EXPECT_NEAR(s.distance, r.distance, 1e-9);
  }
}

TEST_F(SkinnedTest, TraceKeepsANearerHitAndReplacesAFartherOne) {
  SkinMesh mesh;
  AddSquare(mesh, 0, 0, 3);
  SkinModel model(SkinMeshFile(mesh));
  BoneDynCubeObj* body = Body(model, {0, 0, 0});
  struct Case {
    f64 heldDistance;
    bool replaced;
  } cases[] = {{2.0, false}, {50.0, true}};
  for (const Case& c : cases) {
    // A hit that another object wrote before this one was asked.
    TraceResult r{};
    r.hit = 1;
    r.distance = c.heldDistance;
    r.hitPoint = {-10 + c.heldDistance, 0.5, 0.5};
    const Vec3d from{-10, 0.5, 0.5}, to{40, 0.5, 0.5};
    TraceQuery q{};
    q.starts = &from;
    q.ends = &to;
    q.count = 1;
    q.filterEvent = kTraceNoFilter;
    q.results = &r;
    QTask_Call(&body->dyn.qobj.task, QTaskEvent_TraceBatch, &q);
    EXPECT_EQ(r.task == &body->dyn.qobj.task, c.replaced) << c.heldDistance;
    EXPECT_NEAR(r.distance, c.replaced ? 10.0 : c.heldDistance, 1e-9);
  }
}

TEST_F(SkinnedTest, ObjectsTakeNoPartWithoutUsableCollision) {
  struct Case {
    const char* name;
    u32 reserved40;
    u32 bone;    // the square's bone
    f32 radius;  // the model's radius
  } cases[] = {
      {"usable", 0, 1, 8},
      {"mesh marked without collision", 1, 1, 8},
      {"bone the skeleton lacks", 0, 2, 8},
      {"bone far past the skeleton", 0, 0xffffffffu, 8},
      {"segment outside the bounding sphere", 0, 1, 1},
  };
  for (const Case& c : cases) {
    SkinMesh mesh;
    mesh.reserved40 = c.reserved40;
    mesh.radius = c.radius;
    AddSquare(mesh, 3, c.bone);
    SkinModel model(SkinMeshFile(mesh));
    BoneDynCubeObj* body = Body(model, {0, 0, 0});
    const bool usable = &c == &cases[0];
    EXPECT_EQ(Trace({3.5, 0.5, -10}, {-20, 0.5, 10}).hit, 0u) << c.name;  // a miss whatever the case
    // 1.27 from the origin: outside a radius of 1, though the square reaches it.
    EXPECT_EQ(Trace({-10, 0.9, 0.9}, {10, 0.9, 0.9}).hit, usable ? 1u : 0u) << c.name;
    EXPECT_EQ(Sight(&body->dyn.qobj.task, {-10, 0.9, 0.9}, {10, 0.9, 0.9}).blocked, usable ? 1 : 0) << c.name;
    DeleteBody(body);
  }
}

TEST_F(SkinnedTest, SightCountsFrontCrossingsOfSeeThroughMaterials) {
  struct Case {
    u16 material;
    f32 visibility;
  } cases[] = {{2, 0.5f}, {3, 0.0f}, {0xffff, 0.0f}};
  for (const Case& c : cases) {
    // A closed slab: a front face towards -x at x = -1 and one towards +x at x = 1.
    SkinMesh mesh;
    AddSquare(mesh, -1, 0, c.material);
    AddSquare(mesh, 1, 0, c.material, true);
    SkinModel model(SkinMeshFile(mesh));
    BoneDynCubeObj* body = Body(model, {0, 0, 0});
    const SightQuery q = Sight(&body->dyn.qobj.task, {-10, 0.5, 0.5}, {10, 0.5, 0.5});
    EXPECT_EQ(q.blocked, 1) << c.material;
    EXPECT_FLOAT_EQ(q.visibility, c.visibility) << c.material;
    DeleteBody(body);
  }
}

TEST_F(SkinnedTest, BoundsCarryTheLabelAndTheModelRadius) {
  SkinMesh mesh;
  mesh.radius = 6;
  AddSquare(mesh, 0, 0);
  SkinModel model(SkinMeshFile(mesh));
  BoneDynCubeObj* body = Body(model, {1, 2, 3});
  char label[32];
  std::memset(label, 'x', sizeof label);
  QObjBounds b{};
  b.label = label;
  QTask_Call(&body->dyn.qobj.task, QTaskEvent_GetBounds, &b);
  EXPECT_STREQ(label, "Bone Object");
  EXPECT_EQ(b.radius, 6.0f);
  EXPECT_EQ(b.position.z, 3.0);
  EXPECT_EQ(CatchFatal([&] { BoneDynCubeObj_SetModel(body, nullptr); }), "VirModel is null");
}

}  // namespace
