// Bone and spline meshes on a device: the dynamic vertex buffer appends and starts again, and a
// spline segment is drawn through the whole draw path (screen, viewport, world walk, the spline
// renderer), its mesh bent on the processor into the dynamic buffer and drawn from there.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/display/d3d.h"
#include "render/bonerender.h"
#include "tests/render/bones/bone_draw_fixture.h"
#include "platform/host/gpu_model.h"
#include "tests/support/gl_pin.h"
#include "tests/support/scene_gl.h"
#include "world/models/virmodel.h"
#include "world/spline/splineobjsegment.h"

namespace {

const bool g_pinned = GL_PinDrivers();
constexpr f64 M = 4096.0;

TEST(SplineDrawTest, ABentBoxIsDrawnFromTheDynamicBuffer) {
  ASSERT_TRUE(g_pinned);
  Scene scene;
  ASSERT_EQ(scene.Start("offscreen", 64, 48), "");
  SceneMeshBuilder box;
  box.Part(0);
  box.Box({-0.5f * 4096, -0.5f * 4096, -0.5f * 4096}, {0.5f * 4096, 0.5f * 4096, 0.5f * 4096});
  scene.AddTexture(SceneTexture_Solid("red", 0xFFFF0000));
  // The segment's radius comes from its bent collision vertices: the box's corners.
  MeshDesc beam = box.Finish();
  MeshCollisionSet corners;
  for (int i = 0; i < 8; ++i)
    corners.vertices.push_back({(i & 1 ? 0.5f : -0.5f) * 4096, (i & 2 ? 0.5f : -0.5f) * 4096, (i & 4 ? 0.5f : -0.5f) * 4096});
  corners.triangles = {{{0, 1, 2}, 0}};
  corners.surfaces = {{}};
  beam.collision = {corners};
  scene.AddModel({"beam", beam, {"red"}});
  ASSERT_EQ(scene.LoadPack(), "");
  scene.Ambient({1, 1, 1});
  scene.ClearColour(0x000000);
  scene.Camera({0, 0, 0});

  // Stretched between two points 10 m ahead: the box becomes a beam across the view.
  Mat3 frame;
  Mat3_Identity(frame);
  SplineObjSegment* seg = SplineObjSegment_Create(nullptr, scene.world(), {-15 * M, 0, 10 * M}, {15 * M, 0, 10 * M},
                                                  frame, frame, 0, 0, 4, 0, "beam_1");
  ASSERT_NE(seg->rigid.model, nullptr);
  const u32 before = HostGpu_GetModelDrawCount(D3D_GetState()->device);
  scene.Frame();
  scene.Frame();
  EXPECT_GT(HostGpu_GetModelDrawCount(D3D_GetState()->device), before);
  scene.Finish();
  const std::vector<u8> bgr = scene.Grab();
  auto pixel = [&](u32 x, u32 y) { return &bgr[(size_t(y) * scene.width() + x) * 3]; };
  // The beam covers the middle row from side to side, and not the top row.
  for (u32 x : {4u, 32u, 60u}) {
    const u8* p = pixel(x, 24);
    EXPECT_GT(p[2], 100) << "x " << x;
    EXPECT_LT(p[1], 60) << "x " << x;
  }
  EXPECT_LT(pixel(32, 2)[2], 40);
  QTask_Delete(&seg->rigid.dyn.qobj.task);
  scene.Stop();
}

TEST(BoneDrawTest, TheDynamicBufferAppendsUntilFullThenStartsAgain) {
  ASSERT_TRUE(g_pinned);
  Scene scene;
  ASSERT_EQ(scene.Start("dummy", 64, 48), "");
  TwoBones b;
  std::vector<BoneVertex> verts(3000, BoneVertex{{0, 0, 0}, {0, 0, 1}, 1, 0, 0});
  BoneMeshImage big(verts, {});
  verts.resize(2000);
  BoneMeshImage second(verts, {});
  verts.resize(kD3DModelVertexCount);
  BoneMeshImage full(verts, {});
  VirModel model{};
  std::snprintf(model.name, sizeof model.name, "body");

  D3D_GetState()->modelVertexBuffer.fill = 0;
  const auto* base = static_cast<const D3DModelVertex*>(D3D_GetState()->modelVertexBuffer.vertices);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(BoneMesh_Skin(&second.mesh, &model, &b.skeleton, 1), 0);
  EXPECT_EQ(BoneMesh_Skin(&second.mesh, &model, &b.skeleton, 1), 2000);
  EXPECT_EQ(BoneMesh_Skin(&big.mesh, &model, &b.skeleton, 1), 0);  // 3000 do not fit behind 4000
  EXPECT_EQ(D3D_GetState()->modelVertexBuffer.fill, 3000u);
  EXPECT_NEAR(base[2999].x, 100, 1e-3f);
  EXPECT_EQ(BoneMesh_Skin(&full.mesh, &model, &b.skeleton, 1), 0);
  scene.Stop();
}

}  // namespace
