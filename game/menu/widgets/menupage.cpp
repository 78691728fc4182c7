/*
 * Implements three menu containers as task callbacks over MenuWindow: a full page with background
 * and logo, a dialog box, and a border assembled from sprites. The page evaluates its enter, leave
 * and escape expressions as it is updated, left and run, and exposes one number to scripts. Page
 * and dialog share DrawPanel, and their panels grow and fade with the same scale factor. The
 * border has no expressions; it draws eight pieces around its window and passes key and focus on
 * to its child windows.
 */
#include "game/menu/widgets/menupage.h"

#include <cstdio>
#include <initializer_list>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "game/menu/menumanager.h"
#include "game/menu/widgets/menuwidget.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/sprite.h"
#include "platform/assets2d/text.h"
#include "platform/display/display.h"
#include "platform/settings.h"
#include "render/screen/screen.h"

namespace {

u16 g_screenType = kQTaskTypeUndefined;
u16 g_dialogType = kQTaskTypeUndefined;
u16 g_frameType = kQTaskTypeUndefined;
ParamList* g_screenParams = nullptr;
ParamList* g_dialogParams = nullptr;
ParamList* g_frameParams = nullptr;

constexpr f32 kPanelGreen = 0.75f;

// Only position, alpha and green vary, so the panel's lines are green.
QVertex Vertex(f32 x, f32 y, f32 alpha, f32 g) { return {x, y, 1.0f, 0, 0, alpha, 0, g, 0}; }

// The panel of a screen or dialog: an outline with the title bar's lower edge, a green
// gradient, and a black fill when `fill` is above 0.
void DrawPanel(f32 l, f32 t, f32 r, f32 b, f32 titleY, f32 s, f32 fill) {
  // The first corner is repeated as the fifth vertex to close the strip. The scale s also serves
  // as alpha, so the lines fade in while the panel grows.
  QVertex outline[5] = {Vertex(l, t, s, kPanelGreen), Vertex(r, t, s, kPanelGreen), Vertex(r, b, s, kPanelGreen),
                        Vertex(l, b, s, kPanelGreen), Vertex(l, t, s, kPanelGreen)};
  Menu_DrawLineStrip(outline, 5, kMenuBlendFlag);
  QVertex title[2] = {Vertex(l, titleY, s, kPanelGreen), Vertex(r, titleY, s, kPanelGreen)};
  Menu_DrawLineStrip(title, 2, kMenuBlendFlag);
  // The colour is the same at all four corners; only the alpha differs, 0.2 at two corners and
  // 0.05 at the other two, both multiplied by s.
  Draw2D_RectGradient(l, t, r - l, b - t, 0, 128, 0, 0, 128, 0, 0, 128, 0, 0, 128, 0, 0.2f * s, 0.2f * s, 0.05f * s,
                      0.05f * s, 1.0f, kMenuBlendFlag, 0);
  if (fill > 0) Draw2D_RectAlphaDepth(l, t, r - l, b - t, 0, 0, 0, fill, 1.0f, kMenuBlendFlag, 0);
}

void CentringOffset(i32* ox, i32* oy) { Menu_GetDisplayOffset(ox, oy); }

// The exported flag guards against binding twice. The address of userData is handed over, so
// Unbind has to run before the screen's memory goes.
void Bind(QTask* task, MenuScreen* s) {
  if (s->exported) return;
  MenuWidget_BindVar(task, "%s.nUserData", MenuWidget_BindLong, &s->userData);
  s->exported = 1;
}

void Unbind(QTask* task, MenuScreen* s) {
  if (s->exported) MenuWidget_UnbindVar(task, "%s.nUserData");
  s->exported = 0;
}

// ---- MenuScreen ----
MenuScreen* Screen(QTask* t) { return QTask_As<MenuScreen>(t); }

// Leaves the page without pictures, panel or binding, so drawing and deleting work even if nothing
// is loaded.
void ScreenCreate(QTask* task, void* param) {
  MenuWindow_Create(task, param);
  MenuScreen* s = Screen(task);
  s->backgroundName[0] = 0;
  s->background = s->logo = nullptr;
  s->panelLeft = s->panelRight = s->panelTop = s->panelBottom = 0;
  for (LevelExpression* e : {&s->escape, &s->enter, &s->leave}) LevelExpression_Init(e);
  s->userData = 0;
  s->exported = 0;
}

void ScreenExport(QTask* task, void*) { Bind(task, Screen(task)); }
void ScreenUnexport(QTask* task, void*) { Unbind(task, Screen(task)); }

void ScreenDelete(QTask* task, void*) {
  MenuScreen* s = Screen(task);
  for (LevelExpression* e : {&s->escape, &s->enter, &s->leave}) LevelExpression_Free(e);
  // Unbinding is tied to the task having a level id; Unbind itself does nothing for a page that
  // was not exported.
  if (Level_GetIDOfTask(task) >= 0) Unbind(task, s);
}

// Finds the pictures through the owner and places them around the centre of the display, as if a
// 640 x 480 page were centred in it. Without an owner the pictures and the size are left alone,
// but the expressions are still compiled.
void ScreenLoad(QTask* task, void* param) {
  MenuScreen* s = Screen(task);
  if (s->window.owner) {
    s->background = MenuManager_FindPicture(s->window.owner, s->backgroundName);
    const bool usa = App_IsCountryUSA();
    s->logo = MenuManager_FindPicture(s->window.owner, usa ? "logo_us.pic" : "logo.pic");
    const DisplayMode* mode = Display_GetMode();
    const i32 w = (i32)mode->width, h = (i32)mode->height;
    if (s->logo) {
      // The 320s cancel out, which centres the logo: a display 800 wide and a logo 200 wide give
      // 80 + 220 = 300. The US logo sits 12 further right.
      s->logo->x = (f32)((w / 2 - 320) + (320 - Picture_GetWidth(s->logo) / 2) + (usa ? 12 : 0));
      // 20 units below the top of the centred 480-high page.
      s->logo->y = (f32)(h / 2 - 220);
      s->logo->layer = 0;
    }
    // The window takes the background's size, and is left with none if there is no such picture.
    s->window.width = s->window.height = 0;
    if (s->background) {
      // On a 1024 x 768 display the background starts at 192, 144.
      s->background->x = (f32)(w / 2 - 320);
      s->background->y = (f32)(h / 2 - 240);
      s->background->layer = 0;
      s->window.width = Picture_GetWidth(s->background);
      s->window.height = Picture_GetHeight(s->background);
    }
  }
  for (LevelExpression* e : {&s->escape, &s->enter, &s->leave}) LevelExpression_Compile(e, task);
  MenuWindow_Load(task, param);
}

void ScreenRun(QTask* task, void* param) {
  MenuScreen* s = Screen(task);
  MenuInput* in = MenuWidget_Input(&s->window);
  if (in->escape) {
    MenuWidget_Eval(&s->escape, task);
    // The key is used up here, before the window and its contents run, so one press does not act
    // twice. It is cleared even if the page has no escape expression.
    in->escape = 0;
  }
  MenuWindow_Run(task, param);
}

// The enter expression comes before the update is passed on, so what it sets is already in place
// for the windows inside the page.
void ScreenUpdate(QTask* task, void* param) {
  MenuWidget_Eval(&Screen(task)->enter, task);
  MenuWindow_ForwardUpdate(task, param);
}

void ScreenLeave(QTask* task, void* param) {
  MenuWidget_Eval(&Screen(task)->leave, task);
  MenuWindow_ForwardLeave(task, param);
}

// Draws the panel, the logo, the owner's background effect and the background picture. The panel
// opens sideways only: the scale is applied to left and right but not to top and bottom.
void ScreenDraw(QTask* task, void* param) {
  MenuScreen* s = Screen(task);
  MenuWindow_Render(task, param);
  const f32 scale = MenuWidget_PanelScale(&s->window);
  i32 ox, oy;
  CentringOffset(&ox, &oy);
  // Scales about x = 320, the middle of a 640-wide page. A panelLeft of 99 lands at 100 with scale
  // 1 and at 210 with scale 0.5, before the display offset is added.
  const f32 l = (f32)(s->panelLeft + 1 - 320) * scale + (f32)ox + 320;
  const f32 r = (f32)(s->panelRight + 1 - 320) * scale + (f32)ox + 320;
  const f32 t = (f32)(oy + s->panelTop + 1), b = (f32)(oy + s->panelBottom + 1);
  // The title line lies 20 below the top. The black fill is used only if there is no background
  // picture, which it would otherwise darken.
  DrawPanel(l, t, r, b, t + 20, scale, s->background ? 0.0f : 0.66f * scale);
  if (s->logo) Picture_Draw(s->logo);
  if (s->window.owner)
    if (QTask* fx = MenuManager_GetBackgroundFX(s->window.owner)) QTask_Call(fx, Screen_GetDrawEvent(), param);
  if (s->background) Picture_Draw(s->background);
}

// ---- DialogWindow ----
void DialogCreate(QTask* task, void* param) {
  MenuWindow_Create(task, param);
  DialogWindow* d = QTask_As<DialogWindow>(task);
  d->window.centreHorizontally = d->window.centreVertically = 1;
  d->dialogKeys = 1;
}

// Unlike the page's panel, the dialog grows from its centre in both directions, and the title line
// is scaled along with it.
void DialogDraw(QTask* task, void* param) {
  DialogWindow* d = QTask_As<DialogWindow>(task);
  MenuWindow_Render(task, param);
  const f32 s = MenuWidget_PanelScale(&d->window);
  const f32 x0 = (f32)MenuWindow_GetDisplayX(&d->window), y0 = (f32)MenuWindow_GetDisplayY(&d->window);
  const f32 x1 = x0 + (f32)d->window.width, y1 = y0 + (f32)d->window.height;
  const f32 cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  // A dialog from 100 to 300 has its centre at 200, so at scale 0.5 it reaches from 150 to 250.
  auto sx = [&](f32 x) { return (x - cx) * s + cx; };
  auto sy = [&](f32 y) { return (y - cy) * s + cy; };
  DrawPanel(sx(x0), sy(y0), sx(x1), sy(y1), sy(y0 + 20), s, 0.9f * s);
}

// ---- MenuFrame ----
MenuFrame* Frame(QTask* t) { return QTask_As<MenuFrame>(t); }

void FrameCreate(QTask* task, void* param) {
  MenuWindow_Create(task, param);
  MenuFrame* f = Frame(task);
  // Together with the size below, this centres the frame in 640 x 480: (640 - 200) / 2 and (480 -
  // 40) / 2 are both 220.
  f->window.x = f->window.y = 220;
  f->window.width = 200;
  f->window.height = 40;
  f->baseName[0] = 0;
  for (Sprite*& p : f->pieces) p = nullptr;
  f->marginX = f->marginY = 4;
}

void FrameLoad(QTask* task, void* param) {
  MenuFrame* f = Frame(task);
  // The margins are separate level parameters of the frame and must reach the window before
  // MenuWindow_Load runs.
  f->window.marginX = f->marginX;
  f->window.marginY = f->marginY;
  if (f->window.owner) {
    // The pieces run clockwise from the top left corner: 0 to 2 are the top row, 3 the right side,
    // 4 to 6 the bottom row from right to left, and 7 the left side. File numbers are one higher,
    // so piece 0 is "_1".
    for (u32 i = 0; i < 8; ++i) {
      char name[48];
      std::snprintf(name, sizeof name, "%.31s_%u.spr", f->baseName, (i + 1) % 10);
      f->pieces[i] = MenuWidget_FindSprite(&f->window, name);
    }
  }
  MenuWindow_Load(task, param);
}

// A missing sprite or one without frames counts as size 0, so a frame with an incomplete set of
// pieces can still be laid out.
i32 PieceWidth(const Sprite* s) { return s && s->frameCount ? s->frames[0].width : 0; }
i32 PieceHeight(const Sprite* s) { return s && s->frameCount ? s->frames[0].height : 0; }

void Piece(const Sprite* s, f32 x, f32 y, i32 layer) {
  if (s) Draw2D_Sprite(s, x, y, 128, 128, 128, 0, 0, layer);
}

// A row of a left piece, repeated middle pieces and a right piece; returns the row's height.
i32 DrawRow(const Sprite* left, const Sprite* middle, const Sprite* right, f32 x, f32 y, i32 width, bool upwards) {
  // The row is as high as its tallest piece; FrameDraw uses that height to keep the side columns
  // clear of it.
  i32 h = PieceHeight(left);
  if (PieceHeight(middle) > h) h = PieceHeight(middle);
  if (PieceHeight(right) > h) h = PieceHeight(right);
  // For the bottom row y is the lower edge, so the pieces are moved up by the row's height.
  const f32 top = upwards ? y - (f32)h : y;
  Piece(left, x, top, 0);
  x += (f32)PieceWidth(left);
  // The middle piece fills what the two end pieces leave: a width of 192 with pieces of 16 gives
  // 160 / 16 = 10 copies.
  const i32 copies = MenuFrame_CopyCount(width - PieceWidth(left) - PieceWidth(right), PieceWidth(middle));
  for (i32 i = 0; i < copies; ++i) {
    Piece(middle, x, top, 0);
    x += (f32)PieceWidth(middle);
  }
  Piece(right, x, top, 0);
  return h;
}

// Repeats one piece downwards, on a layer one below that of the rows.
void DrawColumn(const Sprite* piece, f32 x, f32 y, i32 height) {
  const i32 copies = MenuFrame_CopyCount(height, PieceHeight(piece));
  for (i32 i = 0; i < copies; ++i) Piece(piece, x, y + (f32)(i * PieceHeight(piece)), -1);
}

// The rows must be drawn first, because the height left for the columns is the frame's height less
// what the two rows return: 100 with rows of 16 leaves 68.
void FrameDraw(QTask* task, void* param) {
  MenuFrame* f = Frame(task);
  MenuWindow_Render(task, param);
  const f32 x0 = (f32)MenuWindow_GetDisplayX(&f->window), y0 = (f32)MenuWindow_GetDisplayY(&f->window);
  const i32 w = f->window.width, h = f->window.height;
  Sprite* const* p = f->pieces;
  const i32 top = DrawRow(p[0], p[1], p[2], x0, y0, w, false);
  // The bottom pieces are stored from right to left, so they are passed in reverse order.
  const i32 bottom = DrawRow(p[6], p[5], p[4], x0, y0 + (f32)h, w, true);
  DrawColumn(p[7], x0, y0 + (f32)top, h - top - bottom);
  DrawColumn(p[3], x0 + (f32)(w - PieceWidth(p[3])), y0 + (f32)top, h - top - bottom);
}

// A focusable frame acts for its contents: it takes the focus when highlighted and copies its key
// and focus state to each direct child window. This has to happen before the key is cleared and
// MenuWindow_Run is called.
void FrameRun(QTask* task, void* param) {
  MenuFrame* f = Frame(task);
  MenuWindow* w = &f->window;
  if (w->focusable) {
    MenuWindow_HitTest(w, w->x, w->y, w->width, w->height, nullptr, nullptr);
    // Reacts only when the highlight begins, so a pointer resting on the frame does not claim the
    // focus again on each run.
    if (w->highlight && !w->previousHighlight && w->owner) MenuManager_FocusItem(w->owner, w);
    for (QTask* c = QTask_FirstChild(task); c; c = QTask_NextSibling(c)) {
      // Children that are not windows have no such fields and must be skipped before the cast.
      if (!MenuWindow_IsWindow(c)) continue;
      MenuWindow* child = QTask_As<MenuWindow>(c);
      child->pendingKey = w->pendingKey;
      child->focused = w->focused;
    }
  }
  w->pendingKey = 0;
  MenuWindow_Run(task, param);
}

}  // namespace

