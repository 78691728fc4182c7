// Screen overlays: the fade bracket, the debug console's printing and clipping, and the
// frame grabber's keys, numbering, folders and picture files.
#include <stdlib.h>

#include <filesystem>

#include "core/level/loader.h"
#include "platform/input/keyboard.h"
#include "tests/platform/input/input_fixture.h"
#include "tests/render/screen/screen_fixture.h"

namespace {

namespace fs = std::filesystem;

const bool kHeadless = (setenv("SDL_VIDEODRIVER", "dummy", 1), true);

class OverlayTest : public ScreenFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHeadless);
    ScreenFixture::SetUp();
    screen = Screen_Create(nullptr);
  }
  void TearDown() override {
    QTask_Delete(screen);
    ScreenFixture::TearDown();
  }
  // The game's view: fade start, what the test puts between, fade end.
  ViewportQTask* GameView() {
    ViewportQTask* vp = ViewportQTask_Create(screen, 0.25f, 0.25f, 0.75f, 0.75f, &view, 1.0f);
    FadeOut_CreateStart(&vp->header);
    return vp;
  }
  std::vector<std::string> Strips() const {
    std::vector<std::string> out;
    for (const std::string& s : g_log)
      if (s.rfind("strip", 0) == 0) out.push_back(s);
    return out;
  }
  ViewRecord view{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0}, {0, 0, 0}, 1.0f, 1.0f, 0, 0, 0, nullptr, {0, 0}};
  QTask* screen = nullptr;
};

// Sets the open fade between the two draws, which nothing in the game does.
FadeOutTask g_fadeValues;
void SetFade(QTask*, void*) {
  FadeOutTask* open = FadeOut_GetOpen();
  ASSERT_NE(open, nullptr);
  open->level = g_fadeValues.level;
  open->red = g_fadeValues.red;
  open->green = g_fadeValues.green;
  open->blue = g_fadeValues.blue;
}

