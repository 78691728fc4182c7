// The background figures and the menu loader.
#include "game/menu/menuloader.h"

#include <cmath>

#include "tests/game/menu/menu_fixture.h"

namespace {

class MenuLoaderTest : public MenuFixture {};

TEST_F(MenuLoaderTest, BackgroundAtTimeZeroDrawsItsThreeFiguresTwiceAsFaintGreenLines) {
  QTask* fx = BackgroundFX_New(root);
  for (int i = 0; i < 3; ++i) QTask_Call(fx, QTaskEvent_Run, nullptr);
  EXPECT_EQ(QTask_As<BackgroundFXTask>(fx)->time, 3.0f);
  QTask_As<BackgroundFXTask>(fx)->time = 0.0f;
  QTask_Call(fx, Screen_GetDrawEvent(), nullptr);
  // Per time: the grid's 21 + 21 lines, 5 lines and 2 circles, 5 lines and 1 circle.
  ASSERT_EQ(g_menuStrips.size(), 2u * 55u);
  for (const MenuStrip& s : g_menuStrips) {
    EXPECT_EQ(s.kind, QVertexStrip_Line);
    EXPECT_EQ(s.flags, kMenuBlendFlag);
    EXPECT_FLOAT_EQ(s.v[0].alpha, 0.075f);
    EXPECT_EQ(s.v[0].green, 1.0f);
    EXPECT_EQ(s.v[0].red, 0.0f);
  }
  // Figure 1 at t = 0: an upright square of side 300 x 1.5 centred at (200, 300).
  const MenuStrip& first = g_menuStrips[0];
  EXPECT_FLOAT_EQ(first.v[0].x, -25.0f);
  EXPECT_FLOAT_EQ(first.v[0].y, 75.0f);
  EXPECT_FLOAT_EQ(first.v[1].x, 425.0f);
  EXPECT_FLOAT_EQ(first.v[1].y, 75.0f);
  const MenuStrip& lastAcross = g_menuStrips[20];
  EXPECT_FLOAT_EQ(lastAcross.v[0].y, 525.0f);
  const MenuStrip& firstAlong = g_menuStrips[21];
  EXPECT_FLOAT_EQ(firstAlong.v[0].x, -25.0f);
  EXPECT_FLOAT_EQ(firstAlong.v[1].y, 525.0f);
  // Figure 2's circles: radius 100 x 1.3 gives 40 segments (at most 40), a closed ring.
  const MenuStrip& ring = g_menuStrips[42 + 5];
  ASSERT_EQ(ring.v.size(), 41u);
  EXPECT_FLOAT_EQ(ring.v[0].x, 400.0f + 130.0f);
  EXPECT_FLOAT_EQ(ring.v[40].x, ring.v[0].x);
  // Figure 3 has scale 2: its circle of radius 200 is capped at 40 segments as well.
  EXPECT_EQ(g_menuStrips[54].v.size(), 41u);
  // The second pass is one tick later: figure 1 has turned a little.
  EXPECT_NE(g_menuStrips[55].v[0].x, first.v[0].x);
}

TEST_F(MenuLoaderTest, ALevelFileLoaderWithItsButtonsClearDoesNothing) {
  WriteScript("level.qsc", "Task_New(7, \"MenuLoader\", \"loader\", \"LOCAL:menu.qsc\");\n");
  QTask* first = Level_RunScript(root, "LOCAL:level.qsc", 0);
  ASSERT_NE(first, nullptr);
  auto* l = QTask_As<MenuLoaderTask>(first);
  EXPECT_STREQ(l->path, "LOCAL:menu.qsc");
  EXPECT_EQ(l->loadButton, 0);
  EXPECT_EQ(l->unloadButton, 0);
  u8 flag = 1;
  QTask_Call(first, ParamEvent_LevelLoaded(), &flag);
  EXPECT_EQ(MenuManager_GetCurrent(), nullptr);
  // Set by hand, without a running game there is no screen to load into.
  l->loadButton = 1;
  QTask_Call(first, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(MenuManager_GetCurrent(), nullptr);
}

}  // namespace