// Callbacks are matched by position, and the count 8 equals the parameters declared below. The
// local object only supplies field addresses to MenuWidget_Declare.
void MenuScreen_DefineType() {
  g_screenType = MenuWidget_DefineType("MenuScreen", sizeof(MenuScreen),
                                       {ScreenCreate, ScreenDelete, ScreenRun, ScreenDraw, ScreenLoad, ScreenUpdate,
                                        ScreenLeave, nullptr, ScreenExport, ScreenUnexport},
                                       8, &g_screenParams);
  MenuScreen s{};
  MenuWidget_Declare(g_screenParams, &s, &s.backgroundName, ParamType_GetString32());
  MenuWidget_Declare(g_screenParams, &s, &s.panelLeft, ParamType_GetInt32());
  MenuWidget_Declare(g_screenParams, &s, &s.panelTop, ParamType_GetInt32());
  MenuWidget_Declare(g_screenParams, &s, &s.panelRight, ParamType_GetInt32());
  MenuWidget_Declare(g_screenParams, &s, &s.panelBottom, ParamType_GetInt32());
  for (LevelExpression* e : {&s.escape, &s.enter, &s.leave}) MenuWidget_Declare(g_screenParams, &s, e, ParamType_GetVarString());
}
void MenuScreen_Shutdown() { MenuWidget_Undefine(&g_screenType, &g_screenParams); }
u16 MenuScreen_GetTypeId() { return g_screenType; }

