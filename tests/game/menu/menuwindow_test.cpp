// Menu windows: the line-up modes and centring of the layout, the hit test's mouse bytes and
// the cursor.
#include "game/menu/menuwindow.h"

#include "platform/input/inputport.h"
#include "tests/game/menu/menu_fixture.h"

namespace {

// A window that does not take part in the line-up: it answers the size query as invalid.
u16 g_unsizedType = kQTaskTypeUndefined;

// Each test builds its windows under the fixture's root, and the size-refusing type exists just
// for the length of one test.
class MenuWindowTest : public MenuFixture {
 protected:
  void SetUp() override {
    MenuFixture::SetUp();
    // The type is defined with MenuWindow's type and struct size, so NewWindow can cast its tasks
    // to MenuWindow and fill in the same fields; the handler below replaces the answer to the size
    // query.
    g_unsizedType = QTaskType_Define("UnsizedWindow", sizeof(MenuWindow), MenuWindow_GetTypeId(), 0);
    QTaskType_SetHandler(g_unsizedType, MenuWindowEvent_GetSize(),
                         [](QTask*, void* a) { static_cast<MenuSizeAnswer*>(a)->valid = 0; });
  }
  void TearDown() override {
    // The windows go first, because some may be of the type undefined on the next line.
    QTask_DeleteChildren(root);
    QTaskType_Undefine(g_unsizedType);
    MenuFixture::TearDown();
  }
  // A type of 0 stands for a plain MenuWindow. Position and size are written straight into the
  // fields, so nothing is placed until a test calls the layout event.
  MenuWindow* NewWindow(QTask* parent, i32 x, i32 y, i32 w, i32 h, u16 type = 0) {
    auto* win = QTask_As<MenuWindow>(QTask_New(parent, type ? type : MenuWindow_GetTypeId(), nullptr));
    win->x = x, win->y = y, win->width = w, win->height = h;
    return win;
  }
};

// The modes differ in where the spare room goes. VERT_TOP puts a margin before each child: 50+4 =
// 54, 54+10+4 = 68, 68+30+4 = 102. VERT_BOTTOM keeps a margin after each child, so the last ends
// at 146+20 = 166, 4 short of 170. The centre modes share the spare room over four gaps without
// margins, and the fillout modes over the two gaps between the children.
TEST_F(MenuWindowTest, LineUpModesPlaceChildrenInChildOrder) {
  // Parent at (100, 50), 200 x 120, margins 4; children 20 x 10, 40 x 30, 10 x 20 (SW 70, SH 60).
  struct Case {
    i32 mode;
    i32 xs[3], ys[3];  // -1: not placed on that axis (stays at 7)
  } cases[] = {
      {LINEUPMODE_VERT_TOP, {-1, -1, -1}, {54, 68, 102}},
      {LINEUPMODE_VERT_CENTRE, {-1, -1, -1}, {65, 90, 135}},      // gap (120-60)/4 = 15
      {LINEUPMODE_VERT_BOTTOM, {-1, -1, -1}, {98, 112, 146}},     // 50+120-12-60 = 98
      {LINEUPMODE_VERT_FILLOUT, {-1, -1, -1}, {54, 90, 146}},     // gap (120-8-60)/2 = 26
      {LINEUPMODE_HOR_LEFT, {104, 128, 172}, {-1, -1, -1}},
      {LINEUPMODE_HOR_CENTRE, {132, 184, 256}, {-1, -1, -1}},     // gap (200-70)/4 = 32
      {LINEUPMODE_HOR_RIGHT, {218, 242, 286}, {-1, -1, -1}},      // 100+200-12-70 = 218
      {LINEUPMODE_HOR_FILLOUT, {104, 185, 286}, {-1, -1, -1}},    // gap (200-8-70)/2 = 61
      {LINEUPMODE_NONE, {-1, -1, -1}, {-1, -1, -1}},
      {42, {-1, -1, -1}, {-1, -1, -1}},                           // an unknown mode places nothing
  };
  for (const Case& c : cases) {
    MenuWindow* p = NewWindow(root, 100, 50, 200, 120);
    p->lineUpMode = c.mode;
    // Each child starts at 7, a value that no mode yields here, so an axis the mode must leave
    // alone shows up as an unchanged 7.
    MenuWindow* kids[3] = {NewWindow(&p->header, 7, 7, 20, 10), NewWindow(&p->header, 7, 7, 40, 30),
                           NewWindow(&p->header, 7, 7, 10, 20)};
    QTask_Call(&p->header, MenuWindowEvent_Layout(), nullptr);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(kids[i]->x, c.xs[i] < 0 ? 7 : c.xs[i]) << "mode " << c.mode << " child " << i;
      EXPECT_EQ(kids[i]->y, c.ys[i] < 0 ? 7 : c.ys[i]) << "mode " << c.mode << " child " << i;
    }
    QTask_Delete(&p->header);
  }
}

