// The menu manager: loading a menu script, its script functions and constants, its resources
// and text lookup, and the deletion that waits until the manager's own run has returned.
#include "game/menu/menumanager.h"

#include "tests/game/menu/menu_fixture.h"

namespace {

// Loads small menu scripts and checks what a manager sets up, what it gives back when deleted, and
// how it answers lookups and refused loads. Most tests write a script, call `Load` and read the
// manager's fields directly, without running a frame. Only one manager can be live at a time, and
// the loaded flag outlasts the manager, so a second load within a test behaves differently from
// the first. The last test drives a window type of its own whose tick deletes or reloads the menu
// while the manager is still running.
class MenuManagerTest : public MenuFixture {};

TEST_F(MenuManagerTest, FirstMenuStartsAtItsScreenAndEveryLaterOneAtScreen900) {
  WriteScript("menu.qsc", MenuScript(0));
  MenuManager* m = Load();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->startScreenId, 100);
  EXPECT_EQ(m->currentScreen, &Win(100)->header);
  EXPECT_EQ(m->state, MenuState_ShowScreen);
  EXPECT_STREQ(m->scriptPath, "LOCAL:menu.qsc");
  EXPECT_STREQ(m->resourcePath, "LOCAL:menusystem/menu.res");
  // -1 means that no tick rate was saved, as this is not the main menu and the clock was left
  // alone.
  EXPECT_EQ(m->savedTickRate, -1);
  EXPECT_EQ(m->backgroundFX, nullptr);
  EXPECT_EQ(MenuManager_GetCurrent(), m);
  MenuManager_DeleteTask(&m->header);
  EXPECT_EQ(MenuManager_GetCurrent(), nullptr);

  // The loaded flag is still set from the first load, so the script's start screen 100 gives way
  // to `kMenuInGameScreen`. With `shown` 0 the menu waits idle instead of showing that screen.
  MenuManager* later = Load("LOCAL:menu.qsc", 0, 0, 0);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->startScreenId, kMenuInGameScreen);
  EXPECT_EQ(later->state, MENUMANAGER_IDLE);
}

TEST_F(MenuManagerTest, ScriptFunctionsAndConstantsLiveExactlyAsLongAsTheManager) {
  // The order matters: the nine functions come first and pair up by index with `args` below, and
  // the five constants follow.
  const char* names[] = {"MenuManager_RequestScreen", "MenuManager_LeaveMenus", "MenuManager_SetLanguage",
                         "MenuManager_PushScreen", "MenuManager_PopScreen", "MenuManager_ForceUpdateWindow",
                         "MenuManager_ActivatePopupScreen", "MenuManager_DeactivatePopuScreen",
                         "MenuManager_SetEnabled", "MENUMANAGER_IDLE", "MENUMANAGER_QUIT",
                         "MENUMANAGER_QUITTOMAINMENU", "MENUMANAGER_RESTARTLEVEL", "MENUMANAGER_STARTGAME"};
  for (const char* n : names) EXPECT_EQ(Script_FindSymbol(n, nullptr), nullptr) << n;
  WriteScript("menu.qsc", MenuScript(0));
  MenuManager* m = Load();
  const i32 args[] = {2, 2, 1, 1, 1, 1, 1, 0, 1};
  for (int i = 0; i < 9; ++i) {
    ScriptSymbol* sym = nullptr;
    ASSERT_NE(Script_FindSymbol(names[i], &sym), nullptr) << names[i];
    // For a function, the symbol's size is its argument count, for example 2 for
    // `MenuManager_RequestScreen`.
    EXPECT_EQ(sym->size, args[i]) << names[i];
    // The user data ties each function to this manager, which is how a script call reaches the
    // right one.
    EXPECT_EQ(sym->userData, reinterpret_cast<ScriptUserData>(m));
  }
  // An idle value of 9 and a start-game value of 13 give 9 + 13 * 100 = 1309. The quit constant is
  // multiplied by 0, so it has to resolve but its value is not checked.
  EXPECT_EQ(Eval("MENUMANAGER_IDLE + MENUMANAGER_QUIT * 0 + MENUMANAGER_STARTGAME * 100"), 1309);
  EXPECT_EQ(Eval("MenuManager_SetEnabled(0)"), 1);
  // The state changes within the call itself; no tick is needed.
  EXPECT_EQ(m->state, MenuState_Disabled);
  QTask_Delete(&m->header);
  for (const char* n : names) EXPECT_EQ(Script_FindSymbol(n, nullptr), nullptr) << n;
}

