#include <gtest/gtest.h>

#include <string>

#include "game/menu/widgets/menubutton.h"
#include "game/options/optionsmenu.h"
#include "platform/assets2d/text.h"
#include "tests/game/menuwidgets/widget_fixture.h"

namespace {

class ListWidgetsTest : public WidgetFixture {};

TEST_F(ListWidgetsTest, TheSpinnerWrapsBothWays) {
  ASSERT_TRUE(OptionsMenu_CreateProfile("Ann", 1));
  ASSERT_TRUE(OptionsMenu_CreateProfile("Bob", 1));
  Config_SetActiveProfileIndex(0);
  MenuManager* m = LoadWidgets(
      "Task_New(101, \"ListBox\", \"list\", \"arrow\", \"font1.fnt\", 100, \"Config_FillPlayerProfileListBox()\","
      " \"Config_GetActivePlayerProfileIndex()\", \"\", \"Test_Count()\")");
  ASSERT_NE(m, nullptr);
  const ListBox* list = QTask_As<ListBox>(Level_GetTaskByID(101));
  Update(101);
  ASSERT_EQ(list->entries.count, 3);
  EXPECT_EQ(list->selectedId, 0);

  // Key, selected id after it, change expression runs so far.
  struct Step {
    i32 key, id, calls;
  } steps[] = {
      {KeyCode_Left, 2, 1},   // from the first to the last
      {KeyCode_Right, 0, 2},  // from the last to the first
      {KeyCode_Right, 1, 3},
      {KeyCode_Return, 1, 3},  // not the spinner's key: nothing changes
      {0, 1, 3},
  };
  for (const Step& s : steps) {
    Press(101, s.key);
    EXPECT_EQ(list->selectedId, s.id) << s.key;
    EXPECT_EQ(g_widgetCalls, s.calls) << s.key;
    EXPECT_EQ(list->window.pendingKey, 0);
  }
  EXPECT_EQ(Script_EvalIntString("ListBox_101.nActiveID"), 1);

  // An update fills afresh: the select expression picks the active profile again.
  Update(101);
  EXPECT_EQ(list->entries.count, 3);
  EXPECT_EQ(list->selectedId, 0);
}

TEST_F(ListWidgetsTest, ASlideBarMovesByItsSteps) {
  MenuManager* m = LoadWidgets(
      "Task_New(102, \"SlideBar\", \"three\", \"bar\", 1, 50, \"0\", \"\", \"Test_Count()\", \"\", \"3\"),"
      "Task_New(103, \"SlideBar\", \"one\", \"bar\", 1, 50, \"0\", \"\", \"Test_Count()\", \"\", \"1\"),"
      "Task_New(104, \"SlideBar\", \"free\", \"bar\", 1, 50, \"0.5\", \"\", \"\", \"0.25\", \"\")");
  ASSERT_NE(m, nullptr);
  for (i32 id : {102, 103, 104}) Update(id);
  const SlideBar* three = QTask_As<SlideBar>(Level_GetTaskByID(102));
  const SlideBar* one = QTask_As<SlideBar>(Level_GetTaskByID(103));
  const SlideBar* free = QTask_As<SlideBar>(Level_GetTaskByID(104));

  // Key, then the values of the three-step bar ("%s.nValue" too), of the one-step bar and of
  // the continuous bar that moves by 0.25.
  struct Step {
    i32 key;
    f64 three;
    i32 threeIndex;
    f64 one, free;
  } steps[] = {
      {0, 0.0, 0, 0.0, 0.5},
      {KeyCode_Right, 0.5, 1, 0.0, 0.75},
      {KeyCode_Right, 1.0, 2, 0.0, 1.0},
      {KeyCode_Right, 1.0, 2, 0.0, 1.0},  // at the end: no move
      {KeyCode_Left, 0.5, 1, 0.0, 0.75},
      {KeyCode_Left, 0.0, 0, 0.0, 0.5},
      {KeyCode_Left, 0.0, 0, 0.0, 0.25},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.key);
    for (i32 id : {102, 103, 104}) Press(id, s.key);
    EXPECT_DOUBLE_EQ(three->value, s.three);
    EXPECT_EQ(three->intValue, s.threeIndex);
    EXPECT_EQ(Script_EvalIntString("SlideBar_102.nValue"), s.threeIndex);
    EXPECT_DOUBLE_EQ(one->value, s.one);  // one step is a fixed value, never 0.5 or beyond
    EXPECT_EQ(one->intValue, 0);
    EXPECT_DOUBLE_EQ(free->value, s.free);
  }
  // The three-step bar changed four times; the one-step bar never moved.
  EXPECT_EQ(g_widgetCalls, 4);

