/*
 * Checks the depth-sorted draw list and the render state set that remembers which state was
 * applied last. Entries are added to an open list with a depth key and a small payload in a shared
 * scratch buffer, the list is submitted to the active viewport, and rendering calls the entries
 * back from far to near. The callbacks write to g_called, which is compared with the expected
 * order. The state set tests need no display; they start the memory module themselves and end by
 * checking that no block is left.
 */
#include "platform/display/sortrender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "tests/platform/display/display_fixture.h"

namespace {

std::vector<float> g_called;
void Record(void* data) { g_called.push_back(*static_cast<float*>(data)); }

// Keeps one list of 64 entries and a two-layer viewport ready, with a mode set so that rendering
// has somewhere to run.
class SortRenderTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    SortRender_Init();  // after the recording mode exists, so it binds there too
    DisplayMode m = Request(640, 480);
    Display_SetMode(&m);
    Viewport_Create(&viewport, 2);
    list = SortRender_CreateList(64);
    g_called.clear();
  }
  // Undoes SetUp in reverse. The list belongs to the test, so it is freed here and not by
  // SortRender_Shutdown.
  void TearDown() override {
    Mem_Free(list);
    Viewport_Free(&viewport);
    SortRender_Shutdown();
    DisplayTest::TearDown();
  }

  void Add(float depth) {
    // The key is the raw bit pattern of the depth, not a converted number. The returned pointer is
    // the entry's payload in the scratch buffer, filled after the call and handed to Record when
    // drawn.
    auto* d = static_cast<float*>(SortRender_Add(Record, 4, std::bit_cast<u32>(depth)));
    *d = depth;
  }
  // One frame: open, add, submit on the active viewport, flush.
  void Frame(std::initializer_list<float> depths) {
    // Submit queues the list on whichever viewport is active, so this has to come before it.
    Viewport_Activate(&viewport, true);
    SortRender_SetList(list);
    for (float f : depths) Add(f);
    SortRender_Submit(list);
    // Submitting closes the list, so nothing can be added between here and the flush.
    EXPECT_FALSE(SortRender_IsOpen());
    Viewport_RenderAll();
  }

  Viewport viewport;
  SortRenderList* list = nullptr;
};

TEST_F(SortRenderTest, FarthestFirstThroughZeroToNegative) {
  Frame({5.0f, 1.0f, -1.0f, 2.0f});
  // Compared as plain unsigned bits, -1.0f (0xBF800000) would rank above 5.0f (0x40A00000) and be
  // drawn first. The sort has to allow for the sign bit and turn the order of negative depths
  // round.
  EXPECT_EQ(g_called, (std::vector<float>{5.0f, 2.0f, 1.0f, -1.0f}));
  // Drawing empties both the list and the scratch buffer, which lets the same list serve the next
  // frame.
  EXPECT_EQ(list->count, 0u);
  EXPECT_EQ(SortRender_GetScratchUsed(), 0u);
  g_called.clear();
  Frame({-0.0f, 0.0f, -3.5f, 1e30f, -1e30f, 0.25f});
  EXPECT_EQ(g_called, (std::vector<float>{1e30f, 0.25f, 0.0f, -0.0f, -3.5f, -1e30f}));
}

TEST_F(SortRenderTest, EqualKeysKeepTheirOrderOverManyRandomKeys) {
  SortRenderList* big = SortRender_CreateList(3000);
  // A fixed seed gives the same keys on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(-40, 40);
  std::vector<std::pair<float, int>> want;
  SortRender_SetList(big);
  for (int i = 0; i < 3000; ++i) {
    // There are 81 possible depths for 3000 entries, so many share a key and the order among
    // equals is really tested.
    float depth = float(pick(rng)) * 37.5f;
    // The payload is two floats, the depth and the running number. The callback logs the number,
    // because equal depths could not be told apart.
    auto* d = static_cast<float*>(SortRender_Add([](void* p) { g_called.push_back(static_cast<float*>(p)[1]); },
                                                 8, std::bit_cast<u32>(depth)));
    d[0] = depth;
    d[1] = float(i);
    want.emplace_back(depth, i);
  }
  // A stable sort by falling depth is the reference: equal depths stay in the order they were
  // added.
  std::stable_sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.first > b.first; });
  Viewport_Activate(&viewport, true);
  SortRender_Submit(big);
  Viewport_RenderAll();
  // Must stop the test on a mismatch, since the loop below indexes both vectors by the same
  // counter.
  ASSERT_EQ(g_called.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(g_called[i], float(want[i].second)) << i;
  Mem_Free(big);
}

TEST_F(SortRenderTest, EmptyListStillResetsTheScratch) {
  SortRender_SetList(list);
  void* first = SortRender_Add(Record, 4, 0);
  list->count = 0;  // as if its entries were already drawn
  EXPECT_NE(SortRender_GetScratchUsed(), 0u);
  Viewport_Activate(&viewport, true);
  SortRender_Submit(list);
  Viewport_RenderAll();
  EXPECT_TRUE(g_called.empty());
  SortRender_SetList(list);
  // Getting the first address again shows that the scratch buffer starts over, even though no
  // entry was drawn.
  EXPECT_EQ(SortRender_Add(Record, 4, 0), first);
  list->count = 0;
}

