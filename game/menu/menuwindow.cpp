/*
 * Lays out, hit-tests and frames the windows of a menu and tracks the mouse cursor. A layout event
 * makes a window measure its children, place them one after another through a shared record and
 * then pass the event on, so positions settle from the top of the tree down. The cursor task turns
 * window messages or the input port into a position and a button pair, which the menu manager
 * makes into the MenuInput that the hit test reads. Window positions are absolute in a 640x480
 * space and are moved to the middle of the display only for drawing. MenuWindow_Init has to run
 * before any window is made or any of its events is sent.
 */
#include "game/menu/menuwindow.h"

#include <iterator>

#include "core/childforward.h"
#include "core/level/param_decl.h"
#include "core/rendermode.h"
#include "core/script/symbols.h"
#include "game/menu/menumanager.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/display.h"
#include "platform/input/inputport.h"
#include "platform/input/mouse.h"
#include "platform/settings.h"
#include "platform/winproc.h"
#include "render/screen/screen.h"

namespace {

u16 g_windowType = kQTaskTypeUndefined;
u16 g_cursorType = kQTaskTypeUndefined;
int g_events[6] = {-1, -1, -1, -1, -1, -1};
// Indexes into g_events. A further event also needs a larger array and a higher start for the loop
// in MenuWindow_Shutdown.
enum { kLayout, kPlaceChild, kGetSize, kUpdate, kLeave, kReloadText };

// The last mouse position the window reported, shared by all cursors.
i32 g_mouseX = 0;
i32 g_mouseY = 0;

// The position in this list is the value scripts get for the name, and it also indexes the tables
// in MenuWindow_LayoutChildren, so the order has to match in all of them.
constexpr const char* kLineUpNames[] = {
    "LINEUPMODE_NONE",      "LINEUPMODE_VERT_TOP",   "LINEUPMODE_VERT_CENTRE",
    "LINEUPMODE_VERT_BOTTOM", "LINEUPMODE_HOR_LEFT", "LINEUPMODE_HOR_CENTRE",
    "LINEUPMODE_HOR_RIGHT", "LINEUPMODE_VERT_FILLOUT", "LINEUPMODE_HOR_FILLOUT",
};

MenuWindow* Window(QTask* task) { return QTask_As<MenuWindow>(task); }

// Half of v, rounded down (also for negative v).
i32 FloorHalf(i32 v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Sends an event to each direct child in child order; a child deleted by the event does not
// break the walk, and children without a handler are skipped.
void SendToChildren(QTask* task, int event, void* param) { QTask_CallChildren(task, event, param); }

void DisplaySize(i32* w, i32* h) {
  const DisplayMode* mode = Display_GetMode();
  *w = mode && mode->width ? (i32)mode->width : 640;
  *h = mode && mode->height ? (i32)mode->height : 480;
}

HostResult CursorWinProc(HostWindow*, u32 message, HostWParam, HostLParam lParam) {
  if (message == HostMsg_MouseMove && !App_IsFullScreen()) {
    // The step through i16 keeps the sign: 0xFFFF becomes -1 for a mouse left of the window, and
    // Cursor_Run then clamps it to 0.
    g_mouseX = (i16)(u16)((u64)lParam & 0xFFFF);
    g_mouseY = (i16)(u16)(((u64)lParam >> 16) & 0xFFFF);
  }
  return 1;
}

// The starting position matters in full screen, where movement is added to it; in a window the
// first run replaces it. Nothing is drawn until a sprite is set.
void CursorCreate(QTask* task, void* param) {
  CursorTask* c = QTask_As<CursorTask>(task);
  c->owner = static_cast<QTask*>(param);
  c->x = 320;
  c->y = 240;
  c->hotX = -2;
  c->hotY = 0;
  c->sprite = nullptr;
  c->previousButton = 0;
  c->currentButton = 0;
}

}  // namespace

// A 1024x768 display gives 192 and 144, a 640x480 one gives 0 and 0, and a smaller one gives
// negative offsets.
void Menu_GetDisplayOffset(i32* ox, i32* oy) {
  i32 w, h;
  DisplaySize(&w, &h);
  *ox = w / 2 - 320;
  *oy = h / 2 - 240;
}

i32 MenuWindow_GetDisplayX(const MenuWindow* window) {
  i32 ox, oy;
  Menu_GetDisplayOffset(&ox, &oy);
  return window->x + ox;
}

i32 MenuWindow_GetDisplayY(const MenuWindow* window) {
  i32 ox, oy;
  Menu_GetDisplayOffset(&ox, &oy);
  return window->y + oy;
}

void MenuWindow_Init() {
  g_windowType = QTaskType_Define("MenuWindow", sizeof(MenuWindow), QTask_GetBaseType(), 0);
  for (int& e : g_events) e = QTaskEvent_Allocate(g_windowType);
  const u16 t = g_windowType;
  QTaskType_SetHandler(t, QTaskEvent_Create, MenuWindow_Create);
  QTaskType_SetHandler(t, QTaskEvent_Delete, QTask_NullHandler);
  QTaskType_SetHandler(t, QTaskEvent_Run, MenuWindow_Run);
  QTaskType_SetHandler(t, Screen_GetDrawEvent(), MenuWindow_Render);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), MenuWindow_Load);
  QTaskType_SetHandler(t, g_events[kLayout], MenuWindow_LayoutChildren);
  QTaskType_SetHandler(t, g_events[kPlaceChild], MenuWindow_PlaceChild);
  QTaskType_SetHandler(t, g_events[kGetSize], MenuWindow_GetSize);
  QTaskType_SetHandler(t, g_events[kUpdate], MenuWindow_ForwardUpdate);
  QTaskType_SetHandler(t, g_events[kLeave], MenuWindow_ForwardLeave);
  QTaskType_SetHandler(t, g_events[kReloadText], MenuWindow_ForwardReloadText);
  for (i32 i = 0; i < (i32)std::size(kLineUpNames); ++i) Script_RegisterIntConstant(kLineUpNames[i], i);
}

