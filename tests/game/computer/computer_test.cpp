/*
 * Opens the carried map computer over a level and works it as a player would, by moving the
 * pointer, holding the mouse button and ticking the menu. Computer_New creates the device with its
 * menu and first page; a page change is only requested and happens at the menu's next tick. What
 * the device needs from the game comes through a table of carrier functions, which tests replace
 * to supply motion, people, mines, camera lenses or an eye. Zoom, log, carrier functions and mouse
 * buttons are global state that outlives a page, so TearDown resets them.
 */
#include "game/computer/computer.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/childforward.h"
#include "game/computer/computeritems.h"
#include "game/computer/computermap.h"
#include "game/computer/computermenu.h"
#include "game/computer/computerpages.h"
#include "game/computer/computerstartup.h"
#include "game/computer/markers.h"
#include "game/computer/menuitem.h"
#include "game/computer/objectives.h"
#include "game/options/gameoptions.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/text.h"
#include "platform/display/display.h"
#include "platform/input/mouse.h"
#include "render/screen/screen.h"
#include "tests/support/bytes.h"
#include "tests/support/sprite_files.h"
#include "tests/engine_objects/level_objects/levelobj_fixture.h"

namespace {

// The carrier's mouse motion of the next ticks, handed in as the player's input would.
f32 g_dx = 0, g_dy = 0;
// Gives the same motion every tick until a test changes it, so a test that moved the pointer must
// zero it before using Press.
void Motion(QTask*, f32* dx, f32* dy) {
  *dx = g_dx;
  *dy = g_dy;
}

// The map computer's types over a level, without a running game: no world trace, no sound,
// no viewport; the display is 640 x 480.
class ComputerTest : public LevelObjTest {
 protected:
  void SetUp() override {
    LevelObjTest::SetUp();
    // A copy, because the mode is changed in place; TearDown writes it back for tests that follow.
    saved_ = *Display_GetMode();
    Display_GetMode()->width = 640;
    Display_GetMode()->height = 480;
    QVertex_Init();
    Screen_Init();
    MenuItemTask_Init();
    MenuItem_Init();
    Computer_Init();
    ComputerTextItem_Init();
    ComputerButtonItem_Init();
    ComputerMenu_Init();
    ComputerMap_Init();
    ComputerObjectives_Init();
    ComputerLog_Init();
    ComputerObject_DefineEvents();
    ComputerHilight_Init();
    ComputerObject_Init();
    DefineComputerObjective_Init();
    DefineComputerLimit_Init();
    ComputerStartup_Init();
    // The files must exist before Computer_LoadResources, and so must the alias below, through
    // which the language's texts are found.
    WriteResources();
    FS_SetAlias("LANGUAGE:", "LOCAL:language/");
    Computer_LoadResources();
    // The other functions stay null, so by default there are no people, no mines and no eye.
    ComputerCarrierFunctions f{};
    f.getMotion = Motion;
    Computer_SetCarrierFunctions(&f);
    g_dx = g_dy = 0;
    SetMouse(0);
    carrier_ = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  }
  void TearDown() override {
    if (QTask* c = Computer_GetCurrent()) QTask_Delete(c);
    // Looked up after the computer is gone, not before, since closing the computer can remove the
    // menu with it.
    if (ComputerMenu* m = ComputerMenu_GetCurrent()) QTask_Delete(&m->header);
    QTask_Delete(carrier_);
    if (level_) QTask_Delete(level_);
    // Cleared so the base fixture does not find a level that is already deleted.
    level_ = nullptr;
    // Tests install functions that lead to their own globals, so none may remain for the next
    // test.
    Computer_SetCarrierFunctions(nullptr);
    Computer_SetMapEnabled(0);
    SetMouse(0);
    ComputerLog_Clear();
    Computer_FreeResources();
    FS_RemoveAlias("LANGUAGE:");
    ComputerStartup_Shutdown();
    DefineComputerLimit_Shutdown();
    DefineComputerObjective_Shutdown();
    ComputerObject_Shutdown();
    ComputerHilight_Shutdown();
    ComputerObject_FreeEvents();
    ComputerLog_Shutdown();
    ComputerObjectives_Shutdown();
    ComputerMap_Shutdown();
    ComputerMenu_Shutdown();
    ComputerButtonItem_Shutdown();
    ComputerTextItem_Shutdown();
    Computer_Shutdown();
    MenuItem_Shutdown();
    MenuItemTask_Shutdown();
    Screen_Shutdown();
    QVertex_Shutdown();
    *Display_GetMode() = saved_;
    LevelObjTest::TearDown();
  }