// Fillout divides the spare room by one less than the number of children, so a single child is the
// edge case: it has no gap to share and sits at the margin. With three children the tops are 4, 45
// and 86, and 86+10 = 96 is the far margin.
TEST_F(MenuWindowTest, FilloutWithOneChildStartsAtTheMarginAndTheLastEndsAtTheFarMargin) {
  MenuWindow* p = NewWindow(root, 0, 0, 100, 100);
  p->lineUpMode = LINEUPMODE_VERT_FILLOUT;
  MenuWindow* only = NewWindow(&p->header, 0, 0, 10, 10);
  QTask_Call(&p->header, MenuWindowEvent_Layout(), nullptr);
  EXPECT_EQ(only->y, 4);
  MenuWindow* second = NewWindow(&p->header, 0, 0, 10, 10);
  MenuWindow* third = NewWindow(&p->header, 0, 0, 10, 10);
  // The second layout starts afresh from the present children, so the first keeps its place while
  // the new ones are spread after it.
  QTask_Call(&p->header, MenuWindowEvent_Layout(), nullptr);
  EXPECT_EQ(only->y, 4);
  EXPECT_EQ(third->y + third->height, 100 - 4);
  EXPECT_EQ(second->y, 4 + 10 + 31);  // gap (100 - 8 - 30) / 2
}

// The gap is worked out from the sized children alone, but the running position moves on past
// every window. The unsized one lands at 182 and pushes b to 288, so b ends at 338, beyond the
// parent's 300.
TEST_F(MenuWindowTest, UnsizedChildrenDoNotCountButAreStillPlacedAndTheTreeIsLaidOutTopDown) {
  MenuWindow* p = NewWindow(root, 0, 0, 300, 100);
  p->lineUpMode = LINEUPMODE_HOR_CENTRE;
  MenuWindow* a = NewWindow(&p->header, 0, 0, 50, 10);
  MenuWindow* unsized = NewWindow(&p->header, 0, 0, 40, 10, g_unsizedType);
  MenuWindow* b = NewWindow(&p->header, 0, 0, 50, 10);
  QTask_New(&p->header, QTask_GetBaseType(), nullptr);  // answers nothing, gets nothing
  // A grandchild centred in b on both axes, placed once b has its place.
  MenuWindow* inner = NewWindow(&b->header, 0, 0, 21, 5);
  inner->centreHorizontally = inner->centreVertically = 1;
  QTask_Call(&p->header, MenuWindowEvent_Layout(), nullptr);
  // gap (300 - 100) / 3 = 66: a at 66; the unsized child still takes the next place.
  EXPECT_EQ(a->x, 66);
  EXPECT_EQ(unsized->x, 66 + 50 + 66);
  EXPECT_EQ(b->x, 66 + 50 + 66 + 40 + 66);
  // This holds only if b is placed before its own children are laid out: 288+14 = 302. Centring
  // against b's old x of 0 would give 14.
  EXPECT_EQ(inner->x, b->x + 14);  // (50 - 21) / 2 rounded down
  EXPECT_EQ(inner->y, b->y + 2);
}

// The half must be rounded towards minus infinity. Plain integer division truncates -5/2 to -2 and
// would put the wide child at 8 instead of 7.
TEST_F(MenuWindowTest, CentringRoundsTheHalfDownAlsoForAChildWiderThanItsParent) {
  MenuWindow* p = NewWindow(root, 10, 10, 20, 20);
  MenuWindow* wide = NewWindow(&p->header, 0, 0, 25, 25);
  wide->centreHorizontally = 1;
  MenuWindow* other = NewWindow(&p->header, 3, 3, 5, 5);
  other->centreVertically = 2;  // only the value 1 centres
  QTask_Call(&p->header, MenuWindowEvent_Layout(), nullptr);
  EXPECT_EQ(wide->x, 10 - 3);  // (20 - 25) / 2 = -2.5 rounded down
  EXPECT_EQ(wide->y, 0);
  EXPECT_EQ(other->x, 3);
  EXPECT_EQ(other->y, 3);
}