void MenuWindow_Shutdown() {
  for (const char* name : kLineUpNames) Script_UnregisterSymbol(name);
  // The events are given back in reverse order while their type still exists. The -1 left behind
  // keeps a second call from freeing them again.
  for (int i = 5; i >= 0; --i) {
    if (g_events[i] >= 0) QTaskEvent_Free(g_events[i]);
    g_events[i] = -1;
  }
  QTaskType_Undefine(g_windowType);
  g_windowType = kQTaskTypeUndefined;
}

u16 MenuWindow_GetTypeId() { return g_windowType; }
int MenuWindowEvent_Layout() { return g_events[kLayout]; }
int MenuWindowEvent_PlaceChild() { return g_events[kPlaceChild]; }
int MenuWindowEvent_GetSize() { return g_events[kGetSize]; }
int MenuWindowEvent_Update() { return g_events[kUpdate]; }
int MenuWindowEvent_Leave() { return g_events[kLeave]; }
int MenuWindowEvent_ReloadText() { return g_events[kReloadText]; }

// Types derived from the window type count as well. Before MenuWindow_Init and after
// MenuWindow_Shutdown nothing does.
bool MenuWindow_IsWindow(const QTask* task) {
  return task && g_windowType != kQTaskTypeUndefined && QTaskType_IsA(task->type, g_windowType);
}

QTask* MenuWindow_New(QTask* parent, void* param) { return QTask_New(parent, g_windowType, param); }