  // The device's files: every sprite a 16 x 16 image, the fonts one 8 x 8 glyph for every
  // character, the language's texts only "LOG" and "OBJECTIVE".
  static void WriteResources() {
    std::filesystem::create_directories("computer");
    std::filesystem::create_directories("language");
    ASSERT_TRUE(Bytes_WriteFile("computer/computer.res", IresWriter_Build({})));
    ASSERT_TRUE(Bytes_WriteFile("language/computer.res", IresWriter_Build({IresWriter_Text("LOG", "Journal"),
                                                                             IresWriter_Text("OBJECTIVE", "Task")})));
    ASSERT_TRUE(Bytes_WriteFile("language/objectives.res", IresWriter_Build({})));
    SpriteFileDesc d;
    d.frames.push_back({TextureImage_Make(3, 16, 16, 4, [](u32, u32) { return 0xFF00FF00u; })});
    d.cellWidth = 16;
    d.lineHeight = 16;
    const Bytes sprite = SpriteFile_Write(d);
    std::vector<std::string> names = {"pointer", "objective_1", "objective_2", "h_player", "h_guard", "h_camera",
                                      "h_computer", "h_cabinet", "h_mine", "h_sentrygun", "h_scamera1", "h_scamera2"};
    for (int i = 0; i <= 9; ++i) names.push_back("h_" + std::to_string(i));
    // Nine stems with three images each give 27 names; with the 12 above and the ten digits that
    // makes 49 sprite files.
    for (const char* stem : {"arrow1", "arrow2", "arrow3", "arrow4", "arrowup", "arrowdown", "plus", "minus", "sphere"})
      for (int i = 1; i <= 3; ++i) names.push_back(std::string(stem) + "_" + std::to_string(i));
    for (const std::string& n : names) ASSERT_TRUE(Bytes_WriteFile("computer/" + n + ".spr", sprite));
    FontDesc f;
    f.cellWidth = f.defaultAdvance = 8;
    f.lineHeight = 8;
    // Each character from 1 to 255 uses the single glyph, so a text is 8 pixels wide per
    // character. The label test counts on this.
    for (int c = 1; c < 256; ++c) f.table[c] = 1;
    FontGlyph g;
    g.width = g.height = g.advance = 8;
    f.glyphs = {g};
    f.textures = {TextureImage_Make(3, 8, 8, 4, [](u32, u32) { return 0xFFFFFFFFu; })};
    const Bytes font = FontFile_Write(f);
    for (const char* n : {"font1", "font3", "font4"}) ASSERT_TRUE(Bytes_WriteFile(std::string("computer/") + n + ".fnt", font));
  }
  // Writes into the live mouse state, as there is no device to move it. The value 1 is the first
  // button and 0 releases it.
  static void SetMouse(u32 buttons) { const_cast<MouseState&>(Mouse_GetState()).buttons = buttons; }
  // The device opened on the carrier: the computer, its menu and first page.
  void Open(bool map) {
    // Set before the computer is created, which reads it to choose the first page.
    Computer_SetMapEnabled(map ? 1 : 0);
    Computer_New(carrier_);
  }
  static ComputerMenu* Menu() { return ComputerMenu_GetCurrent(); }
  static void TickMenu(int n = 1) {
    // Needs an open device, as the menu is used without a check.
    for (int i = 0; i < n; ++i) QTask_Call(&Menu()->header, QTaskEvent_Run, nullptr);
  }
  static void Draw() { QTask_Call(&Menu()->header, Screen_GetDrawEvent(), nullptr); }
  static MenuItem* Item(i32 id) { return MenuItem_FindById(&ComputerMenu_GetItemTask()->header, id); }
  // The cast is unchecked. Only ids from 3 up are buttons; 1 and 2 are the tabs, which are text
  // items.
  static ComputerButtonItem* Button(i32 id) { return reinterpret_cast<ComputerButtonItem*>(Item(id)); }
  // The pointer onto an item, a tick resting on it, then the first button held for the ticks
  // given.
  static void Press(i32 id, int ticks = 1) {
    MenuItem* item = Item(id);
    ASSERT_NE(item, nullptr) << id;
    // Buttons and text items keep their rectangle in different places, so the id decides which
    // type to read. One pixel inward puts the pointer inside the edge.
    auto* rect = id >= 3 ? &reinterpret_cast<ComputerButtonItem*>(item)->rect
                         : &reinterpret_cast<ComputerTextItem*>(item)->rect;
    Menu()->pointerX = rect->x + 1;
    Menu()->pointerY = rect->y + 1;
    // The tick with the button up makes the following one a new press, even if the previous press
    // was never released. The button is left held afterwards; call Release to let go.
    SetMouse(0);
    TickMenu();
    SetMouse(1);
    TickMenu(ticks);
  }
  static void Release() {
    SetMouse(0);
    TickMenu();
  }

