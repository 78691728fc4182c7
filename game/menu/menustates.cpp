// The menu manager's run: its tick through the eighteen states, fades, screens and popups,
// keyboard focus, the mouse input record, the idle intro, the in-game menu's opening, and its
// drawing.
#include <cstring>

#include "core/level/loader.h"
#include "game/game.h"
#include "game/menu/menumanager.h"
#include "game/menu/widgets/menupage.h"
#include "game/options/gameoptions.h"
#include "game/shell/levelflow.h"
#include "game/shell/loadingscreen.h"
#include "platform/audio/sound.h"
#include "platform/display/display.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "render/screen/screen.h"

namespace {

constexpr u8 kKeyEscape = 0x01, kKeyReturn = 0x1C, kKeySpace = 0x39;
// IdleIntro tests for more than this before it counts on, so 3601 unchanged runs are counted and
// the next one ends the menu.
constexpr u32 kIdleLimit = 3600;
constexpr i32 kFailedOpenTicks = 150;

// Module state shared by all managers.
struct States {
  u32 idle;
  MenuInput input;
  // This and `screen` are only compared as addresses with the present focus and screen; nothing is
  // read through them.
  MenuWindow* focused;
  QTask* screen;
  i32 failed;
  // The manager whose run is on the stack, and whether it was deleted meanwhile.
  MenuManager* running;
  // Set by MenuManager_NoteDeleted. Any event sent to a window can delete the manager, so code
  // that touches `m` after such a call has to test this first.
  bool runningDeleted;
  MenuGameFunctions game;
};
States g_states = {};

bool SameInput(const MenuInput& a, const MenuInput& b) {
  return a.button == b.button && a.pressed == b.pressed && a.released == b.released && a.firstTick == b.firstTick &&
         a.escape == b.escape && a.tab == b.tab && a.wheel == b.wheel && a.x == b.x && a.y == b.y;
}

bool Pressed(u8 key) { return Keyboard_IsDown(key) && !Keyboard_WasDown(key); }

void Post(u32 request) {
  if (const auto post = MenuManager_GetFlowFunctions().postRequest) post(request);
}

// Gives a newly shown window one run with no button down. MenuWindow_HitTest sees firstTick and
// reports the previous highlight as 1, so an item that is already under the mouse does not look
// newly highlighted.
void TickOnce(MenuManager* m, QTask* window) {
  m->input.button = m->input.pressed = m->input.released = 0;
  m->input.firstTick = 1;
  QTask_Call(window, QTaskEvent_Run, nullptr);
  if (!g_states.runningDeleted) m->input.firstTick = 0;
}

void Layout(QTask* window) {
  if (window) QTask_Call(window, MenuWindowEvent_Layout(), nullptr);
}

// Walks depth first, so the list order, which Up and Down follow, is the child order. A focusable
// window ends the descent: windows inside it are not listed. Windows past the 32nd are left out.
void CollectFocusable(MenuManager* m, QTask* task) {
  if (MenuWindow_IsWindow(task) && QTask_As<MenuWindow>(task)->focusable) {
    if (m->focusCount < (i32)kMenuFocusMax) m->focusList[m->focusCount++] = QTask_As<MenuWindow>(task);
    return;
  }
  for (QTask* c = QTask_FirstChild(task); c; c = QTask_NextSibling(c)) CollectFocusable(m, c);
}

i32 ProfileLanguage() {
  const PlayerProfile* p = Config_GetActiveProfile();
  return p ? p->language : 0;
}

// One fade step toward `target`; true when the render two back showed the target.
bool FadeStep(MenuManager* m, i32 target) {
  // At step 2 a full fade takes 8 calls from 0 to 16, at step 1 it takes 16. The clamps below stop
  // the level at the target.
  const i32 step = m->slowFade ? 1 : 2;
  if (target > m->fade) {
    m->fade = m->fade + step > target ? target : m->fade + step;
  } else if (target < m->fade) {
    m->fade = m->fade - step < target ? target : m->fade - step;
  }
  // MenuManager_Draw moves the history on, so a fade ends only after two renders at the target
  // level. Without renders the state would stay in the fade.
  return m->fadeTwoBack == target;
}

void ResetFade(MenuManager* m, i32 level) { m->fade = m->fadePrevious = m->fadeTwoBack = level; }

// Swaps in both directions: in such a dialog Left and Right move the focus, while Up and Down
// reach the focused window as Left and Right.
i32 SwapDialogKey(i32 key) {
  switch (key) {
    case KeyCode_Down: return KeyCode_Right;
    case KeyCode_Up: return KeyCode_Left;
    case KeyCode_Right: return KeyCode_Down;
    case KeyCode_Left: return KeyCode_Up;
    default: return key;
  }
}

void KeyboardNavigation(MenuManager* m) {
  m->input.escape = 0;
  m->input.tab = 0;
  const u32 buttons = Mouse_GetState().buttons;
  m->input.wheel = (buttons & MouseButton_WheelUp) ? -1 : ((buttons & MouseButton_WheelDown) ? 1 : 0);
  // Returns with the key queue unread; the wheel has already been taken, and escape and tab stay
  // 0.
  if (!m->keyNavigation) return;
  const bool swap = m->popup && QTaskType_IsA(m->popup->type, DialogWindow_GetTypeId()) &&
                    DialogWindow_GetDialogKeys(m->popup) != 0;
  // Empties the queue in one tick. Several Down presses each move the focus, but of several
  // Return, Left or Right keys for the same window only the last stays in pendingKey.
  while (i32 key = KeyQueue_Read()) {
    if (swap) key = SwapDialogKey(key);
    switch (key) {
      case KeyCode_Down:
      case KeyCode_Up:
        // An empty list has nowhere to go.
        if (m->focusCount > 0) {
          // Wraps at both ends: with three windows, Down from 2 gives 3 and then 0, and Up from 0
          // gives -1 and then 2.
          i32 i = m->focusIndex + (key == KeyCode_Down ? 1 : -1);
          if (i >= m->focusCount) i = 0;
          if (i < 0) i = m->focusCount - 1;
          MenuManager_MoveFocus(m, i);
          SoundSys_PlayWave("menu_high", 0, nullptr);
        }
        break;
      case KeyCode_Return:
      case KeyCode_Left:
      case KeyCode_Right:
        if (m->focusedWindow) m->focusedWindow->pendingKey = key;
        break;
      case KeyCode_Escape: m->input.escape = 1; break;
      case KeyCode_Tab: m->input.tab = 1; break;
      default: break;  // Back, Delete, Home, End and characters
    }
  }
}

void ReadMouse(MenuManager* m) {
  i32 x = 320, y = 240, now = 0, before = 0;
  if (m->cursor) Cursor_GetState(m->cursor, &x, &y, &now, &before);
  const DisplayMode* mode = Display_GetMode();
  const i32 w = mode->width ? (i32)mode->width : 640, h = mode->height ? (i32)mode->height : 480;
  m->input.button = (u8)(now != 0);
  // Pressed and released hold only for the tick in which the cursor's button changed; `button`
  // holds for as long as it is down.
  m->input.pressed = (u8)(now && now != before);
  m->input.released = (u8)(!now && now != before);
  // Turns display pixels into the menu's 640x480 space centred on the display, the reverse of
  // Menu_GetDisplayOffset. On a 1024x768 display the cursor at 512 gives 512 + 320 - 512 = 320,
  // and the left edge gives -192.
  m->input.x = x + 320 - w / 2;
  m->input.y = y + 240 - h / 2;
}

void InGameChecks(MenuManager* m) {
  bool open = Pressed(kKeyEscape);
  const bool dead = MenuManager_IsPlayerDead() != 0;
  // A failed level with a living player opens the menu by itself after 151 counted ticks. With a
  // dead player the count stands still and a key has to open it.
  if (MenuManager_IsLevelFailed() && !dead) {
    if (g_states.failed > kFailedOpenTicks) {
      open = true;
      g_states.failed = 0;
    } else {
      ++g_states.failed;
    }
  }
  if (dead && (Pressed(kKeySpace) || Pressed(kKeyReturn))) open = true;
  if (open) {
    // The screen is looked up in the next run. Until then the null keeps MenuManager_Draw from
    // showing the screen that was open last.
    m->currentScreen = nullptr;
    m->startScreenId = kMenuInGameScreen;
    m->state = MenuState_ShowScreen;
    if (!Game_IsPaused()) Game_SetPaused(1);
  } else if (Game_IsPaused()) {
    // Leaving the menu only has to set the idle state: the next run comes here and lets the game
    // go on.
    Game_SetPaused(0);
  }
}

// Idle intro; true when it ended the manager.
bool IdleIntro(MenuManager* m) {
  // This runs before the tick's input is read, so it compares the record left by the last run with
  // the one before. A waiting key, noted activity or a stacked screen also restarts the count.
  const bool unchanged = SameInput(m->input, g_states.input) && m->focusedWindow == g_states.focused &&
                         m->currentScreen == g_states.screen && !KeyQueue_HasKey() && !m->activity &&
                         m->stackDepth == 0;
  if (unchanged) {
    if (g_states.idle > kIdleLimit) {
      // Only marks the manager; MenuManager_Run deletes it once RunSteps has returned.
      m->deletePending = 1;
      Post(kMenuRequestIntroRepeat);
      g_states.idle = 0;
      return true;
    }
    ++g_states.idle;
  } else {
    g_states.idle = 0;
  }
  g_states.input = m->input;
  g_states.focused = m->focusedWindow;
  g_states.screen = m->currentScreen;
  m->activity = 0;
  return false;
}

void CarryOutState(MenuManager* m) {
  switch (m->state) {
    case MenuState_ShowScreen:
    case MenuState_ShowScreenNoUpdate:
      MenuManager_ShowScreen(m, m->startScreenId, m->state == MenuState_ShowScreen);
      if (g_states.runningDeleted) return;
      ResetFade(m, 0);
      m->state = MenuState_FadeIn;
      break;
    case MenuState_Active:
      KeyboardNavigation(m);
      ReadMouse(m);
      break;
    // The position keeps its last value, and the window still gets its run, but without any
    // button.
    case MenuState_InputCaptured: m->input.button = m->input.pressed = m->input.released = 0; break;
    case MenuState_ReloadTexts:
      if (m->currentScreen) QTask_Call(m->currentScreen, MenuWindowEvent_ReloadText(), nullptr);
      Layout(m->currentScreen);
      // The history too: a fade-in that started with it still at 16 would end at once.
      ResetFade(m, 0);
      m->state = MenuState_FadeIn;
      break;
    case MenuState_FadeIn:
    case MenuState_PopupFadeIn:
      if (FadeStep(m, kMenuFadeFull)) {
        m->state = MenuState_Active;
        // Keys typed during the fade are dropped, so they cannot act on the screen that has just
        // appeared.
        KeyQueue_Clear();
      }
      break;
    case MenuState_FadeOut:
    case MenuState_PopupFadeOut:
      if (FadeStep(m, 0)) {
        m->state = m->stateAfterFade;
        // The popup is let go only at level 0, so it is drawn through its whole fade-out. Without
        // a popup this does nothing.
        MenuManager_ClosePopup(m);
      }
      break;
    case MENUMANAGER_IDLE: InGameChecks(m); break;
    case MENUMANAGER_QUIT:
      m->deletePending = 1;
      Post(kMenuRequestQuit);
      break;
    case MENUMANAGER_QUITTOMAINMENU:
      Post(kMenuRequestLeaveGame);
      // Going idle keeps the request from being posted again in the next tick.
      m->state = MENUMANAGER_IDLE;
      break;
    case MENUMANAGER_RESTARTLEVEL:
      Post(kMenuRequestRestart);
      m->state = MENUMANAGER_IDLE;
      break;
    case MENUMANAGER_STARTGAME:
      m->deletePending = 1;
      Post(kMenuRequestGame);
      break;
    case MenuState_ShowPopup:
      MenuManager_ShowPopup(m);
      if (g_states.runningDeleted) return;
      ResetFade(m, 0);
      m->state = MenuState_PopupFadeIn;
      break;
    case MenuState_PopupClosed:
      // The popup's fade-out left the level at 0; the screen under it was drawn full all along and
      // goes on at 16.
      ResetFade(m, kMenuFadeFull);
      m->state = MenuState_Active;
      break;
    case MenuState_Enable: m->state = MENUMANAGER_IDLE; break;
    default: break;  // disabled
  }
}

void RunSteps(MenuManager* m) {
  if (m->mainMenu && m->menuSoundsLoaded) {
    // The emitter is filled in only while its serial is 0, but it is handed to the sound system in
    // every run.
    if (m->music.serial == 0) {
      char name[] = "menu_music";
      m->music.hash101 = Sound_HashName101(name);
      m->music.hash = Sound_HashName(name);
      m->music.flags = 0x30;
      SoundParams_Reset(&m->music.params);
    }
    SoundSys_PlayEmitter(&m->music);
  }
  if (m->backgroundFX) QTask_Call(m->backgroundFX, QTaskEvent_Run, nullptr);
  // The cursor runs before the state is carried out, so ReadMouse gets this tick's position and
  // button.
  if (m->cursor) QTask_Call(m->cursor, QTaskEvent_Run, nullptr);
  if (m->idleIntro && IdleIntro(m)) return;
  // Makes the failed count cover only an unbroken stretch of idle ticks.
  if (m->state != MENUMANAGER_IDLE) g_states.failed = 0;
  CarryOutState(m);
  if (g_states.runningDeleted || m->deletePending) return;
  if (m->state == MenuState_Active || m->state == MenuState_InputCaptured) {
    // A popup takes the run away from the screen below it, which is drawn but does not react.
    // During fades neither gets a run.
    if (QTask* w = m->popup ? m->popup : m->currentScreen) QTask_Call(w, QTaskEvent_Run, nullptr);
  }
}

}  // namespace