// Hit-test sequences against the owner's input record: rectangle (100, 100, 50, 20).
TEST_F(MenuWindowTest, HitTestArmsOnPressInsideAndClicksOnReleaseInside) {
  WriteScript("menu.qsc", MenuScript(0));
  MenuManager* m = Load();
  ASSERT_NE(m, nullptr);
  MenuWindow* w = Win(100);  // a screen, owned by the manager
  // The hit test takes the mouse from the owner's input record, so the steps below work only if
  // the manager is the owner.
  ASSERT_EQ(w->owner, &m->header);
  // One tick of mouse input, then the four bytes expected after it. Arming outlasts leaving the
  // rectangle while the button is held, and a release ends it wherever the cursor is. A button
  // held from outside gives no highlight until it is released.
  struct Step {
    i32 x, y;
    u8 button, pressed, released, firstTick;
    u8 armed, clicked, highlight, previousHighlight;
  };
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
  } sequences[] = {
      {"press inside, release inside", {{120, 110, 1, 1, 0, 0, 1, 0, 1, 0}, {120, 110, 0, 0, 1, 0, 0, 1, 1, 1}}},
      {"press outside, release inside",
       {{10, 10, 1, 1, 0, 0, 0, 0, 0, 0}, {120, 110, 1, 0, 0, 0, 0, 0, 0, 0}, {120, 110, 0, 0, 1, 0, 0, 0, 1, 0}}},
      {"press inside, leave, come back, release",
       {{120, 110, 1, 1, 0, 0, 1, 0, 1, 0},
        {200, 110, 1, 0, 0, 0, 1, 0, 0, 1},
        {120, 110, 1, 0, 0, 0, 1, 0, 1, 0},
        {120, 110, 0, 0, 1, 0, 0, 1, 1, 1}}},
      {"press inside, release outside", {{120, 110, 1, 1, 0, 0, 1, 0, 1, 0}, {300, 110, 0, 0, 1, 0, 0, 0, 0, 1}}},
      {"edges are outside", {{100, 110, 1, 1, 0, 0, 0, 0, 0, 0}, {150, 110, 0, 0, 0, 0, 0, 0, 0, 0},
                             {120, 100, 0, 0, 0, 0, 0, 0, 0, 0}, {120, 120, 0, 0, 0, 0, 0, 0, 0, 0}}},
      {"resting in the first tick makes no hover", {{120, 110, 0, 0, 0, 1, 0, 0, 1, 1}}},
  };
  for (const Sequence& s : sequences) {
    // The bytes carry over from step to step within a sequence, so they are cleared between
    // sequences.
    w->armed = w->clicked = w->highlight = w->previousHighlight = 0;
    for (size_t i = 0; i < s.steps.size(); ++i) {
      const Step& st = s.steps[i];
      m->input = MenuInput{st.button, st.pressed, st.released, st.firstTick, 0, 0, 0, st.x, st.y};
      i32 ox = -1, oy = -1;
      // The cursor position is handed back whether or not it is inside the rectangle. The first
      // step passes null for y to show that this output is optional, which is why oy is still -1
      // there.
      MenuWindow_HitTest(w, 100, 100, 50, 20, &ox, i == 0 ? nullptr : &oy);
      EXPECT_EQ(w->armed, st.armed) << s.name << " step " << i;
      EXPECT_EQ(w->clicked, st.clicked) << s.name << " step " << i;
      EXPECT_EQ(w->highlight, st.highlight) << s.name << " step " << i;
      EXPECT_EQ(w->previousHighlight, st.previousHighlight) << s.name << " step " << i;
      EXPECT_EQ(ox, st.x);
      EXPECT_EQ(oy, i == 0 ? -1 : st.y);
    }
  }
}

// The menu area is 640 x 480, so on 800 x 600 it is shifted by (800-640)/2 = 80 and (600-480)/2 =
// 60. Window positions gain this shift on the way to the display and the cursor loses it on the
// way to the input record.
TEST_F(MenuWindowTest, ADisplayLargerThanTheMenuAreaCentresWindowsAndTheCursorInput) {
  WriteScript("menu.qsc", MenuScript(0));
  MenuManager* m = Load();
  Display_GetMode()->width = 800;
  Display_GetMode()->height = 600;
  MenuWindow* w = Win(100);
  w->x = 10, w->y = 20;
  EXPECT_EQ(MenuWindow_GetDisplayX(w), 10 + 80);
  EXPECT_EQ(MenuWindow_GetDisplayY(w), 20 + 60);
  // The cursor at display (400, 300) is the middle of the menu area.
  auto* c = QTask_As<CursorTask>(m->cursor);
  App_SetFullScreen(false);
  App_WndProc(nullptr, HostMsg_MouseMove, 0, (HostLParam)(400 | (300 << 16)));
  // The input is compared only once the menu has become active, which the assertion after these
  // frames confirms.
  for (int i = 0; i < 12; ++i) Frame(m);
  ASSERT_EQ(m->state, MenuState_Active);
  EXPECT_EQ(c->x, 400);
  EXPECT_EQ(m->input.x, 320);
  EXPECT_EQ(m->input.y, 240);
  // The display mode is not this test's own. A size left behind would shift the centre and the
  // edges that the cursor test expects.
  Display_GetMode()->width = 0;
  Display_GetMode()->height = 0;
}