  DisplayMode saved_{};
  QTask* carrier_ = nullptr;
};

TEST_F(ComputerTest, ThePointerStaysInsideItsBoundsWhateverTheMouseDoes) {
  Open(false);
  EXPECT_FLOAT_EQ(Menu()->pointerX, 320.0f);
  EXPECT_FLOAT_EQ(Menu()->pointerY, 240.0f);
  f32 b[4];
  ComputerMenu_GetPointerBounds(b);
  EXPECT_FLOAT_EQ(b[0], 31.0f);
  EXPECT_FLOAT_EQ(b[1], 26.0f);
  EXPECT_FLOAT_EQ(b[2], 609.0f);
  EXPECT_NEAR(b[3], 434.0f, 1e-3);
  // The moves run one after another, each from where the last ended. A motion of 1 is half the
  // display: from (609, 434), -0.5 in both goes 160 left and 120 up to (449, 314), then 0.1 and
  // 0.2 add 32 and 48. The first three overshoot and stop at the bounds.
  const struct {
    f32 dx, dy, x, y;
  } moves[] = {{-10, 0, 31, 240}, {0, -10, 31, 26}, {100, 100, 609, 434}, {-0.5f, -0.5f, 449, 314}, {0.1f, 0.2f, 481, 362}};
  for (const auto& m : moves) {
    g_dx = m.dx;
    g_dy = m.dy;
    TickMenu();
    EXPECT_NEAR(Menu()->pointerX, m.x, 1e-3) << m.dx << "," << m.dy;
    EXPECT_NEAR(Menu()->pointerY, m.y, 1e-3) << m.dx << "," << m.dy;
  }
  // Frozen (the map's sphere held): the pointer does not move.
  Menu()->frozen = 1;
  // Unfrozen, this would carry the pointer 320 pixels to the left.
  g_dx = -1;
  TickMenu();
  EXPECT_NEAR(Menu()->pointerX, 481, 1e-3);
}

// The player's input frame holds the vertical mouse motion negated while the profile's
// invert-mouse word (`mouseNotInverted`) is set, and as it is when it is clear: the pointer
// goes down with the mouse either way.
TEST_F(ComputerTest, ThePointerGoesWithTheMouseWhateverTheProfilesInvertWord) {
  Config_MakeDefaultProfile();
  for (const i32 word : {1, 0}) {
    Config_GetActiveProfile()->mouseNotInverted = word;
    Open(false);
    const f32 down = 0.1f;  // a tenth of the port's range, downward
    g_dx = 0;
    // The sign is flipped here as the input frame would hold it, so both rounds describe the same
    // hand movement.
    g_dy = word ? -down : down;
    TickMenu();
    // 240 plus a tenth of 240 gives 264 in both rounds.
    EXPECT_NEAR(Menu()->pointerY, 240.0f + down * 240.0f, 1e-3) << "word " << word;
    // The next round needs a newly opened device, whose pointer starts in the middle again.
    Computer_DeleteCurrent();
  }
  g_dy = 0;
  // Removes the profile made above, so later tests do not run with its invert word.
  Config_SetProfileCount(0);
}


TEST_F(ComputerTest, TheMapSettingChoosesTheFirstPageAndItsTabs) {
  Open(false);
  ASSERT_NE(Menu(), nullptr);
  EXPECT_EQ(ComputerMap_GetCurrent(), nullptr);
  EXPECT_NE(QTask_FindChild(&Menu()->header, ComputerObjectives_GetTypeId()), nullptr);
  EXPECT_EQ(Item(1), nullptr) << "no MAP tab without the map";
  EXPECT_NE(Item(2), nullptr);
  EXPECT_EQ(Item(3), nullptr) << "no objective buttons without the map";
  Computer_DeleteCurrent();
  // Closing the device takes the menu and the viewport with it.
  EXPECT_EQ(Menu(), nullptr);
  EXPECT_EQ(Computer_GetCurrent(), nullptr);
  EXPECT_EQ(Computer_GetViewport(), nullptr);

  Open(true);
  ASSERT_NE(ComputerMap_GetCurrent(), nullptr);
  // Ids 1 and 2 are the tabs, 3 to 6 the pan arrows, 7 and 8 zoom in and out.
  for (i32 id = 1; id <= 9; ++id) EXPECT_NE(Item(id), nullptr) << id;
  // A page request waits for the menu's tick, which replaces the page.
  ComputerMenu_RequestPage(3);
  EXPECT_NE(ComputerMap_GetCurrent(), nullptr);
  TickMenu();
  EXPECT_EQ(ComputerMap_GetCurrent(), nullptr);
  EXPECT_NE(ComputerLog_GetCurrent(), nullptr);
  EXPECT_NE(Item(1), nullptr) << "MAP tab with the map";
  EXPECT_EQ(Menu()->requestedPage, 0);
  // Pages are numbered 1 for the map, 2 for the objectives and 3 for the log; another number is a
  // fatal error, not an empty page.
  EXPECT_THROW(ComputerMenu_CreatePage(4), FatalError);
  EXPECT_TRUE(catcher_.LastFatal().ends_with("\n\nNo New function for menu!!")) << catcher_.LastFatal();
}

TEST_F(ComputerTest, TextsComeFromTheLanguageAndAMissingOneShowsItsName) {
  char buffer[64];
  EXPECT_STREQ(Computer_LookUpText("LOG", buffer, sizeof buffer), "Journal");
  // The language file has "OBJECTIVE" but not "OBJECTIVES": the whole name must match, and a
  // missing text shows as "RM: " and the name.
  EXPECT_STREQ(Computer_LookUpText("OBJECTIVES", buffer, sizeof buffer), "RM: OBJECTIVES");
  // The map page opens with its tabs' texts missing.
  Open(true);
  EXPECT_NE(ComputerMap_GetCurrent(), nullptr);
  const struct {
    i32 completed, failed;
    const char* heading;
  } states[] = {{0, 0, "Task 2: RM: INCOMPLETE"}, {1, 0, "Task 2: RM: COMPLETE"}, {0, 1, "Task 2: RM: FAILED"},
                {1, 1, "Task 2: RM: FAILED"}};
  for (const auto& c : states) {
    // The index counts from 0 and the heading from 1, so index 1 reads "Task 2". Failed wins when
    // both flags are set.
    ComputerObjectives_FormatHeading(1, c.completed, c.failed, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.heading);
  }
  Computer_DeleteCurrent();
}

TEST_F(ComputerTest, AMissingOrMalformedFileOfTheDeviceIsRefusedNamingIt) {
  // The two ways to fail: plus_2 is replaced by eight bytes that are no sprite, while h_9 is
  // missing altogether. Each has its own message.
  const struct {
    const char* file;
    const char* message;
  } cases[] = {{"computer/plus_2.spr", "Invalid sprite file: COMPUTER:plus_2.spr"},
               {"computer/h_9.spr", "Failed to load resource: 'COMPUTER:h_9.spr'"}};
  for (const auto& c : cases) {
    const std::string kept = c.file + std::string(".kept");
    std::filesystem::rename(c.file, kept);
    if (std::string(c.file) != "computer/h_9.spr") {
      ASSERT_TRUE(Bytes_WriteFile(c.file, Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    }
    EXPECT_THROW(Computer_LoadResources(), FatalError) << c.file;
    EXPECT_NE(catcher_.LastFatal().find(c.message), std::string::npos) << catcher_.LastFatal();
    // Does nothing in the missing case, where no file was written; the good file then goes back
    // under its name.
    std::filesystem::remove(c.file);
    std::filesystem::rename(kept, c.file);
    Computer_LoadResources();  // what the refused load left is freed first
    EXPECT_NE(Computer_GetResources()->font4, nullptr);
  }
}

TEST_F(ComputerTest, ZoomLevelsAreHeldToTheirRangeWhereverRead) {
  const struct {
    i16 written;
    i32 read;
  } cases[] = {{0, 0}, {2, 2}, {3, 3}, {7, 3}, {-2, 0}, {32767, 3}};
  for (const auto& c : cases) {
    // The script variable keeps the number as written, even out of range; only reading it limits
    // it to 0 through 3.
    ASSERT_EQ(Script_EvalIntString(("Computer_nZoomLevel = " + std::to_string(c.written)).c_str()), c.written);
    EXPECT_EQ(ComputerMap_GetZoomLevel(), c.read) << c.written;
    // The lens is the tangent of an angle, 45 degrees at level 0 (a lens of 1) down to 0.55 at
    // level 3. It is asked for with the unlimited number, so this function must limit it as well.
    EXPECT_FLOAT_EQ(ComputerMap_GetZoomLens(c.written), std::tan(std::array{0.7853982f, 0.3272492f, 0.1396263f,
                                                                            0.0095993f}[c.read]));
  }
  // Zoom in from a written 9: the level goes on from 3, which is the last.
  Open(true);
  Script_EvalIntString("Computer_nZoomLevel = 9");
  Press(7);
  EXPECT_EQ(ComputerMap_GetZoomLevel(), 3);
  Release();
  // Counted from the limited 3, not from the written 9, which would have given 8.
  Press(8);
  EXPECT_EQ(ComputerMap_GetZoomLevel(), 2);
}

TEST_F(ComputerTest, ArrowsPanByTheirZoomLevelsSpeed) {
  Open(true);
  const struct {
    i32 zoom;
    f64 metres;
  } cases[] = {{0, 6.67}, {1, 3.13}, {2, 1.69}, {3, 0.26}};
  for (const auto& c : cases) {
    Script_EvalIntString(("Computer_nZoomLevel = " + std::to_string(c.zoom)).c_str());
    const struct {
      i32 button;
      f64 dx, dy;
    } arrows[] = {{3, 0, 1}, {4, 0, -1}, {5, -1, 0}, {6, 1, 0}};
    for (const auto& a : arrows) {
      // A copy, since the pointer leads to the live camera that the press is about to move.
      const Vec3d before = *ComputerMap_GetCameraPosition();
      // One tick held is one step, so the difference is the speed per tick: 6.67 m at level 0 and
      // 0.26 m at level 3. Closer zoom pans more slowly.
      Press(a.button);
      const Vec3d after = *ComputerMap_GetCameraPosition();
      EXPECT_NEAR((after.x - before.x) / 4096, a.dx * c.metres, 0.005) << c.zoom << " " << a.button;
      EXPECT_NEAR((after.y - before.y) / 4096, a.dy * c.metres, 0.005) << c.zoom << " " << a.button;
      EXPECT_EQ(Button(a.button)->on, 1);
    }
  }
  Release();
  EXPECT_EQ(Button(6)->on, 0);
}

TEST_F(ComputerTest, AZoomButtonZoomsOncePerPressAndReplaysTheStartUp) {
  Open(true);
  ComputerMap* map = ComputerMap_GetCurrent();
  // The start-up lines bring the markers back stage by stage.
  const struct {
    int ticks;
    u32 filter;
  } stages[] = {{8, 0}, {1, 0x04}, {4, 0x04}, {1, 0x15}, {8, 0x15}, {1, 0x1F}};
  for (const auto& s : stages) {
    TickMenu(s.ticks);
    EXPECT_EQ(QTask_As<ComputerObject>(map->markerDrawer)->filter, s.filter) << s.ticks;
  }
  EXPECT_EQ(map->startup->flags, kComputerStartupFinished);
  Press(7, 5);
  EXPECT_EQ(ComputerMap_GetZoomLevel(), 1) << "held, it zooms once";
  EXPECT_FLOAT_EQ(map->lens, ComputerMap_GetZoomLens(1));
  // The zoom restarted the start-up, and the few ticks since are fewer than the nine before the
  // first markers return.
  EXPECT_EQ(QTask_As<ComputerObject>(map->markerDrawer)->filter, 0u);
  EXPECT_EQ(map->startup->flags, kComputerStartupRunning);
  Release();
  Press(7);
  EXPECT_EQ(ComputerMap_GetZoomLevel(), 2);
  Release();
  // Zoom and camera outlive the page; opening the device again resets the zoom.
  ComputerMenu_RequestPage(2);
  // The menu's tick swaps the page, so each request needs its own; two requests in a row would
  // leave only the last.
  TickMenu();
  ComputerMenu_RequestPage(1);
  TickMenu();
  EXPECT_EQ(ComputerMap_GetZoomLevel(), 2);
  Computer_DeleteCurrent();
  Open(true);
  EXPECT_EQ(ComputerMap_GetZoomLevel(), 0);
}

TEST_F(ComputerTest, ALimitHoldsTheCameraInsideItsSquare) {
  // The limit is centred 10 m along x and 20 m against y, 100 m on a side.
  Load("Task_New(2, \"Dynamic\", \"d\", Task_New(5, \"DefineComputerLimit\", \"l\", 40960, -81920, 0, 100));\n");
  const ComputerLimit* limit = ComputerLimit_GetActive();
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->size, 100.0f);
  Open(true);
  // Half the side, in world units: the camera may go 50 m from the centre each way.
  const f64 h = 50 * 4096.0;
  for (i32 button : {3, 5, 4, 6}) {
    Press(button, 30);  // 200 m
    const Vec3d& c = *ComputerMap_GetCameraPosition();
    EXPECT_LE(std::fabs(c.x - 40960), h) << button;
    EXPECT_LE(std::fabs(c.y + 81920), h) << button;
  }
  // Button 6 was last and pushes towards +x, so the camera rests exactly on that edge.
  EXPECT_DOUBLE_EQ(ComputerMap_GetCameraPosition()->x, 40960 + h);
  Release();
  // The limit lives as long as the task that defines it; with that task gone the camera is free
  // again.
  QTask_Delete(Level_GetTaskByID(5));
  EXPECT_EQ(ComputerLimit_GetActive(), nullptr);
}

// People, mines and camera lenses the picking searches, each a plain world object.
std::vector<QTask*> g_mines;
// The lists are global because the carrier functions are plain function pointers, and only lambdas
// without captures convert to those.
QTaskList* g_people = nullptr;
QTaskList* g_mineList = nullptr;
QTaskList* g_lenses = nullptr;

TEST_F(ComputerTest, APickSetsOffTheFirstNearMineAndSelectsTheFirstNearCamera) {
  g_people = QTaskList_Create(4);
  g_mineList = QTaskList_Create(4);
  g_lenses = QTaskList_Create(4);
  ComputerCarrierFunctions f{};
  f.getMotion = Motion;
  f.getPeople = [] { return g_people; };
  f.getMines = [] { return g_mineList; };
  f.setOffMine = [](QTask* m) { g_mines.push_back(m); };
  f.getCameraLenses = [] { return g_lenses; };
  Computer_SetCarrierFunctions(&f);
  g_mines.clear();
  Open(true);
  ComputerMap* map = ComputerMap_GetCurrent();
  const Vec3d c = *ComputerMap_GetCameraPosition();
  // Near at zoom 0: within 3.16 m of the point under the pointer, whatever the height.
  const struct {
    QTaskList* list;
    f64 dx, dy;
  } objects[] = {{g_mineList, 4 * 4096, 0}, {g_mineList, 3 * 4096, 0}, {g_mineList, 0, 0},
                 {g_lenses, 0, 3.2 * 4096}, {g_lenses, 0, -2 * 4096}};
  std::vector<QTask*> made;
  for (const auto& o : objects) {
    QTask* t = QTask_New(nullptr, QObj_GetTypeId(), nullptr);
    QTask_As<QObj>(t)->position = {c.x + o.dx, c.y + o.dy, -5000};
    QTaskList_Add(o.list, t);
    made.push_back(t);
  }
  // The middle of the display looks straight down from the camera, so the offsets above are the
  // distances from the picked point.
  ComputerMap_Pick(map, 320, 240);
  EXPECT_EQ(g_mines, std::vector<QTask*>{made[1]});
  EXPECT_EQ(ComputerMap_GetSelectedCamera(map), made[4]);
  // The people list is empty, so there was nobody to follow.
  EXPECT_EQ(map->tracked, nullptr);
  // The ray hit nothing: the camera stays where it was.
  EXPECT_DOUBLE_EQ(ComputerMap_GetCameraPosition()->x, c.x);
  // A selected lens that is deleted is dropped, also by the drawer.
  QTaskList_Remove(g_lenses, made[4]);
  QTask_Delete(made[4]);
  EXPECT_EQ(ComputerMap_GetSelectedCamera(map), nullptr);
  // 0x08 selects the camera lenses, which are drawn only from zoom level 1 on; without that level
  // the draw below would not reach them.
  ComputerObject_SetFilter(map->markerDrawer, 0x08);
  Script_EvalIntString("Computer_nZoomLevel = 1");
  QTask_Call(map->markerDrawer, Screen_GetDrawEvent(), nullptr);
  Computer_DeleteCurrent();
  // This lens is already deleted and must not be deleted a second time by the loop.
  made.erase(made.begin() + 4);
  for (QTask* t : made) QTask_Delete(t);
  for (QTaskList* l : {g_people, g_mineList, g_lenses}) QTaskList_Destroy(l);
}

// A followed object answers its bounds and whether it may be followed.
u16 g_followType = kQTaskTypeUndefined;
// Read by the handler at each question, so a test can change the answer while the object lives. It
// is set back to 1 after use.
u8 g_trackable = 1;

TEST_F(ComputerTest, CentringAndFollowingGoThroughTheObjectsBounds) {
  g_followType = QTaskType_Define("Followed", sizeof(QObj), QObj_GetTypeId(), 0);
  // Only the position is filled in, which is all that centring and following are checked on here.
  QTaskType_SetHandler(g_followType, QTaskEvent_GetBounds, [](QTask* t, void* p) {
    static_cast<QObjBounds*>(p)->position = QTask_As<QObj>(t)->position;
  });
  QTaskType_SetHandler(g_followType, ComputerMapEvent_IsTrackable(),
                       [](QTask*, void* p) { *static_cast<u8*>(p) = g_trackable; });
  QTask* body = QTask_New(carrier_, g_followType, nullptr);
  QTask_As<QObj>(body)->position = {1000, 2000, 300};
  ComputerMap_SetPlayer(body);
  Open(true);
  // Opening centres 225 m above the carrier... here above the map player handed in.
  ComputerMap* map = ComputerMap_GetCurrent();
  ComputerMap_CentreOn(map, body);
  EXPECT_DOUBLE_EQ(ComputerMap_GetCameraPosition()->x, 1000);
  EXPECT_DOUBLE_EQ(ComputerMap_GetCameraPosition()->y, 2000);
  // The camera takes the object's x and y and stays a fixed height above its z.
  EXPECT_DOUBLE_EQ(ComputerMap_GetCameraPosition()->z, 300 + kComputerMapHeight);
  ComputerMap_Track(map, body);
  ASSERT_NE(map->tracked, nullptr);
  QTask_As<QObj>(body)->position = {5000, 6000, 0};
  // Following happens in the menu's tick; moving the object alone does not move the camera.
  TickMenu();
  EXPECT_DOUBLE_EQ(ComputerMap_GetCameraPosition()->x, 5000) << "followed";
  // Panning by hand and following would pull the camera two ways, so the pan ends the following.
  Press(3);
  EXPECT_EQ(map->tracked, nullptr) << "a pan stops following";
  Release();
  g_trackable = 0;
  ComputerMap_Track(map, body);
  EXPECT_EQ(map->tracked, nullptr);
  g_trackable = 1;
  ComputerMap_Track(map, body);
  // Deleted while still followed: the map has to notice by itself at the next tick, before it asks
  // the dead object for bounds.
  QTask_Delete(body);
  TickMenu();
  EXPECT_EQ(map->tracked, nullptr) << "a deleted object is dropped";
  Computer_DeleteCurrent();
  // Undefined only after its one instance is deleted and the device is closed.
  QTaskType_Undefine(g_followType);
}

// Names in slots 1 and 3 of a definition whose slot 3 both failed and completed.
constexpr const char* kTwoObjectives =
    "Task_New(2, \"Dynamic\", \"d\", Task_New(40, \"DefineComputerObjective\", \"o\", \"\", "
    "\"OBJ_A\", 2, \"1\", \"0\", \"\", -1, \"\", \"\", \"OBJ_C\", 77, \"1\", \"1\", "
    "\"\", -1, \"\", \"\", \"\", -1, \"\", \"\", \"\", -1, \"\", \"\"));\n";

TEST_F(ComputerTest, TheObjectivesPagePlacesAButtonBesideEachNamedSlot) {
  Load(kTwoObjectives);
  Tick();
  Open(true);
  ComputerMenu_RequestPage(2);
  TickMenu();
  Draw();
  const f32 x = 96, y = 48;  // W x 0.15, H x 0.1
  // The button stands 34 left of the heading and 2 below its top, at (62, 50). Slot n has the
  // button with id n + 2, so slots 1 and 3 are buttons 3 and 5.
  EXPECT_FLOAT_EQ(Button(3)->rect.x, x - 34);
  EXPECT_FLOAT_EQ(Button(3)->rect.y, y + 2);
  EXPECT_FLOAT_EQ(Button(4)->rect.x, -80) << "an empty slot keeps its button off the screen";
  EXPECT_FLOAT_EQ(Button(5)->rect.x, x - 34);
  for (i32 id = 6; id <= 8; ++id) EXPECT_FLOAT_EQ(Button(id)->rect.y, -80) << id;
  // Slot 3's target does not exist: the map opens where it was. Slot 1's does (the Dynamic
  // group, id 2): the map opens above it.
  Press(5);
  // The press only asks for the map page; the tick in Release carries it out.
  EXPECT_EQ(Menu()->requestedPage, 1);
  // Target 77 is not in the level, so no object is handed to the map.
  EXPECT_EQ(ComputerMap_GetPlayer(), nullptr);
  Release();
  EXPECT_NE(ComputerMap_GetCurrent(), nullptr);
  ComputerMenu_RequestPage(2);
  TickMenu();
  Draw();
  Press(3);
  EXPECT_EQ(ComputerMap_GetPlayer(), Level_GetTaskByID(2));
}

TEST_F(ComputerTest, TheLogScrollsOverTheEntriesThereAreOnePressAtATime) {
  char text[32];
  for (int i = 0; i < 20; ++i) {
    std::snprintf(text, sizeof text, "entry %d", i);
    ComputerLog_AddText(text);
  }
  Open(false);
  ComputerMenu_RequestPage(3);
  TickMenu();
  ComputerLog* log = ComputerLog_GetCurrent();
  ASSERT_NE(log, nullptr);
  Press(4, 10);
  EXPECT_EQ(log->scroll, 1) << "held, it scrolls once";
  for (int i = 0; i < 8; ++i) {
    Release();
    Press(4);
  }
  // Nine presses were made in all, but the scroll stops at 20 - 15 = 5, where the last entry is
  // reached.
  EXPECT_EQ(log->scroll, 5) << "20 entries, 15 on the page";
  Release();
  Press(3);
  EXPECT_EQ(log->scroll, 4);
  Release();
  // Cleared while open: the page shows from the latest again and no entry past the log is read.
  ComputerLog_Clear();
  Draw();
  // Drawing pulls the old scroll of 4 back into the range of the now empty log.
  EXPECT_EQ(log->scroll, 0);
  Press(4);
  // With no entries there is nothing to scroll to, so the press must not count up.
  EXPECT_EQ(log->scroll, 0);
  Release();
  for (int i = 0; i < 15; ++i) ComputerLog_AddText("x");
  Press(4);
  EXPECT_EQ(log->scroll, 0) << "15 entries fit the page";
  Release();
  // Reopened, the page starts at the latest.
  ComputerMenu_RequestPage(2);
  TickMenu();
  EXPECT_EQ(ComputerLog_GetCurrent(), nullptr);
}

TEST_F(ComputerTest, AButtonWithoutALabelIsAsWideAsItsSprite) {
  // One frame; the sprite's own size is kept in the entry after its frames.
  Sprite sprite{};
  SpriteFrame frames[2]{};
  frames[1].width = 24;
  frames[1].height = 10;
  sprite.frames = frames;
  sprite.frameCount = 1;
  QTask* root = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  // The label is empty, so no font is needed and no label item is made.
  ComputerButtonItem* b =
      ComputerButtonItem_Create(root, 3, 0, 0, 0, 0, 0, 10, 20, 0, nullptr, "", &sprite, &sprite, &sprite, nullptr);
  EXPECT_FLOAT_EQ(b->rect.w, 24);
  EXPECT_FLOAT_EQ(b->rect.h, 10);
  // With a label it reaches over the label's width, as high as the higher of the two.
  ComputerButtonItem* l = ComputerButtonItem_Create(root, 4, 0, 0, 0, 0, 0, 10, 20, 0, Computer_GetResources()->font1,
                                                    "GO", &sprite, &sprite, &sprite, nullptr);
  // 24 for the sprite plus two characters of 8 pixels. The height stays 10, since the font's 8 is
  // less.
  EXPECT_FLOAT_EQ(l->rect.w, 24 + 16);
  EXPECT_FLOAT_EQ(l->rect.h, 10);
  ASSERT_NE(l->label, nullptr);
  // The label starts where the sprite ends, at 10 + 24.
  EXPECT_FLOAT_EQ(l->label->x, 34);
  EXPECT_EQ(b->label, nullptr);
  ComputerButtonItem_SetPosition(b, 50, 60);
  EXPECT_FLOAT_EQ(b->rect.x, 50);
  // The sprite's place is kept apart from the rectangle, so a move has to change both or the
  // button would be drawn where it cannot be pressed.
  EXPECT_FLOAT_EQ(b->spriteY, 60);
  // The buttons point at the sprite on this function's stack, so they are deleted before it goes
  // away.
  QTask_Delete(root);
}

// Objects of the drawer's lists that count the records they are sent, by list.
std::vector<char> g_marked;
u16 g_markType = kQTaskTypeUndefined;
QTaskList* g_markPeople = nullptr;
QTaskList* g_markLenses = nullptr;
QTaskList* g_markHolders = nullptr;

TEST_F(ComputerTest, TheMarkerDrawerSendsTheListsItsFilterSelects) {
  // The eight extra bytes behind the QObj hold a letter naming the list the object is in, which
  // the draw handler reads back.
  g_markType = QTaskType_Define("Marked", sizeof(QObj) + 8, QObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_markType, ComputerObject_GetDrawEventId(), [](QTask* t, void* r) {
    auto* record = static_cast<MapMarkerRecord*>(r);
    EXPECT_NE(record->cameraPosition, nullptr);
    g_marked.push_back(*reinterpret_cast<char*>(reinterpret_cast<u8*>(t) + sizeof(QObj)));
  });
  g_markPeople = QTaskList_Create(2);
  g_markLenses = QTaskList_Create(2);
  g_markHolders = QTaskList_Create(2);
  std::vector<QTask*> made;
  for (const auto& [list, tag] : {std::pair{g_markPeople, 'p'}, std::pair{g_markLenses, 'c'}, std::pair{g_markHolders, 'g'}}) {
    QTask* t = QTask_New(nullptr, g_markType, nullptr);
    *reinterpret_cast<char*>(reinterpret_cast<u8*>(t) + sizeof(QObj)) = tag;
    QTaskList_Add(list, t);
    made.push_back(t);
  }
  ComputerCarrierFunctions f{};
  f.getPeople = [] { return g_markPeople; };
  f.getCameraLenses = [] { return g_markLenses; };
  f.getGunHolders = [] { return g_markHolders; };
  Computer_SetCarrierFunctions(&f);
  Open(true);
  QTask* drawer = ComputerMap_GetCurrent()->markerDrawer;
  // Bit 0x01 sends the people, 0x08 the lenses and 0x10 the gun holders; 0x04 sends none of these
  // three. The lenses also need a zoom level of at least 1, hence nothing for 0x08 at level 0.
  // With all bits set the order is people, lenses, gun holders.
  const struct {
    u32 filter;
    i16 zoom;
    std::string marked;
  } cases[] = {{0, 0, ""}, {0x01, 0, "p"}, {0x08, 0, ""}, {0x08, 1, "c"}, {0x10, 0, "g"}, {0x1F, 2, "pcg"}, {0x04, 3, ""}};
  for (const auto& c : cases) {
    ComputerObject_SetFilter(drawer, c.filter);
    Script_EvalIntString(("Computer_nZoomLevel = " + std::to_string(c.zoom)).c_str());
    // Emptied before each draw, so the letters of one case do not run into the next.
    g_marked.clear();
    QTask_Call(drawer, Screen_GetDrawEvent(), nullptr);
    EXPECT_EQ(std::string(g_marked.begin(), g_marked.end()), c.marked) << c.filter << " at " << c.zoom;
  }
  // The drawer goes before the objects and lists it reads through the carrier functions.
  Computer_DeleteCurrent();
  for (QTask* t : made) QTask_Delete(t);
  for (QTaskList* l : {g_markPeople, g_markLenses, g_markHolders}) QTaskList_Destroy(l);
  QTaskType_Undefine(g_markType);
}

// The carrier's eye: 10 m up, turned a quarter about z (its second axis along -x).
void Eye(QTask*, Vec3d* position, Mat3* orientation) {
  *position = {0, 0, 40960};
  Mat3_RotationZ(*orientation, f32(kMathPi / 2));
}

TEST_F(ComputerTest, TheDeviceHangsInFrontOfTheCarriersEye) {
  ComputerCarrierFunctions f{};
  f.getEye = Eye;
  Computer_SetCarrierFunctions(&f);
  ComputerTask* c = Computer_New(carrier_);
  // The device is placed in its run, so the position is read only after one tick.
  QTask_Call(Computer_GetCurrent(), QTaskEvent_Run, nullptr);
  // 13 cm along the eye's second axis, 1 cm against its third.
  EXPECT_NEAR(c->rigid.dyn.qobj.position.x, -532.48, 1e-3);
  EXPECT_NEAR(c->rigid.dyn.qobj.position.y, 0, 1e-3);
  // 1 cm is 40.96 units, taken off the eye's height of 40960; the 13 cm above are 532.48 units
  // along -x.
  EXPECT_NEAR(c->rigid.dyn.qobj.position.z, 40960 - 40.96, 1e-3);
  // Turned a quarter about the eye's x axis (the eye on the left): the device's second axis is
  // the eye's third and its third the eye's second reversed.
  for (int r = 0; r < 3; ++r) {
    // Axes are the columns of the matrix, so the row runs while the column stays: 1 is the second
    // axis and 2 the third.
    EXPECT_NEAR(c->rigid.orientation.m[r][1], c->eyeOrientation.m[r][2], 1e-6) << r;
    EXPECT_NEAR(c->rigid.orientation.m[r][2], -c->eyeOrientation.m[r][1], 1e-6) << r;
  }
  // The one rotation applied to the eye's matrix adds one to its counter.
  EXPECT_EQ(c->rigid.orientation.counter, c->eyeOrientation.counter + 1);
}

}  // namespace
