// The menu manager's states: the roads through them driven by the script functions, ticks and
// renders; fades that end after two renders; focus navigation with the keys; the in-game
// opening; the idle intro; the screen stack's and the focus list's bounds.
#include "game/menu/menumanager.h"

#include "platform/input/keyboard.h"
#include "tests/game/menu/menu_fixture.h"
#include "tests/platform/input/input_fixture.h"

namespace {

class MenuStatesTest : public MenuFixture {
 protected:
  MenuManager* LoadMenu(int focusable = 3, u32 displayMode = 0, u32 idle = 0) {
    WriteScript("menu.qsc", MenuScript(focusable));
    return Load("LOCAL:menu.qsc", displayMode, 1, idle);
  }
  static i32 ScreenId(MenuManager* m) { return m->currentScreen ? Level_GetIDOfTask(m->currentScreen) : -1; }
};

// A road through the states: each step calls a script function (or nothing), then runs frames
// (a tick and a render each) until the state is reached, which must take exactly `frames`.
struct Step {
  const char* call;
  i32 state;
  int frames;
  i32 screen;  // the current screen afterwards
  i32 depth;   // the screen stack's depth afterwards
};

TEST_F(MenuStatesTest, ScriptFunctionsDriveTheStatesThroughTheirFades) {
  MenuManager* m = LoadMenu();
  ASSERT_NE(m, nullptr);
  const Step road[] = {
      {nullptr, MenuState_Active, 11, 100, 0},  // show (1), fade in to 16, two renders later active
      {"MenuManager_PushScreen(200)", MenuState_ShowScreen, 10, 100, 1},
      {nullptr, MenuState_FadeIn, 1, 200, 1},
      {nullptr, MenuState_Active, 10, 200, 1},
      {"MenuManager_PopScreen(1)", MenuState_ShowScreenNoUpdate, 10, 200, 0},
      {nullptr, MenuState_Active, 11, 100, 0},
      {"MenuManager_RequestScreen(200, 0)", MenuState_Active, 21, 200, 0},
      {"MenuManager_ActivatePopupScreen(300)", MenuState_PopupFadeIn, 1, 200, 0},
      {nullptr, MenuState_Active, 10, 200, 0},
      {"MenuManager_DeactivatePopuScreen()", MenuState_PopupClosed, 10, 200, 0},
      {nullptr, MenuState_Active, 1, 200, 0},
      {"MenuManager_SetLanguage(2)", MenuState_ReloadTexts, 10, 200, 0},
      {nullptr, MenuState_Active, 11, 200, 0},
      {"MenuManager_LeaveMenus(900, MENUMANAGER_IDLE)", MENUMANAGER_IDLE, 10, 200, 0},
      {"MenuManager_SetEnabled(0)", MenuState_Disabled, 0, 200, 0},
      {nullptr, MenuState_Disabled, 1, 200, 0},
      {"MenuManager_SetEnabled(1)", MENUMANAGER_IDLE, 1, 200, 0},
      // Faded out already: the fade-out ends at once.
      {"MenuManager_LeaveMenus(0, MENUMANAGER_RESTARTLEVEL)", MENUMANAGER_IDLE, 2, 200, 0},
      {"MenuManager_LeaveMenus(0, MENUMANAGER_QUITTOMAINMENU)", MENUMANAGER_IDLE, 2, 200, 0},
  };
  for (const Step& s : road) {
    if (s.call) {
      EXPECT_EQ(Eval(s.call), 1) << s.call;
    }
    const char* what = s.call ? s.call : "(frames)";
    if (s.frames == 0) {
      EXPECT_EQ(m->state, s.state) << what;
    } else {
      EXPECT_EQ(FramesUntil(m, s.state, 60), s.frames) << what;
    }
    EXPECT_EQ(ScreenId(m), s.screen) << what;
    EXPECT_EQ(m->stackDepth, s.depth) << what;
  }
  EXPECT_EQ(m->language, 2);
  EXPECT_EQ(g_menuPosts, (std::vector<u32>{kMenuRequestRestart, kMenuRequestLeaveGame}));
}

TEST_F(MenuStatesTest, PopupGetsTheFocusAndTheScreenBeneathIsDrawnFull) {
  MenuManager* m = LoadMenu();
  for (i32 id : {101, 102, 301, 302, 303}) Win(id)->focusable = 1;
  ASSERT_EQ(FramesUntil(m, MenuState_Active), 11);
  EXPECT_EQ(m->focusCount, 2);
  Eval("MenuManager_ActivatePopupScreen(300)");
  Frame(m);
  EXPECT_EQ(m->popup, &Win(300)->header);
  EXPECT_EQ(m->focusCount, 3);
  EXPECT_EQ(m->focusedWindow, Win(301));
  EXPECT_EQ(m->renderFade, 16);  // the screen, drawn last, at full level
  Frame(m);
  EXPECT_EQ(m->fade, 2);
  ASSERT_EQ(FramesUntil(m, MenuState_Active), 9);
  Eval("MenuManager_DeactivatePopuScreen()");
  ASSERT_EQ(FramesUntil(m, MenuState_Active), 11);
  EXPECT_EQ(m->popup, nullptr);
  EXPECT_EQ(m->focusCount, 2);
  EXPECT_EQ(m->fade, 16);
}

TEST_F(MenuStatesTest, WithoutRendersAFadeNeverEnds) {
  for (u8 slow : {0, 1}) {
    MenuManager* m = LoadMenu();
    m->slowFade = slow;
    for (int i = 0; i < 100; ++i) Tick(m);
    EXPECT_EQ(m->state, MenuState_FadeIn);
    EXPECT_EQ(m->fade, 16);
    // Two renders later the next tick ends it.
    Render(m);
    Tick(m);
    EXPECT_EQ(m->state, MenuState_FadeIn);
    Render(m);
    Tick(m);
    EXPECT_EQ(m->state, MenuState_Active);
    QTask_Delete(&m->header);
    MenuManager_ResetLoadedFlag();
  }
  // A slow fade takes one step a tick: 16 ticks up, ended two renders later.
  MenuManager* m = LoadMenu();
  m->slowFade = 1;
  EXPECT_EQ(FramesUntil(m, MenuState_Active), 19);
}

TEST_F(MenuStatesTest, StartGameAndQuitDeleteTheMenuAfterItsFadeAndPostTheirRequests) {
  struct Case {
    const char* call;
    u32 request;
  } cases[] = {{"MenuManager_LeaveMenus(100, MENUMANAGER_STARTGAME)", kMenuRequestGame},
               {"MenuManager_LeaveMenus(100, MENUMANAGER_QUIT)", kMenuRequestQuit}};
  for (const Case& c : cases) {
    g_menuPosts.clear();
    MenuManager* m = LoadMenu();
    ASSERT_EQ(FramesUntil(m, MenuState_Active), 11);
    Eval(c.call);
    for (int i = 0; i < 10; ++i) Frame(m);  // fading out, then the request's state
    EXPECT_EQ(m->state, (i32)(c.request == kMenuRequestGame ? MENUMANAGER_STARTGAME : MENUMANAGER_QUIT));
    EXPECT_EQ(MenuManager_GetCurrent(), m);
    Tick(m);  // which deletes the menu
    EXPECT_EQ(MenuManager_GetCurrent(), nullptr) << c.call;
    EXPECT_EQ(g_menuPosts, std::vector<u32>{c.request}) << c.call;
    MenuManager_ResetLoadedFlag();
  }
}

TEST_F(MenuStatesTest, ScreenStackHolds16AndAnEmptyPopChangesNothing) {
  MenuManager* m = LoadMenu();
  ASSERT_EQ(FramesUntil(m, MenuState_Active), 11);
  Eval("MenuManager_PopScreen(0)");
  EXPECT_EQ(m->state, MenuState_Active);
  EXPECT_EQ(m->startScreenId, 100);
  for (int i = 0; i < 20; ++i) Eval(("MenuManager_PushScreen(" + std::to_string(200 + i) + ")").c_str());
  EXPECT_EQ(m->stackDepth, 16);
  EXPECT_EQ(m->startScreenId, 215);  // the pushes beyond the stack changed nothing
  EXPECT_EQ(m->stack[0], 100);
  EXPECT_EQ(m->stack[15], 214);
  for (int i = 0; i < 16; ++i) Eval("MenuManager_PopScreen(0)");
  EXPECT_EQ(m->stackDepth, 0);
  EXPECT_EQ(m->startScreenId, 100);
}

TEST_F(MenuStatesTest, KeysMoveTheFocusAroundAndReachTheFocusedWindow) {
  MenuManager* m = LoadMenu();
  for (i32 id : {101, 102, 103}) Win(id)->focusable = 1;
  ASSERT_EQ(FramesUntil(m, MenuState_Active), 11);
  struct KeyStep {
    u32 key;
    i32 focus;       // the focus index afterwards
    i32 pendingKey;  // of the focused window
    u8 escape, tab;
  } steps[] = {
      {HostKey_Down, 1, 0, 0, 0},  {HostKey_Down, 2, 0, 0, 0},  {HostKey_Down, 0, 0, 0, 0},
      {HostKey_Up, 2, 0, 0, 0},    {HostKey_Return, 2, KeyCode_Return, 0, 0},
      {HostKey_Left, 2, KeyCode_Left, 0, 0}, {HostKey_Escape, 2, 0, 1, 0}, {HostKey_Tab, 2, 0, 0, 1},
  };
  for (const KeyStep& s : steps) {
    for (i32 id : {101, 102, 103}) Win(id)->pendingKey = 0;
    Key(s.key);
    Tick(m);
    EXPECT_EQ(m->focusIndex, s.focus) << s.key;
    ASSERT_NE(m->focusedWindow, nullptr);
    EXPECT_EQ(m->focusedWindow, Win(101 + s.focus));
    EXPECT_EQ(m->focusedWindow->focused, 1);
    EXPECT_EQ(m->focusedWindow->pendingKey, s.pendingKey) << s.key;
    EXPECT_EQ(m->input.escape, s.escape) << s.key;
    EXPECT_EQ(m->input.tab, s.tab) << s.key;
  }
  // A widget under the mouse takes the focus.
  MenuManager_FocusItem(&m->header, Win(101));
  EXPECT_EQ(m->focusIndex, 0);
  EXPECT_EQ(Win(103)->focused, 0);
  // Without keyboard navigation the keys wait in the queue.
  MenuManager_DisableKeyNavigation(&m->header);
  Key(HostKey_Down);
  Tick(m);
  EXPECT_EQ(m->focusIndex, 0);
  EXPECT_EQ(KeyQueue_HasKey(), 1);
}

TEST_F(MenuStatesTest, ADialogPopupSwapsTheArrowKeys) {
  // Screen 100 and a dialog 300 (its dialog keys set) of three focusable windows.
  WriteScript("menu.qsc", "Task_New(1, \"MenuManager\", \"menu\", 100, \"\", 0,\n"
                          "  Task_New(100, \"MenuWindow\", \"screen\"),\n"
                          "  Task_New(300, \"DialogWindow\", \"dialog\", 200, 100, 240, 200, 1,\n"
                          "    Task_New(301, \"MenuWindow\", \"a\"), Task_New(302, \"MenuWindow\", \"b\"),\n"
                          "    Task_New(303, \"MenuWindow\", \"c\")));\n");
  MenuManager* m = Load();
  ASSERT_NE(m, nullptr);
  for (i32 id : {301, 302, 303}) Win(id)->focusable = 1;
  ASSERT_EQ(FramesUntil(m, MenuState_Active), 11);
  Eval("MenuManager_ActivatePopupScreen(300)");
  ASSERT_EQ(FramesUntil(m, MenuState_Active), 11);
  Key(HostKey_Right);  // moves down
  Tick(m);
  EXPECT_EQ(m->focusIndex, 1);
  Key(HostKey_Left);  // moves up
  Key(HostKey_Left);
  Tick(m);
  EXPECT_EQ(m->focusIndex, 2);
  Key(HostKey_Down);  // reaches the widget as Right
  Tick(m);
  EXPECT_EQ(Win(303)->pendingKey, KeyCode_Right);
  Key(HostKey_Up);
  Tick(m);
  EXPECT_EQ(Win(303)->pendingKey, KeyCode_Left);
  // Without its dialog keys the arrows are the screen's again.
  QTask_As<DialogWindow>(Level_GetTaskByID(300))->dialogKeys = 0;
  Key(HostKey_Down);
  Tick(m);
  EXPECT_EQ(m->focusIndex, 0);
}

TEST_F(MenuStatesTest, FocusListHolds32WindowsAndSkipsTheInsidesOfFocusableOnes) {
  MenuManager* m = LoadMenu(40);
  for (i32 i = 1; i <= 40; ++i) Win(100 + i)->focusable = 1;
  // A focusable window's own focusable children are its business.
  QTask* inner = MenuWindow_New(&Win(101)->header, nullptr);
  QTask_As<MenuWindow>(inner)->focusable = 1;
  ASSERT_EQ(FramesUntil(m, MenuState_Active), 11);
  EXPECT_EQ(m->focusCount, 32);
  EXPECT_EQ(m->focusList[1], Win(102));
  Key(HostKey_Up);
  Tick(m);
  EXPECT_EQ(m->focusedWindow, Win(132));
  // A screen with nothing to focus: the arrows go nowhere.
  Eval("MenuManager_RequestScreen(900, 0)");
  for (i32 i = 1; i <= 40; ++i) Win(900 + i)->focusable = 0;
  ASSERT_EQ(FramesUntil(m, MenuState_Active), 21);
  EXPECT_EQ(m->focusCount, 0);
  Key(HostKey_Up);
  Key(HostKey_Down);
  Tick(m);
  EXPECT_EQ(m->focusIndex, 0);
  EXPECT_EQ(m->focusedWindow, nullptr);
}

u8 g_failed = 0;
u8 g_dead = 0;

TEST_F(MenuStatesTest, InGameMenuOpensByItself152TicksAfterAFailureWhileThePlayerLives) {
  static const MenuGameFunctions game{[]() -> u8 { return g_failed; }, []() -> u8 { return g_dead; }};
  MenuManager_SetGameFunctions(&game);
  MenuManager* first = LoadMenu();
  QTask_Delete(&first->header);
  WriteScript("menu.qsc", MenuScript(0));
  MenuManager* m = Load("LOCAL:menu.qsc", 0, 0, 0);
  ASSERT_EQ(m->state, MENUMANAGER_IDLE);
  struct Case {
    u8 failed, dead;
    int opensAt;  // -1: not within 300 ticks
  } cases[] = {{1, 0, 152}, {0, 0, -1}, {1, 1, -1}};
  for (const Case& c : cases) {
    g_failed = c.failed;
    g_dead = c.dead;
    m->state = MENUMANAGER_IDLE;
    int opened = -1;
    for (int i = 1; i <= 300 && opened < 0; ++i) {
      Tick(m);
      if (m->state != MENUMANAGER_IDLE) opened = i;
    }
    EXPECT_EQ(opened, c.opensAt) << int(c.failed) << int(c.dead);
    if (opened > 0) {
      EXPECT_EQ(m->startScreenId, kMenuInGameScreen);
      EXPECT_EQ(m->state, MenuState_ShowScreen);
      // Leaving for the game is refused while the level has failed.
      ASSERT_EQ(FramesUntil(m, MenuState_Active), 11);
      EXPECT_EQ(ScreenId(m), 900);
      Eval("MenuManager_LeaveMenus(900, MENUMANAGER_IDLE)");
      EXPECT_EQ(m->state, MenuState_Active);
      // Any other state still goes.
      Eval("MenuManager_LeaveMenus(900, MENUMANAGER_RESTARTLEVEL)");
      EXPECT_EQ(m->state, MenuState_FadeOut);
    }
  }
  // No functions handed in: no failure, a living player.
  MenuManager_SetGameFunctions(nullptr);
  EXPECT_EQ(MenuManager_IsLevelFailed(), 0);
  EXPECT_EQ(MenuManager_IsPlayerDead(), 0);
}

TEST_F(MenuStatesTest, EscapeOpensTheInGameMenuAndADeadPlayerOpensItWithSpaceOrReturn) {
  static const MenuGameFunctions game{nullptr, []() -> u8 { return g_dead; }};
  MenuManager_SetGameFunctions(&game);
  Keyboard_Init();
  MenuManager* first = LoadMenu();
  QTask_Delete(&first->header);
  WriteScript("menu.qsc", MenuScript(0));
  MenuManager* m = Load("LOCAL:menu.qsc", 0, 0, 0);
  struct Case {
    u8 dead;
    SDL_Scancode key;
    bool opens;
  } cases[] = {
      {0, SDL_SCANCODE_ESCAPE, true}, {0, SDL_SCANCODE_SPACE, false}, {0, SDL_SCANCODE_RETURN, false},
      {1, SDL_SCANCODE_SPACE, true},  {1, SDL_SCANCODE_RETURN, true}, {1, SDL_SCANCODE_ESCAPE, true},
  };
  for (const Case& c : cases) {
    g_dead = c.dead;
    m->state = MENUMANAGER_IDLE;
    m->startScreenId = 100;
    PushKey(c.key, true);
    Keyboard_Update();
    Tick(m);
    EXPECT_EQ(m->state, c.opens ? MenuState_ShowScreen : MENUMANAGER_IDLE) << int(c.dead) << " " << int(c.key);
    if (c.opens) {
      EXPECT_EQ(m->startScreenId, kMenuInGameScreen);
    }
    // Held down it opens nothing more.
    m->state = MENUMANAGER_IDLE;
    Keyboard_Update();
    Tick(m);
    EXPECT_EQ(m->state, MENUMANAGER_IDLE);
    PushKey(c.key, false);
    Keyboard_Update();
  }
  g_dead = 0;
  Keyboard_Shutdown();
}

TEST_F(MenuStatesTest, IdleMainMenuStartsTheRepeatingIntroAfterAMinuteUnchanged) {
  // The menu is active from tick 12, whose new input record (the cursor's first reading) the
  // next tick sees as a change: unchanged ticks count from tick 14, and the 3602nd of them
  // (more than 3600 counted) ends the menu. A disturbance in tick 1000 starts the count again.
  struct Case {
    const char* disturbance;
    int deletedAt;
  } cases[] = {{"none", 13 + 3602}, {"key", 1000 + 3602}, {"activity", 1000 + 3602}, {"pushed screen", -1}};
  for (const Case& c : cases) {
    g_menuPosts.clear();
    MenuStates_Reset();
    MenuManager* m = LoadMenu(0, 1, 1);
    ASSERT_NE(m, nullptr);
    int deleted = -1;
    for (int i = 1; i <= 5000 && deleted < 0; ++i) {
      if (i == 1000) {
        if (std::string(c.disturbance) == "key") KeyQueue_OnMessage(nullptr, HostMsg_Char, 'a', 0);
        if (std::string(c.disturbance) == "activity") MenuManager_NoteActivity(&m->header);
        if (std::string(c.disturbance) == "pushed screen") MenuManager_PushScreenId(m, 100);
      }
      Tick(m);
      if (!MenuManager_GetCurrent()) {
        deleted = i;
      } else {
        Render(m);
      }
    }
    EXPECT_EQ(deleted, c.deletedAt) << c.disturbance;
    if (deleted > 0) {
      EXPECT_EQ(g_menuPosts, std::vector<u32>{kMenuRequestIntroRepeat}) << c.disturbance;
    } else {
      QTask_Delete(&m->header);
    }
    MenuManager_ResetLoadedFlag();
  }
}

}  // namespace
