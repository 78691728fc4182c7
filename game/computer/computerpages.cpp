/*
 * Two pages of the map computer, the objectives and the log, each a task type with its own create
 * and draw handlers. Creating a page builds a menu item task holding its tabs and buttons; drawing
 * it blacks out the screen, writes the text and then passes the draw event to the children, so the
 * items come last. The items' callbacks read the pointer buttons through ComputerMenu and either
 * request another page by number or change the log's scroll. g_pages keeps the type ids and the
 * current log, so each Init must run before a page of its type is created.
 */
#include "game/computer/computerpages.h"

#include <cstdio>

#include "core/childforward.h"
#include "core/level/loader.h"
#include "game/computer/computer.h"
#include "game/computer/computeritems.h"
#include "game/computer/computermap.h"
#include "game/computer/computermenu.h"
#include "game/computer/markers.h"
#include "game/computer/menuitem.h"
#include "game/computer/objectives.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/display.h"
#include "render/screen/screen.h"

namespace {

constexpr f32 kPageDepth = 522.48f;
constexpr u32 kPageFlags = 0x40040000;
constexpr i32 kTextWidth = 400;

struct Module {
  u16 objectivesType = kQTaskTypeUndefined;
  u16 logType = kQTaskTypeUndefined;
  // The log page created last, or null when there is none. LogButton finds the scroll through it,
  // since a menu callback receives only its item and the input.
  ComputerLog* currentLog = nullptr;
};
Module g_pages;

f32 Width() { return f32(Display_GetMode()->width); }
f32 Height() { return f32(Display_GetMode()->height); }

// The tabs of a page: "MAP" (only with the map) and the other page's text, which opens `other`.
MenuItemTask* NewItemsWithTabs(QTask* page, const char* otherText, MenuItemCallback tabs) {
  // The items hang below the page, which is how the page's own QTask_CallChildren reaches them
  // with the draw event.
  MenuItemTask* items = MenuItemTask_New(page);
  ComputerMenu_SetItemTask(items);
  Sprite* font = Computer_MenuFont("font3.fnt");
  char text[256];
  if (Computer_IsMapEnabled())
    ComputerTextItem_Create(&items->header, 1, 0, 0, 0, 0, 0, Width() * 0.1f, Height() * 0.80833334f, font,
                            Computer_LookUpText("MAP", text, sizeof text), 1, tabs);
  // Ids 1 and 2 belong to the tabs and the tab callbacks test for them, so the pages number their
  // own buttons from 3.
  ComputerTextItem_Create(&items->header, 2, 0, 0, 0, 0, 0, Width() * 0.1f, Height() * 0.775f, font,
                          Computer_LookUpText(otherText, text, sizeof text), 1, tabs);
  return items;
}

// The cover's depth is 20 beyond kPageDepth, which keeps the page's text in front of it.
void Blackout() { Draw2D_RectDepth(0, 0, Width(), Height(), 0, 0, 0, kPageFlags, -1, 542.48f); }

// Sets the button's on flags from the first pointer button; true on a new press.
bool Press(MenuItem* item, const MenuItemInput* input, bool* held) {
  // The cast holds only for button items, so Press may be called only from the callbacks of such
  // items.
  auto* b = reinterpret_cast<ComputerButtonItem*>(item);
  // The old state is saved before it is overwritten, which is what tells a new press from a held
  // one: over three calls with the button down the result is true, false, false.
  b->previousOn = b->on;
  *held = (ComputerMenu_GetButtons() & kComputerButtonFirst) != 0;
  b->on = *held ? 1 : 0;
  return *held && !b->previousOn && input;
}

// ---- Objectives ----

void ObjectivesTabs(MenuItem*, const MenuItemInput* input) {
  if (!(ComputerMenu_GetNewButtons() & kComputerButtonFirst)) return;
  if (input->targetId == 1) ComputerMenu_RequestPage(1);
  if (input->targetId == 2) ComputerMenu_RequestPage(3);
}

// The test below is on held, not on a new press, so a pointer button that is already down when it
// reaches the item counts too.
void ObjectiveButton(MenuItem* item, const MenuItemInput* input) {
  if (input->targetId != item->id) return;
  bool held;
  Press(item, input, &held);
  if (!held) return;
  // Button ids 3 to 8 stand for objective slots 0 to 5, so id 5 is slot 2. A slot without an
  // objective, or with target -1, leads nowhere.
  ComputerObjective* o = ComputerObjective_Get(item->id - 3);
  if (!o || o->target == -1) return;
  ComputerMap_SetPlayer(Level_GetTaskByID(o->target));
  ComputerMenu_RequestPage(1);
}

void ObjectivesCreate(QTask* task, void*) {
  auto* p = QTask_As<ComputerObjectives>(task);
  // Without the map no buttons are made, and ObjectivesDraw tests these pointers, so they must be
  // null before the early return.
  for (auto*& b : p->buttons) b = nullptr;
  MenuItemTask* items = NewItemsWithTabs(task, "LOG", ObjectivesTabs);
  if (!Computer_IsMapEnabled()) return;
  ComputerResources* r = Computer_GetResources();
  // The buttons start off the screen, at -80, -80 in a 640 x 480 mode. ObjectivesDraw moves in
  // those whose slot is filled, and the others stay out of sight.
  for (i32 i = 0; i < 6; ++i)
    p->buttons[i] = ComputerButtonItem_Create(&items->header, 3 + i, 0, 0, 0, 0, 0, Width() * -0.125f,
                                              Height() * -0.16666667f, 0, nullptr, "", &r->objectives[0],
                                              &r->objectives[0], &r->objectives[1], ObjectiveButton);
}

void ObjectivesDraw(QTask* task, void* param) {
  auto* p = QTask_As<ComputerObjectives>(task);
  Blackout();
  const bool map = Computer_IsMapEnabled();
  // With the map the text starts further right, to leave room for the buttons placed 34 pixels to
  // its left.
  const i32 x = i32(Width() * (map ? 0.15f : 0.1f));
  i32 y = i32(Height() * 0.1f);
  Sprite* font3 = Computer_MenuFont("font3.fnt");
  Sprite* font4 = Computer_MenuFont("font4.fnt");
  for (i32 i = 0; i < 6; ++i) {
    const ComputerObjective* o = ComputerObjective_Get(i);
    // An empty slot takes no space, but the headings keep their slot numbers: with slots 0 and 2
    // filled, the page lists 1 and 3.
    if (!o || !o->name[0]) continue;
    // The place depends on how far the texts above have wrapped, so it is set in each draw, before
    // the children are drawn.
    if (map && p->buttons[i]) ComputerButtonItem_SetPosition(p->buttons[i], f32(x - 34), f32(y + 2));
    char heading[320], body[256];
    ComputerObjectives_FormatHeading(i, o->completed, o->failed, heading, sizeof heading);
    const i32 y1 = ComputerText_DrawWrapped(x, y, kPageDepth, kTextWidth, 120, heading, font3, 2);
    // The name may fill its whole array with no terminator. The precision bounds the read and the
    // extra byte holds the terminator.
    char name[sizeof o->name + 1];
    std::snprintf(name, sizeof name, "%.*s", int(sizeof o->name), o->name);
    const i32 y2 = ComputerText_DrawWrapped(x, y1, kPageDepth, kTextWidth, 120,
                                            Computer_LookUpText(name, body, sizeof body), font4, 1);
    y = y2 + 8;
  }
  QTask_CallChildren(task, Screen_GetDrawEvent(), param);
}

// ---- Log ----

void LogTabs(MenuItem*, const MenuItemInput* input) {
  if (!(ComputerMenu_GetNewButtons() & kComputerButtonFirst)) return;
  if (input->targetId == 1) ComputerMenu_RequestPage(1);
  if (input->targetId == 2) ComputerMenu_RequestPage(2);
}

// The scroll held to the entries there are: 0 to count - 15, never below 0.
i32 MaxScroll() {
  // With 20 entries the scroll may reach 5; with 10 the difference is -5 and the result 0.
  const i32 n = i32(ComputerLog_GetCount()) - kComputerLogPageLines;
  return n > 0 ? n : 0;
}

void LogButton(MenuItem* item, const MenuItemInput* input) {
  if (input->targetId != item->id) return;
  bool held;
  if (!Press(item, input, &held)) return;
  ComputerLog* log = g_pages.currentLog;
  if (!log) return;
  // The log may have become shorter since the last draw, so the scroll is brought into range
  // before it takes a step.
  if (log->scroll > MaxScroll()) log->scroll = MaxScroll();
  // The scroll counts back from the latest entry at the top of the page, so the up arrow, id 3,
  // lowers it towards newer entries.
  if (item->id == 3 && log->scroll > 0) --log->scroll;
  if (item->id == 4 && log->scroll < MaxScroll()) ++log->scroll;
}

void LogCreate(QTask* task, void*) {
  auto* log = QTask_As<ComputerLog>(task);
  g_pages.currentLog = log;
  log->scroll = 0;
  MenuItemTask* items = NewItemsWithTabs(task, "OBJECTIVES", LogTabs);
  ComputerResources* r = Computer_GetResources();
  const f32 x = Width() * 0.090625f, y = Height() * 0.1f;
  ComputerButtonItem_Create(&items->header, 3, 0, 0, 0, 0, 0, x, y, 0, nullptr, "", &r->arrowUp[0], &r->arrowUp[1],
                            &r->arrowUp[2], LogButton);
  ComputerButtonItem_Create(&items->header, 4, 0, 0, 0, 0, 0, x, y + 36, 0, nullptr, "", &r->arrowDown[0],
                            &r->arrowDown[1], &r->arrowDown[2], LogButton);
}

void LogDelete(QTask* task, void*) {
  // Only the page that is registered clears the pointer, so deleting an older page leaves a newer
  // one in place.
  if (g_pages.currentLog == QTask_As<ComputerLog>(task)) g_pages.currentLog = nullptr;
}

void LogDraw(QTask* task, void* param) {
  auto* log = QTask_As<ComputerLog>(task);
  Blackout();
  // A log cleared or shortened while the page is open: the scroll follows it.
  if (log->scroll > MaxScroll()) log->scroll = MaxScroll();
  const i32 x = i32(Width() * 0.15f);
  i32 y = i32(Height() * 0.1f);
  Sprite* font = Computer_MenuFont("font1.fnt");
  const i32 count = i32(ComputerLog_GetCount());
  for (i32 i = 0; i < count && i < kComputerLogPageLines; ++i) {
    // Entries are stored oldest first and shown latest first: with 20 entries and a scroll of 3,
    // the top line is index 16 and the next 15.
    const i32 index = count - 1 - log->scroll - i;
    if (index < 0) break;
    const i32 y3 = ComputerText_DrawWrapped(x, y, kPageDepth, kTextWidth, 120, ComputerLog_GetEntry(u32(index)), font, 1) + 2;
    Draw2D_Line(f32(x), f32(y3), kPageDepth, f32(x + 100), f32(y3), kPageDepth, 48, 96, 48, 0, 16, 0, 0, kPageFlags, -1);
    y = y3 + 2;
  }
  QTask_CallChildren(task, Screen_GetDrawEvent(), param);
}

}  // namespace

