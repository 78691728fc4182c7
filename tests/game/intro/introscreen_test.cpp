/*
 * Runs the intro screen task against a display that draws nothing and a clock that moves only when
 * the test says so. Each test writes small one-colour movies into a working folder, starts the
 * screen under a root task and ticks it until it has gone. The blit hook notes the first pixel of
 * each blit, so the colours tell which movies were shown and in what order. The request hook notes
 * what the screen asks of the game's flow when it ends. A movie left unwritten stands for a
 * missing file.
 */
#include "game/introscreen.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "game/game.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/display/viewport.h"
#include "platform/host/system.h"
#include "platform/input/keyboard.h"
#include "platform/localfile.h"
#include "platform/movie/movie.h"
#include "platform/settings.h"
#include "tests/support/avi_files.h"
#include "tests/support/fatal.h"
#include "tests/support/workdir.h"

namespace {

// Set during static initialisation, before a test can start SDL. The video driver keeps a value
// already in the environment, while the audio driver is always replaced.
const bool g_env = (setenv("SDL_VIDEODRIVER", "dummy", 0), setenv("SDL_AUDIODRIVER", "dummy", 1), true);

// The hooks installed in SetUp capture nothing, so what they read and write lives at file scope
// and is reset for each test.
u32 g_now = 0;
std::vector<u32> g_requests;
std::vector<u32> g_firstPixels;

class IntroScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 100;
    g_requests.clear();
    g_firstPixels.clear();
    HostSys_SetTickSource([] { return g_now; });
    work_.emplace("tolvar-intro");
    std::filesystem::create_directories("screens/intro");
    Mem_Init();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    FS_SetAlias("LANGUAGE:", "LOCAL:language/");
    Script_Init();
    QTask_Init();
    RenderMode_Init();
    Display_Init();
    Viewport_Init();
    const i32 mode = RenderMode_Create("Recording");
    // Setting the mode only records it as the current one, so no device is needed. The methods
    // must be in place before Display_SetMode below, which selects this render mode.
    RenderMode_SetMethod(mode, Display_GetSetModeMethod(), [](void* a) -> u32 {
      *Display_GetMode() = *static_cast<DisplayMode*>(a);
      return 1;
    });
    RenderMode_SetMethod(mode, Display_GetSwapBuffersMethod(), [](void*) -> u32 { return 0; });
    Primitive_SetImpl(Display_GetBlitPrimitive(), [](void* r) -> u32 {
      // The mask drops the top byte, leaving a value that compares directly with the colour given
      // to WriteMovie.
      g_firstPixels.push_back(static_cast<const BlitPrimitive*>(r)->pixels[0] & 0xFFFFFF);
      return 0;
    });
    DisplayMode start{};
    start.width = 640;
    start.height = 480;
    start.bitsPerPixel = 32;
    start.backBufferCount = 1;
    start.requestFlag = 1;
    start.renderMode = mode;
    Display_SetMode(&start);
    App_SetWinInput(true);
    Keyboard_Init();
    Movie_Init();
    GameFlowFunctions flow{};
    flow.postRequest = [](u32 r) { g_requests.push_back(r); };
    Game_SetFlowFunctions(&flow);
    IntroScreen_DefineType();
    root_ = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  }

  void TearDown() override {
    // The root goes first, taking a screen that is still running with it while the movie, display
    // and task modules are there to clean up after it.
    QTask_Delete(root_);
    IntroScreen_Shutdown();
    Game_SetFlowFunctions(nullptr);
    Movie_Exit();
    Keyboard_Shutdown();
    App_SetWinInput(false);
    Display_Shutdown();
    QTask_Shutdown();
    Script_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    // Counted once the other modules have let go of their memory, but before the memory module
    // itself is shut down.
    EXPECT_EQ(Mem_GetLiveBlockCount(), 0u);
    Mem_Shutdown();
    work_.reset();
    HostSys_SetTickSource(nullptr);
  }

  // A one-second movie at 15 frames a second, all its frames in one colour.
  static void WriteMovie(const char* name, u32 colour) {
    AviDesc d;
    for (int i = 0; i < 15; ++i) d.frames.push_back(AviFrame_Solid(16, 16, colour));
    // A failed assertion leaves only this function; the calling test goes on.
    ASSERT_TRUE(Bytes_WriteFile(std::string("screens/intro/") + name, Avi_Build(d)));
  }

  // Ticks every 100 ms until the screen is gone, at most `limit` ticks; the ticks it took.
  int RunOut(int limit, int escapeAt = -1) {
    // The check comes before the tick, so the result is the number of ticks completed. A result
    // equal to the limit means the screen was not seen to end, which is why tests ask for less.
    for (int tick = 0; tick < limit; ++tick) {
      if (!QTask_FirstChild(root_)) return tick;
      // The scan code of Escape is 1, carried in bits 16 to 23 of the message parameter. The key
      // goes in before Keyboard_Update so that this same tick sees it.
      if (tick == escapeAt) Keyboard_WinProc(nullptr, HostMsg_KeyDown, 0, 0x01 << 16);
      Keyboard_Update();
      QTask_Call(root_, QTaskEvent_Run, nullptr);
      QTask_CallChildren(root_, QTaskEvent_Run, nullptr);
      g_now += 100;
    }
    return limit;
  }

  std::optional<WorkDir> work_;
  ErrorCatcher errors_;
  QTask* root_ = nullptr;
};

