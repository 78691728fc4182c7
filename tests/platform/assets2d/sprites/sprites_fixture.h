// The texture fixture's two recording modes, with the strip method bound on mode A so that the
// text grids' glyph strips can be read back.
#pragma once
#include <vector>

#include "core/memory.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/sprite.h"
#include "platform/assets2d/text.h"
#include "tests/platform/assets2d/assets2d_fixture.h"
#include "tests/support/sprite_files.h"

struct StripCall {
  QVertexStrip strip;
  std::vector<QVertex> vertices;
  TextureRecord* texture;
  PaletteRecord* palette;
};

inline std::vector<StripCall> g_strips;

inline u32 FakeRegisterStrip(void* a) {
  auto* s = static_cast<QVertexStrip*>(a);
  g_strips.push_back({*s, std::vector<QVertex>(s->vertices, s->vertices + s->count),
                      QVertex_StripTexture, QVertex_StripPalette});
  return 0;
}

class SpriteTest : public Assets2dTest {
 protected:
  void SetUp() override {
    Assets2dTest::SetUp();
    QVertex_Init();
    RenderMode_SetMethod(modeA_, QVertex_RegisterStripMethod, FakeRegisterStrip);
    RenderMode_Activate(modeB_);  // a method bound after activation needs a fresh one
    RenderMode_Activate(modeA_);
    g_strips.clear();
    g_modeCalls.clear();
    liveBlocks_ = Mem_GetLiveBlockCount();
  }
  void TearDown() override {
    QVertex_Shutdown();
    Assets2dTest::TearDown();
  }

  std::vector<ModeCall> Calls(const std::string& method) const {
    std::vector<ModeCall> r;
    for (const ModeCall& c : g_modeCalls)
      if (c.method == method) r.push_back(c);
    return r;
  }

  u32 liveBlocks_ = 0;
};

// A small image of any format, its texels all `fill`.
inline TextureImage SolidImage(u32 format, u16 width, u16 height, u8 fill = 0x5A) {
  TextureImage image;
  image.format = format;
  image.width = width;
  image.height = height;
  image.pitch = width * 4u;
  image.pixels.assign((size_t)image.pitch * height, fill);
  return image;
}
