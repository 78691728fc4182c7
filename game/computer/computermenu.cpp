/*
 * Runs the map computer's menu task, which owns the pointer, the button state and the current page
 * as its child. A tick first carries out a page request, then moves the pointer, sends it to the
 * page's item task, refreshes the buttons and finally runs the page. Pages reach this state
 * through the functions at the end, which do nothing or return null or zero without a menu.
 */
#include "game/computer/computermenu.h"

#include <algorithm>

#include "core/error.h"
#include "core/file.h"
#include "game/computer/computer.h"
#include "game/computer/computeritems.h"
#include "game/computer/computermap.h"
#include "game/computer/computerpages.h"
#include "game/computer/menuitem.h"
#include "game/game.h"
#include "game/shell/gamescreen.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/display.h"
#include "platform/input/mouse.h"
#include "render/screen/screen.h"

namespace {

struct Module {
  u16 type = kQTaskTypeUndefined;
  ComputerMenu* current = nullptr;
};
Module g_menu;

ComputerMenu* Self(QTask* t) { return QTask_As<ComputerMenu>(t); }

void NewPage(QTask* menu, i32 page) {
  switch (page) {
    case 1: ComputerMap_New(menu); break;
    case 2: ComputerObjectives_New(menu); break;
    case 3: ComputerLog_New(menu); break;
    default: Sys_Fatal("No New function for menu!!");
  }
}

void Create(QTask* task, void*) {
  ComputerMenu* m = Self(task);
  g_menu.current = m;
  const DisplayMode* mode = Display_GetMode();
  m->pointerX = f32(mode->width) * 0.5f;
  m->pointerY = f32(mode->height) * 0.5f;
  m->itemTask = nullptr;
  m->frozen = 0;
  m->buttons = m->newButtons = 0;
  m->requestedPage = 0;
}

void Delete(QTask* task, void*) {
  if (g_menu.current == Self(task)) g_menu.current = nullptr;
}

void Tick(QTask* task, void*) {
  ComputerMenu* m = Self(task);
  if (Game_IsPaused()) return;
  if (m->requestedPage) {
    const i32 page = m->requestedPage;
    // The old page goes before the new one is made, because the map page's Delete turns off the
    // world drawing that its Create turns on. The item task pointer is cleared since it belonged
    // to the old page.
    QTask_DeleteChildren(task);
    m->itemTask = nullptr;
    m->requestedPage = 0;
    NewPage(task, page);
  }
  if (!m->frozen) {
    f32 dx, dy;
    Computer_GetMotion(&dx, &dy);
    if (Computer_IsMouseInverted()) dy = -dy;
    const DisplayMode* mode = Display_GetMode();
    // A motion of 1.0 crosses half the display, so 0.1 at a width of 640 is 32 pixels.
    m->pointerX += dx * f32(mode->width) * 0.5f;
    m->pointerY += dy * f32(mode->height) * 0.5f;
    f32 b[4];
    ComputerMenu_GetPointerBounds(b);
    m->pointerX = std::clamp(m->pointerX, b[0], b[2]);
    m->pointerY = std::clamp(m->pointerY, b[1], b[3]);
  }
  const u32 mouse = Mouse_GetState().buttons;
  const u32 buttons = ((mouse & 1) ? kComputerButtonFirst : 0) | ((mouse & 2) ? kComputerButtonSecond : 0);
  // Input goes out before the buttons are refreshed, so code run by this call still reads the
  // previous tick's buttons; the page's own tick below sees the new ones.
  if (m->itemTask) {
    const MenuItemPointer p{i32(m->pointerX), i32(m->pointerY), 0};
    MenuItemTask_SendInput(m->itemTask, &p);
  }
  // Keeps the bits that were up last tick: 0x10 held and 0x30 now gives 0x20.
  m->newButtons = buttons & ~m->buttons;
  m->buttons = buttons;
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

void Draw(QTask* task, void* param) {
  ComputerMenu* m = Self(task);
  const DisplayMode* mode = Display_GetMode();
  Draw2D_RectDepth(0, 0, f32(mode->width), f32(mode->height), 0, 127, 0, 0xC0040000, -1, 542.48f);
  QTask_CallChildren(task, Screen_GetDrawEvent(), param);
  const Sprite& pointer = Computer_GetResources()->pointer;
  // The pointer is hidden while frozen, when the mouse steers the map instead.
  if (!m->frozen && pointer.frames)
    Draw2D_SpriteAlphaDepth(&pointer, m->pointerX - Sprite_GetWidth(&pointer) * 0.5f,
                            m->pointerY - Sprite_GetHeight(&pointer) * 0.5f, 128, 128, 128, 1.0f, 512.48f, 0, 0, -1);
}

}  // namespace

void ComputerMenu_Init() {
  g_menu.type = Computer_DefineType("ComputerMenu", sizeof(ComputerMenu), QTask_GetBaseType(), Create, Tick, Delete,
                                    Draw);
  FS_SetAlias("COMPUTER:", "LOCAL:computer/");
}

void ComputerMenu_Shutdown() {
  FS_RemoveAlias("COMPUTER:");
  Computer_UndefineType(&g_menu.type);
  g_menu.current = nullptr;
}

u16 ComputerMenu_GetTypeId() { return g_menu.type; }

// Adds the page at once and leaves existing children in place, unlike a request. It relies on
// Create setting g_menu.current during QTask_New.
void ComputerMenu_CreatePage(i32 page) {
  if (page < 1 || page > 3) Sys_Fatal("No New function for menu!!");
  if (!g_menu.current) {
    GameTask* game = Game_GetGame();
    QTask* parent = game ? GameScreen_GetViewport(game->gameScreen) : nullptr;
    QTask_New(parent, g_menu.type, nullptr);
  }
  NewPage(&g_menu.current->header, page);
}

// A later request before the next tick replaces this one, and 0 means none.
void ComputerMenu_RequestPage(i32 page) {
  if (g_menu.current) g_menu.current->requestedPage = page;
}

ComputerMenu* ComputerMenu_GetCurrent() { return g_menu.current; }
MenuItemTask* ComputerMenu_GetItemTask() { return g_menu.current ? g_menu.current->itemTask : nullptr; }
void ComputerMenu_SetItemTask(MenuItemTask* task) {
  if (g_menu.current) g_menu.current->itemTask = task;
}
u32 ComputerMenu_GetButtons() { return g_menu.current ? g_menu.current->buttons : 0; }
u32 ComputerMenu_GetNewButtons() { return g_menu.current ? g_menu.current->newButtons : 0; }

// At 640 by 480 the bounds are 31, 26, 609 and 434.
void ComputerMenu_GetPointerBounds(f32 out[4]) {
  const DisplayMode* mode = Display_GetMode();
  const f32 w = f32(mode->width), h = f32(mode->height);
  out[0] = w * 0.0484375f;
  out[1] = h * 0.054166667f;
  // As far from the right edge as from the left: 609 at a width of 640.
  out[2] = w - w * 0.0484375f;
  out[3] = h - h * 0.09583333f;
}