TEST_F(MenuManagerTest, MissingScriptIsFatalWithItsPath) {
  try {
    Load("LOCAL:nomenu.qsc");
    FAIL() << "no fatal error";
  } catch (const FatalError& e) {
    // Searches for the message as a part of the text, so whatever surrounds it may change.
    EXPECT_NE(std::string(e.what()).find("Failed to load menumanager: 'LOCAL:nomenu.qsc'"), std::string::npos) << e.what();
  }
}

TEST_F(MenuManagerTest, AScriptWithoutAManagerGivesNoneWithAWarning) {
  WriteScript("empty.qsc", "Task_New(5, \"MenuWindow\", \"stray\");\n");
  EXPECT_EQ(Load("LOCAL:empty.qsc"), nullptr);
  // Asserted rather than expected, because `back()` on an empty list is undefined.
  ASSERT_FALSE(catcher->Warnings().empty());
  EXPECT_NE(catcher->Warnings().back().find("created no MenuManager"), std::string::npos);
}

TEST_F(MenuManagerTest, ASecondLiveManagerIsRefusedAndTheFirstKeepsItsFunctions) {
  WriteScript("menu.qsc", MenuScript(0));
  MenuManager* first = Load();
  ASSERT_NE(first, nullptr);
  // The first manager is an earlier child of the same parent: the manager taken is the one
  // the second script created, and it is refused.
  EXPECT_EQ(Load(), nullptr);
  ASSERT_FALSE(catcher->Warnings().empty());
  EXPECT_NE(catcher->Warnings().back().find("another menu manager"), std::string::npos);
  EXPECT_EQ(MenuManager_GetCurrent(), first);
  // The refused manager must not stay behind as a second child of the root.
  EXPECT_EQ(QTask_ChildCount(root), 1u);
  ScriptSymbol* sym = nullptr;
  ASSERT_NE(Script_FindSymbol("MenuManager_SetEnabled", &sym), nullptr);
  // A refused manager that had registered its functions would show up here as a different pointer.
  EXPECT_EQ(sym->userData, reinterpret_cast<ScriptUserData>(first));
  Eval("MenuManager_SetEnabled(1)");
  EXPECT_EQ(first->state, MenuState_Enable);
}

TEST_F(MenuManagerTest, TheMainMenuRunsAt60TicksAndGivesTheRateBackWhenItGoes) {
  WriteScript("menu.qsc", MenuScript(0));
  MenuManager* m = Load("LOCAL:menu.qsc", 1, 1, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->mainMenu, 1);
  // The rate read from the flow before the change to 60; `SetUp` had set it to 30.
  EXPECT_EQ(m->savedTickRate, 30);
  EXPECT_EQ(g_menuTickRate, 60u);
  ASSERT_NE(m->backgroundFX, nullptr);
  EXPECT_EQ(MenuManager_GetBackgroundFX(&m->header), m->backgroundFX);
  // The width comes from the mode the manager requested, which the recorder's set-mode method
  // stored.
  EXPECT_EQ(Display_GetMode()->width, 640u);
  QTask_Delete(&m->header);
  EXPECT_EQ(g_menuTickRate, 30u);
  // Exactly two rate changes are allowed: one on loading and one on deletion.
  EXPECT_EQ(g_menuClock, (std::vector<u32>{60, 30}));
}

TEST_F(MenuManagerTest, TextsComeFromTheMenuLanguageAndMissingOnesArePlaceholders) {
  // Replaces the files from `SetUp` and has to come before `Load`, which reads the texts of every
  // language.
  WriteLanguageFiles({{"start", "Start the game"}});
  WriteScript("menu.qsc", MenuScript(0));
  MenuManager* m = Load();
  QTask* t = &m->header;
  EXPECT_EQ(m->languageCount, 12);
  m->language = Language_English;
  EXPECT_STREQ(MenuManager_LoadResource(t, "start"), "Start the game");
  EXPECT_STREQ(MenuManager_LoadResource(t, "title"), "ENGLISH title");
  EXPECT_STREQ(MenuManager_LoadResource(t, "mission_1"), "ENGLISH mission");
  m->language = Language_Italian;  // every language stays loaded
  EXPECT_STREQ(MenuManager_LoadResource(t, "title"), "ITALIAN title");
  const char* missing = MenuManager_LoadResource(t, "nokey");
  EXPECT_STREQ(missing, "RM: nokey");
  // Compares pointers, not text: a repeated lookup has to return the stored placeholder instead of
  // making another.
  EXPECT_EQ(MenuManager_LoadResource(t, "NOKEY"), missing);  // names compare without case
  m->language = 99;  // out of range reads as the first language
  EXPECT_STREQ(MenuManager_LoadResource(t, "title"), "ENGLISH title");
}

