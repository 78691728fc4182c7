/*
 * Checks how viewports collect primitives in layers and play them back. A test activates a
 * viewport, pushes tagged primitives that live in frame memory, and renders; the primitive
 * implementations log their tag or clip size to g_log, so the log shows the exact drawing order.
 * Activating with true also queues the viewport for rendering, while false just makes it the
 * target of new primitives. The last test covers frame memory itself.
 */
#include "platform/display/viewport.h"

#include <gtest/gtest.h>

#include "tests/platform/display/display_fixture.h"

namespace {

using Log = std::vector<std::string>;

// The header comes first, so a pointer to it is also a pointer to the whole record. The viewport
// handles the header, and RunTag casts back to reach the tag.
struct TagPrimitive {
  PrimitiveRecord header;
  char tag[12];
};

i32 g_tagPrimitive = -1;
u32 RunTag(void* r) {
  g_log.push_back(static_cast<TagPrimitive*>(r)->tag);
  return 0;
}
// Bound in place of the real clip primitive, so the log shows when a viewport sets its clip window
// and with what size.
u32 RunClip(void* r) {
  auto* c = static_cast<ClipWindowPrimitive*>(r);
  g_log.push_back("clip " + std::to_string(int(c->width)) + "x" + std::to_string(int(c->height)) +
                  " half " + std::to_string(int(c->halfWidth)));
  return 0;
}

class ViewportTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    g_tagPrimitive = Primitive_Register("Tag");
    Primitive_SetImpl(g_tagPrimitive, RunTag);
    Primitive_SetImpl(Display_GetClipWindowPrimitive(), RunClip);
    DisplayMode m = Request(640, 480);
    Display_SetMode(&m);
    // Drops the lines logged by setting the mode, so each test starts with an empty log.
    g_log.clear();
  }
  void TearDown() override {
    Primitive_Unregister(g_tagPrimitive);
    DisplayTest::TearDown();
  }

  void Push(u32 layer, const char* tag) {
    // The record must outlive this call, because it is drawn later. Frame memory keeps it until
    // the next reset, and nothing frees it singly.
    auto* r = static_cast<TagPrimitive*>(FrameMemory_Alloc(sizeof(TagPrimitive)));
    r->header.method = g_tagPrimitive;
    // Cuts the tag to 11 characters plus the terminator rather than running past the array.
    std::snprintf(r->tag, sizeof r->tag, "%s", tag);
    Viewport_AddPrimitive(layer, &r->header);
  }
};

TEST_F(ViewportTest, LayersRunHighestFirstAndNewestFirstAfterTheClip) {
  Viewport v;
  Viewport_Create(&v, 8);
  const f32 rect[4] = {10, 20, 300, 200};
  Viewport_SetRect(&v, rect);
  // The rectangle is given as x, y, width, height, while bounds holds the far corner: 10 + 300 =
  // 310 and 20 + 200 = 220.
  EXPECT_EQ(v.bounds[2], 310.f);
  EXPECT_EQ(v.bounds[3], 220.f);
  Viewport_Activate(&v, true);
  Push(3, "3 first");
  Push(5, "5");
  Push(3, "3 second");
  Push(0, "0");
  Push(7, "7");
  Display_DrawFrame();
  // The clip window comes first so that it holds for all the layers. On layer 3 the later push is
  // drawn before the earlier one.
  EXPECT_EQ(g_log, (Log{"clip 300x200 half 150", "7", "5", "3 second", "3 first", "0"}));
  EXPECT_EQ(Viewport_GetQueuedCount(), 0u);

  // Everything was dropped: queued again, only the clip runs.
  g_log.clear();
  Viewport_Activate(&v, true);
  Display_DrawFrame();
  EXPECT_EQ(g_log, Log{"clip 300x200 half 150"});
  Viewport_Free(&v);
  EXPECT_EQ(v.layers, nullptr);
}

TEST_F(ViewportTest, ViewportsRunInQueueOrderEachInItsMode) {
  i32 other = RenderMode_Create("Other");
  // The same primitive id gets a different implementation in this mode, so the prefix in the log
  // shows which mode ran it.
  RenderMode_SetMethod(other, g_tagPrimitive, [](void* r) -> u32 {
    g_log.push_back(std::string("other ") + static_cast<TagPrimitive*>(r)->tag);
    return 0;
  });
  Viewport a, b, c;
  Viewport_Create(&a, 2);
  Viewport_Create(&b, 2);
  Viewport_Create(&c, 1);
  b.renderMode = other;
  Viewport_Activate(&a, true);
  Push(1, "a");
  Viewport_Activate(&b, true);
  Push(0, "b");
  Viewport_Activate(&c, false);  // not queued: drawn by nobody
  Push(0, "c");
  // Queuing a again moves it behind b and keeps what it already holds, so "a" and "a0" are both
  // drawn in one pass.
  Viewport_Activate(&a, true);  // queued once only, now at the end
  Push(0, "a0");
  Viewport_RenderAll();
  // "Other" binds no clip window.
  EXPECT_EQ(g_log, (Log{"other b", "clip 0x0 half 0", "a", "a0"}));
  // Rendering b switched to the other mode for a while; the earlier mode must be back and the mode
  // stack balanced.
  EXPECT_EQ(RenderMode_GetActive(), recorder);
  EXPECT_EQ(RenderMode_GetStackDepth(), 0);
  Viewport_Free(&a);
  Viewport_Free(&b);
  Viewport_Free(&c);
}

