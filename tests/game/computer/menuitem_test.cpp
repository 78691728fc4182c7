/*
 * Exercises menu item selection by pointer, by direction key and by direct moves. The boxes are
 * tasks under one menu task: they answer the collect event with their rectangle, and their
 * callback logs what they receive in g_seen. Tick sends one pointer state and then runs the menu
 * task; the tests then read the selected flags or the log. The log and the box type are globals,
 * set afresh before each test.
 */
#include "game/computer/menuitem.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "core/task.h"
#include "render/screen/screen.h"
#include "tests/support/fatal.h"

namespace {

// An item with a fixed rectangle that counts the records it sees.
struct BoxItem {
  // Stands first because the type is registered on top of the menu item type and the block is also
  // reached as a plain task.
  MenuItem item;
  MenuItemRect rect;
};
u16 g_boxType = kQTaskTypeUndefined;
std::vector<std::pair<i32, i32>> g_seen;  // (item id, record target id)

void Seen(MenuItem* item, const MenuItemInput* in) { g_seen.push_back({item->id, in->targetId}); }

class MenuItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    Mem_Init();
    QTask_Init();
    Screen_Init();
    MenuItemTask_Init();
    MenuItem_Init();
    PushButton_Init();
    Sync_Init();
    g_boxType = QTaskType_Define("BoxItem", sizeof(BoxItem), MenuItem_GetTypeId(), 0);
    QTaskType_SetHandler(g_boxType, MenuItemEvent_CollectItems(), [](QTask* t, void* list) {
      MenuItem_AppendToList(list, &QTask_As<BoxItem>(t)->rect);
    });
    root_ = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
    task_ = MenuItemTask_New(root_);
  }
  // The task tree goes first, while the box type still exists; the systems then close in reverse
  // order of SetUp. The leak check has to sit between the last of them and Mem_Shutdown.
  void TearDown() override {
    QTask_Delete(root_);
    QTaskType_Undefine(g_boxType);
    Sync_Shutdown();
    PushButton_Shutdown();
    MenuItem_Shutdown();
    MenuItemTask_Shutdown();
    Screen_Shutdown();
    QTask_Shutdown();
    EXPECT_EQ(Mem_GetLiveBlockCount(), 0u);
    Mem_Shutdown();
  }

  // up and down are ids of neighbouring boxes, with 0 for no neighbour.
  BoxItem* Box(i32 id, f32 x, f32 y, f32 w, f32 h, i32 up = 0, i32 down = 0, u8 skip = 0) {
    auto* b = QTask_As<BoxItem>(QTask_New(&task_->header, g_boxType, nullptr));
    MenuItem_Setup(&b->item, id, up, down, 0, 0, skip, Seen);
    b->rect = {nullptr, x, y, w, h, &b->item};
    return b;
  }
  void Tick(i32 x, i32 y, u32 buttons = 0) {
    const MenuItemPointer p{x, y, buttons};
    MenuItemTask_SendInput(task_, &p);
    QTask_Call(&task_->header, QTaskEvent_Run, nullptr);
  }

  ErrorCatcher errors_;
  QTask* root_ = nullptr;
  MenuItemTask* task_ = nullptr;
};

TEST_F(MenuItemTest, ThePointerSelectsWhatItIsOnEdgesIncludedAndTheLaterOfTwoOverlaps) {
  BoxItem* a = Box(1, 10, 10, 20, 20);
  BoxItem* b = Box(2, 25, 25, 20, 20);
  // Box a runs from 10 to 10 + 20 = 30 on both axes, b from 25 to 45.
  Tick(30, 30);  // the right and bottom edge of a, inside b
  Tick(30, 30);
  EXPECT_FALSE(a->item.selected);
  EXPECT_TRUE(b->item.selected) << "the later in collect order";
  g_seen.clear();
  Tick(12, 12);
  Tick(12, 12);  // resting on a: the selection keeps the record
  EXPECT_TRUE(a->item.selected);
  EXPECT_FALSE(b->item.selected);
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen.back().second, 1);
}

TEST_F(MenuItemTest, RestingWithoutSelectionSendsNothingAndEmptySpaceDeselects) {
  BoxItem* a = Box(1, 10, 10, 20, 20);
  Box(2, 50, 10, 20, 20);
  Tick(0, 0);
  g_seen.clear();
  Tick(0, 0);
  EXPECT_TRUE(g_seen.empty());
  Tick(15, 15);
  Tick(16, 16);
  EXPECT_TRUE(a->item.selected);
  g_seen.clear();
  Tick(200, 200);  // moving over nothing: every item hears of it and lets go
  EXPECT_FALSE(a->item.selected);
  // One record for each of the two boxes, with target 0 for no item.
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].second, 0);
}

TEST_F(MenuItemTest, DirectionalMovesPassOverSkippedItemsAndStopOnRings) {
  BoxItem* top = Box(1, 0, 0, 10, 10, 0, 2);
  Box(2, 0, 20, 10, 10, 1, 3, 1);  // skipped
  BoxItem* bottom = Box(3, 0, 40, 10, 10, 2, 0);
  EXPECT_EQ(MenuItem_Move(&task_->header, -4), 1) << "no selection: the first item";
  Tick(0, 0);
  Tick(0, 0);
  EXPECT_TRUE(top->item.selected);
  // The pointer stays on the corner of top, so a resting pointer must not pull the selection back
  // from bottom.
  Tick(0, 0, kMenuItemDown);  // the down key on the selected item moves past the skipped one
  Tick(0, 0);
  EXPECT_TRUE(bottom->item.selected);
  EXPECT_FALSE(top->item.selected);
  Tick(0, 0, kMenuItemUp);  // and up again, past it the other way
  Tick(0, 0);
  EXPECT_TRUE(top->item.selected);
  EXPECT_FALSE(bottom->item.selected);
  EXPECT_EQ(MenuItem_Move(&task_->header, 2), 0) << "a skipped item cannot be chosen by id";
  EXPECT_EQ(MenuItem_Move(&task_->header, 9), 0);
  EXPECT_EQ(CatchFatal([&] { MenuItem_Move(&task_->header, -5); }), "MenuItem_Move() called with illegal direction parameter.");
  EXPECT_EQ(CatchFatal([&] { MenuItem_Move(&task_->header, 0); }), "MenuItem_Move() called with illegal direction parameter.");
}

// The links run 1, 2, 3, 2 and so on without coming back to 1, so a walk that waited to meet its
// start would not end.
TEST_F(MenuItemTest, ARingOfSkippedItemsEndsTheMove) {
  BoxItem* start = Box(1, 0, 0, 10, 10, 2, 0);
  Box(2, 0, 20, 10, 10, 3, 0, 1);
  Box(3, 0, 40, 10, 10, 2, 0, 1);
  start->item.selected = 1;
  EXPECT_EQ(MenuItem_Move(&task_->header, -3), 0);
}

}  // namespace
