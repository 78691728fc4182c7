// Page and frame widgets: MenuScreen, one page of a menu with its background picture, logo,
// optional panel and the expressions run when it is entered, left or escaped; DialogWindow, a
// centred panel for popups; MenuFrame, a box of eight sprite pieces that can act as one
// focusable group handing its keys and focus to the widgets inside it.
#pragma once
#include "core/level/levelexpr.h"
#include "core/types.h"
#include "game/menu/menuwindow.h"

struct Sprite;
struct TextObject;

struct MenuScreen {
  MenuWindow window;
  char backgroundName[32];
  TextObject* background;  // from the menu's picture table
  TextObject* logo;
  i32 panelLeft, panelRight, panelTop, panelBottom;
  LevelExpression escape, enter, leave;
  i32 userData;  // "%s.nUserData"
  u8 exported;
};

struct DialogWindow {
  MenuWindow window;
  u8 dialogKeys;  // 1 at creation: the manager swaps the arrow keys while this is the popup
};

struct MenuFrame {
  MenuWindow window;
  char baseName[32];
  Sprite* pieces[8];  // corners and edges, clockwise from the top-left corner
  i16 marginX, marginY;  // the Int16 parameters, copied into the window's margins at load
};

void MenuScreen_DefineType();
void MenuScreen_Shutdown();
u16 MenuScreen_GetTypeId();
void DialogWindow_DefineType();
void DialogWindow_Shutdown();
u16 DialogWindow_GetTypeId();
i8 DialogWindow_GetDialogKeys(const QTask* window);
void MenuFrame_DefineType();
void MenuFrame_Shutdown();
u16 MenuFrame_GetTypeId();

// How many copies of a piece fit into a length: 0 for a piece without size.
i32 MenuFrame_CopyCount(i32 length, i32 pieceSize);