void ComputerObjectives_Init() {
  g_pages.objectivesType = Computer_DefineType("ComputerObjectives", sizeof(ComputerObjectives), QTask_GetBaseType(),
                                               ObjectivesCreate, Task_RunChildren, QTask_NullHandler, ObjectivesDraw);
}
void ComputerObjectives_Shutdown() { Computer_UndefineType(&g_pages.objectivesType); }

void ComputerLog_Init() {
  g_pages.logType = Computer_DefineType("ComputerLog", sizeof(ComputerLog), QTask_GetBaseType(), LogCreate,
                                        Task_RunChildren, LogDelete, LogDraw);
  g_pages.currentLog = nullptr;
}
void ComputerLog_Shutdown() {
  Computer_UndefineType(&g_pages.logType);
  g_pages.currentLog = nullptr;
}

u16 ComputerObjectives_GetTypeId() { return g_pages.objectivesType; }
u16 ComputerLog_GetTypeId() { return g_pages.logType; }
ComputerObjectives* ComputerObjectives_New(QTask* parent) {
  return QTask_As<ComputerObjectives>(QTask_New(parent, g_pages.objectivesType, nullptr));
}
ComputerLog* ComputerLog_New(QTask* parent) { return QTask_As<ComputerLog>(QTask_New(parent, g_pages.logType, nullptr)); }
ComputerLog* ComputerLog_GetCurrent() { return g_pages.currentLog; }

// A failed objective reads as failed even if it is also completed. Slots count from 0 and the
// heading from 1, so slot 0 gives number 1. Text too long for size is cut.
void ComputerObjectives_FormatHeading(i32 slot, i32 completed, i32 failed, char* out, u32 size) {
  char objective[128], state[128];
  Computer_LookUpText("OBJECTIVE", objective, sizeof objective);
  Computer_LookUpText(failed ? "FAILED" : completed ? "COMPLETE" : "INCOMPLETE", state, sizeof state);
  std::snprintf(out, size, "%s %d: %s", objective, slot + 1, state);
}