TEST_F(MenuManagerTest, LongKeysGetTheirOwnCutPlaceholders) {
  WriteScript("menu.qsc", MenuScript(0));
  MenuManager* m = Load();
  QTask* t = &m->header;
  // The two keys differ only after 90 characters. With the "RM: " prefix their full texts are 100
  // and 101 characters long, enough to be cut at the placeholder size.
  const std::string stem(90, 'k');
  const std::string a = stem + "_first", b = stem + "_second";
  const char* ta = MenuManager_LoadResource(t, a.c_str());
  const char* tb = MenuManager_LoadResource(t, b.c_str());
  // A pointer comparison: each key has a placeholder of its own even if the cut texts read the
  // same.
  EXPECT_NE(ta, tb);
  EXPECT_EQ(std::strlen(ta), kMenuPlaceholderTextSize - 1);
  EXPECT_EQ(std::string(ta), ("RM: " + a).substr(0, kMenuPlaceholderTextSize - 1));
  // Looking up the first key again after the second was added shows that keys are told apart by
  // more than their shared stem.
  EXPECT_EQ(MenuManager_LoadResource(t, a.c_str()), ta);
  EXPECT_EQ(MenuManager_LoadResource(t, b.c_str()), tb);
  const std::string huge(4000, 'z');
  EXPECT_EQ(std::strlen(MenuManager_LoadResource(t, huge.c_str())), kMenuPlaceholderTextSize - 1);
}

// A folder list in the menu resource names its entries: only SPR, PIC and FNT register, and
// a full table stops with a warning.
TEST_F(MenuManagerTest, ResourceEntriesRegisterByTheirEndingUntilTheirTableIsFull) {
  SpriteFileDesc sprite;
  // One tiny frame serves for all entries, including the font and the sound, because the ending of
  // the name decides where an entry is registered.
  sprite.frames.push_back({TextureImage{3, 0, 0, 2, 2, 8, Bytes(16, 0x7F)}, 2, 0, 0});
  const Bytes spriteBytes = SpriteFile_Write(sprite);
  std::vector<IresEntry> entries;
  std::vector<std::string> names;
  // Adds the body and the listed name together, so that the folder list matches the entries in
  // content and order.
  auto add = [&](const std::string& name) {
    entries.push_back(IresWriter_Body(name, spriteBytes));
    names.push_back(name);
  };
  // Enough sprites to fill the table before `Pointer.SPR` is reached, so that one is turned away.
  for (int i = 0; i < 66; ++i) add("LOCAL:menusystem/s" + std::to_string(i) + ".spr");
  add("LOCAL:menusystem/Pointer.SPR");
  add("LOCAL:menusystem/font1.fnt");
  add("LOCAL:menusystem/click.snd");
  // Has the letters but no dot, so it must not pass for a sprite.
  add("LOCAL:menusystem/sprx");
  entries.push_back(IresWriter_FolderList("LOCAL:menusystem", names));
  ASSERT_TRUE(Bytes_WriteFile("menusystem/menu.res", IresWriter_Build(entries)));
  WriteScript("menu.qsc", MenuScript(0));
  // Sprites loaded under a mode without a device.
  const i32 plain = RenderMode_Create("Plain");
  RenderMode_Activate(plain);
  MenuManager* m = Load();
  QTask* t = &m->header;
  EXPECT_EQ(m->spriteCount, (i16)kMenuSpriteMax);
  EXPECT_EQ(m->fontCount, 1);
  // Entries are found by file name without the folder, and case does not matter.
  EXPECT_NE(MenuManager_FindSprite(t, "S0.SPR"), nullptr);
  EXPECT_EQ(MenuManager_FindSprite(t, "pointer.spr"), nullptr);  // came after the table filled
  // A full sprite table does not stop the later font entry from registering in its own table.
  EXPECT_NE(MenuManager_FindFont(t, "FONT1.fnt"), nullptr);
  EXPECT_EQ(MenuManager_FindSprite(t, "click.snd"), nullptr);
  EXPECT_EQ(MenuManager_FindPicture(t, "s1.spr"), nullptr);
  int warnings = 0;
  // Each match adds 1. Several sprites may be turned away, but the warning must come only once.
  for (const std::string& w : catcher->Warnings()) warnings += w.find("sprite table full") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  // The menu goes while the mode its sprites were loaded under is still active; that mode is freed
  // only after the recorder has taken over again.
  QTask_Delete(t);
  RenderMode_Activate(recorder);
  RenderMode_Free(plain);
}