void MenuManager_SetGameFunctions(const MenuGameFunctions* functions) {
  g_states.game = functions ? *functions : MenuGameFunctions{};
}
const MenuGameFunctions* MenuManager_GetGameFunctions() { return &g_states.game; }
u8 MenuManager_IsLevelFailed() { return g_states.game.levelFailed ? g_states.game.levelFailed() : LevelFlow_IsFailed(); }
u8 MenuManager_IsPlayerDead() { return g_states.game.playerDead ? g_states.game.playerDead() : 0; }

void MenuStates_Reset() {
  // The functions handed in outlive a reset; everything else starts from zero.
  const MenuGameFunctions game = g_states.game;
  g_states = {};
  g_states.game = game;
}
u32 MenuStates_GetIdleCount() { return g_states.idle; }

void MenuManager_NoteDeleted(MenuManager* m) {
  if (g_states.running == m) g_states.runningDeleted = true;
  // A later window could get the same address, and the idle check would then take it for the old
  // focus.
  if (g_states.focused && g_states.screen == m->currentScreen) g_states.focused = nullptr;
}

void MenuManager_DeleteTask(QTask* task) {
  if (!task) return;
  if (MenuManager* m = g_states.running; m && &m->header == task && !g_states.runningDeleted) {
    m->deletePending = 1;
    return;
  }
  QTask_Delete(task);
}