void MenuWindow_Create(QTask* task, void* param) {
  MenuWindow* w = Window(task);
  w->x = w->y = w->width = w->height = 0;
  w->marginX = w->marginY = 4;
  w->lineUpMode = LINEUPMODE_NONE;
  w->centreHorizontally = w->centreVertically = 0;
  w->previousHighlight = w->highlight = w->armed = w->clicked = 0;
  w->focusable = w->focused = 0;
  w->pendingKey = 0;
  w->owner = static_cast<QTask*>(param);
  // Without a given owner the nearest manager above the window is taken. Outside a manager the
  // owner stays null, which MenuWindow_Load and MenuWindow_HitTest allow for.
  if (!w->owner) {
    const u16 manager = MenuManager_GetTypeId();
    for (QTask* t = task; t; t = t->parent)
      if (t->type == manager) {
        w->owner = t;
        break;
      }
  }
}

void MenuWindow_Load(QTask* task, void* param) {
  const u8* flag = static_cast<const u8*>(param);
  // A missing flag counts as 0. The whole current screen is laid out, not just this window.
  if ((!flag || *flag == 0) && Window(task)->owner) MenuManager_LayoutCurrentScreen(Window(task)->owner);
}

void MenuWindow_Run(QTask* task, void*) { Task_RunChildren(task); }
void MenuWindow_Render(QTask* task, void* param) { SendToChildren(task, Screen_GetDrawEvent(), param); }

void MenuWindow_LayoutChildren(QTask* task, void*) {
  MenuWindow* p = Window(task);
  MenuPlacement r{};
  r.parent = p;
  if (p->lineUpMode != LINEUPMODE_NONE) {
    i32 sw = 0, sh = 0, n = 0;
    for (QTask* c = QTask_FirstChild(task); c; c = QTask_NextSibling(c)) {
      MenuSizeAnswer a{};
      QTask_Call(c, g_events[kGetSize], &a);
      // A child that does not answer the size event leaves `valid` at 0. It is not counted, as it
      // would otherwise take a share of the gaps.
      if (!a.valid) continue;
      sw += a.width;
      sh += a.height;
      ++n;
    }
    // Modes 1-3 and 7 line up vertically, 4-6 and 8 horizontally: start, centre, end, fill out.
    static constexpr i8 kKind[] = {-1, 0, 1, 2, 0, 1, 2, 3, 3};
    static constexpr bool kHorizontal[] = {false, false, false, false, true, true, true, false, true};
    const i32 mode = p->lineUpMode;
    // Outside the table no axis is lined up; the children can still centre themselves.
    if (mode > 0 && mode < (i32)std::size(kKind)) {
      const bool hor = kHorizontal[mode];
      const i32 start = hor ? p->x : p->y, extent = hor ? p->width : p->height;
      const i32 margin = hor ? p->marginX : p->marginY, sum = hor ? sw : sh;
      i32 next = 0, gap = 0;
      // Take y 100, height 200, margin 10 and three children 40 high, so the sum is 120. Top
      // starts at 110 with gap 10. Centre has gap 80 / 4 = 20 and starts at 120. Bottom starts at
      // 300 - 30 - 120 = 150 and ends at 290. Fill out has gap 60 / 2 = 30, starts at 110 and also
      // ends at 290.
      switch (kKind[mode]) {
        case 0: gap = margin, next = start + margin; break;
        case 1: gap = (extent - sum) / (n + 1), next = start + gap; break;
        case 2: gap = margin, next = start + extent - n * margin - sum; break;
        // The divisor is kept at 1 or more, so a single child or none does not divide by zero.
        default: next = start + margin, gap = (extent - 2 * margin - sum) / (n - 1 > 1 ? n - 1 : 1); break;
      }
      (hor ? r.nextX : r.nextY) = next;
      (hor ? r.gapX : r.gapY) = gap;
      (hor ? r.horizontal : r.vertical) = 1;
    }
  }
  // All children are placed before any of them lays out its own, because those positions are
  // worked out from the child's x and y.
  SendToChildren(task, g_events[kPlaceChild], &r);
  SendToChildren(task, g_events[kLayout], nullptr);
}