TEST_F(MenuWindowTest, CursorFollowsTheWindowOrTheInputPortAndStaysOnTheDisplay) {
  QTask* cursor = Cursor_New(nullptr);
  auto* c = QTask_As<CursorTask>(cursor);
  EXPECT_EQ(c->x, 320);
  EXPECT_EQ(c->y, 240);
  // The moves build on one another, so their order matters. An axis value is scaled by 320 across
  // and 240 down, and the product is truncated before it is added: -0.999 gives -319, and 479-319
  // = 160. Truncating the sum instead would give 159.
  struct Move {
    bool fullScreen;
    i32 mouseX, mouseY;  // window messages (signed 16 bits)
    f32 axisX, axisY;
    i32 x, y;
  } moves[] = {
      {false, 100, 50, 0, 0, 100, 50},
      {false, -5, 700, 0, 0, 0, 479},     // off the window: held at the edges
      {false, 639, 0, 0, 0, 639, 0},
      {true, 0, 0, 0.5f, -0.25f, 639, 0},  // full screen: moved by the axes, held at the edges
      {true, 0, 0, -0.5f, 0.5f, 479, 120},
      {true, 0, 0, -0.999f, 0, 160, 120},  // -319.68 truncated
  };
  for (const Move& mv : moves) {
    App_SetFullScreen(mv.fullScreen);
    // Both halves go through u16 first; otherwise the sign bits of -5 would spill into the upper
    // half, which holds y.
    if (!mv.fullScreen) App_WndProc(nullptr, HostMsg_MouseMove, 0, (HostLParam)((u16)mv.mouseX | ((u32)(u16)mv.mouseY << 16)));
    InputPort_GetPort(0)->state.x = mv.axisX;
    InputPort_GetPort(0)->state.y = mv.axisY;
    QTask_Call(cursor, QTaskEvent_Run, nullptr);
    EXPECT_EQ(c->x, mv.x) << mv.mouseX << " " << mv.axisX;
    EXPECT_EQ(c->y, mv.y) << mv.mouseY << " " << mv.axisY;
  }
  App_SetFullScreen(false);
  InputPort_GetPort(0)->state.x = InputPort_GetPort(0)->state.y = 0;
  // This cursor was made without a parent, so the clean-up of root's children does not reach it.
  QTask_Delete(cursor);
}

TEST_F(MenuWindowTest, HighlightBoxQueuesTheOutlineAboveTheFill) {
  MenuWindow* w = NewWindow(root, 10, 20, 30, 40);
  // The two passes cover an opaque and a half-transparent box. The outline blends only when alpha
  // is at most 0.99, while the fill blends in both passes, with alpha 0.5 and then 0.25.
  for (f32 alpha : {1.0f, 0.5f}) {
    g_menuStrips.clear();
    MenuWindow_DrawFrame(w, 0.5f, alpha, alpha < 1.0f);
    ASSERT_EQ(g_menuStrips.size(), 2u);
    const MenuStrip& outline = g_menuStrips[0];
    EXPECT_EQ(outline.kind, QVertexStrip_Line);
    // Five points close the rectangle, the last returning to the first. Its left and top are one
    // pixel inside the window (10+1, 20+1), while its right and bottom are at 10+30 and 20+40.
    ASSERT_EQ(outline.v.size(), 5u);
    EXPECT_EQ(outline.v[0].x, 11.0f);
    EXPECT_EQ(outline.v[0].y, 21.0f);
    EXPECT_EQ(outline.v[2].x, 40.0f);
    EXPECT_EQ(outline.v[2].y, 60.0f);
    EXPECT_EQ(outline.v[4].x, 11.0f);
    EXPECT_EQ(outline.v[0].red, alpha < 1.0f ? 0.5f : 0.0f);
    EXPECT_EQ(outline.flags, alpha <= 0.99f ? kMenuBlendFlag : 0u);
    const MenuStrip& fill = g_menuStrips[1];
    EXPECT_EQ(fill.flags, kMenuBlendFlag);
    EXPECT_FLOAT_EQ(fill.v[0].alpha, 0.5f * alpha);
    EXPECT_EQ(fill.v[0].red, 0.0f);
  }
}

// The names go through the script evaluator, so this fails if a constant is not registered or if
// its number changes.
TEST_F(MenuWindowTest, LineUpConstantsAreScriptSymbols) {
  EXPECT_EQ(Eval("LINEUPMODE_VERT_FILLOUT"), 7);
  EXPECT_EQ(Eval("LINEUPMODE_HOR_CENTRE"), 5);
}

}  // namespace