void MenuManager_Run(QTask* task, void*) {
  MenuManager* m = QTask_As<MenuManager>(task);
  // Saved so that a run nested in another manager's run gives the outer one its own deletion flag
  // back.
  MenuManager* outer = g_states.running;
  const bool outerDeleted = g_states.runningDeleted;
  g_states.running = m;
  g_states.runningDeleted = false;
  RunSteps(m);
  // A deletion asked for while the run was on the stack happens now that nothing of the
  // manager's tree is running any more.
  if (!g_states.runningDeleted && m->deletePending) QTask_Delete(task);
  // From here on `m` may be gone, so only the saved values are used.
  g_states.running = outer;
  g_states.runningDeleted = outerDeleted;
}

// The level is not reset, so a call during a fade-in turns it round from where it stands.
void MenuManager_FadeOut(MenuManager* m, i32 next) {
  m->state = MenuState_FadeOut;
  m->stateAfterFade = next;
}

bool MenuManager_PushScreenId(MenuManager* m, i32 id) {
  if (m->stackDepth >= (i32)kMenuStackMax) return false;
  m->stack[m->stackDepth++] = id;
  return true;
}

bool MenuManager_PopScreenId(MenuManager* m, i32* id) {
  if (m->stackDepth <= 0) return false;
  *id = m->stack[--m->stackDepth];
  return true;
}

