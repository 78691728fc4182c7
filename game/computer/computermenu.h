// The map computer's menu: a full-screen 2D overlay with a mouse pointer that shows one page at
// a time (1 the map, 2 the objectives, 3 the log). Pages switch through requests that the menu
// carries out at its next tick, never while the game is paused.
#pragma once
#include "core/task.h"
#include "core/types.h"

constexpr u32 kComputerButtonFirst = 0x10;
constexpr u32 kComputerButtonSecond = 0x20;

struct MenuItemTask;

struct ComputerMenu {
  QTask header;
  MenuItemTask* itemTask;
  f32 pointerX, pointerY;
  u8 frozen;
  u32 buttons;
  u32 newButtons;
  i32 requestedPage;
};

void ComputerMenu_Init();
void ComputerMenu_Shutdown();
u16 ComputerMenu_GetTypeId();
// Creates the menu when there is none (under the game's viewport task; at the top without a
// game) and the page under it. A page other than 1 to 3 is fatal.
void ComputerMenu_CreatePage(i32 page);
void ComputerMenu_RequestPage(i32 page);
ComputerMenu* ComputerMenu_GetCurrent();
MenuItemTask* ComputerMenu_GetItemTask();
void ComputerMenu_SetItemTask(MenuItemTask* task);
u32 ComputerMenu_GetButtons();
u32 ComputerMenu_GetNewButtons();
// The pointer's bounds for the display mode: x0, y0, x1, y1.
void ComputerMenu_GetPointerBounds(f32 out[4]);
