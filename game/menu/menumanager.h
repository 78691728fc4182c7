// The menu manager: runs one menu, a tree of menu windows that a menu script builds with
// Task_New calls, of which it shows one screen at a time with at most one popup over it. It
// fades screens in and out, moves the keyboard focus between the shown screen's focusable
// windows, turns the mouse into a per-tick MenuInput, looks texts up in the menu language,
// holds the menu's sprites, pictures and fonts, and turns the player's choices into flow
// requests. Its run states and drawing are in menustates.cpp.
//
// Two menus exist in a run: the main menu under the Screen and the in-game menu under the
// GameScreen. Their script functions are global symbols, so one manager lives at a time.
#pragma once
#include "core/level/levelexpr.h"
#include "core/task.h"
#include "core/types.h"
#include "engine_objects/sound/soundsys.h"
#include "game/menu/menuwindow.h"
#include "platform/assets2d/sprite.h"
#include "platform/display/viewport.h"

struct TextObject;

constexpr u32 kMenuFocusMax = 32;
constexpr u32 kMenuStackMax = 16;
constexpr u32 kMenuDataMax = 32;
constexpr u32 kMenuFontMax = 16;
constexpr u32 kMenuSpriteMax = 64;
constexpr u32 kMenuPictureMax = 32;
constexpr u32 kMenuNameSize = 64;
constexpr u32 kMenuPathSize = 256;
constexpr u32 kMenuPlaceholderNameSize = 64;
constexpr u32 kMenuPlaceholderTextSize = 68;
constexpr i32 kMenuInGameScreen = 900;  // the screen every menu but the first starts at
constexpr i32 kMenuFadeFull = 16;

// Run states.
enum : i32 {
  MenuState_ShowScreen = 0,
  MenuState_ShowScreenNoUpdate = 1,
  MenuState_Active = 2,
  MenuState_InputCaptured = 3,
  MenuState_ReloadTexts = 4,
  MenuState_FadeIn = 5,
  MenuState_FadeOut = 6,
  MenuState_PopupFadeIn = 7,
  MenuState_PopupFadeOut = 8,
  MENUMANAGER_IDLE = 9,
  MENUMANAGER_QUIT = 10,
  MENUMANAGER_QUITTOMAINMENU = 11,
  MENUMANAGER_RESTARTLEVEL = 12,
  MENUMANAGER_STARTGAME = 13,
  MenuState_ShowPopup = 14,
  MenuState_PopupClosed = 15,
  MenuState_Disabled = 16,
  MenuState_Enable = 17,
};

struct MenuPlaceholder {
  char name[kMenuPlaceholderNameSize];
  char text[kMenuPlaceholderTextSize];
  char* fullName;  // the whole name when it does not fit `name` (held after the record), else null
  MenuPlaceholder* next;
};

struct MenuSpriteEntry {
  char name[kMenuNameSize];
  Sprite sprite;
};

struct MenuPictureEntry {
  char name[kMenuNameSize];
  TextObject* picture;
};

struct MenuManager {
  QTask header;
  i32 startScreenId;
  i32 popupScreenId;
  i32 state;
  i32 stateAfterFade;
  QTask* currentScreen;
  QTask* popup;
  MenuWindow* focusedWindow;
  MenuWindow* focusList[kMenuFocusMax];
  i32 focusCount;
  i32 focusIndex;
  i32 fade;             // 0 invisible .. 16 fully shown
  i32 fadePrevious;     // at the previous render
  i32 fadeTwoBack;      // at the render before it
  i32 renderFade;       // handed to the widgets in the current render
  char resourcePath[kMenuPathSize];
  void* menuResource;
  void* missionSprites;
  void* languageData[kMenuDataMax];
  i32 languageCount;
  MenuPlaceholder* placeholders;
  MenuSpriteEntry fonts[kMenuFontMax];
  MenuSpriteEntry sprites[kMenuSpriteMax];
  MenuPictureEntry pictures[kMenuPictureMax];
  i16 fontCount, spriteCount, pictureCount;
  Viewport viewport;
  i32 savedTickRate;  // -1 when the main menu changed nothing
  u8 editorButton;
  u8 variablesExported;
  u8 keyQueueStarted;
  u8 menuSoundsLoaded;
  u8 slowFade;
  u8 keyNavigation;
  u8 idleIntro;
  u8 activity;
  char scriptPath[kMenuPathSize];
  QTask* cursor;
  MenuInput input;
  QTask* backgroundFX;
  i32 language;
  i32 stackDepth;
  i32 stack[kMenuStackMax];
  u8 mainMenu;
  SoundEmitter music;
  // Deletion while the manager's own run is on the stack waits until the run returns.
  u8 running;
  u8 deletePending;
  u8 viewportCreated;
  u8 tableFullWarned;
  u8 refused;  // a second manager made while one lives: inert, deleted by MenuManager_Load
};