// The index is checked against the array, not against focusCount, so the caller has to keep it
// inside the list. The window that loses the focus is written to and must still exist.
void MenuManager_MoveFocus(MenuManager* m, i32 index) {
  if (m->focusedWindow) m->focusedWindow->focused = 0;
  m->focusIndex = index;
  m->focusedWindow = index >= 0 && index < (i32)kMenuFocusMax ? m->focusList[index] : nullptr;
  if (m->focusedWindow) m->focusedWindow->focused = 1;
}

void MenuManager_BuildFocusList(MenuManager* m, QTask* root) {
  m->focusCount = 0;
  m->focusIndex = 0;
  // With nothing focusable, the MoveFocus call below then finds null instead of a window of the
  // former list.
  m->focusList[0] = nullptr;
  m->keyNavigation = 1;
  if (m->currentScreen && root) CollectFocusable(m, root);
  MenuManager_MoveFocus(m, 0);
}

void MenuManager_ShowScreen(MenuManager* m, i32 id, bool update) {
  m->startScreenId = id;
  m->currentScreen = Level_GetTaskByID(id);
  if (!m->currentScreen) return;
  QTask* screen = m->currentScreen;
  Layout(screen);
  if (update) {
    const i32 before = m->language;
    QTask_Call(screen, MenuWindowEvent_Update(), nullptr);
    if (g_states.runningDeleted) return;
    m->language = ProfileLanguage();
    // The update can leave another language in the profile. The texts are then reloaded and laid
    // out before the window's first tick.
    if (m->language != before) MenuManager_ReloadAllTexts(m);
  }
  MenuManager_BuildFocusList(m, screen);
  TickOnce(m, screen);
}

