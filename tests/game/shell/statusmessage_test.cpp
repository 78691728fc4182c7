// Status messages in a loaded level with a status screen, on a clock the test sets: when they
// are sent, how an entry opens, types, stays and closes, the text lookup and the full list.
#include "game/shell/statusmessage.h"

#include <cstring>

#include "tests/game/shell/shell_fixture.h"

namespace {

class StatusMessageTest : public ShellLevelTest {
 protected:
  // A placed message (id 5) with its condition, text key, once flag and display time.
  void LoadMessage(const char* condition, const char* key, int once, const char* displayTime = "2.0") {
    Load(std::string("Task_New(5, \"StatusMessage\", \"m\", 0, 0, 0, 0, 0, 0, \"") + condition + "\", \"" + key +
         "\", \"STATUSSCREEN:note.spr\", \"\", " + std::to_string(once) + ", 0, " + displayTime + ")");
  }
  int InUse() {
    int n = 0;
    for (const auto& e : Messages()->entries) n += e.inUse;
    return n;
  }
  StatusMessageTask* Placed() { return QTask_As<StatusMessageTask>(Level_GetTaskByID(5)); }
};

TEST_F(StatusMessageTest, PlacedMessageIsSentOnceOrEvery211TicksWhileItsConditionHolds) {
  for (int once : {1, 0}) {
    SCOPED_TRACE(once ? "once" : "repeating");
    MakeStatusScreen();
    LoadMessage("1", "HELLO", once, "0.5");
    std::vector<i32> sends;
    i32 lastSent = Placed()->tickSent;
    for (i32 t = 1; t <= 700; ++t) {
      TickAt(t);
      if (Placed()->tickSent != lastSent) sends.push_back(lastSent = Placed()->tickSent);
    }
    if (once)
      EXPECT_EQ(sends, std::vector<i32>{1});
    else
      EXPECT_EQ(sends, (std::vector<i32>{1, 212, 423, 634}));
    EXPECT_EQ(Var("StatusMessage_5.isSendt"), 1);
    Level_Unload();
    QTask_Delete(status_);
    status_ = nullptr;
  }
}

TEST_F(StatusMessageTest, EmptyOrFalseConditionSendsNothing) {
  for (const char* condition : {"", "0", "StatusMessage_5.isSendt"}) {
    SCOPED_TRACE(condition);
    MakeStatusScreen();
    LoadMessage(condition, "HELLO", 0);
    for (i32 t = 1; t <= 300; ++t) TickAt(t);
    EXPECT_EQ(Placed()->sent, 0);
    EXPECT_EQ(InUse(), 0);
    Level_Unload();
    QTask_Delete(status_);
    status_ = nullptr;
  }
}

TEST_F(StatusMessageTest, FortyCharactersTypeUntilAge87ThenStayForTheDisplayTime) {
  const std::string text = "0123456789012345678901234567890123456789";
  WriteTexts({{"FORTY", text}});
  MakeStatusScreen();
  LoadMessage("1", "FORTY", 1);
  TickAt(1);
  StatusMessageEntry& e = Messages()->entries[0];
  ASSERT_EQ(e.inUse, 1);
  EXPECT_STREQ(e.text, text.c_str());
  EXPECT_EQ(e.icon, StatusScreen_GetMessageIcon(status_, 1)) << "note.spr is the second message icon";
  // The entry was filled in tick 1 and ticked there with age 0.
  i32 revealedAt = -1, removedAt = -1;
  for (i32 t = 2; t <= 400 && removedAt < 0; ++t) {
    const i32 ageBefore = e.age;
    TickAt(t);
    if (revealedAt < 0 && e.inUse && e.revealEnd == e.text + text.size()) revealedAt = ageBefore;
    if (!e.inUse) removedAt = ageBefore;
    if (ageBefore == 1) {
      EXPECT_FLOAT_EQ(e.heightOpening, 1.0f);
    }
    if (ageBefore == 8) {
      EXPECT_NEAR(e.widthOpening, 1.0f, 1e-5);
    }
  }
  EXPECT_EQ(revealedAt, 87);
  // 60 shown ticks for 2.0 seconds, removed in the tick in which the count passes them.
  EXPECT_EQ(removedAt, 87 + 61);
  EXPECT_EQ(Placed()->finished, 1);
  EXPECT_EQ(Var("StatusMessage_5.isFinishedDisplay"), 1);
  TickAt(500);
  EXPECT_EQ(Var("StatusMessage_5.nTicksSinceFinishedDisplay"), 1);
}

TEST_F(StatusMessageTest, MissingTextShowsItsKeyAndALongKeyNeverMatches) {
  const std::string longKey(130, 'K');
  WriteTexts({{"KNOWN", "A known text"}, {longKey, "never found"}});
  MakeStatusScreen();
  Load("");
  for (const std::string& key : {std::string("UNKNOWN"), longKey}) {
    StatusMessage_Send(Level_GetDynamicRoot(), key.c_str(), "", "");
  }
  StatusMessage_Send(Level_GetDynamicRoot(), "KNOWN", "STATUSSCREEN:nothing.spr", "");
  TickAt(0);
  EXPECT_STREQ(Messages()->entries[0].text, "RM: UNKNOWN");
  EXPECT_EQ(std::string(Messages()->entries[1].text), "RM: " + longKey);
  EXPECT_STREQ(Messages()->entries[2].text, "A known text");
  EXPECT_EQ(Messages()->entries[2].icon, nullptr) << "an icon name of no message icon";
}

TEST_F(StatusMessageTest, SentByCodeShowsAtOnceAndDeletesItsTask211TicksLater) {
  MakeStatusScreen();
  Load("");
  QTask* group = Level_GetDynamicRoot();
  StatusMessageTask* m = StatusMessage_Send(group, "PICKEDUPAMMO", "STATUSSCREEN:ammo.spr", "");
  QTaskHandle handle = QTaskHandle_New(&m->header);
  EXPECT_EQ(m->once, 1);
  EXPECT_EQ(m->sentByCode, 1);
  i32 deletedAt = -1;
  for (i32 t = 0; t <= 300 && deletedAt < 0; ++t) {
    TickAt(t);
    if (t == 0) {
      EXPECT_EQ(m->tickSent, 0);
      EXPECT_EQ(Messages()->entries[0].icon, StatusScreen_GetMessageIcon(status_, 2));
    }
    if (!QTaskHandle_Get(handle)) deletedAt = t;
  }
  EXPECT_EQ(deletedAt, 211);
  QTaskHandle_Release(handle);
  // The entry's display time (2 s) ended long before; with a longer one the entry goes with the task.
  EXPECT_EQ(InUse(), 0);
}

TEST_F(StatusMessageTest, TwentyFifthMessageIsDroppedButCountsAsSent) {
  MakeStatusScreen();
  Load("");
  std::vector<StatusMessageTask*> sent;
  for (int i = 0; i < 25; ++i) sent.push_back(StatusMessage_Send(Level_GetDynamicRoot(), "X", "", ""));
  TickAt(0);
  EXPECT_EQ(InUse(), 24);
  EXPECT_EQ(sent.back()->sent, 1);
  StatusMessageScreen_RemoveAll(status_);
  EXPECT_EQ(InUse(), 0);
  EXPECT_EQ(sent.front()->finished, 1);
}

// Wrapping with a monospaced font of 10-pixel characters.
TEST_F(ShellLevelTest, WrapBreaksAtSpacesNewlinesOrBeforeTheCharacterThatDoesNotFit) {
  FontDesc f;
  f.defaultAdvance = f.cellWidth = 10;
  f.lineHeight = 12;
  FontGlyph g;
  g.width = g.advance = 10;
  g.height = 12;
  f.glyphs.push_back(g);
  f.textures.push_back(TextureImage_Make(3, 8, 8, 4, [](u32, u32) { return 0xFFFFFFFFu; }));
  for (u32 c = 33; c < 127; ++c) f.table[c] = 1;
  ASSERT_TRUE(Bytes_WriteFile("test.fnt", FontFile_Write(f)));
  Sprite font{};
  ASSERT_NE(Sprite_Load(&font, "LOCAL:test.fnt"), nullptr);
  const struct {
    const char* text;
    f32 width;
    i32 count;
    const char* lines[3];
  } cases[] = {
      {"short", 229, 1, {"short", "", ""}},
      // 23 characters reach 230 pixels: the 23rd begins the next line.
      {"abcdefghijklmnopqrstuvwxyz", 229, 2, {"abcdefghijklmnopqrstuv", "wxyz", ""}},
      // The space that reaches the width is the break.
      {"aaaa bbbb cccc", 100, 2, {"aaaa bbbb", "cccc", ""}},
      {"aaaa bbbbb cccc", 100, 3, {"aaaa", "bbbbb", "cccc"}},
      {"one\ntwo", 229, 2, {"one", "two", ""}},
      // The last three lines of six; of twelve only nine are formed.
      {"a b c d e f", 25, 6, {"d", "e", "f"}},
      {"a b c d e f g h i j k l", 25, 9, {"g", "h", "i"}},
      // A glyph wider than the line still moves on.
      {"abc", 5, 3, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[kStatusMessageLines][kTextObjectColumns + 1];
    EXPECT_EQ(StatusMessage_WrapLines(&font, c.text, c.text + std::strlen(c.text), c.width, out), c.count);
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(out[i], c.lines[i]) << "line " << i;
  }
  // Only the revealed part is wrapped.
  const char* text = "hello world";
  char out[kStatusMessageLines][kTextObjectColumns + 1];
  StatusMessage_WrapLines(&font, text, text + 4, 229, out);
  EXPECT_STREQ(out[0], "hell");
  Sprite_Unload(&font);
}

}  // namespace