void MenuWindow_PlaceChild(QTask* task, void* param) {
  MenuWindow* c = Window(task);
  MenuPlacement* r = static_cast<MenuPlacement*>(param);
  const MenuWindow* p = r->parent;
  if (r->horizontal) {
    c->x = r->nextX;
    // Moves the shared record on for the next sibling, so the result depends on the child order.
    // The centring flag of a lined-up axis is ignored.
    r->nextX += c->width + r->gapX;
  } else if (c->centreHorizontally == 1 && p) {
    // Also works for a child wider than its parent: widths 100 and 131 give FloorHalf(-31) = -16,
    // so it sticks out 16 on the left and 15 on the right.
    c->x = p->x + FloorHalf(p->width - c->width);
  }
  if (r->vertical) {
    c->y = r->nextY;
    r->nextY += c->height + r->gapY;
  } else if (c->centreVertically == 1 && p) {
    c->y = p->y + FloorHalf(p->height - c->height);
  }
  r->placed = 1;
}

void MenuWindow_GetSize(QTask* task, void* param) {
  MenuSizeAnswer* a = static_cast<MenuSizeAnswer*>(param);
  a->valid = 1;
  a->width = Window(task)->width;
  a->height = Window(task)->height;
}

void MenuWindow_ForwardUpdate(QTask* task, void* param) { SendToChildren(task, g_events[kUpdate], param); }
void MenuWindow_ForwardLeave(QTask* task, void* param) { SendToChildren(task, g_events[kLeave], param); }
void MenuWindow_ForwardReloadText(QTask* task, void* param) { SendToChildren(task, g_events[kReloadText], param); }

void MenuWindow_HitTest(MenuWindow* w, i32 x, i32 y, i32 width, i32 height, i32* outX, i32* outY) {
  static const MenuInput kNoInput{};
  const MenuInput& in = w->owner ? *MenuManager_GetInput(w->owner) : kNoInput;
  // The edges are outside: with x 10 and width 20 the hits run from 11 to 29.
  const u8 inside = in.x > x && in.y > y && in.x < x + width && in.y < y + height;
  const u8 oldArmed = w->armed;
  const u8 oldHighlight = w->highlight;
  // A press inside arms the window, and it stays armed while the button is down, even when the
  // mouse leaves it. The release disarms it, so the click test below needs the old value.
  w->armed = (in.button && oldArmed) || (in.pressed && inside);
  w->clicked = oldArmed && in.released && inside;
  // A button pressed elsewhere and dragged over the window does not highlight it.
  w->highlight = inside && !(in.button && !w->armed);
  w->previousHighlight = in.firstTick ? 1 : oldHighlight;
  if (outX) *outX = in.x;
  if (outY) *outY = in.y;
}

void MenuWindow_DrawFrame(MenuWindow* w, f32 fill, f32 alpha, i32 highlighted) {
  const f32 sx = (f32)MenuWindow_GetDisplayX(w), sy = (f32)MenuWindow_GetDisplayY(w);
  const f32 wd = (f32)w->width, ht = (f32)w->height;
  const f32 r = highlighted ? 0.5f : 0.0f, g = 1.0f, b = highlighted ? 0.5f : 0.0f;
  QVertex v[5] = {
      {sx + 1, sy + 1, 1.0f, 0, 0, alpha, r, g, b}, {sx + wd, sy + 1, 1.0f, 0, 0, alpha, r, g, b},
      {sx + wd, sy + ht, 1.0f, 0, 0, alpha, r, g, b}, {sx + 1, sy + ht, 1.0f, 0, 0, alpha, r, g, b},
      {sx + 1, sy + 1, 1.0f, 0, 0, alpha, r, g, b},
  };
  // The fifth point repeats the first to close the frame. Blending is left out when the frame is
  // practically opaque.
  Menu_DrawLineStrip(v, 5, alpha <= 0.99f ? kMenuBlendFlag : 0u);
  // The fill is scaled by alpha too, so it fades together with the frame.
  Draw2D_RectAlpha(sx, sy, wd, ht, 0, 0, 0, fill * alpha, kMenuBlendFlag, 0);
}

