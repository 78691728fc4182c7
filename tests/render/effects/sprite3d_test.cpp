// Sprite3D quads on the layer of their depth; transparency lists collecting batches between
// their start and list primitives and drawing them largest key first, within their bounds.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "core/rendermode.h"
#include "core/task.h"
#include "platform/assets2d/sprite.h"
#include "platform/display/d3d.h"
#include "render/effects/sprite3d.h"
#include "tests/render/effects/effects_fixture.h"

namespace {

// The sprites made here share one Sprite record with two frames, which the fixture owns. The tasks
// are collected so that TearDown can delete them before the base fixture is taken down.
class Sprite3DTest : public EffectsFixture {
 protected:
  void SetUp() override {
    EffectsFixture::SetUp();
    // The sprite keeps a raw pointer into this vector, so it is sized first and must not grow
    // while a sprite can still be drawn.
    frames.resize(2);
    sprite.frames = frames.data();
    sprite.frameCount = 2;
  }
  void TearDown() override {
    for (QTask* t : tasks) QTask_Delete(t);
    EffectsFixture::TearDown();
  }
  Sprite3D* NewSprite(Vec3d at) {
    auto* s = QTask_As<Sprite3D>(QTask_New(nullptr, Sprite3D_GetTypeId(), nullptr));
    tasks.push_back(&s->base.qobj.task);
    s->base.qobj.position = at;
    // Half sizes: the quad is 200 wide and 100 high in the world, the 2 to 1 ratio that the quad
    // test measures on screen.
    s->halfWidth = 100;
    s->halfHeight = 50;
    s->sprite = &sprite;
    s->frame = 1;
    return s;
  }

  std::vector<SpriteFrame> frames;
  Sprite sprite{};
  std::vector<QTask*> tasks;
};

// Each doubling of the depth moves eight layers on: 4096 is 2^12 and gives 96, 2^31 gives 248.
// Depths of 1 and less share layer 0, and 1e30 would land far past the end, so it is held at the
// last of the 256 layers.
TEST_F(Sprite3DTest, LayerOfDepth) {
  struct Case {
    f32 depth;
    u32 layer;
  };
  for (const Case& c : {Case{0.5f, 0}, Case{1.0f, 0}, Case{2.0f, 8}, Case{4.0f, 16}, Case{4096.0f, 96},
                        Case{2147483648.0f, 248}, Case{1e30f, 255}})
    EXPECT_EQ(Sprite3D_LayerOfDepth(c.depth, 256), c.layer) << c.depth;
  // The same depth would give 96, so with 50 layers it is limited to the last one, 49.
  EXPECT_EQ(Sprite3D_LayerOfDepth(4096.0f, 50), 49u);
}

// The camera looks along +y from the origin: the depth is y.
TEST_F(Sprite3DTest, QuadOnTheLayerOfItsDepthAndNothingBehindTheCamera) {
  struct Case {
    f64 y;
    i32 layer;  // -1: not queued
  };
  // Depth 0 is already refused, while 0.5 in front of the camera is still queued, in layer 0.
  for (const Case& c : {Case{4096, 96}, Case{4, 16}, Case{0.5, 0}, Case{0, -1}, Case{-100, -1}}) {
    SCOPED_TRACE(c.y);
    // Sprites of earlier cases stay alive until TearDown, but only the new one is sent the draw
    // event, so one strip is expected after clearing.
    g_effectsStrips.clear();
    Sprite3D* s = NewSprite({0, c.y, 0});
    QTask_Call(&s->base.qobj.task, QTaskEvent_Draw, nullptr);
    if (c.layer < 0) {
      EXPECT_TRUE(g_effectsStrips.empty());
      continue;
    }
    ASSERT_EQ(g_effectsStrips.size(), 1u);
    const EffectsStrip& q = g_effectsStrips[0];
    EXPECT_EQ(q.strip.layer, c.layer);
    ASSERT_EQ(q.v.size(), 4u);
    // Centred on the projected point, wider than high as the half sizes are.
    const f32 cx = (q.v[0].x + q.v[3].x) / 2, cy = (q.v[0].y + q.v[3].y) / 2;
    // The sprite lies on the view axis, so its centre projects to the middle of the 640 by 480
    // view. Vertices 0 and 3 are opposite corners of the strip, which makes their mean the centre.
    EXPECT_NEAR(cx, 320.0f, 0.01f);
    EXPECT_NEAR(cy, 240.0f, 0.01f);
    EXPECT_LT(q.v[0].x, q.v[1].x);
    EXPECT_LT(q.v[0].y, q.v[2].y);
    EXPECT_NEAR((q.v[1].x - q.v[0].x), 2 * (q.v[2].y - q.v[0].y), 0.01f);
  }
}

TEST_F(Sprite3DTest, NoSpriteDrawsNothing) {
  Sprite3D* s = NewSprite({0, 100, 0});
  s->sprite = nullptr;
  QTask_Call(&s->base.qobj.task, QTaskEvent_Draw, nullptr);
  EXPECT_TRUE(g_effectsStrips.empty());
}

// ---- transparency lists ----

std::vector<f32> g_addKeys;
// Runs as a primitive while the layers are being drawn and adds one triangle for each key. The
// keys come from a global that a test fills before rendering.
u32 AddBatches(void*) {
  D3DLitVertex v[3]{};
  for (f32 k : g_addKeys) TransparencyList_Add(k, TransparencyVertexFormat::Lit, sizeof(D3DLitVertex), 1, v);
  return 0;
}

class TransparencyListTest : public EffectsFixture {
 protected:
  void SetUp() override {
    EffectsFixture::SetUp();
    g_addKeys.clear();
    // The primitive needs its implementation before the mode is activated again below, or the
    // copied dispatch would not contain it.
    adder = Primitive_Register("AddTransparentBatches");
    Primitive_SetImpl(adder, AddBatches);
    // The mode's dispatch was copied when it was activated.
    RenderMode_Deactivate();
    RenderMode_Activate(D3D_GetRenderMode());
    list = QTask_As<TransparencyList>(QTask_New(nullptr, TransparencyList_GetTypeId(), nullptr));
  }
  void TearDown() override {
    // The deletion test removes the list itself and leaves null here.
    if (list) QTask_Delete(&list->base.qobj.task);
    Primitive_Unregister(adder);
    EffectsFixture::TearDown();
  }
  void Draw() { QTask_Call(&list->base.qobj.task, QTaskEvent_Draw, nullptr); }
  void QueueAdder(u32 layer) {
    auto* p = static_cast<PrimitiveRecord*>(FrameMemory_Alloc(sizeof(PrimitiveRecord)));
    *p = PrimitiveRecord{nullptr, adder, 0};
    Viewport_AddPrimitive(layer, p);
  }
  // Reads the entries in their present order: the order of adding before the layers run, the
  // sorted order afterwards.
  std::vector<f32> Keys() {
    std::vector<f32> out;
    for (i32 i = 0; i < list->entryCount; ++i) out.push_back(list->entries[i].key);
    return out;
  }