TEST_F(ViewportTest, FreeingAQueuedViewportTakesItOffTheQueue) {
  Viewport a, b;
  Viewport_Create(&a, 1);
  Viewport_Create(&b, 1);
  Viewport_Activate(&a, true);
  Viewport_Activate(&b, true);
  Push(0, "b");
  // The queue refers to the viewport, which is a local of this test, so freeing it has to remove
  // it or rendering would reach dead data.
  Viewport_Free(&a);
  EXPECT_EQ(Viewport_GetQueuedCount(), 1u);
  Viewport_RenderAll();
  EXPECT_EQ(g_log, (Log{"clip 0x0 half 0", "b"}));
  Viewport_Free(&b);
  // Freeing the active viewport leaves one with no layers in its place, so even layer 0 is out of
  // range and a push is refused.
  EXPECT_EQ(CatchFatal([&] { Push(0, "x"); }),
            "Viewport_AddPrimitive: layer 0 outside the active viewport's 0 layers");
}

TEST_F(ViewportTest, ChangeCounterAndLayerBounds) {
  u32 n = Viewport_GetChangeCount();
  Viewport v;
  Viewport_Create(&v, 2);
  // Creating, setting the rectangle and activating each raise the counter by one, so comparing two
  // readings reveals a change.
  EXPECT_EQ(Viewport_GetChangeCount(), n + 1);
  const f32 rect[4] = {0, 0, 64, 32};
  Viewport_SetRect(&v, rect);
  EXPECT_EQ(Viewport_GetChangeCount(), n + 2);
  Viewport_Activate(&v, false);
  EXPECT_EQ(Viewport_GetChangeCount(), n + 3);
  EXPECT_EQ(Viewport_GetActive()->clip.width, 64.f);
  // With two layers the valid numbers are 0 and 1.
  EXPECT_EQ(CatchFatal([&] { Push(2, "x"); }),
            "Viewport_AddPrimitive: layer 2 outside the active viewport's 2 layers");
  Viewport_Free(&v);
}

TEST_F(ViewportTest, ClipWindowOnALayerClipsTheLayersBelow) {
  Viewport v;
  Viewport_Create(&v, 4);
  Viewport_Activate(&v, true);
  ClipWindowPrimitive clip{};
  clip.width = 32;
  clip.height = 16;
  clip.halfWidth = 16;
  Push(1, "under");
  Viewport_AddClipWindow(&clip, 2);
  clip.width = 99;  // copied at the call
  Push(3, "over");
  Viewport_RenderAll();
  // The clip window takes its turn in layer order: after layer 3, which keeps the viewport's own
  // clip, and before layer 1.
  EXPECT_EQ(g_log, (Log{"clip 0x0 half 0", "over", "clip 32x16 half 16", "under"}));
  Viewport_Free(&v);
}

TEST_F(ViewportTest, NoActiveModeRunsNothing) {
  Viewport v;
  Viewport_Create(&v, 1);
  Viewport_Activate(&v, true);
  Push(0, "x");
  // The mode goes away while the viewport is still queued; rendering must then not call any
  // primitive, the clip included.
  Display_UnsetMode(nullptr);
  g_log.clear();
  Viewport_RenderAll();
  EXPECT_EQ(g_log, Log{});
  Viewport_Free(&v);
}

TEST_F(ViewportTest, RestartBeginsLikeAFirstStart) {
  EXPECT_EQ(Viewport_GetChangeCount(), 0u);
  Viewport v;
  Viewport_Create(&v, 1);
  Viewport_Activate(&v, true);
  Push(0, "left");
  // Called with a viewport queued, active and holding a primitive, so each kind of leftover state
  // has to be cleared.
  Viewport_Init();
  EXPECT_EQ(Viewport_GetChangeCount(), 0u);
  EXPECT_EQ(Viewport_GetQueuedCount(), 0u);
  EXPECT_EQ(FrameMemory_GetUsed(), 0u);
  EXPECT_EQ(Viewport_GetActive()->layers, nullptr);
  Viewport_RenderAll();
  EXPECT_EQ(g_log, Log{});
  EXPECT_EQ(CatchFatal([&] { Push(0, "x"); }),
            "Viewport_AddPrimitive: layer 0 outside the active viewport's 0 layers");
  Viewport_Free(&v);
}

TEST_F(ViewportTest, FrameMemoryIsAlignedResetAndBounded) {
  FrameMemory_Reset();
  auto* a = static_cast<u8*>(FrameMemory_Alloc(12));
  auto* b = static_cast<u8*>(FrameMemory_Alloc(4));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(void*), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(void*), 0u);
  // The second block must start past the 12 bytes of the first. With 8-byte pointers, alignment
  // moves it on to offset 16.
  EXPECT_GE(b - a, 12);
  FrameMemory_Reset();
  EXPECT_EQ(FrameMemory_Alloc(4), a);
  FrameMemory_Reset();
  // The whole buffer can be taken in one piece, with nothing held back for bookkeeping.
  EXPECT_NE(FrameMemory_Alloc(kFrameMemorySize), nullptr);
  EXPECT_EQ(CatchFatal([] { FrameMemory_Alloc(1); }),
            "Frame memory exhausted: 1 bytes asked, 0 of " + std::to_string(kFrameMemorySize) + " free");
  FrameMemory_Reset();
  // A size this close to the largest value would wrap to a small number if it were rounded up or
  // added to the offset, and then seem to fit. The rfind from position 0 checks just the start of
  // the message.
  EXPECT_EQ(CatchFatal([] { FrameMemory_Alloc(~size_t(0) - 2); }).rfind("Frame memory exhausted", 0), 0u);
}

}  // namespace
