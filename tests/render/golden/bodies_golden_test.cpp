// Pictures of the bodies the processor shapes each frame: the demo's skinned figure (built by
// the content tool) in two poses of its walk with blob shadows under it, a model bent along a
// spline, and 3D lines queued opaque, queued blended and drawn at once from inside a primitive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/rendermode.h"
#include "core/task.h"
#include "platform/display/sortrender.h"
#include "render/blobshadow.h"
#include "render/effects/lines3d.h"
#include "tests/render/golden/golden_fixture.h"
#include "world/bones/boneblend.h"
#include "world/bones/bonedyncubeobj.h"
#include "world/bones/boneobj.h"
#include "world/bones/boneplay.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/spline/splineobjsegment.h"

namespace {

constexpr f64 kM = 4096.0;
constexpr u32 kWalker = 1;  // the demo figure's hierarchy type

class BodiesGoldenTest : public GoldenTest {
 protected:
  void TearDown() override {
    for (BoneDynCubeObj* o : figures_) {
      DynCubeTree_Remove(scene.world(), &o->dyn);
      BoneDynCubeObj_DestroyBones(o);
      QTask_Delete(&o->dyn.qobj.task);
    }
    GoldenTest::TearDown();
  }

  // Looking along +y from `eye`: the view's columns are its right, down and forward axes.
  void LookAlongY(Vec3d eye) {
    Mat3 m{};
    m.m[0][0] = 1;
    m.m[2][1] = -1;
    m.m[1][2] = 1;
    scene.Camera(eye, 1.0f, &m);
  }

  // The figure at `at`, turned by `heading` about z, `seconds` into its walk.
  BoneDynCubeObj* Figure(Vec3d at, f32 heading, f32 seconds) {
    QTask* t = QTask_New(nullptr, BoneDynCubeObj_GetTypeId(), nullptr);
    auto* o = BoneDynCubeObj_Of(t);
    figures_.push_back(o);
    DynCubeObj_Init(t);
    BoneDynCubeObj_Init(scene.world(), o, (i16)kWalker, VirModel_Find("figure_1"));
    Mat3_RotationZ(o->orientation, heading);
    BoneObj_PlayAnimNow(&o->bones, 0, 0, 0);
    BoneObj_SetAnimTime(&o->bones, 0, seconds * 4800);
    BoneObj_EvaluatePose(&o->orientation, &o->bones);
    DynCubeTree_Insert(scene.world(), &o->dyn, &at, o->radius, kDynCubeCategoryObject);
    return o;
  }

  std::vector<BoneDynCubeObj*> figures_;
};

// Two figures walking to the right on a chequered ground, the left one at the start of its
// stride (left leg forward), the right one halfway (right leg forward), each over a soft dark
// blob drawn with it.
TEST_F(BodiesGoldenTest, TheWalkingFigureInTwoPosesOverItsShadow) {
  SceneMeshBuilder ground;
  ground.Part(0);
  ground.Box({-6 * 4096.0f, -2 * 4096.0f, -0.1f * 4096}, {6 * 4096.0f, 10 * 4096.0f, 0}, 8);
  scene.AddTexture(SceneTexture_Checker("ground", 64, 8, 0xFF808878, 0xFF687060));
  scene.AddModel({"ground", ground.Finish(), {"ground"}});
  // A blob: dark in the middle, clear at the rim.
  SceneTexture blob{"blob", 32, 32, {}};
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const f32 r = std::hypot(x - 15.5f, y - 15.5f) / 15.5f;
      const u32 a = r >= 1 ? 0 : u32(255 * (1 - r * r));
      blob.argb.push_back(a << 24);
    }
  scene.AddTexture(blob);
  scene.AddModel({"blobcarrier", ground.Finish(), {"blob"}});
  ASSERT_EQ(scene.LoadPack(), "");
  LoadDemoPack("demo");
  if (IsSkipped()) return;
  scene.Place("ground", {0, 0, 0});
  scene.Ambient({0.45f, 0.45f, 0.45f});
  scene.Light({-0.4f, -0.5f, -0.75f}, {0.8f, 0.78f, 0.7f});
  scene.ClearColour(0x304050);
  LookAlongY({0, -3.2 * kM, 1.1 * kM});

  TextureRecord* blobTexture = scene.Instance("blobcarrier")->textures[0];
  static const u32 kVisible = 1;
  static const f32 kHeight = 0;
  static const Vec3f kUp{0, 0, 1};
  static Vec3d positions[2] = {{-0.7 * kM, 0, 0}, {0.7 * kM, 0, 0}};
  const f32 times[2] = {0, 0.5f};
  for (int i = 0; i < 2; ++i) {
    BoneDynCubeObj* f = Figure(positions[i], -1.5707964f, times[i]);
    Shadow_Create(&f->dyn.qobj.task, &positions[i], &kVisible, &kVisible, &kHeight, &kUp, 2 * 4096.0f, 0.45f * 4096,
                  blobTexture);
  }
  Expect("figures");
}

