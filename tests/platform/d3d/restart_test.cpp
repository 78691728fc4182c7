// The display over the Direct3D mode stopped and started again in one process: the second start
// builds the same mode, surfaces, flags and counters as the first.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/platform/d3d/d3d_fixture.h"

namespace {

class DisplayRestartTest : public D3DFixture {
 protected:
  DisplayRestartTest() : D3DFixture("dummy") {}
};

// What the display and the Direct3D mode show of a set mode, as one text to compare.
std::string Describe() {
  const D3DDriverState* s = D3D_GetState();
  const DisplayMode* m = Display_GetMode();
  if (!s->device) return "no device";
  u32 viewport[4];
  f32 depth[2];
  HostGpu_GetViewport(s->device, viewport, depth);
  char text[640];
  std::snprintf(
      text, sizeof text,
      "mode %ux%ux%u back %u in %d set %d frames %u modes %u active %d | surfaces %ux%u viewport %ux%u "
      "depth %u/%u %g..%g tnl %u shallow %u z %u | sets %u %u %u %u clipping %u/%u | buffers %u %u %u "
      "textures %u %u | near %g far %g scale %g",
      m->width, m->height, m->bitsPerPixel, m->backBufferCount, m->renderMode, Display_IsModeSet(),
      Display_GetFrameCount(), Display_GetModeCount(), RenderMode_GetActive(), s->deviceWidth, s->deviceHeight,
      viewport[2], viewport[3], s->zBufferFormat.depthBits, s->zBufferFormat.stencilBits, depth[0], depth[1],
      s->hasHardwareTnL, s->shallowZBuffer, s->zEnable, s->textureStageSet->count, s->blendSet->count,
      s->lightingFogSet->count, s->clippingSet->count, s->clippingOnEntry, s->clippingOffEntry,
      s->modelVertexBuffer.capacity, s->litVertexBuffer.capacity, s->screenVertexBuffer.capacity,
      s->texturesCreated, s->textureBytes, s->nearPlane, s->farDistance, s->depthScale);
  return text;
}

TEST_F(DisplayRestartTest, SecondStartSetsTheSameModeAsTheFirst) {
  SetMode(320, 240, 16);
  Display_EndFrame();
  const std::string first = Describe();
  ASSERT_NE(first, "no device");
  Display_Shutdown();
  EXPECT_EQ(D3D_GetState()->device, nullptr);
  EXPECT_EQ(D3D_GetRenderMode(), kRenderModeNone);
  EXPECT_EQ(Display_GetModeCount(), 0u);
  EXPECT_EQ(Display_GetFrameCount(), 0u);

  Display_Init();
  SetMode(320, 240, 16);
  Display_EndFrame();
  EXPECT_EQ(Describe(), first);
}

}  // namespace
