// Menu windows: the base task type of every menu widget, and the menu's mouse cursor.
//
// A MenuWindow is a rectangle in menu coordinates (pixels of a 640 x 480 area centred on the
// display) with a line-up mode for its children, margins, the menu manager that owns it,
// mouse-state bytes kept by the hit test, a focusable flag and a pending key. Its layout lines
// its children up along one axis and lets each centre itself on the other; its Update, Leave
// and ReloadText events run down the window tree. Widgets derive from it (their record starts
// with a MenuWindow) and call the handlers below where they extend them.
#pragma once
#include "core/task.h"
#include "core/types.h"

struct Sprite;
struct QVertex;

// The blend flag of the menus' translucent primitives.
constexpr u32 kMenuBlendFlag = 0x80000;

enum : i32 {
  LINEUPMODE_NONE = 0,
  LINEUPMODE_VERT_TOP = 1,
  LINEUPMODE_VERT_CENTRE = 2,
  LINEUPMODE_VERT_BOTTOM = 3,
  LINEUPMODE_HOR_LEFT = 4,
  LINEUPMODE_HOR_CENTRE = 5,
  LINEUPMODE_HOR_RIGHT = 6,
  LINEUPMODE_VERT_FILLOUT = 7,
  LINEUPMODE_HOR_FILLOUT = 8,
};

// The menu's per-tick input, rebuilt by the manager in every active tick and read by every
// widget (MenuManager_GetInput).
struct MenuInput {
  u8 button;     // 1 while the left mouse button is down
  u8 pressed;    // 1 in the tick the button went down
  u8 released;   // 1 in the tick the button came up
  u8 firstTick;  // 1 only in the single tick a screen or popup gets when it is shown
  u8 escape;     // Escape came from the key queue this tick (cleared by the screen that acts)
  u8 tab;        // Tab came from the key queue this tick
  i32 wheel;     // -1 wheel up this tick, +1 down, else 0
  i32 x, y;      // cursor in menu coordinates
};

struct MenuWindow {
  QTask header;
  i32 x, y, width, height;  // menu coordinates
  i32 marginX, marginY;     // 4 by default: the gap of the line-up modes
  i32 lineUpMode;           // LINEUPMODE_*
  i32 centreHorizontally;   // 1: centre in the parent unless the parent lines up horizontally
  i32 centreVertically;
  QTask* owner;             // the MenuManager, or null
  u8 previousHighlight, highlight, armed, clicked;  // kept by MenuWindow_HitTest
  u8 focusable;             // takes part in the manager's focus list
  u8 focused;               // set and cleared by the manager
  i32 pendingKey;           // KeyCode_Return, _Left or _Right handed to the focused window; 0 none
};

// Built by a window's layout for one pass over its children.
struct MenuPlacement {
  u8 horizontal;  // horizontal placement on
  u8 vertical;    // vertical placement on
  u8 placed;
  i32 nextX, nextY;
  i32 gapX, gapY;
  MenuWindow* parent;
};

// The answer to the size query; a child that does not answer stays invalid.
struct MenuSizeAnswer {
  u8 valid;
  i32 width, height;
};

// Defines "MenuWindow" under QTask, allocates the six events (Layout, PlaceChild, the size
// query, Update, Leave, ReloadText, in that order) and registers the LINEUPMODE_ constants.
void MenuWindow_Init();
void MenuWindow_Shutdown();
u16 MenuWindow_GetTypeId();
int MenuWindowEvent_Layout();
int MenuWindowEvent_PlaceChild();
int MenuWindowEvent_GetSize();  // the size query, param MenuSizeAnswer*
int MenuWindowEvent_Update();
int MenuWindowEvent_Leave();
int MenuWindowEvent_ReloadText();

// True for a MenuWindow or any type derived from it.
bool MenuWindow_IsWindow(const QTask* task);

QTask* MenuWindow_New(QTask* parent, void* param);

// Handlers, for derived types to install or call from their own.
// Create: all fields 0, margins 4; owner := param when not null, else the nearest task from the
// window itself upwards whose type is exactly MenuManager.
void MenuWindow_Create(QTask* window, void* param);
// Level loaded (param: pointer to the flag byte or null): on a load that is not a menu load,
// asks the owner to lay out its current screen.
void MenuWindow_Load(QTask* window, void* param);
void MenuWindow_Run(QTask* window, void* param);     // ticks the children
void MenuWindow_Render(QTask* window, void* param);  // sends the draw event to the children
void MenuWindow_LayoutChildren(QTask* window, void* param);
void MenuWindow_PlaceChild(QTask* window, void* placement);
void MenuWindow_GetSize(QTask* window, void* answer);
// The default Update, Leave and ReloadText handlers: the event goes on to every child.
void MenuWindow_ForwardUpdate(QTask* window, void* param);
void MenuWindow_ForwardLeave(QTask* window, void* param);
void MenuWindow_ForwardReloadText(QTask* window, void* param);

// Mouse test of a rectangle in menu coordinates against the owner's input record; updates the
// window's four mouse bytes and writes the cursor position to the out pointers that are not
// null. A window without an owner sees no mouse.
void MenuWindow_HitTest(MenuWindow* window, i32 x, i32 y, i32 width, i32 height, i32* outX, i32* outY);
// The highlight box: a green outline over a black fill of alpha fill x alpha.
void MenuWindow_DrawFrame(MenuWindow* window, f32 fill, f32 alpha, i32 highlighted);

// Queues an untextured line strip on layer 0 (outlines and the background figures).
void Menu_DrawLineStrip(QVertex* vertices, u32 count, u32 flags);

// Offset from menu coordinates to display pixels: (W/2 - 320, H/2 - 240) of the display mode.
void Menu_GetDisplayOffset(i32* ox, i32* oy);
// The window's display position.
i32 MenuWindow_GetDisplayX(const MenuWindow* window);
i32 MenuWindow_GetDisplayY(const MenuWindow* window);

// ---- Cursor: the menu's mouse pointer (no parent; its menu manager ticks, draws and deletes it).
struct CursorTask {
  QTask header;
  QTask* owner;          // the MenuManager
  i32 x, y;              // display pixels
  i32 hotX, hotY;        // -2, 0
  const Sprite* sprite;  // null until the manager gives it "pointer.spr"
  i32 previousButton, currentButton;
};

void Cursor_Init();
void Cursor_Shutdown();
u16 Cursor_GetTypeId();
QTask* Cursor_New(QTask* owner);
void Cursor_SetSprite(QTask* cursor, const Sprite* sprite);
void Cursor_GetState(const QTask* cursor, i32* x, i32* y, i32* currentButton, i32* previousButton);
void Cursor_Run(QTask* cursor, void* param);
void Cursor_Render(QTask* cursor, void* param);
