// The renderer's bone and spline drawing without a device: skinning and bending into the
// dynamic buffer, its append and discard, the bone draw hook and nearest depth, and 3D lines.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/display/sortrender.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "render/bonerender.h"
#include "render/rigidrender.h"
#include "render/effects/lines3d.h"
#include "render/objectdraw.h"
#include "render/qcube.h"
#include "tests/render/effects/effects_fixture.h"
#include "tests/render/bones/bone_draw_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/fatal.h"
#include "tests/support/model_files.h"
#include "world/bones/bonedyncubeobj.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/spline/splineobjsegment.h"
#include "world/world.h"

namespace {

// One list serves both the bone-draw method and the part handlers, so a single comparison shows
// the order between the mesh and its parts. The pointers are compared but not followed, since a
// recorded part may already be deleted.
std::vector<void*> g_boneDraws;
u32 CaptureBoneDraw(void* a) {
  g_boneDraws.push_back(static_cast<ObjectDrawRecord*>(a)->object);
  return 0;
}
u32 g_excludeAll = 0;
// The answer goes back in the argument record; the return value is 1 whether the object is
// excluded or not. A test sets g_excludeAll to 1 to put its object outside the view.
u32 Exclude(void* a) {
  static_cast<ExcludeObjectArgs*>(a)->result = g_excludeAll;
  return 1;
}

// The effects fixture (the engine up to the renderer types, the Direct3D mode without a device,
// its strips recorded) with the bone-draw and exclusion methods recording too; the camera's near
// plane at 409.6.
class BoneRenderTest : public EffectsFixture {
 protected:
  void SetUp() override {
    EffectsFixture::SetUp();
    g_boneDraws.clear();
    g_excludeAll = 0;
    const i32 d3d = D3D_GetRenderMode();
    RenderMode_SetMethod(d3d, ObjectDraw_GetDrawBoneMeshMethod(), CaptureBoneDraw);
    RenderMode_SetMethod(d3d, ObjectDraw_GetExcludeObjectMethod(), Exclude);
    // The methods are bound first and the mode is then switched off and on, because a newly bound
    // method reaches the dispatch table at activation.
    RenderMode_Deactivate();
    RenderMode_Activate(d3d);
    camera.nearPlane = 409.6f;
    TransContext_SetActive(&camera);
  }
};

void ExpectNear(const D3DModelVertex& v, f32 x, f32 y, f32 z) {
  EXPECT_NEAR(v.x, x, 1e-3f);
  EXPECT_NEAR(v.y, y, 1e-3f);
  EXPECT_NEAR(v.z, z, 1e-3f);
}

TEST_F(BoneRenderTest, SkinningWeighsBonesAndAddsTheExtraInfluencesAtLevelZeroOnly) {
  TwoBones b;
  // Vertex 0 half on bone 0 and half (extra) on bone 1; vertex 1 whole on bone 1.
  BoneMeshImage m({{{1, 0, 0}, {1, 0, 0}, 0.5f, 0, 0}, {{2, 0, 0}, {0, 0, 1}, 1.0f, 0, 1}},
                  {{{1, 0, 0}, {}, 0.5f, 0, 1}});
  D3DModelVertex out[2];
  // Bone 0 carries (1, 0, 0) to (101, 0, 0); bone 1 turns it to (0, 1, 0) and moves it to (0, 51,
  // 0). Half of each gives (50.5, 25.5, 0). With singleBone set, the weight 0.5 is ignored along
  // with the extra, which leaves the whole (101, 0, 0).
  struct Case {
    u32 singleBone;
    f32 x0, y0;  // vertex 0
  } cases[] = {{0, 0.5f * 101, 0.5f * 51}, {1, 101, 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(BoneMesh_SkinInto(out, &m.mesh, &b.skeleton, c.singleBone));
    ExpectNear(out[0], c.x0, c.y0, 0);
    EXPECT_NEAR(out[0].nx, 1, 1e-5f);  // the normal follows the vertex's own bone, unweighted
    // Bone 1 turns (2, 0, 0) to (0, 2, 0) and adds 50 in y. The weight is 1 and no extra targets
    // this vertex, so both cases agree. Its normal lies on the axis of the turn and stays as it
    // was.
    ExpectNear(out[1], 0, 52, 0);
    EXPECT_NEAR(out[1].nz, 1, 1e-5f);
    EXPECT_EQ(out[1].u, 0.25f);
    EXPECT_EQ(out[1].v, 0.75f);
  }
  // A bone or a target the skeleton or the mesh lacks: nothing to draw.
  BoneMeshImage badBone({{{1, 0, 0}, {}, 1, 0, 2}}, {});
  BoneMeshImage badExtra({{{1, 0, 0}, {}, 1, 0, 0}}, {{{1, 0, 0}, {}, 1, 0, 7}});
  // The skeleton has bones 0 and 1, so bone 2 and bone 7 are both out of range. The bad extra is
  // tried with singleBone 0, since extras are not applied when it is 1.
  EXPECT_FALSE(BoneMesh_SkinInto(out, &badBone.mesh, &b.skeleton, 1));
  EXPECT_FALSE(BoneMesh_SkinInto(out, &badExtra.mesh, &b.skeleton, 0));
}

TEST_F(BoneRenderTest, WithoutADeviceNothingIsSkinnedAndTheTooLargeModelIsFatal) {
  TwoBones b;
  // The buffer's capacity is 4000 vertices: the first mesh fills it exactly, and one more vertex
  // makes the 4001 of the message.
  std::vector<BoneVertex> verts(kD3DModelVertexCount, BoneVertex{{0, 0, 0}, {0, 0, 1}, 1, 0, 0});
  BoneMeshImage full(verts, {});
  verts.push_back(verts.back());
  BoneMeshImage tooBig(verts, {});
  VirModel model{};
  std::snprintf(model.name, sizeof model.name, "body");
  // The lock fails: nothing is written and the draw is skipped.
  EXPECT_EQ(BoneMesh_Skin(&full.mesh, &model, &b.skeleton, 1), -1);
  // No lock can succeed here, yet the call is still fatal, so the size must be checked before a
  // failed lock ends the call with -1.
  EXPECT_EQ(CatchFatal([&] { BoneMesh_Skin(&tooBig.mesh, &model, &b.skeleton, 1); }),
            "Bone model too large. Model body has 4001 vertices.");
}

TEST_F(BoneRenderTest, SplineBendingMapsTheExtentOntoTheCurve) {
  SplineObjSegment seg{};
  seg.n = 2;
  seg.extentStart = 0;
  seg.extentEnd = 4;
  seg.points[0] = {0, 0, 0};
  seg.points[1] = {10, 0, 0};
  seg.points[2] = {10, 10, 0};
  for (Mat3& f : seg.frames) Mat3_Identity(f);
  // The second leg of the curve runs along y, so its frames turn the mesh's x axis a quarter about
  // z to match. Frame 0 stays the identity for the first leg, along x.
  Mat3_FromAngles(seg.frames[1], 0, 0, 3.14159265f / 2);
  Mat3_FromAngles(seg.frames[2], 0, 0, 3.14159265f / 2);
  ByteWriter w;
  // A vertex's x picks the place on the curve: the extent 0 to 4 is spread over two sub-segments,
  // so x = 3 gives 1.5, half way along sub-segment 1, at (10, 5). The z of 1 is an offset from the
  // curve, which a turn about z leaves alone.
  const f32 xs[3] = {0, 3, 4};
  for (f32 x : xs) w.F32(x).F32(0).F32(1).F32(1).F32(0).F32(0).F32(0.5f).F32(0.5f);
  Bytes image = w.Take();
  Mesh mesh{};
  mesh.render.vertices = image.data();
  mesh.render.vertexCount = 3;
  mesh.render.stride = kMeshRigidVertexSize;
  D3DModelVertex out[3];
  SplineMesh_DeformInto(out, &mesh, &seg);
  ExpectNear(out[0], 0, 0, 1);
  ExpectNear(out[1], 10, 5, 1);  // half way along sub-segment 1
  ExpectNear(out[2], 10, 10, 1);  // the extent's end: sub-segment n - 1 at its end
  EXPECT_NEAR(out[1].ny, 1, 1e-5f);  // turned by R_1
  EXPECT_NEAR(out[0].nx, 1, 1e-5f);
  seg.reversed = 1;
  SplineMesh_DeformInto(out, &mesh, &seg);
  ExpectNear(out[2], 0, 0, 1);  // reversed: the end maps to sub-segment 0
  ExpectNear(out[0], 10, 10, 1);
}

void RecordPart(QTask* t, void*) { g_boneDraws.push_back(t); }
// The task is recorded before it is deleted, so its draw leaves a trace although the task is gone
// when the list is compared.
void DeleteSelf(QTask* t, void*) {
  g_boneDraws.push_back(t);
  QTask_Delete(t);
}

TEST_F(BoneRenderTest, TheBoneHookDrawsTheMeshThenEachPartEvenWhenOneDeletesItself) {
  const u16 recorder = QTaskType_Define("TestPart", sizeof(QTask), QTask_GetBaseType(), 0);
  const u16 deleter = QTaskType_Define("TestDeleter", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(recorder, RigidDynCubeObjEvent_DrawPart(), RecordPart);
  QTaskType_SetHandler(deleter, RigidDynCubeObjEvent_DrawPart(), DeleteSelf);
  QTask* body = QTask_New(nullptr, BoneDynCubeObj_GetTypeId(), nullptr);
  QTask* a = QTask_New(body, recorder, nullptr);
  QTask* gone = QTask_New(body, deleter, nullptr);
  QTask* c = QTask_New(body, recorder, nullptr);
  // One draw event on the body reaches the bone-draw method and then the children in the order
  // they were made. That c still follows the deleted part shows that the walk does not depend on
  // the child it has just called.
  QTask_Call(body, QTaskEvent_Draw, nullptr);
  EXPECT_EQ(g_boneDraws, (std::vector<void*>{body, a, gone, c}));
  EXPECT_EQ(QTask_ChildCount(body), 2u);
  // The tasks are deleted while their types are still defined; the types are then undefined in the
  // reverse order of their definition.
  QTask_Delete(body);
  QTaskType_Undefine(deleter);
  QTaskType_Undefine(recorder);
}

TEST_F(BoneRenderTest, NearestDepthOfABoneObject) {
  // A model whose sphere (radius 1000) is centred 4000 ahead of the object.
  MeshDesc d;
  // The y axis points ahead of the camera, so this offset adds directly to the object's own
  // distance.
  d.sphereCentre[1] = 4000;
  d.sphereRadius = 1000;
  Bytes header = MeshFile_Header(d);
  Mesh mesh{};
  mesh.mesh = header.data();
  ModelInstance inst{};
  inst.mesh = &mesh;
  VirModel model{};
  model.lod[0] = &inst;
  model.levelCount = 1;
  // The nearest point is 10000 + 4000 - 1000 = 13000. At -4800 the same sum gives -1800, which is
  // raised to the near plane. In the other cases the object has no say and the estimate keeps its
  // starting 1e6.
  struct Case {
    const char* name;
    f64 y;          // the object's distance ahead
    u32 normalView;
    bool withModel;
    u32 excluded;
    f32 expected;   // from an estimate of 1e6
  } cases[] = {
      {"visible", 10000, 1, true, 0, 13000},
      {"nearer than the near plane", -4800, 1, true, 0, 409.6f},
      {"first-person model", 10000, 0, true, 0, 1e6f},
      {"no model", 10000, 1, false, 0, 1e6f},
      {"outside the view", 10000, 1, true, 1, 1e6f},
  };
  for (const Case& c : cases) {
    QTask* t = QTask_New(nullptr, BoneDynCubeObj_GetTypeId(), nullptr);
    auto* o = BoneDynCubeObj_Of(t);
    Mat3_Identity(o->orientation);
    o->scale[0] = o->scale[1] = o->scale[2] = 1;
    o->dyn.qobj.position = {0, c.y, 0};
    o->model = c.withModel ? &model : nullptr;
    o->normalView = c.normalView;
    g_excludeAll = c.excluded;
    QCubeNearestDepth estimate{{0, 0}, 1e6f};
    QTask_Call(t, QCubeEvent_NearestDepth(), &estimate);
    EXPECT_NEAR(estimate.nearest, c.expected, 0.01f) << c.name;
    QTask_Delete(t);
  }
}

TEST_F(BoneRenderTest, ASplineSegmentAnswersForItsBentMeshNotTheStraightOne) {
  // A bar along x from 0 to 4 (its unbent triangle lies at the camera, depth 0), bent onto a
  // curve that runs 9000 ahead and then comes back to 3000 ahead: the bent triangle's nearest
  // visible point is 3000 away.
  MeshDesc d;
  d.format = MeshFormat_Rigid;
  Bytes header = MeshFile_Header(d);
  ByteWriter w;
  const f32 corners[3][3] = {{0, 0, 0}, {4, 0, 0}, {4, 0, 400}};
  for (const auto& c : corners) w.F32(c[0]).F32(c[1]).F32(c[2]).F32(0).F32(-1).F32(0).F32(0).F32(0);
  Bytes vertices = w.Take();
  // Three 16-bit indices, 0, 1 and 2, with the low byte first.
  const u8 indices[6] = {0, 0, 1, 0, 2, 0};
  MeshRenderPart part{};
  part.indices = indices;
  part.indexCount = 3;
  part.vertexCount = 3;
  Mesh mesh{};
  mesh.mesh = header.data();
  mesh.render.primitive = 1;
  mesh.render.vertices = vertices.data();
  mesh.render.vertexCount = 3;
  mesh.render.stride = kMeshRigidVertexSize;
  mesh.render.partCount = 1;
  mesh.render.parts = &part;
  ModelInstance inst{};
  inst.mesh = &mesh;
  VirModel model{};
  model.lod[0] = &inst;
  model.levelCount = 1;
  SplineObjSegment seg{};
  seg.rigid.model = &model;
  seg.n = 2;
  seg.extentStart = 0;
  seg.extentEnd = 4;
  // The corners at x = 0 and x = 4 land on the first and last points. With identity frames the
  // third corner keeps its height of 400, so the bent triangle spans (-2000, 9000, 0), (2000,
  // 3000, 0) and (2000, 3000, 400).
  seg.points[0] = {-2000, 9000, 0};
  seg.points[1] = {2000, 9000, 0};
  seg.points[2] = {2000, 3000, 0};
  for (Mat3& f : seg.frames) Mat3_Identity(f);
  const struct {
    const char* name;
    f32 radius, start;
    f32 expected;
  } cases[] = {
      {"bent towards the camera", 20000, 1e6f, 3000},
      {"its sphere beyond the estimate", 1000, 1000, 1000},
  };
  for (const auto& c : cases) {
    // In the second case the sphere reaches no nearer than 9000 - 1000 = 8000, beyond the estimate
    // of 1000, which must stay. The first sphere surrounds the camera, so it rules nothing out and
    // the mesh has to answer.
    seg.rigid.dyn.qobj.position = {0, c.radius == 1000 ? 9000.0 : 0.0, 0};
    seg.rigid.dyn.qobj.radius = c.radius;
    QCubeNearestDepth estimate{{0, 0}, c.start};
    SplineObjSegment_NearestDepth(&seg.rigid.dyn.qobj.task, &estimate);
    EXPECT_NEAR(estimate.nearest, c.expected, 1.0f) << c.name;
  }
}

TEST_F(BoneRenderTest, LinesAreCutAtTheNearPlaneAndFlaggedByTheirIntensities) {
  const f32 red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
  struct Case {
    const char* name;
    f64 y0, y1;
    f32 i0, i1;
    bool now;
    bool drawn;
    // The flags 0x40060000 need full intensity at both ends: 0.999 at one end already gives the
    // same flags as 0 does.
    u32 flags;
  } cases[] = {
      {"both intensities 0", 1000, 5000, 0, 0, false, false, 0},
      {"one intensity 0", 1000, 5000, 0, 1, false, true, 0x000C0000},
      {"both full", 1000, 5000, 1, 1, false, true, 0x40060000},
      {"0.999 at one end", 1000, 5000, 1, 0.999f, false, true, 0x000C0000},
      {"both at the near plane", 409.6, 409.6, 1, 1, false, false, 0},
      {"drawn at once", 1000, 5000, 1, 1, true, true, 0x40060000},
      {"crossing the plane", -1000, 5000, 1, 1, true, true, 0x40060000},
  };
  for (const Case& c : cases) {
    g_effectsStrips.clear();
    // The lines run along y, the direction ahead, which the strip's vertices carry as z.
    const Vec3d a{10, c.y0, 5}, b{10, c.y1, 5};
    if (c.now) Line3D_DrawNow(&a, &b, red, c.i0, blue, c.i1);
    else Line3D_Queue(&a, &b, red, c.i0, blue, c.i1);
    ASSERT_EQ(g_effectsStrips.size(), c.drawn ? 1u : 0u) << c.name;
    if (!c.drawn) continue;
    const QVertexStrip& s = g_effectsStrips[0].strip;
    EXPECT_EQ(s.kind, (u32)QVertexStrip_Line) << c.name;
    EXPECT_EQ(s.flags, c.flags) << c.name;
    EXPECT_EQ(s.layer, c.now ? -1 : 0) << c.name;
    ASSERT_EQ(s.count, 2u);
    const QVertex& v0 = g_effectsStrips[0].v[0];
    const QVertex& v1 = g_effectsStrips[0].v[1];
    // Red stays full even where the line is cut. From -1000 to 5000 the cut lies about 0.235 of
    // the way along, and a blend there would give 0.765, so the cut end keeps the colour of the
    // end it replaces.
    EXPECT_EQ(v0.red, 1.0f) << c.name;
    EXPECT_EQ(v1.blue, 1.0f) << c.name;
    EXPECT_EQ(v0.alpha, c.i0) << c.name;
    EXPECT_NEAR(v0.z, c.y0 > 409.6 ? c.y0 : 409.6, 1e-2) << c.name;
    EXPECT_NEAR(v1.z, c.y1, 1e-2) << c.name;
    EXPECT_EQ(QVertex_StripTexture, nullptr);
  }
}

}  // namespace
