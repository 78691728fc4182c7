// The models' static vertex buffers live on the device: when the display mode is left and set
// again (as the warning hook does in full screen) the device goes and a new one comes. The
// buffers go with the old device and are made again on the new one from the meshes' vertices;
// nothing is released or drawn through the freed device (the sanitizer sees the device record).
// The host's device without OpenGL ("dummy") keeps the test to the program's own records.
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory.h"
#include "platform/display/display.h"
#include "platform/display/d3dmodel.h"
#include "render/modelrender.h"
#include "tests/support/scene_gl.h"

namespace {

// Whether every buffer holds the vertices of the meshes bound to it.
bool BuffersHoldTheirMeshes() {
  for (u32 i = 0; i < ModelRender_GetBufferCount(); ++i) {
    const ModelVertexBuffer* r = ModelRender_GetBuffer(i);
    u8* data = D3DModel_LockBuffer(r->buffer);
    if (!data) return false;
    bool same = true;
    for (const ListNode* n = r->bindings.head; n->next; n = n->next) {
      const auto* b = reinterpret_cast<const MeshVertexBinding*>(n);
      same = same && std::memcmp(data + size_t(b->firstVertex) * r->stride, b->vertices,
                                 size_t(b->vertexCount) * r->stride) == 0;
    }
    D3DModel_UnlockBuffer(r->buffer);
    if (!same) return false;
  }
  return true;
}

TEST(ModelBuffers, FollowTheDeviceThroughAModeLeftAndSetAgain) {
  Scene scene;
  ASSERT_EQ(scene.Start("dummy", 160, 120), "");
  SceneMeshBuilder b;
  b.Part(kMeshNoSlot);
  b.Box({-4096, -4096, -4096}, {4096, 4096, 4096});
  scene.AddModel({"block", b.Finish(), {}});
  SceneMeshBuilder c;
  c.Part(kMeshNoSlot);
  c.Box({-1024, -1024, -1024}, {1024, 1024, 8192});
  scene.AddModel({"post", c.Finish(), {}});
  ASSERT_EQ(scene.LoadPack(), "");
  scene.Place("block", {0, 0, 6 * 4096.0});
  scene.Place("post", {8192, 0, 6 * 4096.0});
  scene.Camera({0, 0, 0});
  scene.Frame();
  ASSERT_GT(ModelRender_GetBufferCount(), 0u);
  ASSERT_TRUE(BuffersHoldTheirMeshes());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    DisplayMode mode = *Display_GetMode();
    Display_UnsetMode(nullptr);
    for (u32 i = 0; i < ModelRender_GetBufferCount(); ++i) EXPECT_EQ(ModelRender_GetBuffer(i)->buffer, nullptr);
    Display_SetMode(&mode);
    ASSERT_TRUE(Display_IsModeSet());
    for (u32 i = 0; i < ModelRender_GetBufferCount(); ++i) EXPECT_NE(ModelRender_GetBuffer(i)->buffer, nullptr);
    EXPECT_TRUE(BuffersHoldTheirMeshes());
    scene.Frame();
    scene.Frame();
  }
  scene.Stop();  // releases the buffers: on the device they were made on
}

}  // namespace