  // A value set by its step index: (n + 0.5) / steps, held to the steps.
  struct Set {
    i32 n;
    f64 three, one;
  } sets[] = {{0, 0.0, 0.0}, {1, 0.5, 0.0}, {2, 1.0, 0.0}, {5, 1.0, 0.0}, {-3, 0.0, 0.0}};
  for (const Set& s : sets) {
    SlideBar_SetIntValue(Level_GetTaskByID(102), s.n);
    SlideBar_SetIntValue(Level_GetTaskByID(103), s.n);
    EXPECT_DOUBLE_EQ(three->value, s.three) << s.n;
    EXPECT_DOUBLE_EQ(one->value, s.one) << s.n;
    EXPECT_EQ(SlideBar_GetIntValue(Level_GetTaskByID(103)), 0);
  }
}

TEST_F(ListWidgetsTest, AThumbOnATrackWithoutRoomIsNotDragged) {
  // A thumb 60 pixels wide on a track of 50 (and one of 60) leaves no room to move in.
  static SpriteFrame frame{};
  frame.width = 60;
  frame.height = 10;
  MenuManager* m = LoadWidgets(
      "Task_New(105, \"SlideBar\", \"short\", \"thumb\", 1, 50, \"\", \"\", \"\", \"\", \"\"),"
      "Task_New(106, \"SlideBar\", \"exact\", \"thumb\", 1, 60, \"\", \"\", \"\", \"\", \"\"),"
      "Task_New(107, \"SlideBar\", \"long\", \"thumb\", 1, 160, \"\", \"\", \"\", \"\", \"\")");
  ASSERT_NE(m, nullptr);
  MenuSpriteEntry& entry = m->sprites[m->spriteCount++];
  std::snprintf(entry.name, sizeof entry.name, "%s", "thumb_3.spr");
  entry.sprite = {};
  entry.sprite.frames = &frame;
  entry.sprite.frameCount = 1;
  struct Case {
    i32 id;
    f64 value;
  } cases[] = {{105, 0.0}, {106, 0.0}, {107, 0.5}};
  for (const Case& c : cases) {
    QTask_Call(Level_GetTaskByID(c.id), ParamEvent_LevelLoaded(), nullptr);
    SlideBar* bar = QTask_As<SlideBar>(Level_GetTaskByID(c.id));
    bar->window.x = 0;
    bar->window.y = 0;
    // The track starts at x 3 (no arrow sprites); press half way along the room it has.
    m->input = {};
    m->input.button = m->input.pressed = 1;
    m->input.x = 3 + (bar->trackLength - 60) / 2;
    if (m->input.x <= 3) m->input.x = 10;
    m->input.y = 5;
    Run(c.id);
    EXPECT_DOUBLE_EQ(bar->value, c.value) << c.id;
  }
  m->input = {};
  m->spriteCount--;  // the frame is the test's own
}

TEST_F(ListWidgetsTest, AScrollListWithoutItsFontDrawsNothing) {
  MenuManager* m = LoadWidgets(
      "Task_New(108, \"ScrollListBox\", \"missions\", \"nofont.fnt\", \"Config_FillMissionSelectionBox()\", \"\","
      " \"\", 200, 100, \"\")");
  ASSERT_NE(m, nullptr);
  Update(108);
  Run(108);
  g_menuStrips.clear();
  QTask_Call(Level_GetTaskByID(108), Screen_GetDrawEvent(), nullptr);
  EXPECT_TRUE(g_menuStrips.empty());
}

}  // namespace

namespace {

// Twelve entries, ids 100 to 111.
ScriptValue* FillTwelve(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  for (int i = 0; i < 12; ++i) ScrollListBox_AddEntry(("entry" + std::to_string(i)).c_str(), 100 + i);
  ScriptValue_SetInt(out, 0);
  return out;
}

// A scroll list 200 x 92 of the twelve entries, with the font, updated; its action counts.
class ScrollListTest : public ListWidgetsTest {
 protected:
  void SetUp() override {
    ListWidgetsTest::SetUp();
    Script_RegisterIntFunction("Test_FillTwelve", FillTwelve, 0, 0);
  }
  void TearDown() override {
    Script_UnregisterSymbol("Test_FillTwelve");
    ListWidgetsTest::TearDown();
  }
  ScrollListBox* LoadList(const char* select) {
    m = LoadWidgets(std::string("Task_New(109, \"ScrollListBox\", \"list\", \"font1.fnt\", \"Test_FillTwelve()\", \"") +
                    select + "\", \"\", 200, 92, \"Test_Count()\")");
    EXPECT_NE(m, nullptr);
    AddFont(m, {109});
    Update(109);
    return QTask_As<ScrollListBox>(Level_GetTaskByID(109));
  }
  MenuManager* m = nullptr;
};

TEST_F(ScrollListTest, AScrollListKeepsItsSelectionInView) {
  ScrollListBox* list = LoadList("101");
  // Rows of 11 pixels in 92 - 4: eight visible of twelve, so the bar shows with five steps.
  ASSERT_EQ(list->lineHeight, 11);
  EXPECT_EQ(list->barShown, 1);
  EXPECT_EQ(QTask_As<SlideBar>(list->bar)->stepCount, 5);
  EXPECT_EQ(list->selectedId, 101);

  // Tab hands the keys to the list; Down past the last visible row scrolls by one.
  m->input.tab = 1;
  Run(109);
  m->input.tab = 0;
  EXPECT_EQ(list->keyboardMode, 1);
  EXPECT_EQ(m->keyNavigation, 0);
  for (int i = 0; i < 6; ++i) Key(HostKey_Down);
  Run(109);
  EXPECT_EQ(list->selected, 7);
  EXPECT_EQ(SlideBar_GetIntValue(list->bar), 0);
  Key(HostKey_Down);
  Run(109);
  EXPECT_EQ(list->selected, 8);
  EXPECT_EQ(SlideBar_GetIntValue(list->bar), 1);
  Key(HostKey_Return);
  Run(109);
  EXPECT_EQ(g_widgetCalls, 1);  // the action expression
  Key(HostKey_Tab);
  Run(109);
  EXPECT_EQ(list->keyboardMode, 0);
  EXPECT_EQ(m->keyNavigation, 1);
}

}  // namespace

