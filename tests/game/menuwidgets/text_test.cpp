/*
 * Checks how menu text is coloured, wrapped into lines, typed out, activated by Return and placed
 * in a column. Apart from the colour test, each test loads a small menu from script text and
 * drives its widgets by sending them events directly, so a tick passes only when the test calls
 * Run or Press. AddFont must follow LoadWidgets, because it puts the font into the loaded menu and
 * sends the listed widgets the level-loaded event again. Results are read from widget fields, from
 * g_widgetCalls and from the recorded g_menuStrips.
 */
#include <gtest/gtest.h>

#include <string>

#include "game/menu/widgets/menuwidget.h"
#include "platform/assets2d/text.h"
#include "tests/game/menuwidgets/widget_fixture.h"

namespace {

class TextWidgetsTest : public WidgetFixture {};

// A negative value ends at the same colour as one that is too large, so -1 and 0x1F both give 64,
// 128, 64.
TEST_F(TextWidgetsTest, ColourValuesPickTheTableAndClampPastIt) {
  struct Case {
    i32 value;
    f32 r, g, b;
  } cases[] = {
      {TEXT_WHITE, 128, 128, 128}, {0x12, 0, 128, 0},   {TEXT_ORANGE, 128, 95, 0},
      {4, 64, 128, 64},            {7, 64, 128, 64},    {0x1F, 64, 128, 64},  // past the table: its last
      {-1, 64, 128, 64},
  };
  for (const Case& c : cases) {
    const MenuColour colour = MenuWidget_Colour(c.value);
    EXPECT_EQ(colour.r, c.r) << c.value;
    EXPECT_EQ(colour.g, c.g) << c.value;
    EXPECT_EQ(colour.b, c.b) << c.value;
  }
}

TEST_F(TextWidgetsTest, WrappedWordsAndLinesStayWithinTheirBuffers) {
  MenuManager* m = LoadWidgets("Task_New(120, \"MenuWindow\", \"w\")");
  ASSERT_NE(m, nullptr);
  // No widget is listed because only the font table entry is needed here, for
  // MenuManager_FindFont.
  AddFont(m, {});
  Sprite* font = MenuManager_FindFont(&m->header, "font1.fnt");
  ASSERT_NE(font, nullptr);
  TextObject* text = Text_Create(font, 0, 0, "");
  std::string manyWords;
  for (int i = 0; i < 200; ++i) manyWords += "a ";
  struct Case {
    std::string text;
    i32 width, lines, lastWordWidth;
  } cases[] = {
      {"aaa bbb ccc", 100, 1, 24},
      {"aaa bbb ccc", 56, 3, 24},                        // 32 fits, 32 more does not, nor 24 in 24
      {std::string(600, 'x'), 100000, 1, 255 * 8},       // one word: cut to 255 characters
      {manyWords, 100000, 2, 16},                        // a line reaches 255 characters: the next
  };
  // The box width left after the call is that of the last word drawn, with its trailing space:
  // "ccc" gives 3 * 8 = 24, "a " gives 2 * 8 = 16. The 400 characters of manyWords need a second
  // line although the width would hold them all on one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(MenuText_DrawWrapped(text, c.text.c_str(), 0, 0, c.width), c.lines);
    EXPECT_EQ(Text_GetBoxWidth(text), c.lastWordWidth);
  }
  // The test made this text object with the menu's font, so it frees it before TearDown deletes
  // the menu.
  Text_Free(text);
}