  i32 adder = -1;
  TransparencyList* list = nullptr;
};

TEST_F(TransparencyListTest, BatchesAddedInTheLayersAreDrawnLargestKeyFirst) {
  EXPECT_EQ(World_GetDrawList(world, 0), &list->base);
  // The draw opens the list and queues its two primitives at the ends of the layers. They run from
  // 255 down to 0, so whatever layer 100 adds arrives after the start and before the sorting.
  Draw();
  EXPECT_EQ(TransparencyList_GetOpen(), list);
  EXPECT_EQ(Viewport_GetActive()->layers[0].next->method, TransparencyList_GetPrimitive());
  EXPECT_EQ(Viewport_GetActive()->layers[255].next->method, TransparencyList_GetStartPrimitive());
  // One batch before the layers run, two from a primitive between the start and the list.
  D3DLitVertex v[6]{};
  // Marks the first vertex of the second triangle, so that finding it in the stored batch shows
  // that more than the first triangle was copied.
  v[3].x = 7;
  ASSERT_TRUE(TransparencyList_Add(10, TransparencyVertexFormat::Lit, sizeof(D3DLitVertex), 2, v));
  g_addKeys = {30, 20};
  QueueAdder(100);
  RenderLayers();
  // Added as 10, 30, 20. The two-triangle batch has the smallest key and therefore ends at index
  // 2, with its vertices directly behind its header.
  EXPECT_EQ(Keys(), (std::vector<f32>{30, 20, 10}));
  EXPECT_EQ(list->entries[2].batch->triangleCount, 2u);
  EXPECT_EQ(reinterpret_cast<const D3DLitVertex*>(list->entries[2].batch + 1)[3].x, 7.0f);
  EXPECT_EQ(TransparencyList_GetOpen(), nullptr);
  EXPECT_FALSE(TransparencyList_Add(5, TransparencyVertexFormat::Lit, sizeof(D3DLitVertex), 1, v));

  // The next view's draw starts empty.
  Draw();
  // Rendering leaves the entries readable, as the checks above rely on; it is the next draw that
  // empties them.
  EXPECT_EQ(list->entryCount, 0);
  EXPECT_EQ(list->bytesUsed, 0);
  RenderLayers();
  EXPECT_EQ(TransparencyList_GetOpen(), nullptr);
}

TEST_F(TransparencyListTest, BatchesBeyondItsBoundsAreDropped) {
  D3DLitVertex v[3]{};
  EXPECT_FALSE(TransparencyList_Add(1, TransparencyVertexFormat::Lit, sizeof(D3DLitVertex), 1, v));  // not open
  Draw();
  struct Case {
    TransparencyVertexFormat format;
    u32 stride;
    u32 triangles;
  };
  // Wrong strides, an unknown format and an empty batch are refused. In the last case 0x40000000
  // triangles x 3 x 24 bytes is 18 x 2^32, which is 0 in 32 bits and would pass a size check made
  // in that width.
  for (const Case& c : {Case{TransparencyVertexFormat::Lit, 20, 1}, Case{TransparencyVertexFormat::Screen, 24, 1},
                        Case{TransparencyVertexFormat(9), 24, 1}, Case{TransparencyVertexFormat::Lit, 24, 0},
                        Case{TransparencyVertexFormat::Lit, 24, 0x40000000}})
    EXPECT_FALSE(TransparencyList_Add(1, c.format, c.stride, c.triangles, v));
  EXPECT_EQ(list->entryCount, 0);

  // Bytes: two-triangle lit batches until the block is full, before the entries run out.
  D3DLitVertex two[6]{};
  const u32 perBatch = sizeof(TransparencyBatch) + 6 * sizeof(D3DLitVertex);
  // Makes sure that the byte limit is the one that ends the loop, not the entry table.
  ASSERT_LT(kTransparencyListBytes / perBatch, kTransparencyListEntries);
  u32 added = 0;
  while (TransparencyList_Add(f32(added), TransparencyVertexFormat::Lit, sizeof(D3DLitVertex), 2, two)) ++added;
  // The division rounds down: a batch is stored whole or not at all.
  EXPECT_EQ(added, kTransparencyListBytes / perBatch);
  EXPECT_LE(u32(list->bytesUsed), kTransparencyListBytes);
  RenderLayers();
  // Keys rose from 0 with each batch, so the last one added is drawn first.
  EXPECT_EQ(list->entries[0].key, f32(added - 1));
}

TEST_F(TransparencyListTest, EntriesBeyondTheirTableAreDropped) {
  Draw();
  D3DScreenVertex v[3]{};
  for (u32 i = 0; i < kTransparencyListEntries; ++i)
    ASSERT_TRUE(TransparencyList_Add(1, TransparencyVertexFormat::Screen, sizeof(D3DScreenVertex), 1, v)) << i;
  // The larger key does not push out an entry with a smaller one; a full table refuses whatever
  // comes.
  EXPECT_FALSE(TransparencyList_Add(2, TransparencyVertexFormat::Screen, sizeof(D3DScreenVertex), 1, v));
  EXPECT_EQ(u32(list->entryCount), kTransparencyListEntries);
  EXPECT_LT(u32(list->bytesUsed), kTransparencyListBytes);
  RenderLayers();
}

TEST_F(TransparencyListTest, DeletedListIsClosedUnlinkedAndFreed) {
  const u32 blocks = Mem_GetLiveBlockCount();
  Draw();
  QTask_Delete(&list->base.qobj.task);
  list = nullptr;
  EXPECT_EQ(TransparencyList_GetOpen(), nullptr);
  EXPECT_EQ(World_GetDrawList(world, 0), nullptr);
  EXPECT_LT(Mem_GetLiveBlockCount(), blocks);
  D3DLitVertex v[3]{};
  EXPECT_FALSE(TransparencyList_Add(1, TransparencyVertexFormat::Lit, sizeof(D3DLitVertex), 1, v));
  FrameMemory_Reset();  // its queued primitives go with the frame
  // The layers still link records from the frame memory just reset, so the viewport is built anew
  // before the teardown uses it.
  Viewport_Free(&viewport);
  Viewport_Create(&viewport, 256);
  const f32 rect[4] = {0, 0, 640, 480};
  Viewport_SetRect(&viewport, rect);
  Viewport_Activate(&viewport, false);
}

}  // namespace