// The flow's services, handed in by the flow (app sits above this layer). A service not
// handed in is skipped.
struct MenuFlowFunctions {
  void (*postRequest)(u32 request);
  void (*resetClock)(u32 rate);
  u32 (*getTickRate)();
};
void MenuManager_SetFlowFunctions(const MenuFlowFunctions* functions);
const MenuFlowFunctions& MenuManager_GetFlowFunctions();

// The in-game checks' view of the running level. The player's state comes from above this
// layer; not handed in, the player counts as alive (also when there is none). Without a level
// function the current LevelFlow's failed flag is read.
struct MenuGameFunctions {
  u8 (*levelFailed)();
  u8 (*playerDead)();  // a missing player counts as alive
};
void MenuManager_SetGameFunctions(const MenuGameFunctions* functions);
const MenuGameFunctions* MenuManager_GetGameFunctions();
u8 MenuManager_IsLevelFailed();
u8 MenuManager_IsPlayerDead();

// Flow requests the manager posts.
constexpr u32 kMenuRequestQuit = 1;
constexpr u32 kMenuRequestGame = 4;
constexpr u32 kMenuRequestRestart = 5;
constexpr u32 kMenuRequestLeaveGame = 6;
constexpr u32 kMenuRequestIntroRepeat = 8;

// Sets the alias "MENUSYS:", defines "MenuManager" with its handlers and parameter list.
void MenuManager_DefineType();
void MenuManager_Shutdown();
u16 MenuManager_GetTypeId();

// Loads a menu script under parent and returns its manager (null when the script made none,
// or made a second one while another manager lives: that one is refused and deleted).
// "Failed to load menumanager: '%s'" when the script cannot be loaded.
QTask* MenuManager_Load(QTask* parent, const char* path, u32 menuDisplayMode, u32 startShown, u32 idleIntro);
// Deletes a task. A manager (or a task inside one) whose run is on the stack is deleted when
// that run returns.
void MenuManager_DeleteTask(QTask* task);
// The live manager, or null.
MenuManager* MenuManager_GetCurrent();
// The next menu loaded counts as the first of the run again (tests, a new run).
void MenuManager_ResetLoadedFlag();

// ---- Accessors for the widgets.
MenuInput* MenuManager_GetInput(QTask* manager);
Sprite* MenuManager_FindSprite(QTask* manager, const char* name);
Sprite* MenuManager_FindFont(QTask* manager, const char* name);
TextObject* MenuManager_FindPicture(QTask* manager, const char* name);
// The text of a key in the menu language; never null ("RM: key" when there is none).
const char* MenuManager_LoadResource(QTask* manager, const char* key);
i32 MenuManager_GetFade(QTask* manager);
QTask* MenuManager_GetBackgroundFX(QTask* manager);
void MenuManager_FocusItem(QTask* manager, MenuWindow* window);
void MenuManager_CaptureInput(QTask* manager);
void MenuManager_ReleaseInput(QTask* manager);
void MenuManager_DisableKeyNavigation(QTask* manager);
void MenuManager_EnableKeyNavigation(QTask* manager);
void MenuManager_NoteActivity(QTask* manager);
void MenuManager_LayoutCurrentScreen(QTask* manager);
i32 MenuManager_EvalCondition(LevelExpression* expression, QTask* self);

// ---- Resources (menumanager.cpp).
void MenuManager_LoadResources(MenuManager* m);
void MenuManager_FreeResources(MenuManager* m);

// ---- Run states and navigation (menustates.cpp).
void MenuManager_Run(QTask* task, void* param);
void MenuManager_Draw(QTask* task, void* param);
void MenuManager_ShowScreen(MenuManager* m, i32 id, bool update);
void MenuManager_ShowPopup(MenuManager* m);
void MenuManager_ClosePopup(MenuManager* m);
void MenuManager_LeaveScreen(MenuManager* m);
void MenuManager_BuildFocusList(MenuManager* m, QTask* root);
void MenuManager_MoveFocus(MenuManager* m, i32 index);
void MenuManager_ReloadAllTexts(MenuManager* m);
// Fade out, then `next`.
void MenuManager_FadeOut(MenuManager* m, i32 next);
// Stack: push ignored when full, pop of an empty stack leaves the start screen as it is.
bool MenuManager_PushScreenId(MenuManager* m, i32 id);
bool MenuManager_PopScreenId(MenuManager* m, i32* id);
// Module state shared by all managers.
void MenuStates_Reset();
// Called by the manager's Delete handler: a run of that manager on the stack stops touching it.
void MenuManager_NoteDeleted(MenuManager* m);
u32 MenuStates_GetIdleCount();