TEST_F(IntroScreenTest, PlaysTheListThenAsksForTheMainMenu) {
  WriteMovie("quorvane.avi", 0x100000);
  WriteMovie("skarnveld.avi", 0x200000);
  WriteMovie("ostrevo.avi", 0x300000);
  WriteMovie("intro_eu.avi", 0x400000);
  WriteMovie("intro_us.avi", 0x400000);
  // The second argument picks the list to play and the third makes it repeat.
  IntroScreen_Start(root_, 0, 0);
  EXPECT_LT(RunOut(100), 100);
  std::vector<u32> colours;
  // A movie is blitted many times, so runs of one colour are folded into one entry. The last two
  // files share a colour, so the result holds whichever of them is played.
  for (u32 c : g_firstPixels)
    if (colours.empty() || colours.back() != c) colours.push_back(c);
  EXPECT_EQ(colours, (std::vector<u32>{0x100000, 0x200000, 0x300000, 0x400000}));
  EXPECT_EQ(g_requests, std::vector<u32>{kGameRequestMainMenu});
  EXPECT_FALSE(Movie_IsPlaying());
}

TEST_F(IntroScreenTest, EscapeEndsTheWholeList) {
  WriteMovie("quorvane.avi", 0x100000);
  WriteMovie("skarnveld.avi", 0x200000);
  IntroScreen_Start(root_, 0, 0);
  // Escape arrives 300 ms into the first one-second movie and the screen is gone after that tick.
  // The second movie exists, so its colour would show up if the key skipped only one.
  EXPECT_EQ(RunOut(100, 3), 4);
  for (u32 c : g_firstPixels) EXPECT_EQ(c, 0x100000u);
  EXPECT_EQ(g_requests, std::vector<u32>{kGameRequestMainMenu});
}

TEST_F(IntroScreenTest, AMissingFirstMovieIsSkippedAndOneLaterEndsTheList) {
  WriteMovie("skarnveld.avi", 0x200000);  // the first is missing, the third too
  WriteMovie("intro_eu.avi", 0x400000);
  WriteMovie("intro_us.avi", 0x400000);
  IntroScreen_Start(root_, 0, 0);
  EXPECT_LT(RunOut(100), 100);
  for (u32 c : g_firstPixels) EXPECT_EQ(c, 0x200000u);
  // The loop above would also pass with nothing drawn at all.
  EXPECT_FALSE(g_firstPixels.empty());
  EXPECT_EQ(g_requests, std::vector<u32>{kGameRequestMainMenu});
}

TEST_F(IntroScreenTest, TheRepeatingIntroRunsUntilEscape) {
  WriteMovie("quorvane.avi", 0x100000);
  WriteMovie("skarnveld.avi", 0x200000);
  WriteMovie("ostrevo.avi", 0x300000);
  WriteMovie("intro_eu.avi", 0x400000);
  WriteMovie("intro_us.avi", 0x400000);
  IntroScreen_Start(root_, 0, 1);
  // Tick 110 is 11 seconds in, time enough for the list of one-second movies to come round again.
  EXPECT_EQ(RunOut(120, 110), 111);
  u32 starts = 0;
  // A start is a blit in the first movie's colour that follows another colour or nothing.
  for (size_t i = 0; i < g_firstPixels.size(); ++i)
    if (g_firstPixels[i] == 0x100000 && (i == 0 || g_firstPixels[i - 1] != 0x100000)) ++starts;
  EXPECT_GE(starts, 2u);
  EXPECT_EQ(g_requests, std::vector<u32>{kGameRequestMainMenu});
}

TEST_F(IntroScreenTest, SubtitleScriptsAddTheirTextsAndAnUnknownModeIsFatal) {
  WriteMovie("outro.avi", 0x500000);
  ASSERT_TRUE(Bytes_WriteFile("screens/intro/outro.qsc",
                              Bytes_Of("MovieSubtitle_RegisterText(0, \"outro_1\", 10, 400, 1.0, 1.0, 1.0, 1, "
                                       "0.0, 3.0, 1, 0.5, 1, 0.5);\n")));
  IntroScreen_Start(root_, 1, 0);
  // The movie and its subtitles are there as soon as the start call returns, before any tick.
  Movie* m = QTask_As<IntroScreenTask>(QTask_FirstChild(root_))->movie;
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->subtitleCount, 1u);
  EXPECT_STREQ(m->subtitles[0].lines[0], "RM: outro_1");
  // The 3.0 in the script is in seconds and is kept in milliseconds.
  EXPECT_EQ(m->subtitles[0].display, 3000);
  // The script's functions live only while it runs.
  EXPECT_EQ(Script_FindSymbol("MovieSubtitle_RegisterText", nullptr), nullptr);
  ErrorCatcher catcher;  // over the display's own hooks
  EXPECT_EQ(CatchFatal([&] { IntroScreen_Start(root_, 2, 0); }), "Invalid introscreen mode");
}

}  // namespace