namespace {

TEST_F(ScrollListTest, TwoClicksOnTheSelectedRowWithinHalfASecondAct) {
  ScrollListBox* list = LoadList("");
  list->window.x = list->window.y = 0;
  // At 30 ticks a second half a second is 15 ticks; each click takes two.
  struct Step {
    i32 row, waitTicks, selected, calls;
  } steps[] = {
      {2, 0, 2, 0},   // another row: selected only
      {2, 0, 2, 1},   // the same row soon after: the action
      {2, 20, 2, 1},  // too late for a double click
      {2, 0, 2, 2},
      {3, 0, 3, 2},
  };
  for (const Step& s : steps) {
    for (int i = 0; i < s.waitTicks; ++i) Run(109);
    Click(m, 109, 20, s.row * list->lineHeight + 3);
    EXPECT_EQ(list->selected, s.selected) << s.row;
    EXPECT_EQ(g_widgetCalls, s.calls) << s.row;
  }
}

// Pictures "p1" and "p2" with ids 1 and 2.
ScriptValue* FillPictures(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  PictureBox_AddEntry("p1", 1);
  PictureBox_AddEntry("p2", 2);
  ScriptValue_SetInt(out, 0);
  return out;
}

TEST_F(ListWidgetsTest, APictureBoxKeepsItsSelectionWhenNoEntryMatches) {
  Script_RegisterIntFunction("Test_FillPictures", FillPictures, 0, 0);
  MenuManager* m = LoadWidgets("Task_New(140, \"PictureBox\", \"pic\", 100, 80, \"Test_FillPictures()\", \"Test_Enabled\")");
  ASSERT_NE(m, nullptr);
  const PictureBox* box = QTask_As<PictureBox>(Level_GetTaskByID(140));
  Update(140);
  Update(140);  // a second fill adds no id twice
  ASSERT_EQ(box->entries.count, 2);
  struct Step {
    i32 value, selected;
  } steps[] = {{2, 1}, {7, 1}, {1, 0}, {0, 0}};
  for (const Step& s : steps) {
    g_enabled = s.value;
    Run(140);
    EXPECT_EQ(box->selected, s.selected) << s.value;
  }
  Script_UnregisterSymbol("Test_FillPictures");
}

}  // namespace

namespace {

TEST_F(ListWidgetsTest, ANameWiderThanTheSpinnerIsCutWithDots) {
  ASSERT_TRUE(OptionsMenu_CreateProfile(std::string(31, 'W').c_str(), 1));
  MenuManager* m = LoadWidgets(
      "Task_New(141, \"ListBox\", \"names\", \"arrow\", \"font1.fnt\", 100, \"Config_FillPlayerProfileListBox()\","
      " \"Config_GetActivePlayerProfileIndex()\", \"\", \"\")");
  ASSERT_NE(m, nullptr);
  AddFont(m, {141});
  const ListBox* list = QTask_As<ListBox>(Level_GetTaskByID(141));
  Update(141);
  ASSERT_NE(list->text, nullptr);
  // Name, then the width shown: 8 pixels a character, cut to at most 100 - 12 before "...".
  struct Case {
    i32 profile, width;
  } cases[] = {{0, 3 * 8}, {1, 11 * 8 + 3 * 8}};
  for (const Case& c : cases) {
    Config_SetActiveProfileIndex(c.profile);
    Update(141);
    QTask_Call(Level_GetTaskByID(141), Screen_GetDrawEvent(), nullptr);
    EXPECT_EQ(Text_GetBoxWidth(list->text), c.width) << c.profile;
  }
}

}  // namespace