TEST_F(OverlayTest, FadeDarkensAndAddsOverTheViewOnlyWhenSet) {
  const u16 setter = QTaskType_Define("FadeSetter", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(setter, Screen_GetDrawEvent(), SetFade);
  ViewportQTask* vp = GameView();
  QTask_New(&vp->header, setter, nullptr);
  FadeOut_CreateEnd(&vp->header);
  const struct {
    i32 level, red, green, blue;
    std::vector<std::string> strips;
  } cases[] = {
      {255, 0, 0, 0, {}},  // as in the game: the view is left unchanged
      {55, 0, 0, 0, {"strip 160,120 320x240 rgb 100,100,100 flags 16 in 160,120 320x240"}},
      {255, 300, 10, 0, {"strip 160,120 320x240 rgb 255,10,0 flags 8 in 160,120 320x240"}},
      {254, 0, 0, 0, {}},  // (255 - 254) / 2 is 0
      {-9, 1, 2, 3,
       {"strip 160,120 320x240 rgb 127,127,127 flags 16 in 160,120 320x240",
        "strip 160,120 320x240 rgb 1,2,3 flags 8 in 160,120 320x240"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    g_fadeValues.level = c.level;
    g_fadeValues.red = c.red;
    g_fadeValues.green = c.green;
    g_fadeValues.blue = c.blue;
    g_log.clear();
    Render(screen);
    EXPECT_EQ(Strips(), c.strips);
    EXPECT_EQ(FadeOut_GetOpen(), nullptr);
  }
  QTask_Delete(&vp->header);
  QTaskType_Undefine(setter);
}

TEST_F(OverlayTest, FadeEndWithoutAnOpenFadeDrawsNothing) {
  // An end before any start, and an end after its start was deleted.
  FadeOut_CreateEnd(screen);
  QTask* start = FadeOut_CreateStart(screen);
  Render(screen);
  ASSERT_NE(FadeOut_GetOpen(), nullptr);  // the start drew after the end: still open
  QTask_Delete(start);
  EXPECT_EQ(FadeOut_GetOpen(), nullptr);
  g_log.clear();
  Render(screen);
  EXPECT_EQ(Strips(), std::vector<std::string>{});
}

// What a printing module does every frame.
void PrintFrame(QTask*, void*) {
  DebugText_SetCursor(0, 0);
  DebugText_Printf("frame %u\nview %d", Screen_GetFrameCount(), 1);
}

TEST_F(OverlayTest, SteadyFramesOfTheGameViewWithItsOverlaysTakeNothingFromTheHeap) {
  const u16 setter = QTaskType_Define("FadeSetter", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(setter, Screen_GetDrawEvent(), SetFade);
  const u16 printer = QTaskType_Define("Printer", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(printer, Screen_GetDrawEvent(), PrintFrame);
  App_SetDebugText(true);
  DebugText_Create(screen, 1);
  App_SetDebugText(false);
  ViewportQTask* vp = GameView();
  QTask_New(&vp->header, setter, nullptr);
  QTask_New(&vp->header, printer, nullptr);
  FadeOut_CreateEnd(&vp->header);
  g_fadeValues = {};
  g_fadeValues.level = 55;
  g_fadeValues.red = 9;
  Render(screen);  // the console's font and grid are made once
  Render(screen);
  const u64 allocations = Mem_GetAllocCount();
  const u32 blocks = Mem_GetLiveBlockCount();
  for (int i = 0; i < 50; ++i) {
    g_log.clear();
    Render(screen);
  }
  EXPECT_EQ(Mem_GetAllocCount(), allocations);
  EXPECT_EQ(Mem_GetLiveBlockCount(), blocks);
  // The frames did draw: the fade's two rectangles and the console's characters (a blank is an
  // empty cell, which draws nothing).
  EXPECT_EQ(Strips().size(), 2u + std::strlen("frame51") + std::strlen("view1"));
  QTask_Delete(&vp->header);
  QTaskType_Undefine(printer);
  QTaskType_Undefine(setter);
}

// The console as the game screen makes it, with the debug-text setting on.
class ConsoleTest : public OverlayTest {
 protected:
  void SetUp() override {
    OverlayTest::SetUp();
    App_SetDebugText(true);
    console = DebugText_Create(screen, 1);
    App_SetDebugText(false);
  }
  // The characters of a row up to its last non-empty cell, read back through the font's table.
  static std::string Row(i32 row) {
    const TextGrid* grid = DebugText_GetConsole()->grid;
    const TextGrid* table = DebugText_GetFont()->grid;
    std::string s;
    for (i32 c = 0; c < kDebugTextColumns; ++c) {
      const u8 cell = TextGrid_GetCell(grid, c, row);
      char shown = cell ? '?' : ' ';
      for (i32 code = 33; cell && code < 127; ++code)
        if (TextGrid_GetCell(table, code, 0) == cell) shown = char(code);
      s += shown;
    }
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  static std::pair<i32, i32> Cursor() {
    const DebugConsole* c = DebugText_GetConsole();
    return {c->cursorColumn, c->cursorRow};
  }
  QTask* console = nullptr;
};

TEST_F(ConsoleTest, PrintsThroughTheCellsScrollsOnTheLastRowAndClipsPastTheGrid) {
  ASSERT_TRUE(DebugText_IsEnabled());
  DebugText_Printf("lost");  // no grid before the first draw: nothing, the cursor stays
  EXPECT_EQ(Cursor(), (std::pair<i32, i32>{0, 0}));
  Render(screen);
  ASSERT_NE(DebugText_GetFont(), nullptr);
  ASSERT_NE(DebugText_GetConsole()->grid, nullptr);

  DebugText_Printf("ab\ncd");
  EXPECT_EQ(Row(0), "ab");
  EXPECT_EQ(Row(1), "cd");
  EXPECT_EQ(Cursor(), (std::pair<i32, i32>{2, 1}));

  // A piece longer than the rest of its row goes on at the start of the next.
  DebugText_SetCursor(78, 2);
  DebugText_Printf("%s", "wxyz");
  EXPECT_EQ(Row(2), std::string(78, ' ') + "wx");
  EXPECT_EQ(Row(3), "yz");
  EXPECT_EQ(Cursor(), (std::pair<i32, i32>{2, 3}));

  // A line feed on the last row scrolls the grid up one row.
  DebugText_SetCursor(0, 59);
  DebugText_Printf("end\n");
  EXPECT_EQ(Cursor(), (std::pair<i32, i32>{0, 59}));
  EXPECT_EQ(Row(58), "end");
  EXPECT_EQ(Row(0), "cd");

  // Past the last cell the text is clipped; the cursor wraps and scrolls like a line feed.
  DebugText_Clear();
  EXPECT_EQ(Cursor(), (std::pair<i32, i32>{0, 0}));
  DebugText_SetCursor(76, 59);
  DebugText_Printf("%s", "0123456789");
  EXPECT_EQ(Row(58), std::string(76, ' ') + "0123");
  EXPECT_EQ(Row(59), "");
  EXPECT_EQ(Cursor(), (std::pair<i32, i32>{6, 59}));

  // A cursor set outside the grid stays on it.
  DebugText_SetCursor(500, -4);
  EXPECT_EQ(Cursor(), (std::pair<i32, i32>{79, 0}));

  // The grid is drawn into the console's own viewport over the whole display.
  g_log.clear();
  DebugText_Printf("x");
  Render(screen);
  ASSERT_FALSE(Strips().empty());
  EXPECT_NE(Strips().front().find("in 0,0 640x480"), std::string::npos) << Strips().front();

  // A mode change frees grid and font; the next draw makes both again.
  SetMode(800, 600);
  EXPECT_EQ(DebugText_GetFont(), nullptr);
  EXPECT_EQ(DebugText_GetConsole()->grid, nullptr);
  Render(screen);
  EXPECT_NE(DebugText_GetConsole()->grid, nullptr);
  QTask_Delete(console);
  EXPECT_EQ(DebugText_GetFont(), nullptr);
}

TEST_F(OverlayTest, ConsoleOffByTheSettingPrintsNothing) {
  DebugText_Create(screen, 0);
  Render(screen);
  EXPECT_FALSE(DebugText_IsEnabled());
  EXPECT_EQ(DebugText_GetConsole()->grid, nullptr);
  DebugText_SetCursor(3, 3);
  DebugText_Printf("ignored");
  EXPECT_EQ(DebugText_GetConsole()->cursorColumn, 0);
}

// ---- frame grabs ----

class GrabTest : public OverlayTest {
 protected:
  void SetUp() override {
    OverlayTest::SetUp();
    SetMode(4, 2);
    Keyboard_Init();
    grab = QTask_As<ScreenGrabTask>(QTask_New(screen, ScreenGrab_GetTypeId(), nullptr));
  }
  void TearDown() override {
    Keyboard_Shutdown();
    OverlayTest::TearDown();
  }
  // One tick with these keys changed, then a render, as the Flow does while grabbing.
  void Tick(std::initializer_list<std::pair<SDL_Scancode, bool>> keys = {}) {
    for (auto [key, down] : keys) PushKey(key, down);
    Keyboard_Update();
    QTask_Call(&grab->header, QTaskEvent_Run, nullptr);
  }
  void Frame() { Render(screen); }
  void Loaded(const char* folder, u8 record) {
    if (grab->folder) Mem_Free(grab->folder);
    grab->folder = nullptr;
    if (folder) {
      grab->folder = static_cast<char*>(Mem_Alloc(std::strlen(folder) + 1, 4));
      std::strcpy(grab->folder, folder);
    }
    grab->record = record;
    QTask_Call(&grab->header, ParamEvent_LevelLoaded(), nullptr);
  }
  static std::vector<std::string> Pictures(const char* folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".tga") out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  ScreenGrabTask* grab = nullptr;
};

TEST_F(GrabTest, SingleGrabsOpenANewBlockAfterThePicturesThereAndWriteTheFrame) {
  fs::create_directory("grab");
  std::ofstream("grab/A0000000.tga") << "old";
  Loaded(nullptr, 0);
  EXPECT_STREQ(grab->folder, "LOCAL:grab");
  EXPECT_FALSE(ScreenGrab_IsActive());
  Tick({{SDL_SCANCODE_KP_8, true}});
  EXPECT_TRUE(ScreenGrab_IsActive());
  Frame();
  EXPECT_FALSE(ScreenGrab_IsActive());
  Tick({{SDL_SCANCODE_KP_8, false}});
  Tick({{SDL_SCANCODE_S, true}, {SDL_SCANCODE_PRINTSCREEN, true}});
  Frame();
  EXPECT_EQ(Pictures("grab"), (std::vector<std::string>{"A0000000.tga", "A0100000.tga", "A0200000.tga"}));
  EXPECT_TRUE(fs::exists("grab/empty.dat"));

  std::ifstream in("grab/A0100000.tga", std::ios::binary);
  std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<u8> header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 0, 24, 0x20};
  ASSERT_EQ(bytes.size(), 18u + 4 * 2 * 3);
  EXPECT_EQ(std::vector<u8>(bytes.begin(), bytes.begin() + 18), header);
  EXPECT_EQ(bytes[18], 1);  // blue, green, red as the snapshot gives them
  EXPECT_EQ(bytes[19], 2);
  EXPECT_EQ(bytes[20], 3);
  EXPECT_EQ(bytes[18 + 7 * 3], 8);
}

TEST_F(GrabTest, RecordingNumbersFramesInARowUntilTheStopKeys) {
  fs::create_directory("shots");
  Loaded("LOCAL:shots/", 0);  // one trailing slash is dropped
  Tick({{SDL_SCANCODE_CAPSLOCK, true}, {SDL_SCANCODE_PRINTSCREEN, true}});
  Frame();
  Tick({{SDL_SCANCODE_PRINTSCREEN, false}});
  Frame();
  Tick();
  Frame();
  EXPECT_TRUE(ScreenGrab_IsActive());
  Tick({{SDL_SCANCODE_Z, true}, {SDL_SCANCODE_PRINTSCREEN, true}});
  EXPECT_FALSE(ScreenGrab_IsActive());
  Frame();
  EXPECT_EQ(Pictures("shots"), (std::vector<std::string>{"A0000000.tga", "A0000001.tga", "A0000002.tga"}));

  // The record parameter starts a new block when it turns on and stops when it turns off.
  Loaded("LOCAL:shots", 1);
  Frame();
  Loaded("LOCAL:shots", 1);  // still on: no new block
  Frame();
  Loaded("LOCAL:shots", 0);
  Frame();
  EXPECT_EQ(Pictures("shots"), (std::vector<std::string>{"A0000000.tga", "A0000001.tga", "A0000002.tga",
                                                          "A0100000.tga", "A0100001.tga"}));
}

TEST_F(GrabTest, MissingFolderWarnsAtEveryAttemptAndTheRecordingStays) {
  Loaded("LOCAL:nowhere", 1);
  Frame();
  Frame();
  EXPECT_EQ(catcher->Warnings(), (std::vector<std::string>(2, "Warning:\n\nLOCAL:nowhere DOESN'T EXIST")));
  EXPECT_TRUE(ScreenGrab_IsActive());
  Loaded("LOCAL:nowhere", 0);
}

TEST_F(GrabTest, ASingleGrabThatNoFrameServesEndsAtTheNextTick) {
  // As among a level's objects, which the draw event does not reach.
  QTask_Unlink(&grab->header);
  Tick({{SDL_SCANCODE_KP_8, true}});
  EXPECT_TRUE(ScreenGrab_IsActive());
  Tick();  // the Flow's next pass ticks before it renders: still wanted
  EXPECT_TRUE(ScreenGrab_IsActive());
  Frame();
  Tick();
  EXPECT_FALSE(ScreenGrab_IsActive());
  QTask_Delete(&grab->header);
  grab = nullptr;
}

TEST_F(GrabTest, ALevelFileGivesFolderAndRecordInThatOrder) {
  Put("grabs.qsc",
      "Task_New(-1, \"ScreenGrab\", \"inside\", \"LOCAL:shots\", 1);\n"
      "Task_New(-1, \"ScreenGrab\", \"outside\", \"LOCAL:../shots\", 0);\n");
  QTask* parent = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  ASSERT_NE(Level_RunScript(parent, "LOCAL:grabs.qsc", 0), nullptr);
  ASSERT_EQ(QTask_ChildCount(parent), 2u);
  auto* inside = QTask_As<ScreenGrabTask>(QTask_FirstChild(parent));
  auto* outside = QTask_As<ScreenGrabTask>(QTask_NextSibling(&inside->header));
  QTask_Call(&inside->header, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_STREQ(inside->folder, "LOCAL:shots");
  EXPECT_EQ(inside->record, 1);
  EXPECT_TRUE(ScreenGrab_IsActive());
  QTask_Call(&outside->header, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_STREQ(outside->folder, "LOCAL:grab");
  EXPECT_FALSE(ScreenGrab_IsActive());  // its record is off
  EXPECT_EQ(catcher->Warnings().size(), 1u);
  QTask_Delete(parent);  // each frees its own folder text
}

TEST_F(GrabTest, LevelFolderMustStayInsideTheDataFolder) {
  const struct {
    const char* folder;
    bool allowed;
  } cases[] = {
      {"LOCAL:grab", true},        {"MISSION:shots/today", true}, {"LOCAL:a/./b", true},
      {"LOCAL:..", false},         {"LOCAL:grab/../..", false},   {"LOCAL:grab\\..\\x", false},
      {"LOCAL:/tmp", false},       {"LOCAL:\\tmp", false},        {"/tmp/grab", false},
      {"grab", false},             {":grab", false},              {"LOCAL:", false},
      {"LOCAL:a:b", false},        {"LOCAL:..hidden", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ScreenGrab_IsFolderAllowed(c.folder), c.allowed) << c.folder;
  // The longest picture name, "/A9999999.tga" behind the folder, must stay a legal path.
  const std::string longest = "LOCAL:" + std::string(kFSPathSize - 1 - 6 - 13, 'a');
  EXPECT_TRUE(ScreenGrab_IsFolderAllowed(longest.c_str()));
  EXPECT_FALSE(ScreenGrab_IsFolderAllowed((longest + "a").c_str()));

  Loaded("LOCAL:../outside", 0);
  EXPECT_STREQ(grab->folder, "LOCAL:grab");
  ASSERT_EQ(catcher->Warnings().size(), 1u);
  EXPECT_EQ(catcher->Warnings()[0], "Warning:\n\nScreenGrab: folder \"LOCAL:../outside\" lies outside the data folder; LOCAL:grab is used");
}

}  // namespace