TEST_F(SortRenderTest, AddingNeedsAnOpenListWithRoom) {
  EXPECT_EQ(CatchFatal([] { SortRender_Add(Record, 4, 0); }), "SortRender_Add: no list is open");
  SortRenderList* small = SortRender_CreateList(2);
  SortRender_SetList(small);
  SortRender_Add(Record, 4, 0);
  SortRender_Add(Record, 4, 0);
  EXPECT_EQ(CatchFatal([] { SortRender_Add(Record, 4, 0); }), "SortRender_Add: list full (2 entries)");
  // Makes room in the list so that the next call fails on the scratch buffer instead. The two
  // payloads still occupy it, so a request for its whole size cannot fit.
  small->count = 0;
  EXPECT_EQ(CatchFatal([] { SortRender_Add(Record, u32(kSortRenderScratchSize), 0); }),
            "SortRender_Add: scratch buffer full (" + std::to_string(kSortRenderScratchSize) + " bytes)");
  // Closes the list before it is freed, so no open list is left pointing at released memory.
  SortRender_SetList(nullptr);
  EXPECT_FALSE(SortRender_IsOpen());
  Mem_Free(small);
}

TEST_F(SortRenderTest, RestartBeginsLikeAFirstStart) {
  const i32 primitive = SortRender_GetPrimitive();
  SortRender_SetList(list);
  Add(1.0f);
  list->count = 0;
  SortRender_Shutdown();
  EXPECT_FALSE(SortRender_IsOpen());
  EXPECT_EQ(SortRender_GetList(), nullptr);
  EXPECT_EQ(SortRender_GetScratchUsed(), 0u);
  EXPECT_EQ(SortRender_GetPrimitive(), kRenderMethodNone);
  SortRender_Init();
  EXPECT_EQ(SortRender_GetPrimitive(), primitive);
  // The list made before the restart still works, as it holds no state of the module once its
  // count is 0.
  Frame({2.0f, 3.0f});
  EXPECT_EQ(g_called, (std::vector<float>{3.0f, 2.0f}));
}

int g_applied[3];
TEST(RenderStateSet, SlotsAndTheCurrentIndex) {
  Mem_Init();
  {
    // The catcher and the set live in an inner block, so both are gone before the live blocks are
    // counted.
    ErrorCatcher catcher;
    RenderStateSet* set = RenderStateSet_Create(3);
    EXPECT_EQ(set->guardHead, kRenderStateGuardHead);
    EXPECT_EQ(set->guardTail, kRenderStateGuardTail);
    EXPECT_EQ(set->current, -1);
    std::fill(std::begin(g_applied), std::end(g_applied), 0);
    EXPECT_EQ(RenderStateSet_Add(set, [](void*) { ++g_applied[0]; }), 0u);
    EXPECT_EQ(RenderStateSet_Add(set, [](void*) { ++g_applied[1]; }), 1u);
    // Leaves a hole at slot 0 that is not filled again: the next Add gets index 2, and the one
    // after it fails although one slot is empty. Handed-out indices therefore stay valid.
    RenderStateSet_Remove(set, 0);
    EXPECT_EQ(RenderStateSet_Add(set, [](void*) { ++g_applied[2]; }), 2u);
    EXPECT_EQ(CatchFatal([&] { RenderStateSet_Add(set, nullptr); }), "RenderStateSet: no free slot (3 callbacks)");

    RenderStateSet_Apply(set, 1);
    // Index 1 is already current, so the callback is skipped. Forget clears that memory and forces
    // the next Apply to run it.
    RenderStateSet_Apply(set, 1);
    EXPECT_EQ(g_applied[1], 1);
    RenderStateSet_Forget(set);
    RenderStateSet_Apply(set, 1);
    EXPECT_EQ(g_applied[1], 2);
    RenderStateSet_Apply(set, 2);
    RenderStateSet_Apply(set, 0);  // emptied: becomes current, calls nothing
    RenderStateSet_Apply(set, 1);
    EXPECT_EQ(set->current, 1);
    EXPECT_EQ(g_applied[0], 0);
    // The three calls are the first Apply, the one after Forget, and the last one, which runs
    // again because 2 and then 0 had become current in between.
    EXPECT_EQ(g_applied[1], 3);
    EXPECT_EQ(g_applied[2], 1);
    RenderStateSet_Free(set);
  }
  EXPECT_EQ(Mem_GetLiveBlockCount(), 0u);
  Mem_Shutdown();
}

TEST(RenderStateSet, RemovingTheLastEntriesGivesTheirSlotsBack) {
  Mem_Init();
  {
    RenderStateSet* set = RenderStateSet_Create(3);
    std::fill(std::begin(g_applied), std::end(g_applied), 0);
    EXPECT_EQ(RenderStateSet_Add(set, [](void*) { ++g_applied[0]; }), 0u);
    EXPECT_EQ(RenderStateSet_Add(set, [](void*) { ++g_applied[1]; }), 1u);
    RenderStateSet_Apply(set, 1);
    // The last entry's slot comes back; the entry below keeps its index.
    RenderStateSet_Remove(set, 1);
    EXPECT_EQ(set->count, 1u);
    // Removing the current entry also forgets it. Otherwise the new callback that takes index 1
    // would look already applied and be skipped.
    EXPECT_EQ(set->current, -1);
    EXPECT_EQ(RenderStateSet_Add(set, [](void*) { ++g_applied[2]; }), 1u);
    RenderStateSet_Apply(set, 1);
    EXPECT_EQ(g_applied[2], 1);
    // An emptied slot below a used one stays; once the used one goes, both come back.
    RenderStateSet_Remove(set, 0);
    EXPECT_EQ(set->count, 2u);
    RenderStateSet_Remove(set, 1);
    // Removing slot 1 gives back the empty slot 0 beneath it too, so the count drops from 2
    // straight to 0.
    EXPECT_EQ(set->count, 0u);
    // Restarted often, a module never fills the set.
    for (int i = 0; i < 10; ++i) RenderStateSet_Remove(set, RenderStateSet_Add(set, [](void*) {}));
    EXPECT_EQ(set->count, 0u);
    RenderStateSet_Free(set);
  }
  EXPECT_EQ(Mem_GetLiveBlockCount(), 0u);
  Mem_Shutdown();
}

}  // namespace