TEST_F(TextWidgetsTest, AnEntryRunsItsExpressionOncePerReturn) {
  MenuManager* m = LoadWidgets(
      "Task_New(121, \"MenuText\", \"go\", \"title\", \"font1.fnt\", 2, \"Test_Count()\", \"\"),"
      "Task_New(122, \"MenuText\", \"label\", \"title\", \"font1.fnt\", 2, \"\", \"\"),"
      "Task_New(123, \"MenuTextConditional\", \"maybe\", \"title\", \"font1.fnt\", 2, \"Test_Enabled\", \"1\","
      " \"Test_Count()\", \"\")");
  ASSERT_NE(m, nullptr);
  AddFont(m, {121, 122, 123});
  EXPECT_EQ(Win(121)->focusable, 1);
  EXPECT_EQ(Win(122)->focusable, 0);  // no click expression
  EXPECT_GT(Win(121)->width, 0);
  Press(121, KeyCode_Return);
  EXPECT_EQ(g_widgetCalls, 1);
  EXPECT_EQ(Win(121)->pendingKey, 0);
  // A tick without a new key must not repeat the action, since the first one cleared pendingKey.
  Run(121);
  EXPECT_EQ(g_widgetCalls, 1);
  Press(122, KeyCode_Return);
  EXPECT_EQ(g_widgetCalls, 1);

  // The conditional entry acts only while enabled, and is focusable only then.
  struct Step {
    i32 enabled, calls;
  } steps[] = {{0, 1}, {1, 2}, {0, 2}};
  // The call count is a running total that is already 1 from entry 121, so the disabled steps must
  // leave it as it was.
  for (const Step& s : steps) {
    g_enabled = s.enabled;
    Press(123, KeyCode_Return);
    EXPECT_EQ(g_widgetCalls, s.calls) << s.enabled;
    EXPECT_EQ(Win(123)->focusable, s.enabled);
  }
}

}  // namespace

namespace {

TEST_F(TextWidgetsTest, TheTypewriterTypesEveryFourthTickAndRestsAtEachPageEnd) {
  MenuManager* m = LoadWidgets("Task_New(124, \"TypeWriterBox\", \"credits\", 300, 200)");
  ASSERT_NE(m, nullptr);
  const TypeWriterBox* box = QTask_As<TypeWriterBox>(Level_GetTaskByID(124));
  ASSERT_EQ(box->rowCount, 130);
  Update(124);
  // The first character comes on tick 17 and the next ones on ticks 21 and 25, which the steps
  // below add up to.
  for (int i = 0; i < 16; ++i) Run(124);  // the opening delay
  EXPECT_EQ(box->typed, 0);
  // Ticks, then the characters typed of the title row.
  struct Step {
    int ticks, typed;
  } steps[] = {{1, 1}, {3, 1}, {1, 2}, {4, 3}};
  for (const Step& s : steps) {
    for (int i = 0; i < s.ticks; ++i) Run(124);
    EXPECT_EQ(box->typed, s.typed);
    EXPECT_EQ(box->current, 0);
  }
  // The first page's end marker holds the page 253 ticks; then the second page starts.
  int ticks = 0;
  while (box->current != 12 && ticks < 20000) Run(124), ++ticks;
  // The limit of 20000 ticks makes a box that never reaches row 12 fail here instead of looping
  // for ever.
  ASSERT_EQ(box->current, 12);
  EXPECT_EQ(box->pageEnd, 1);
  EXPECT_EQ(box->delay, 253);
  EXPECT_EQ(box->pageStart, 0);
  // The delay of 253 is counted down first, and the tick after it moves on to row 13.
  for (int i = 0; i < 254; ++i) Run(124);
  EXPECT_EQ(box->current, 13);
  EXPECT_EQ(box->pageStart, 13);
  EXPECT_EQ(box->pageEnd, 0);
  // An update starts again from the first row.
  Update(124);
  EXPECT_EQ(box->current, 0);
  EXPECT_EQ(box->delay, 16);
}

}  // namespace

namespace {

TEST_F(TextWidgetsTest, AHiddenEntryKeepsOutOfTheLineUp) {
  g_enabled = 1;
  MenuManager* m = LoadWidgets(
      "Task_New(125, \"MenuWindow\", \"column\","
      " Task_New(126, \"MenuTextConditional\", \"hidden\", \"a\", \"font1.fnt\", 2, \"\", \"0\", \"\", \"\"),"
      " Task_New(127, \"MenuTextConditional\", \"shown\", \"b\", \"font1.fnt\", 2, \"\", \"1\", \"\", \"\"))");
  ASSERT_NE(m, nullptr);
  MenuWindow* column = Win(125);
  column->lineUpMode = LINEUPMODE_VERT_TOP;
  column->y = 50;
  // 999 is a position the layout would not give, so an entry that still has it was skipped.
  Win(126)->y = Win(127)->y = 999;
  QTask_Call(&column->header, MenuWindowEvent_Layout(), nullptr);
  EXPECT_EQ(Win(126)->y, 999);             // not placed
  EXPECT_EQ(Win(127)->y, 50 + 4);          // the first in the column
  g_menuStrips.clear();
  QTask_Call(Level_GetTaskByID(126), Screen_GetDrawEvent(), nullptr);
  EXPECT_TRUE(g_menuStrips.empty());
}

}  // namespace