// ---- Deletion while the manager's own run is on the stack.

enum class Action { DeleteManager, DeleteParent, LoadAnotherMenu };
// The action is passed through globals because a task handler is a plain function with a fixed
// signature.
Action g_action;
QTask* g_parent = nullptr;
int g_afterward = 0;

// Runs in the middle of the manager's own tick. `g_afterward` counts the times the window could
// still be written to after the action; deleting the parent leaves it at 0, since the window
// itself is gone by then.
void ActingTick(QTask* task, void*) {
  MenuWindow* w = QTask_As<MenuWindow>(task);
  switch (g_action) {
    case Action::DeleteManager:
      MenuManager_DeleteTask(w->owner);
      w->pendingKey = 0;  // the window is still there to touch
      ++g_afterward;
      break;
    case Action::DeleteParent:
      QTask_Delete(g_parent);  // everything goes; the run must not touch the manager again
      break;
    case Action::LoadAnotherMenu:
      // The running menu is still live, so the load must be refused, even from inside its tick.
      EXPECT_EQ(MenuManager_Load(g_parent, "LOCAL:menu.qsc", 0, 1, 0), nullptr);
      w->pendingKey = 0;
      ++g_afterward;
      break;
  }
}

TEST_F(MenuManagerTest, AWindowThatEndsItsMenuInItsTickNeverRunsOnFreedMemory) {
  // Derives from the menu window type with the same size, so the manager treats it as an ordinary
  // window and `ActingTick` can use it as a `MenuWindow`.
  const u16 acting = QTaskType_Define("ActingWindow", sizeof(MenuWindow), MenuWindow_GetTypeId(), 0);
  QTaskType_SetHandler(acting, QTaskEvent_Run, ActingTick);
  WriteScript("acting.qsc", "Task_New(1, \"MenuManager\", \"menu\", 100, \"\", 0,\n"
                            "  Task_New(100, \"MenuWindow\", \"screen\", Task_New(101, \"ActingWindow\", \"button\")));\n");
  WriteScript("menu.qsc", MenuScript(0));
  for (Action a : {Action::DeleteManager, Action::DeleteParent, Action::LoadAnotherMenu}) {
    g_action = a;
    g_afterward = 0;
    // Each round must count as a first load; otherwise the menu would start at screen 900, which
    // this script does not have.
    MenuManager_ResetLoadedFlag();
    // Every round gets its own parent, so deleting it leaves the fixture's root intact.
    g_parent = QTask_New(root, QTask_GetBaseType(), nullptr);
    MenuManager* m = QTask_As<MenuManager>(MenuManager_Load(g_parent, "LOCAL:acting.qsc", 0, 1, 0));
    ASSERT_NE(m, nullptr);
    // The screen's first tick, as it is shown, already acts.
    Tick(m);
    // After the tick `m` may already be freed, so from here on it is only compared as a pointer
    // and never followed.
    if (a == Action::LoadAnotherMenu) {
      EXPECT_EQ(g_afterward, 1);
      EXPECT_EQ(MenuManager_GetCurrent(), m);
      QTask_Delete(g_parent);
    } else {
      EXPECT_EQ(MenuManager_GetCurrent(), nullptr) << int(a);
      if (a == Action::DeleteManager) {
        EXPECT_EQ(g_afterward, 1);
        // The deletion was put off during the tick but must be complete once the tick has
        // returned.
        EXPECT_EQ(QTask_ChildCount(g_parent), 0u);
        QTask_Delete(g_parent);
      }
    }
  }
  // The type is removed only after the last round's tasks have been deleted.
  QTaskType_Undefine(acting);
}

}  // namespace
