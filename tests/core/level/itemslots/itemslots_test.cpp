/*
 * Drives the item slots through a holder task whose children play the carried items. Tests add
 * children, put one in a slot or let ItemSlot_SelectNext choose, then check the slot's pointer,
 * the selected flag in the item's record and the order of the logged calls. The slot code reaches
 * an item through task events, so the handlers here answer with the record, log the call or keep
 * what they were given. The fixture defines the task types before each test and undefines them
 * afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/level/itemslots.h"
#include "core/task.h"
#include "tests/support/fatal.h"

namespace {

// Handlers cannot reach the fixture, so they record their calls here in order of arrival. Tests
// clear it again after their setup to leave out earlier selections.
std::vector<std::string> g_log;

// The QTask sits first because AsItem views a QTask pointer as the whole Item.
struct Item {
  QTask task;
  ItemRecord record;
  char name[8];
  // ItemDrop hands this out as the dropped object; null means that the item made none.
  QTask* pickup;
  ItemSlotTransform lastTransform;
  u8 lastFill;
};

// Read by ItemCreate while QTask_New runs, so a local variable in the caller lives long enough.
struct ItemInit {
  const char* name;
  i32 slot;
  u8 disabled;
};

Item* AsItem(QTask* t) { return QTask_As<Item>(t); }
std::string NameOf(QTask* t) { return AsItem(t)->name; }

// Set on Plain and inherited by the three types derived from it, so the name and record are filled
// even in tasks that answer no item event.
void ItemCreate(QTask* t, void* p) {
  const ItemInit* init = static_cast<const ItemInit*>(p);
  Item* item = AsItem(t);
  item->record = ItemRecord{0, init->slot, init->disabled};
  snprintf(item->name, sizeof item->name, "%s", init->name);
  item->pickup = nullptr;
  item->lastTransform = {};
  // No test passes this value to ItemSlot_Reload, so finding it later proves that ItemReload did
  // not run.
  item->lastFill = 0xEE;
}
// Gives out the address of the record inside the task, so what the slot code writes to selected
// shows up in AsItem(t)->record.
void ItemGetItem(QTask* t, void* p) { *static_cast<ItemRecord**>(p) = &AsItem(t)->record; }
void ItemSelect(QTask* t, void*) { g_log.push_back("select " + NameOf(t)); }
void ItemDeselect(QTask* t, void*) { g_log.push_back("deselect " + NameOf(t)); }
void ItemSetTransform(QTask* t, void* p) {
  AsItem(t)->lastTransform = *static_cast<ItemSlotTransform*>(p);
}
void ItemReload(QTask* t, void* p) { AsItem(t)->lastFill = *static_cast<u8*>(p); }
void ItemGetAmmo(QTask*, void* p) {
  i32* out = static_cast<i32*>(p);
  out[0] = 30;
  out[1] = 90;
}
void ItemDrop(QTask* t, void* p) { *static_cast<QTask**>(p) = AsItem(t)->pickup; }
void ItemDelete(QTask* t, void*) { g_log.push_back("delete " + NameOf(t)); }
// A task that answers the question but with no record is no item.
void NoRecord(QTask*, void* p) { *static_cast<ItemRecord**>(p) = nullptr; }

class ItemSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    QTask_Init();
    ItemSlots_Init();
    // The holder needs only a QTask, while Plain and its derived types are sized for Item because
    // ItemCreate writes all of its fields.
    holderType = QTaskType_Define("Holder", sizeof(QTask), QTask_GetBaseType(), 0);
    plainType = QTaskType_Define("Plain", sizeof(Item), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(plainType, QTaskEvent_Create, ItemCreate);
    QTaskType_SetHandler(plainType, QTaskEvent_Delete, ItemDelete);
    itemType = QTaskType_Define("Item", sizeof(Item), plainType, 0);
    QTaskType_SetHandler(itemType, ItemSlotEvent_GetItem(), ItemGetItem);
    QTaskType_SetHandler(itemType, ItemSlotEvent_Select(), ItemSelect);
    QTaskType_SetHandler(itemType, ItemSlotEvent_Deselect(), ItemDeselect);
    QTaskType_SetHandler(itemType, ItemSlotEvent_SetTransform(), ItemSetTransform);
    QTaskType_SetHandler(itemType, ItemSlotEvent_Reload(), ItemReload);
    QTaskType_SetHandler(itemType, ItemSlotEvent_GetAmmo(), ItemGetAmmo);
    QTaskType_SetHandler(itemType, ItemSlotEvent_Drop(), ItemDrop);
    // An item type that answers only what every item must.
    bareType = QTaskType_Define("Bare", sizeof(Item), plainType, 0);
    QTaskType_SetHandler(bareType, ItemSlotEvent_GetItem(), ItemGetItem);
    QTaskType_SetHandler(bareType, ItemSlotEvent_Select(), ItemSelect);
    noRecordType = QTaskType_Define("NoRecord", sizeof(Item), plainType, 0);
    QTaskType_SetHandler(noRecordType, ItemSlotEvent_GetItem(), NoRecord);
    holder = QTask_New(nullptr, holderType, nullptr);
    ItemSlots_Clear(&slots);
  }
  // Deleting the holder takes its children along. Types go after the tasks that use them, and
  // derived ones before Plain. The last two checks fail a test that leaves a task alive or causes
  // a warning.
  void TearDown() override {
    if (holder) QTask_Delete(holder);
    QTaskType_Undefine(noRecordType);
    QTaskType_Undefine(bareType);
    QTaskType_Undefine(itemType);
    QTaskType_Undefine(plainType);
    QTaskType_Undefine(holderType);
    ItemSlots_Shutdown();
    QTask_Shutdown();
    EXPECT_EQ(catcher.Warnings(), std::vector<std::string>{});
    EXPECT_EQ(QTask_GetLiveCount(), 0u);
  }
  // A new child goes to the end of the holder's list, so the order of the Add calls is the order
  // in which cycling meets the items.
  QTask* Add(u16 type, const char* name, i32 slot = 0, u8 disabled = 0) {
    ItemInit init{name, slot, disabled};
    return QTask_New(holder, type, &init);
  }
  std::vector<std::string> Children() const {
    std::vector<std::string> out;
    for (QTask* c = QTask_FirstChild(holder); c; c = QTask_NextSibling(c)) out.push_back(NameOf(c));
    return out;
  }
  using Log = std::vector<std::string>;

  ErrorCatcher catcher;
  u16 holderType = 0, plainType = 0, itemType = 0, bareType = 0, noRecordType = 0;
  QTask* holder = nullptr;
  ItemSlots slots;
};

TEST_F(ItemSlotsTest, NineEventsInOrderAndFreedAtShutdown) {
  const int events[] = {ItemSlotEvent_GetSlots(), ItemSlotEvent_GetItem(),
                        ItemSlotEvent_SetTransform(), ItemSlotEvent_Fire(),
                        ItemSlotEvent_Reload(), ItemSlotEvent_GetAmmo(),
                        ItemSlotEvent_Select(), ItemSlotEvent_Deselect(),
                        ItemSlotEvent_Drop()};
  for (int i = 0; i < 9; ++i) {
    // The nine events take consecutive numbers in this order, from 32 for GetSlots to 32 + 8 = 40
    // for Drop.
    EXPECT_EQ(events[i], 32 + i);
    EXPECT_TRUE(QTaskEvent_IsInUse(events[i]));
  }
  ItemSlots_Shutdown();
  for (int e : events) EXPECT_FALSE(QTaskEvent_IsInUse(e));
  // After shutdown a getter returns 255, which marks an event that is not allocated.
  EXPECT_EQ(ItemSlotEvent_GetItem(), 255);
  ItemSlots_Init();  // for the fixture's shutdown; the same numbers come back
  EXPECT_EQ(ItemSlotEvent_Drop(), 40);
}

// The children are a, other, b, plain, c. From b the walk skips plain, which has no record, and
// takes c. The next step wraps to a, and the third passes over other, which belongs to slot 1, and
// returns to b.
TEST_F(ItemSlotsTest, CyclingWrapsRoundTheSlotsItems) {
  QTask* a = Add(itemType, "a");
  QTask* other = Add(itemType, "other", 1);
  QTask* b = Add(itemType, "b");
  Add(plainType, "plain");
  QTask* c = Add(itemType, "c");
  ItemSlot_Set(&slots, 0, b);
  g_log.clear();

  ASSERT_TRUE(ItemSlot_SelectNext(holder, &slots, 0));
  EXPECT_EQ(ItemSlot_Get(&slots, 0), c);
  // The old item hears about the change before the new one does.
  EXPECT_EQ(g_log, (Log{"deselect b", "select c"}));
  EXPECT_EQ(AsItem(b)->record.selected, 0);
  EXPECT_EQ(AsItem(c)->record.selected, 1);

  ASSERT_TRUE(ItemSlot_SelectNext(holder, &slots, 0));  // c is the last child: wraps to a
  EXPECT_EQ(ItemSlot_Get(&slots, 0), a);
  ASSERT_TRUE(ItemSlot_SelectNext(holder, &slots, 0));
  EXPECT_EQ(ItemSlot_Get(&slots, 0), b);
  EXPECT_EQ(AsItem(other)->record.selected, 0);
  EXPECT_EQ(ItemSlot_Get(&slots, 1), nullptr);
}

TEST_F(ItemSlotsTest, CyclingPastDisabledItems) {
  QTask* a = Add(itemType, "a");
  Add(itemType, "b", 0, 1);
  QTask* c = Add(itemType, "c");
  ItemSlot_Set(&slots, 0, a);
  ASSERT_TRUE(ItemSlot_SelectNext(holder, &slots, 0));
  EXPECT_EQ(ItemSlot_Get(&slots, 0), c);

  // Every other item of the slot disabled: nothing changes and nothing is selected.
  AsItem(a)->record.disabled = 1;
  g_log.clear();
  // With a and b disabled the walk comes back round to c. That counts as failure, and c is not
  // deselected and selected again on the way.
  EXPECT_FALSE(ItemSlot_SelectNext(holder, &slots, 0));
  EXPECT_EQ(ItemSlot_Get(&slots, 0), c);
  EXPECT_EQ(AsItem(c)->record.selected, 1);
  EXPECT_EQ(g_log, Log{});

  // The only item of its slot: no other to go to.
  ItemSlots_Clear(&slots);
  QTask* lone = Add(itemType, "lone", 2);
  ItemSlot_Set(&slots, 2, lone);
  g_log.clear();
  EXPECT_FALSE(ItemSlot_SelectNext(holder, &slots, 2));
  EXPECT_EQ(ItemSlot_Get(&slots, 2), lone);
  EXPECT_EQ(g_log, Log{});
}

TEST_F(ItemSlotsTest, EmptySlotTakesTheFirstUsableChild) {
  EXPECT_FALSE(ItemSlot_SelectNext(holder, &slots, 0));  // no children at all
  Add(plainType, "plain");
  Add(noRecordType, "norec");
  Add(itemType, "off", 0, 1);
  Add(itemType, "slot1", 1);
  // Each child is turned down for its own reason: plain has no GetItem handler, norec answers with
  // null, off is disabled and slot1 belongs to another slot.
  EXPECT_FALSE(ItemSlot_SelectNext(holder, &slots, 0));
  EXPECT_EQ(ItemSlot_Get(&slots, 0), nullptr);
  EXPECT_EQ(g_log, Log{});

  QTask* first = Add(bareType, "first");
  Add(itemType, "second");
  ASSERT_TRUE(ItemSlot_SelectNext(holder, &slots, 0));
  // With no current item the search begins at the first child, so first wins over second, and the
  // GetItem and Select handlers of a bare item are enough.
  EXPECT_EQ(ItemSlot_Get(&slots, 0), first);
  EXPECT_EQ(g_log, Log{"select first"});
  // A bare item has no deselect handler: leaving it sends nothing to it but clears its flag.
  g_log.clear();
  ASSERT_TRUE(ItemSlot_SelectNext(holder, &slots, 0));
  EXPECT_EQ(g_log, Log{"select second"});
  EXPECT_EQ(AsItem(first)->record.selected, 0);
}

TEST_F(ItemSlotsTest, SetReplacesClearsAndReselects) {
  QTask* a = Add(itemType, "a");
  QTask* b = Add(itemType, "b");
  ItemSlot_Set(&slots, 0, a);
  ItemSlot_Set(&slots, 0, b);
  ItemSlot_Set(&slots, 0, b);  // the same item again: deselected and selected
  ItemSlot_Set(&slots, 0, nullptr);
  EXPECT_EQ(g_log, (Log{"select a", "deselect a", "select b", "deselect b", "select b",
                        "deselect b"}));
  EXPECT_EQ(ItemSlot_Get(&slots, 0), nullptr);
  // Emptying the slot also clears the flag in the record of the item that was in it.
  EXPECT_EQ(AsItem(b)->record.selected, 0);

  // A task that gives no record can still sit in a slot; nothing is written through null.
  QTask* plain = Add(plainType, "plain");
  ItemSlot_Set(&slots, 1, plain);
  EXPECT_EQ(ItemSlot_Get(&slots, 1), plain);
  ItemSlot_Set(&slots, 1, nullptr);

  ItemSlot_Set(&slots, 2, a);
  ItemSlots_Clear(&slots);
  for (i32 i = 0; i < kItemSlotCount; ++i) EXPECT_EQ(ItemSlot_Get(&slots, i), nullptr);
}

// Index 3 is just past the last slot and -1 just before the first. The record of a names slot 3 as
// well, so SelectNext would find a matching child if it did not refuse the index.
TEST_F(ItemSlotsTest, IndexOutsideTheSlotsIsIgnored) {
  QTask* a = Add(itemType, "a", 3);
  ItemSlot_Set(&slots, 3, a);
  ItemSlot_Set(&slots, -1, a);
  EXPECT_EQ(ItemSlot_Get(&slots, 3), nullptr);
  EXPECT_EQ(ItemSlot_Get(&slots, -1), nullptr);
  EXPECT_FALSE(ItemSlot_SelectNext(holder, &slots, 3));
  EXPECT_EQ(g_log, Log{});
  for (QTask* s : slots.items) EXPECT_EQ(s, nullptr);
}

TEST_F(ItemSlotsTest, CurrentItemThatLeftTheHolderDoesNotHangTheWalk) {
  QTask* a = Add(itemType, "a");
  QTask* b = Add(itemType, "b", 0, 1);
  ItemSlot_Set(&slots, 0, a);
  // The slot still names a, which now hangs under another task.
  QTask* elsewhere = QTask_New(nullptr, holderType, nullptr);
  ItemInit init{"x", 0, 1};
  // Placed before a child of elsewhere, a leaves the holder's list and becomes that child's
  // sibling.
  QTask_MoveBefore(a, QTask_New(elsewhere, plainType, &init));
  // The holder is left with b, which is disabled. The walk can't end by meeting a again, so it has
  // to stop by other means, and the slot keeps a.
  EXPECT_FALSE(ItemSlot_SelectNext(holder, &slots, 0));
  EXPECT_EQ(ItemSlot_Get(&slots, 0), a);
  AsItem(b)->record.disabled = 0;
  EXPECT_TRUE(ItemSlot_SelectNext(holder, &slots, 0));
  EXPECT_EQ(ItemSlot_Get(&slots, 0), b);
  // This tree has no link to the holder, so TearDown would not delete it and its live count check
  // would fail.
  QTask_Delete(elsewhere);
}

TEST_F(ItemSlotsTest, DeleteItemsKeepsTheOtherChildrenInOrder) {
  Add(plainType, "p1");
  Add(itemType, "i1");
  Add(noRecordType, "n1");
  Add(bareType, "i2");
  Add(plainType, "p2");
  Add(itemType, "i3", 2, 1);
  g_log.clear();
  // A record from GetItem decides: n1 answers with null and stays, while i3 goes although it is
  // disabled and belongs to slot 2.
  ItemSlot_DeleteItems(holder);
  EXPECT_EQ(Children(), (Log{"p1", "n1", "p2"}));
  EXPECT_EQ(g_log, (Log{"delete i1", "delete i2", "delete i3"}));
  ItemSlot_DeleteItems(holder);  // nothing left to delete
  EXPECT_EQ(Children(), (Log{"p1", "n1", "p2"}));
}

TEST_F(ItemSlotsTest, ItemRequestsReachTheItem) {
  QTask* gun = Add(itemType, "gun");
  Vec3d pos{1, 2, 3};
  Mat3 rot{};
  ItemSlot_SetTransform(gun, &pos, &rot);
  // The handler receives the caller's own pointers, so position and orientation are read in place.
  EXPECT_EQ(AsItem(gun)->lastTransform.position, &pos);
  EXPECT_EQ(AsItem(gun)->lastTransform.orientation, &rot);

  ItemSlot_Reload(gun, 1);
  EXPECT_EQ(AsItem(gun)->lastFill, 1);
  ItemSlot_Reload(gun, 0);
  EXPECT_EQ(AsItem(gun)->lastFill, 0);

  i32 ammo[2] = {-1, -1};
  ItemSlot_GetAmmo(gun, ammo);
  EXPECT_EQ(ammo[0], 30);
  EXPECT_EQ(ammo[1], 90);

  EXPECT_EQ(ItemSlot_Drop(gun), nullptr);  // made no pickup
  QTask* pickup = Add(plainType, "pickup");
  AsItem(gun)->pickup = pickup;
  EXPECT_EQ(ItemSlot_Drop(gun), pickup);

  // An item that does not answer a request is passed over: no call through an empty handler.
  QTask* bare = Add(bareType, "bare");
  ItemSlot_SetTransform(bare, &pos, &rot);
  ItemSlot_Reload(bare, 1);
  EXPECT_EQ(AsItem(bare)->lastFill, 0xEE);
  // Starting from -1 shows that zeros are written when no handler answers, so callers never see
  // old numbers.
  ammo[0] = ammo[1] = -1;
  ItemSlot_GetAmmo(bare, ammo);
  EXPECT_EQ(ammo[0], 0);
  EXPECT_EQ(ammo[1], 0);
  EXPECT_EQ(ItemSlot_Drop(bare), nullptr);
  EXPECT_EQ(ItemSlot_GetRecord(bare), &AsItem(bare)->record);
  EXPECT_EQ(ItemSlot_GetRecord(Add(plainType, "plain")), nullptr);
}

}  // namespace
