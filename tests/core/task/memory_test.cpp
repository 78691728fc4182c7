/*
 * Tests the base layer: aligned allocation with its leak count, the fixed-size record pool, the
 * linked list, and the fatal error and warning paths. ErrorCatcher collects messages and
 * CatchFatal returns a fatal error's text, so a test can go on after one. The allocator and the
 * error hooks are shared by the whole process, so tests that change them restore a usable state or
 * work in a child process.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "tests/support/fatal.h"

namespace {

TEST(MemoryTest, AlignedBlocksAndLeakReport) {
  ErrorCatcher catcher;
  Mem_Init();
  // Compared as a difference, because other code may already hold blocks.
  u32 before = Mem_GetLiveBlockCount();
  void* p = Mem_Alloc(10, 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  void* q = Mem_Alloc(100, 256);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 256, 0u);
  Mem_Free(p);
  Mem_Free(q);
  EXPECT_EQ(Mem_GetLiveBlockCount(), before);

  struct Case {
    int leaked;
    const char* want;
  } cases[] = {{0, nullptr},
               {1, "Warning:\n\n1 block of memory have not been deallocated."},
               {2, "Warning:\n\n2 blocks of memory have not been deallocated."}};
  for (const Case& c : cases) {
    catcher.ClearWarnings();
    // Starts the count afresh: the row that leaks 2 must report 2, although the row before it
    // leaked 1.
    Mem_Init();
    for (int i = 0; i < c.leaked; ++i) Mem_Alloc(8, 4);
    Mem_Shutdown();
    std::vector<std::string> want;
    if (c.want) want.push_back(c.want);
    EXPECT_EQ(catcher.Warnings(), want);
  }
  // Shutdown ended the loop, so the allocator is started again for the tests that follow.
  Mem_Init();
}

TEST(MemoryTest, ASizeThatWouldWrapIsTheHeapFailure) {
  ErrorCatcher catcher;
  const u32 before = Mem_GetLiveBlockCount();
  // Adding the alignment of 16 to this size wraps around to 7, so an unchecked sum would ask for a
  // tiny block and succeed. The message shows the size limited to 2147483647.
  const std::string text = CatchFatal([] { Mem_Alloc(SIZE_MAX - 8, 16); });
  // Only the start is compared, as the total after it varies.
  EXPECT_EQ(text.rfind("Mem_Alloc() failed to allocate 2147483647 bytes.\r\nTotal allocated by user: ", 0), 0u) << text;
  EXPECT_EQ(Mem_GetLiveBlockCount(), before);
}

TEST(MemoryTest, PoolReusesFreedRecordsAndEnumeratesInStackOrder) {
  RecordPool pool;
  Pool_Create(&pool, 12, 3, 4);
  void* a = Pool_Alloc(&pool);
  void* b = Pool_Alloc(&pool);
  void* c = Pool_Alloc(&pool);
  // The pool holds three records; a fourth request gives null and is not fatal.
  EXPECT_EQ(Pool_Alloc(&pool), nullptr);
  Pool_Free(&pool, a);
  void* d = Pool_Alloc(&pool);
  EXPECT_EQ(d, a);
  ASSERT_EQ(Pool_UsedCount(&pool), 3u);
  // Freeing a record moves the last used one into its place: a, b, c becomes c, b, and the next
  // allocation is added at the end, giving c, b, d.
  EXPECT_EQ(Pool_UsedRecord(&pool, 0), c);
  EXPECT_EQ(Pool_UsedRecord(&pool, 1), b);
  EXPECT_EQ(Pool_UsedRecord(&pool, 2), d);
  Pool_Free(&pool, b);
  Pool_Free(&pool, c);
  ASSERT_EQ(Pool_UsedCount(&pool), 1u);
  EXPECT_EQ(Pool_UsedRecord(&pool, 0), d);
  Pool_Destroy(&pool);
}

TEST(MemoryTest, Lists) {
  struct Rec {
    ListNode node;
    int v;
  } r[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
  List list;
  List_Init(&list);
  EXPECT_EQ(List_RemHead(&list), nullptr);
  List_AddTail(&list, &r[1].node);
  List_AddHead(&list, &r[0].node);
  // Inserting at the tail sentinel places the node just before it, at the end of the list.
  List_Insert(List_TailSentinel(&list), &r[2].node);
  EXPECT_EQ(List_Count(&list), 3u);
  std::vector<int> order;
  // The sentinel is the one node whose next is null, so the loop stops before treating it as a
  // record. The cast needs node to be the first member.
  for (ListNode* n = List_First(&list); n->next; n = n->next) order.push_back(reinterpret_cast<Rec*>(n)->v);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  List_Remove(&r[1].node);
  EXPECT_EQ(r[1].node.next, nullptr);
  EXPECT_EQ(r[1].node.prev, nullptr);
  List_Remove(&r[1].node);  // harmless when unlinked
  EXPECT_EQ(List_RemHead(&list), &r[0].node);
  EXPECT_EQ(List_Count(&list), 1u);
}

void FatalInsideFatal(const char* text);
std::vector<std::string> g_shown;
// Raises a second fatal error while the first is being shown.
void FatalInsideFatal(const char* text) {
  g_shown.emplace_back(text);
  Sys_Fatal("second");
}

TEST(ErrorTest, TextsHooksAndCutting) {
  ErrorCatcher catcher;
  EXPECT_EQ(CatchFatal([] { Sys_Fatal("QTask type \"%s\" not defined", "Door"); }), "QTask type \"Door\" not defined");
  EXPECT_EQ(catcher.LastFatal(), "Fatal error:\n\nQTask type \"Door\" not defined");
  Sys_Warning("careful %d", 3);
  EXPECT_EQ(catcher.Warnings(), std::vector<std::string>{"Warning:\n\ncareful 3"});

  std::string longText(5000, 'x');
  CatchFatal([&] { Sys_Fatal("%s", longText.c_str()); });
  // The prefix counts towards the limit: 14 + 5000 characters are cut to 1023.
  EXPECT_EQ(catcher.LastFatal().size(), 1023u);

  // A fatal error raised while one is being shown goes straight to the exit.
  Sys_SetFatalHook(FatalInsideFatal);
  EXPECT_THROW(Sys_Fatal("first"), FatalError);
  // One entry proves that the second error did not enter the hook again.
  EXPECT_EQ(g_shown, std::vector<std::string>{"Fatal error:\n\nfirst"});
}

TEST(ErrorTest, FatalWithoutHooksSaysWhyOnStandardError) {
  // This style runs the test again in a new process, so resetting the hooks there does not touch
  // the parent's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Sys_ResetHooks();
        Sys_Fatal("Level \"%s\" not found", "dam");
      },
      ::testing::ExitedWithCode(1), "Fatal error:\n\nLevel \"dam\" not found\n");
}

TEST(ErrorTest, WarningWithoutHookDoesNothing) {
  ErrorCatcher catcher;
  Sys_SetWarningHook(nullptr);
  Sys_Warning("nobody sees this");
  EXPECT_TRUE(catcher.Warnings().empty());
}

}  // namespace