void Menu_DrawLineStrip(QVertex* vertices, u32 count, u32 flags) {
  QVertexStrip strip{QVertexStrip_Line, flags, 0, count, vertices};
  // These are globals, so a texture or palette set for an earlier strip would otherwise still be
  // in place.
  QVertex_StripTexture = nullptr;
  QVertex_StripPalette = nullptr;
  RenderMethod_CallActive(QVertex_RegisterStripMethod, &strip);
}

// ---- Cursor

void Cursor_Init() {
  g_cursorType = QTaskType_Define("Cursor", sizeof(CursorTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_cursorType, QTaskEvent_Create, CursorCreate);
  QTaskType_SetHandler(g_cursorType, QTaskEvent_Run, Cursor_Run);
  QTaskType_SetHandler(g_cursorType, QTaskEvent_Delete, QTask_NullHandler);
  QTaskType_SetHandler(g_cursorType, Screen_GetDrawEvent(), Cursor_Render);
  App_AddWinProc(CursorWinProc);
}

void Cursor_Shutdown() {
  App_RemoveWinProc(CursorWinProc);
  QTaskType_Undefine(g_cursorType);
  g_cursorType = kQTaskTypeUndefined;
}

u16 Cursor_GetTypeId() { return g_cursorType; }
// The cursor is made without a parent, so the manager sends it its run and draw events directly.
QTask* Cursor_New(QTask* owner) { return QTask_New(nullptr, g_cursorType, owner); }
// Only the pointer is kept; the sprite has to live for as long as the cursor is drawn with it.
void Cursor_SetSprite(QTask* cursor, const Sprite* sprite) { QTask_As<CursorTask>(cursor)->sprite = sprite; }

void Cursor_GetState(const QTask* cursor, i32* x, i32* y, i32* current, i32* previous) {
  const CursorTask* c = reinterpret_cast<const CursorTask*>(cursor);
  if (x) *x = c->x;
  if (y) *y = c->y;
  if (current) *current = c->currentButton;
  if (previous) *previous = c->previousButton;
}

void Cursor_Run(QTask* task, void*) {
  CursorTask* c = QTask_As<CursorTask>(task);
  if (App_IsFullScreen()) {
    const InputPortRecord* port = InputPort_GetPort(0);
    // In full screen the port's values are movement, where 1.0 is 320 pixels across. The cast
    // drops what is less than a pixel: 0.003 gives 0.96 and so 0.
    c->x += (i32)(port->state.x * 320.0f);
    c->y += (i32)(port->state.y * 240.0f);
  } else {
    c->x = g_mouseX;
    c->y = g_mouseY;
  }
  i32 w, h;
  DisplaySize(&w, &h);
  // Clamping the stored position keeps movement from piling up beyond the edge, from where it
  // would have to be undone first.
  c->x = c->x < 0 ? 0 : (c->x > w - 1 ? w - 1 : c->x);
  c->y = c->y < 0 ? 0 : (c->y > h - 1 ? h - 1 : c->y);
  // Has to come before the new read, as the pair shows a press or release. A second run in the
  // same tick would hide the change.
  c->previousButton = c->currentButton;
  c->currentButton = (Mouse_GetState().buttons & 1u) ? 1 : 0;
}

void Cursor_Render(QTask* task, void*) {
  const CursorTask* c = QTask_As<CursorTask>(task);
  // The position is already in display pixels, so no menu offset is added; the hot spot moves the
  // picture 2 pixels to the left.
  if (c->sprite) Draw2D_Sprite(c->sprite, (f32)(c->x + c->hotX), (f32)(c->y + c->hotY), 128, 128, 128, 0, 0, 0);
}
