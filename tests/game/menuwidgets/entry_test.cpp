/*
 * Checks the menu widgets that take text, keys and clicks, and those that show text, frames and
 * models. Most tests build a small menu from script text, find the widgets by task id, and drive
 * them with keys, clicks or runs before reading their fields. Expressions given to widgets call
 * Test_Count, and g_widgetCalls then tells how often they ran. The frame test calls its function
 * directly without a menu, and the model view tests compare the count of live tasks before and
 * after deletion.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/script/expr.h"
#include "game/menu/widgets/menubutton.h"
#include "game/menu/widgets/menuentry.h"
#include "game/menu/widgets/menupage.h"
#include "platform/assets2d/text.h"
#include "tests/game/menuwidgets/widget_fixture.h"

namespace {

class EntryWidgetsTest : public WidgetFixture {
 protected:
  // Evaluates script text as a string. Text that does not parse leaves the buffer empty, and the
  // parsed tree belongs to the caller, so it is freed here.
  static std::string EvalText(const char* text) {
    char buffer[128] = "";
    if (ScriptExprNode* tree = Script_ParseExpressionText(text)) {
      Script_EvalStringExpr(tree, buffer, sizeof buffer);
      Script_FreeExpr(tree);
    }
    return buffer;
  }
  // Keys go straight to the box's key function, past the focus and the Return that starts editing.
  // The cast keeps characters above 127 from turning negative.
  static void Type(i32 id, const std::string& keys) {
    for (char c : keys) InputBox_Key(Level_GetTaskByID(id), (u8)c);
  }
};

TEST_F(EntryWidgetsTest, AnInputBoxEditsWithinItsLength) {
  MenuManager* m = LoadWidgets(
      "Task_New(130, \"InputBox\", \"name\", 100, 20, \"\", \"\", \"Test_Count()\", 0),"
      "Task_New(131, \"InputBox\", \"long\", 100, 500, \"\", \"\", \"\", 0)");
  ASSERT_NE(m, nullptr);
  InputBox* box = QTask_As<InputBox>(Level_GetTaskByID(130));
  Update(130);
  // Return on the focused box starts editing and captures the menu's input.
  Press(130, KeyCode_Return);
  EXPECT_EQ(box->editing, 1);
  EXPECT_EQ(m->state, MenuState_InputCaptured);

  Type(130, std::string(25, 'b'));
  // The maximum length of 20 counts the terminating zero, so 19 of the 25 characters stay and the
  // rest are dropped.
  EXPECT_EQ(std::strlen(box->text), 19u);  // max length - 1
  // The steps continue from 19 characters with the cursor at the end. Delete at the start leaves
  // 18, Delete at the end does nothing, and Right stops at the end. The quote is refused, while
  // the x goes in and is taken out again, so 18 characters remain.
  struct Step {
    i32 key;
    const char* text;
    i32 cursor;
  } steps[] = {
      {KeyCode_Home, nullptr, 0},      {KeyCode_Backspace, nullptr, 0},  // nothing before the cursor
      {KeyCode_Delete, nullptr, 0},    {KeyCode_End, nullptr, 18},       // one fewer, the cursor at its end
      {KeyCode_Delete, nullptr, 18},   {KeyCode_Left, nullptr, 17},
      {KeyCode_Right, nullptr, 18},    {KeyCode_Right, nullptr, 18},
      {'"', nullptr, 18},              {'x', nullptr, 19},
      {KeyCode_Backspace, nullptr, 18},
  };
  for (const Step& s : steps) {
    InputBox_Key(&box->window.header, s.key);
    EXPECT_EQ(box->cursor, s.cursor) << s.key;
  }
  EXPECT_EQ(std::string(box->text), std::string(18, 'b'));
  EXPECT_EQ(EvalText("InputBox_130.zData"), std::string(18, 'b'));

  // A second Return ends editing, runs the enter expression once and gives the input back.
  InputBox_Key(&box->window.header, KeyCode_Return);
  EXPECT_EQ(box->editing, 0);
  EXPECT_EQ(g_widgetCalls, 1);
  EXPECT_EQ(m->state, MenuState_Active);

  // A max length past the text's room still keeps the text in it.
  Type(131, std::string(200, 'c'));
  // The script asks for 500 characters, but the array size is the tighter limit; its last place is
  // kept for the terminating zero.
  EXPECT_EQ(std::strlen(QTask_As<InputBox>(Level_GetTaskByID(131))->text), kInputBoxTextSize - 1);
}

// Left and the left part of the box mean on, Right and the right part mean off. Asking for the
// side already set changes nothing, so a repeated key or click must not flip the value.
TEST_F(EntryWidgetsTest, AToggleSwitchesOnlyToTheOtherSide) {
  MenuManager* m = LoadWidgets("Task_New(132, \"ToggleBox\", \"blood\", \"1\", \"\")");
  ASSERT_NE(m, nullptr);
  ToggleBox* t = QTask_As<ToggleBox>(Level_GetTaskByID(132));
  Update(132);
  // With the window at the origin, the click positions below are also positions within the box.
  t->window.x = 0;
  t->window.y = 0;
  struct Step {
    i32 key;
    i32 clickX;  // 0: no click
    i32 on;
  } steps[] = {{KeyCode_Left, 0, 1}, {0, 10, 1}, {KeyCode_Right, 0, 0}, {KeyCode_Right, 0, 0}, {0, 40, 0}, {0, 10, 1}};
  for (const Step& s : steps) {
    if (s.clickX) Click(m, 132, s.clickX, 7);
    else Press(132, s.key);
    EXPECT_EQ(t->on, s.on) << s.key << " " << s.clickX;
  }
  EXPECT_EQ(Script_EvalIntString("ToggleBox_132.isOn"), 1);
}

// Wrapping writes a zero at each break, so the buffer read as a C string shows just the first
// line. The count tells how many lines follow one another in it. A character is 8 wide here: seven
// make 56 and eleven make 88.
TEST_F(EntryWidgetsTest, AsciiTextWrapsInPlace) {
  MenuManager* m = LoadWidgets("Task_New(133, \"MenuWindow\", \"w\")");
  ASSERT_NE(m, nullptr);
  AddFont(m, {});
  TextObject* text = Text_Create(MenuManager_FindFont(&m->header, "font1.fnt"), 0, 0, "");
  struct Case {
    std::string text;
    i32 width;
    i32 lines;
    std::string firstLine;
  } cases[] = {
      {"", 100, 0, ""},
      {"aaa bbb ccc", 100, 1, "aaa bbb ccc"},
      {"aaa bbb ccc", 60, 2, "aaa bbb"},                       // 56 fits, 88 does not
      {"wordwiderthanthebox next", 40, 2, "wordwiderthanthebox"},  // stays whole
      {"one\ntwo\n", 100, 2, "one"},                           // no empty last line
      {"one\n\nthree", 100, 3, "one"},
  };
  for (const Case& c : cases) {
    // The wrapper changes its input, so it gets a copy, and the original text stays whole for the
    // failure message.
    std::string buffer = c.text + '\0';
    EXPECT_EQ(AsciiBox_WrapText(text, buffer.data(), c.width), c.lines) << c.text;
    EXPECT_STREQ(buffer.c_str(), c.firstLine.c_str());
  }
  Text_Free(text);
}

TEST_F(EntryWidgetsTest, AsciiBoxScrollsWithinItsLines) {
  std::ofstream("readme.txt") << "first\nsecond\nthird\nlast";
  MenuManager* m = LoadWidgets(
      "Task_New(134, \"AsciiBox\", \"readme\", \"font1.fnt\", \"LOCAL:readme.txt\", 200, 100),"
      "Task_New(135, \"AsciiBox\", \"missing\", \"font1.fnt\", \"LOCAL:none.txt\", 200, 100)");
  ASSERT_NE(m, nullptr);
  AddFont(m, {134, 135});
  AsciiBox* box = QTask_As<AsciiBox>(Level_GetTaskByID(134));
  EXPECT_EQ(box->lineCount, 4);
  // A file that cannot be found leaves the box with no lines instead of failing the load.
  EXPECT_EQ(QTask_As<AsciiBox>(Level_GetTaskByID(135))->lineCount, 0);
  QTask_Call(Level_GetTaskByID(134), Screen_GetDrawEvent(), nullptr);  // the bar takes a step per line
  SlideBar* bar = QTask_As<SlideBar>(box->bar);
  struct Step {
    i32 steps, index;  // the bar's step index asked for, then the first line shown
    const char* line;
  } steps[] = {{3, 3, "last"}, {1, 1, "second"}, {0, 0, "first"}, {2, 2, "third"}};
  // The order 3, 1, 0, 2 moves both ways, so the shown line must follow the bar backwards as well
  // as forwards.
  for (const Step& s : steps) {
    SlideBar_SetIntValue(box->bar, s.steps);
    Run(134);
    EXPECT_EQ(box->firstLineIndex, s.index);
    EXPECT_STREQ(box->firstLine, s.line);
  }
  // A bar asking past the last line (more steps than lines) stops at the last line.
  bar->stepCount = 50;
  SlideBar_SetIntValue(box->bar, 40);
  Run(134);
  EXPECT_EQ(box->firstLineIndex, 3);
  EXPECT_STREQ(box->firstLine, "last");
}

// The count is rounded down, so 168/20 gives 8 and a length shorter than one piece gives none. A
// piece of zero or negative size gives 0, which also avoids a division by zero, and so does a
// negative length.
TEST_F(EntryWidgetsTest, FramePiecesRepeatByWholeCopies) {
  struct Case {
    i32 length, piece, copies;
  } cases[] = {{200 - 16 - 16, 20, 8}, {160, 20, 8}, {19, 20, 0}, {100, 0, 0}, {100, -4, 0}, {-10, 5, 0}};
  for (const Case& c : cases) EXPECT_EQ(MenuFrame_CopyCount(c.length, c.piece), c.copies) << c.length << "/" << c.piece;
}

TEST_F(EntryWidgetsTest, EscapeOnAScreenRunsItsExpressionAndIsTaken) {
  MenuManager* m = LoadWidgets(
      "Task_New(136, \"MenuScreen\", \"page\", \"\", 0, 0, 0, 0, \"Test_Count()\", \"\", \"\"),"
      "Task_New(137, \"MenuScreen\", \"plain\", \"\", 0, 0, 0, 0, \"\", \"\", \"\")");
  ASSERT_NE(m, nullptr);
  for (i32 id : {136, 137}) {
    // The flag is set anew for each screen, because the run before has cleared it.
    m->input.escape = 1;
    Run(id);
    EXPECT_EQ(m->input.escape, 0) << id;
  }
  // The counter covers both screens: the first ran its expression once, and the second took the
  // key without adding a call.
  EXPECT_EQ(g_widgetCalls, 1);
  EXPECT_EQ(Win(137)->width, 0);  // no background picture
}

}  // namespace

namespace {

TEST_F(EntryWidgetsTest, AModelViewWithoutItsModelShowsNoObjectAndLeavesNothingBehind) {
  const u32 before = QTask_GetLiveCount();
  MenuManager* m = LoadWidgets("Task_New(138, \"ModelViewBox\", \"model\", 200, 100)");
  ASSERT_NE(m, nullptr);
  const ModelViewBox* box = QTask_As<ModelViewBox>(Level_GetTaskByID(138));
  EXPECT_NE(box->world, nullptr);
  ASSERT_NE(box->viewport, nullptr);
  EXPECT_EQ(box->viewport->parent, root);  // beside the menu, under its parent
  EXPECT_EQ(box->object, nullptr);
  EXPECT_EQ(box->window.width, 200);
  // The level-loaded event must cope with the absent model too and leave the object null.
  QTask_Call(Level_GetTaskByID(138), ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(box->object, nullptr);
  // The viewport is not below the manager in the tree, so deleting the manager alone returns to
  // the old count only if the view deletes its viewport as well.
  QTask_Delete(&m->header);
  EXPECT_EQ(QTask_GetLiveCount(), before);
}

}  // namespace

namespace {

TEST_F(EntryWidgetsTest, AModelViewGoesWithTheScreenItsViewIsOn) {
  // The view's viewport is a sibling of the menu: deleting their parent takes both, whichever
  // of them goes first.
  for (bool viewportFirst : {false, true}) {
    SCOPED_TRACE(viewportFirst);
    // The round before deleted the root, so the second round needs a new one before it counts.
    if (!root) root = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
    const u32 before = QTask_GetLiveCount();  // the root and what lives without a parent
    MenuManager* m = LoadWidgets("Task_New(139, \"ModelViewBox\", \"model\", 200, 100)");
    ASSERT_NE(m, nullptr);
    QTask* viewport = QTask_As<ModelViewBox>(Level_GetTaskByID(139))->viewport;
    ASSERT_NE(viewport, nullptr);
    // Changes the order of the two siblings, so that the root's deletion meets them the other way
    // round.
    if (viewportFirst) QTask_MoveBefore(&m->header, viewport);
    QTask_Delete(root);
    root = nullptr;
    // The earlier count included the root, which is now gone too, hence one less. A higher number
    // means that a task was left over.
    EXPECT_EQ(QTask_GetLiveCount(), before - 1);
  }
}

}  // namespace