void MenuManager_ShowPopup(MenuManager* m) {
  m->popup = Level_GetTaskByID(m->popupScreenId);
  if (!m->popup) return;
  // Unlike in ShowScreen, the update comes before the layout, so sizes it changes are already used
  // for placing.
  QTask_Call(m->popup, MenuWindowEvent_Update(), nullptr);
  if (g_states.runningDeleted) return;
  Layout(m->popup);
  MenuManager_BuildFocusList(m, m->popup);
  TickOnce(m, m->popup);
}

void MenuManager_ClosePopup(MenuManager* m) {
  if (!m->popup) return;
  m->popup = nullptr;
  if (m->currentScreen) {
    Layout(m->currentScreen);
    // The focus starts again at the first window, not where it was before the popup.
    MenuManager_BuildFocusList(m, m->currentScreen);
  }
}

void MenuManager_LeaveScreen(MenuManager* m) {
  const i32 before = ProfileLanguage();
  if (m->currentScreen) QTask_Call(m->currentScreen, MenuWindowEvent_Leave(), nullptr);
  if (g_states.runningDeleted) return;
  // The menu's language goes into the profile here, after the Leave event. The texts are reloaded
  // when it differs from the profile's language before that event.
  Config_SetLanguage(m->language);
  if (before != m->language) MenuManager_ReloadAllTexts(m);
}

void MenuManager_ReloadAllTexts(MenuManager* m) {
  QTask_CallChildren(&m->header, MenuWindowEvent_ReloadText(), nullptr);
  // New texts can change sizes. The other screens are laid out when they are shown.
  Layout(m->currentScreen);
}

void MenuManager_Draw(QTask* task, void*) {
  MenuManager* m = QTask_As<MenuManager>(task);
  if (!m->refused && m->currentScreen && m->state != MENUMANAGER_IDLE) {
    const int draw = Screen_GetDrawEvent();
    Viewport_Activate(&m->viewport, true);
    if (m->state == MenuState_Active && m->cursor) QTask_Call(m->cursor, draw, nullptr);
    if (m->popup) {
      m->renderFade = m->fade;
      QTask_Call(m->popup, draw, nullptr);
    }
    // While a popup fades, the level belongs to it and the screen stays full. PopupClosed counts
    // too: the level is still 0 until the next run, and the screen would vanish for one render.
    const bool full = m->state == MenuState_PopupFadeIn || m->state == MenuState_PopupFadeOut ||
                      m->state == MenuState_PopupClosed;
    m->renderFade = full ? kMenuFadeFull : m->fade;
    QTask_Call(m->currentScreen, draw, nullptr);
  }
  // Moves on even when nothing was drawn, so a fade without a screen still comes to its end.
  m->fadeTwoBack = m->fadePrevious;
  m->fadePrevious = m->fade;
}
