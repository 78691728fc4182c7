/*
 * These tests drive the task library through small trees of named tasks whose handlers append
 * lines to one shared log, so the order in which events arrive can be compared as text. The
 * fixture starts the library and defines the "Node" type before each test, then takes down
 * leftover types and events, shuts the library down and expects no warnings and no live tasks. A
 * test that leaves a task alive, or a warning it has not cleared, therefore fails in the tear-down
 * even if its own checks passed. The task list tests at the end need no running library and work
 * on plain task structs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "core/tasklist.h"
#include "tests/support/fatal.h"

namespace {

// Shared by the logging handlers, which are plain functions and cannot reach the fixture. SetUp
// empties it, and tests that check several dispatches clear it between them.
std::vector<std::string> g_log;

// The task header must stay the first member: the handlers cast a QTask pointer straight to Named.
// Types whose tasks use these handlers must be defined with sizeof(Named), or the name would lie
// outside the task's memory.
struct Named {
  QTask task;
  char name[8];
};

const char* NameOf(QTask* t) { return reinterpret_cast<Named*>(t)->name; }

// The creation parameter is the name handed to New. It is cut to seven characters plus the
// terminator, and a null one becomes "?".
void OnCreate(QTask* t, void* p) {
  const char* n = static_cast<const char*>(p);
  snprintf(reinterpret_cast<Named*>(t)->name, 8, "%s", n ? n : "?");
}
void LogRun(QTask* t, void*) { g_log.push_back(std::string("run ") + NameOf(t)); }
void LogPre(QTask* t, void*) { g_log.push_back(std::string("pre ") + NameOf(t)); }
void LogDel(QTask* t, void*) { g_log.push_back(std::string("del ") + NameOf(t)); }
void H1(QTask*, void*) {}
void H2(QTask*, void*) {}
void H3(QTask*, void*) {}

class TaskTest : public ::testing::Test {
 protected:
  // The library must be initialised before a type can be defined. Types derived from Node inherit
  // these four handlers unless they set their own.
  void SetUp() override {
    g_log.clear();
    QTask_Init();
    node = QTaskType_Define("Node", sizeof(Named), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(node, QTaskEvent_Create, OnCreate);
    QTaskType_SetHandler(node, QTaskEvent_Run, LogRun);
    QTaskType_SetHandler(node, QTaskEvent_PreDelete, LogPre);
    QTaskType_SetHandler(node, QTaskEvent_Delete, LogDel);
  }
  void TearDown() override {
    // Going down from the highest number removes derived types before the parents they were
    // defined after. Type 0 is left for QTask_Shutdown.
    for (int t = kQTaskMaxTypes - 1; t > 0; --t)
      if (g_QTaskTypes[t].defined) QTaskType_Undefine((u16)t);
    // Covers each number that can be allocated, whether or not the test took it, so freeing an
    // unused event must not warn.
    for (int e = 32; e < kQTaskMaxEvents; ++e) QTaskEvent_Free(e);
    QTask_Shutdown();
    // Checked after the shutdown because that is what reports types and events still in use.
    EXPECT_EQ(catcher.Warnings(), std::vector<std::string>{});
    EXPECT_EQ(QTask_GetLiveCount(), 0u);
  }
  // The cast only satisfies the untyped parameter; OnCreate reads the name and does not write to
  // it.
  QTask* New(QTask* parent, const char* name) { return QTask_New(parent, node, const_cast<char*>(name)); }

  ErrorCatcher catcher;
  u16 node = 0;
};

TEST_F(TaskTest, HandlerInheritanceAndPropagation) {
  const int E = 40;
  u16 base = QTaskType_Define("A", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(base, E, H1);
  u16 child = QTaskType_Define("B", sizeof(QTask), base, 0);
  u16 own = QTaskType_Define("C", sizeof(QTask), base, 0);
  u16 grandEarly = QTaskType_Define("D", sizeof(QTask), own, 0);  // under C, before C's own store
  QTaskType_SetHandler(own, E, H3);
  u16 grandLate = QTaskType_Define("E", sizeof(QTask), own, 0);  // under C, after it
  u16 grand = QTaskType_Define("F", sizeof(QTask), child, 0);
  u16 nulled = QTaskType_Define("G", sizeof(QTask), base, 0);
  // Storing null counts as an explicit store too: G keeps null when A's handler changes, instead
  // of picking up H2.
  QTaskType_SetHandler(nulled, E, nullptr);
  EXPECT_EQ(QTask_GetHandler(child, E), H1);

  // Changed after all the subtypes exist, so the new handler has to travel down: A, B and F switch
  // from H1 to H2.
  QTaskType_SetHandler(base, E, H2);
  struct Row {
    u16 type;
    QTaskHandler want;
  } rows[] = {
      {base, H2}, {child, H2}, {grand, H2},
      // A type that set its own keeps it, and so does everything below it that set nothing:
      // propagation stops at the explicit store, whenever the grandchild was defined.
      {own, H3}, {grandEarly, H3}, {grandLate, H3},
      {nulled, nullptr},
  };
  for (const Row& r : rows) EXPECT_EQ(QTask_GetHandler(r.type, E), r.want) << QTaskType_GetName(r.type);
}

TEST_F(TaskTest, FastEventMaskFollowsNullAndEmptyHandler) {
  const int E = 41;
  QTaskEvent_SetFastSlot(E, 3);
  u16 t = QTaskType_Define("A", sizeof(QTask), QTask_GetBaseType(), 0);
  // Bit 15 is set even with no handler for the event. Slot n adds 1 << n, so slot 3 gives 0x8000 +
  // 0x0008 = 0x8008.
  EXPECT_EQ(QTaskType_GetFastEventMask(t), 0x8000);
  QTaskType_SetHandler(t, E, H1);
  EXPECT_EQ(QTaskType_GetFastEventMask(t), 0x8008);
  // The library's empty handler still counts as a handler and keeps the bit; only a null pointer
  // clears it.
  QTaskType_SetHandler(t, E, QTask_NullHandler);
  EXPECT_EQ(QTaskType_GetFastEventMask(t), 0x8008);
  QTaskType_SetHandler(t, E, nullptr);
  EXPECT_EQ(QTaskType_GetFastEventMask(t), 0x8000);
  // Moving an event to another slot empties the one it had.
  QTaskType_SetHandler(t, E, H1);
  // Bit 3 goes and bit 5 comes: 0x8008 becomes 0x8020. The types' masks are updated although no
  // handler is stored again.
  QTaskEvent_SetFastSlot(E, 5);
  EXPECT_EQ(QTaskType_GetFastEventMask(t), 0x8020);
  EXPECT_EQ(QTaskEvent_GetFastSlot(E), 5);
  QTaskEvent_ClearFastSlot(E);
  EXPECT_EQ(QTaskType_GetFastEventMask(t), 0x8000);
}

TEST_F(TaskTest, InitPublishesTheNoTypeConstantToScripts) {
  Script_Init();
  for (int run = 0; run < 2; ++run) {  // after the script system, as at start-up; again keeps it
    // Node has to go before each shutdown, which would otherwise warn about it and fail the
    // tear-down.
    QTaskType_Undefine(node);
    QTask_Shutdown();
    QTask_Init();
    node = QTaskType_Define("Node", sizeof(Named), QTask_GetBaseType(), 0);
  }
  ScriptSymbol* sym = nullptr;
  ASSERT_NE(Script_FindSymbol("QTASK_TYPE_UNDEFINED", &sym), nullptr);
  EXPECT_EQ(sym->kind, ScriptSymbolKind::Constant);
  EXPECT_EQ(sym->userData, 385);
  Script_Shutdown();
}

TEST_F(TaskTest, DeleteOrderIsPreDeleteChildrenLastToFirstThenDelete) {
  QTask* p = New(nullptr, "p");
  QTask* a = New(p, "a");
  New(a, "a1");
  New(p, "b");
  QTask_Delete(p);
  // A parent hears PreDelete while its children still exist and Delete once they are gone. That is
  // why "pre a" and "del a" enclose both lines of a1.
  EXPECT_EQ(g_log, (std::vector<std::string>{"pre p", "pre b", "del b", "pre a", "pre a1", "del a1", "del a", "del p"}));
}

// A tick handler that deletes some task, chosen per test.
QTask* g_victim = nullptr;
// The task whose tick triggers the deletion; it may be the victim itself.
QTask* g_victimOwner = nullptr;
// Logs first, because t may be the victim and its name is gone afterwards. The global is cleared
// before the delete, so one dispatch deletes at most once and no stale pointer is left behind.
void RunAndDelete(QTask* t, void* p) {
  LogRun(t, p);
  if (t == g_victimOwner && g_victim) {
    QTask* v = g_victim;
    g_victim = nullptr;
    QTask_Delete(v);
  }
}

TEST_F(TaskTest, WalksSurviveDeletionDuringDispatch) {
  QTaskType_SetHandler(node, QTaskEvent_Run, RunAndDelete);
  // With both deletion handlers removed, the log holds nothing but "run" lines, even when a delete
  // happens in mid-walk.
  QTaskType_SetHandler(node, QTaskEvent_PreDelete, nullptr);
  QTaskType_SetHandler(node, QTaskEvent_Delete, nullptr);
  // The tree is r with children a, b and c, where a has a1 and b has b1. In the row "a1" deletes
  // "a", the walk loses both the current task and its parent and must still go on to b.
  struct Case {
    const char* owner;
    const char* victim;
    std::vector<std::string> want;
  } cases[] = {
      {"b", "b", {"run r", "run a", "run a1", "run b", "run c"}},           // itself: its children are skipped
      {"a1", "b", {"run r", "run a", "run a1", "run c"}},                  // the next sibling of its parent
      {"a", "b", {"run r", "run a", "run a1", "run c"}},                   // its next sibling
      {"a1", "a", {"run r", "run a", "run a1", "run b", "run b1", "run c"}},  // its parent
      {"b", "c", {"run r", "run a", "run a1", "run b", "run b1"}},         // the last sibling ends the walk
      {"a1", "r", {"run r", "run a", "run a1"}},                           // the root
  };
  for (const Case& c : cases) {
    g_log.clear();
    QTask* r = New(nullptr, "r");
    QTask* a = New(r, "a");
    QTask* a1 = New(a, "a1");
    QTask* b = New(r, "b");
    New(b, "b1");
    QTask* cc = New(r, "c");
    // b1 is left out because no row names it as owner or victim.
    QTask* byName[] = {r, a, a1, b, cc};
    const char* names[] = {"r", "a", "a1", "b", "c"};
    for (int i = 0; i < 5; ++i) {
      if (std::string(names[i]) == c.owner) g_victimOwner = byName[i];
      if (std::string(names[i]) == c.victim) g_victim = byName[i];
    }
    bool rootDies = std::string(c.victim) == "r";
    QTask_SendEvent(r, QTaskEvent_Run, nullptr);
    EXPECT_EQ(g_log, c.want) << c.owner << " deletes " << c.victim;
    // When the root was the victim it is already deleted, and a second delete would use freed
    // memory.
    if (!rootDies) QTask_Delete(r);
  }
}

TEST_F(TaskTest, DeepTreesWalkAndDelete) {
  QTask* root = New(nullptr, "r");
  QTask* t = root;
  // Each task becomes the parent of the next, giving a chain 500 levels below the root and 501
  // runs in all.
  for (int i = 0; i < 500; ++i) t = New(t, "x");
  QTask_SendEvent(root, QTaskEvent_Run, nullptr);
  EXPECT_EQ(g_log.size(), 501u);
  QTask_Delete(root);
}

TEST_F(TaskTest, SendToChildrenAndToType) {
  // Derived from Node, so its tasks log in the same way while still having a type of their own.
  u16 other = QTaskType_Define("Other", sizeof(Named), node, 0);
  QTask* r = New(nullptr, "r");
  New(r, "a");
  QTask* b = QTask_New(r, other, const_cast<char*>("b"));
  QTask_New(b, other, const_cast<char*>("b1"));
  New(b, "b2");
  // Reaches the whole subtree below r, grandchildren included, but not r itself.
  QTask_SendEventToChildren(r, QTaskEvent_Run, nullptr);
  EXPECT_EQ(g_log, (std::vector<std::string>{"run a", "run b", "run b1", "run b2"}));
  g_log.clear();
  QTask_SendEventToType(r, QTaskEvent_Run, other, nullptr);
  EXPECT_EQ(g_log, (std::vector<std::string>{"run b", "run b1"}));
  // The first child of b is b1, itself of type Other, so the search has to start at the parent.
  EXPECT_EQ(QTask_FindAncestor(QTask_FirstChild(b), other), b);
  EXPECT_EQ(QTask_FindAncestor(b, other), nullptr);  // never itself
  EXPECT_EQ(QTask_FindAncestor(b, node), r);          // IsA
  EXPECT_EQ(QTask_FindChild(r, other), b);
  // The last child is b, whose type derives from Node, yet the answer is a: this search compares
  // the exact type.
  EXPECT_EQ(QTask_FindLastChild(r, node), QTask_FirstChild(r));
  QTask_Delete(r);
}

TEST_F(TaskTest, WeakHandlesEmptyOnDelete) {
  QTask* a = New(nullptr, "a");
  QTaskHandle h = QTaskHandle_New(a);
  QTaskHandle h2 = QTaskHandle_New(a);
  EXPECT_EQ(QTaskHandle_Get(h), a);
  EXPECT_EQ(a->handleCount, 2u);
  QTaskHandle_Release(h2);
  EXPECT_EQ(a->handleCount, 1u);
  QTask_Delete(a);
  EXPECT_EQ(QTaskHandle_Get(h), nullptr);
  // An emptied handle still has to be released by its holder.
  QTaskHandle_Release(h);
}

TEST_F(TaskTest, FullHandlePoolIsFatal) {
  std::vector<QTaskHandle> hs;
  // A handle to null takes a slot as well, so the pool can be filled without creating tasks.
  for (int i = 0; i < kQTaskHandleSlots; ++i) hs.push_back(QTaskHandle_New(nullptr));
  // The slot count is spelled out in the message, so a change to kQTaskHandleSlots needs this text
  // changed too.
  EXPECT_EQ(CatchFatal([] { QTaskHandle_New(nullptr); }), "QTaskHandle_New: all 6064 weak task handles are in use");
  for (QTaskHandle h : hs) QTaskHandle_Release(h);
}

TEST_F(TaskTest, EventNumbersAllocateLowestFreeAndReuse) {
  EXPECT_EQ(QTaskEvent_Allocate(node), 32);
  EXPECT_EQ(QTaskEvent_AllocatePlain(node), 33);
  EXPECT_EQ(QTaskEvent_Allocate(node), 34);
  // Frees a number in the middle: the next allocation returns 33, not 35. The loop below then
  // takes the rest, up to the last number.
  QTaskEvent_Free(33);
  EXPECT_EQ(QTaskEvent_Allocate(node), 33);
  for (int e = 35; e < kQTaskMaxEvents; ++e) QTaskEvent_Allocate(node);
  EXPECT_EQ(CatchFatal([&] { QTaskEvent_Allocate(node); }), "Unable to allocate event");
}

TEST_F(TaskTest, TypeErrors) {
  EXPECT_EQ(CatchFatal([] { QTaskType_FindByName("Nope"); }), "QTask type \"Nope\" not defined");
  EXPECT_EQ(QTaskType_FindByName("Node"), node);
  // Starts at 2 because the base type and Node already occupy two entries. Repeating the name "T"
  // is allowed.
  for (int i = 2; i < kQTaskMaxTypes; ++i) QTaskType_Define("T", sizeof(QTask), QTask_GetBaseType(), 0);
  EXPECT_EQ(CatchFatal([] { QTaskType_Define("T", sizeof(QTask), QTask_GetBaseType(), 0); }), "Unable to allocate task type");
}

TEST_F(TaskTest, PooledTypesFallBackToTheHeap) {
  // The last argument gives the pool two places, so the third task comes from the heap.
  u16 pooled = QTaskType_Define("Pooled", sizeof(Named), node, 2);
  QTask* r = New(nullptr, "r");
  QTask* a = QTask_New(r, pooled, const_cast<char*>("a"));
  QTask* b = QTask_New(r, pooled, const_cast<char*>("b"));
  QTask* c = QTask_New(r, pooled, const_cast<char*>("c"));
  EXPECT_EQ(a->fromPool, 1);
  EXPECT_EQ(b->fromPool, 1);
  EXPECT_EQ(c->fromPool, 0);
  QTask_Unlink(a);
  QTask_Unlink(a);  // twice is harmless
  // Once unlinked, a is no longer below r, so deleting r would not reach it.
  QTask_Delete(a);
  QTask_Delete(r);
}

TEST_F(TaskTest, ShutdownReportsWhatIsLeft) {
  QTaskType_Define("Leftover", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskEvent_Allocate(node);
  // Undo what TearDown would clean, but keep "Leftover" and the event for the report.
  QTaskType_Undefine(node);
  // The first number handed out after a fresh start, as the allocation test above checks.
  int leftoverEvent = 32;
  QTask_Shutdown();
  EXPECT_EQ(catcher.Warnings(), (std::vector<std::string>{"Warning:\n\nQTasktype \"Leftover\" not deallocated",
                                                          "Warning:\n\nQTask event not deallocated"}));
  // These warnings were expected; left in place they would fail TearDown.
  catcher.ClearWarnings();
  QTaskEvent_Free(leftoverEvent);
  // Started again so that TearDown has a running library to shut down.
  QTask_Init();
  node = QTaskType_Define("Node", sizeof(Named), QTask_GetBaseType(), 0);
}

TEST(TaskListTest, RemoveSwapsInTheLast) {
  ErrorCatcher catcher;
  QTask a{}, b{}, c{};
  QTaskList* list = QTaskList_Create(3);
  QTaskList_Add(list, &a);
  QTaskList_Add(list, &b);
  QTaskList_Add(list, &c);
  EXPECT_EQ(CatchFatal([&] { QTaskList_Add(list, &a); }), "QTaskList is full");
  // The last entry fills the gap: a, b, c becomes c, b. Removal therefore does not keep the order
  // of the list.
  QTaskList_Remove(list, &a);
  ASSERT_EQ(list->count, 2u);
  EXPECT_EQ(list->tasks[0], &c);
  EXPECT_EQ(list->tasks[1], &b);
  QTaskList_Remove(list, &b);
  EXPECT_EQ(list->count, 1u);
  EXPECT_EQ(CatchFatal([&] { QTaskList_Remove(list, &b); }), "Trying to remove unrigistered QTask from QTaskList");
  QTaskList_Destroy(list);
}

}  // namespace