// A chequered beam laid along a curve whose end frames turn against each other: it bends into
// an arch between its two ends.
TEST_F(BodiesGoldenTest, AMeshBentAlongASpline) {
  // Bending moves vertices, so the beam is twelve blocks along its x axis.
  SceneMeshBuilder beam;
  beam.Part(0);
  for (int i = 0; i < 12; ++i)
    beam.Box({(i / 12.0f - 0.5f) * 4096, -0.15f * 4096, -0.15f * 4096},
             {((i + 1) / 12.0f - 0.5f) * 4096, 0.15f * 4096, 0.15f * 4096});
  scene.AddTexture(SceneTexture_Checker("stripes", 32, 4, 0xFFD04020, 0xFFF0E0C0));
  MeshDesc mesh = beam.Finish();
  MeshCollisionSet corners;
  for (int i = 0; i < 8; ++i)
    corners.vertices.push_back({(i & 1 ? 0.5f : -0.5f) * 4096, (i & 2 ? 0.15f : -0.15f) * 4096, (i & 4 ? 0.15f : -0.15f) * 4096});
  corners.triangles = {{{0, 1, 2}, 0}};
  corners.surfaces = {{}};
  mesh.collision = {corners};
  scene.AddModel({"beam", mesh, {"stripes"}});
  ASSERT_EQ(scene.LoadPack(), "");
  scene.Ambient({0.6f, 0.6f, 0.6f});
  scene.Light({0, -0.6f, 0.8f}, {0.5f, 0.5f, 0.5f});
  scene.ClearColour(0x203040);
  LookAlongY({0, -4 * kM, 0});
  Mat3 up, down;
  Mat3_RotationY(up, -0.7f);
  Mat3_RotationY(down, 0.7f);
  SplineObjSegment* seg =
      SplineObjSegment_Create(nullptr, scene.world(), {-1.5 * kM, 0, -0.5 * kM}, {1.5 * kM, 0, -0.5 * kM}, up, down, 0, 0, 12, 0, "beam_1");
  ASSERT_NE(seg->rigid.model, nullptr);
  Expect("spline");
  QTask_Delete(&seg->rigid.dyn.qobj.task);
}

// Lines of the three routings, each from the lower left to the upper right at its own height:
// red queued in layer 0 at full intensity, green queued fading in from its start (blended), blue
// drawn at once from inside the sorted list's primitive while the layers are run.

const f32 kRed[3] = {1, 0, 0}, kGreen[3] = {0, 1, 0}, kBlue[3] = {0.2f, 0.4f, 1};

Vec3d LineEnd(f64 x, f64 z) { return {x * kM, 3 * kM, z * kM}; }

void DrawBlueLine(void*) {
  const Vec3d a = LineEnd(-1.5, -1.2), b = LineEnd(1.5, -0.4);
  Line3D_DrawNow(&a, &b, kBlue, 1, kBlue, 1);
}

void QueueLines(QTask*, void*) {
  const Vec3d a = LineEnd(-1.5, 0.4), b = LineEnd(1.5, 1.2);
  Line3D_Queue(&a, &b, kRed, 1, kRed, 1);
  const Vec3d c = LineEnd(-1.5, -0.4), d = LineEnd(1.5, 0.4);
  Line3D_Queue(&c, &d, kGreen, 0.1f, kGreen, 1);
  const f32 depth = 3 * 4096.0f;
  u32 key;
  std::memcpy(&key, &depth, 4);
  SortRender_Add(DrawBlueLine, 4, key);
}

TEST_F(BodiesGoldenTest, LinesOfTheThreeRoutings) {
  ASSERT_EQ(scene.LoadPack(), "");
  scene.ClearColour(0x101010);
  LookAlongY({0, 0, 0});
  // An object in view whose draw queues the lines, as the world walk draws it.
  const u16 type = QTaskType_Define("GoldenLines", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(type, QTaskEvent_Draw, QueueLines);
  QTask* t = QTask_New(nullptr, type, nullptr);
  DynCubeObj_Init(t);
  const Vec3d at{0, 3 * kM, 0};
  DynCubeTree_Insert(scene.world(), DynCubeObj_Of(t), &at, 2 * 4096.0f, kDynCubeCategoryObject);
  Expect("lines");
  DynCubeTree_Remove(scene.world(), DynCubeObj_Of(t));
  QTask_Delete(t);
  QTaskType_Undefine(type);
}

}  // namespace