void DialogWindow_DefineType() {
  // Only creating and drawing are specific to the dialog; the other slots stay null. The 5
  // parameters are the window's rectangle and dialogKeys.
  g_dialogType = MenuWidget_DefineType(
      "DialogWindow", sizeof(DialogWindow),
      {DialogCreate, nullptr, nullptr, DialogDraw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, 5,
      &g_dialogParams);
  DialogWindow d{};
  for (i32* field : {&d.window.x, &d.window.y, &d.window.width, &d.window.height})
    MenuWidget_Declare(g_dialogParams, &d, field, ParamType_GetInt32());
  MenuWidget_Declare(g_dialogParams, &d, &d.dialogKeys, ParamType_GetBool8());
}
void DialogWindow_Shutdown() { MenuWidget_Undefine(&g_dialogType, &g_dialogParams); }
u16 DialogWindow_GetTypeId() { return g_dialogType; }
// Casts without checking the type, so the task must be a DialogWindow.
i8 DialogWindow_GetDialogKeys(const QTask* window) { return (i8)reinterpret_cast<const DialogWindow*>(window)->dialogKeys; }

// The 9 parameters include fields of the underlying window, such as lineUpMode and focusable,
// which are declared at their place inside the frame.
void MenuFrame_DefineType() {
  g_frameType = MenuWidget_DefineType(
      "MenuFrame", sizeof(MenuFrame),
      {FrameCreate, nullptr, FrameRun, FrameDraw, FrameLoad, nullptr, nullptr, nullptr, nullptr, nullptr}, 9,
      &g_frameParams);
  MenuFrame f{};
  MenuWidget_Declare(g_frameParams, &f, &f.baseName, ParamType_GetString32());
  for (i32* field : {&f.window.x, &f.window.y, &f.window.width, &f.window.height, &f.window.lineUpMode})
    MenuWidget_Declare(g_frameParams, &f, field, ParamType_GetInt32());
  MenuWidget_Declare(g_frameParams, &f, &f.marginX, ParamType_GetInt16());
  MenuWidget_Declare(g_frameParams, &f, &f.marginY, ParamType_GetInt16());
  MenuWidget_Declare(g_frameParams, &f, &f.window.focusable, ParamType_GetBool8());
}
void MenuFrame_Shutdown() { MenuWidget_Undefine(&g_frameType, &g_frameParams); }
u16 MenuFrame_GetTypeId() { return g_frameType; }

// Gives the number of whole pieces that fit, rounded down: a length of 100 with pieces of 16 gives
// 6. A length used up by the corner pieces, and so 0 or negative, gives none.
i32 MenuFrame_CopyCount(i32 length, i32 pieceSize) {
  // A piece of no size would fill any length with endless copies.
  if (pieceSize <= 0 || length <= 0) return 0;
  return length / pieceSize;
}
