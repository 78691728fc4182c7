// Input for the whole program run in the test (tests/app/driven_program.h): keys and mouse
// events pushed into SDL's queue as the window would get them, and the main menu's widgets
// found where the player sees them.
#pragma once
#include <SDL.h>

#include <cstring>
#include <functional>
#include <memory>

#include "app/entry.h"
#include "platform/settings.h"
#include "app/flow.h"
#include "core/task.h"
#include "game/menu/menumanager.h"
#include "game/menu/menuwindow.h"
#include "game/menu/widgets/menulist.h"
#include "game/menu/widgets/menutext.h"
#include "platform/host/window.h"
#include "tests/app/driven_program.h"
#include "tests/content/demo_play.h"
#include "tests/content/game_window.h"

namespace demo_input {

// `each` at every clock read until it answers true or the reads run out; then the program quits.
inline void EveryRead(u32 reads, std::function<bool()> each) {
  auto quit = std::make_shared<bool>(false);
  auto f = std::make_shared<std::function<bool()>>(std::move(each));
  for (u32 read = 1; read < reads; ++read)
    g_drivenActions[read] = [quit, f, read, reads] {
      if (*quit || !((*f)() || read == reads - 1)) return;
      *quit = true;
      Flow_PostEvent(FLOW_EVENT_QUIT);
    };
}

inline void Key(SDL_Scancode code, bool down) { PushKey(code, down, 0, GameWindowId()); }
inline void MouseTo(i32 x, i32 y) { PushMotion(0, 0, GameWindowId(), x, y); }
inline void Button(i32 x, i32 y, bool down) { PushButton(SDL_BUTTON_LEFT, down, GameWindowId(), x, y); }

// A key or a click held over a number of clock reads (long enough for the game to tick with
// it down) and then let go: Step at every read until it answers true.
class Press {
 public:
  static constexpr u32 kHeld = 12, kAfter = 12;
  void Key(SDL_Scancode code) { Start(code, 0, 0); }
  void Click(i32 x, i32 y) { Start(SDL_SCANCODE_UNKNOWN, x, y); }
  bool Busy() const { return step_ != 0; }
  void Step() {
    if (!step_) return;
    const bool key = code_ != SDL_SCANCODE_UNKNOWN;
    if (step_ == 1) key ? demo_input::Key(code_, true) : MouseTo(x_, y_);
    if (step_ == 2 && !key) Button(x_, y_, true);
    if (step_ == kHeld) key ? demo_input::Key(code_, false) : Button(x_, y_, false);
    step_ = step_ == kHeld + kAfter ? 0 : step_ + 1;
  }

 private:
  void Start(SDL_Scancode code, i32 x, i32 y) {
    code_ = code;
    x_ = x;
    y_ = y;
    step_ = 1;
  }
  SDL_Scancode code_ = SDL_SCANCODE_UNKNOWN;
  i32 x_ = 0, y_ = 0;
  u32 step_ = 0;
};

// ---- The main menu as the player sees it.

// The menu manager while it shows a screen and takes input, else none.
inline MenuManager* ActiveMenu() {
  FlowTask* f = Flow_GetTask();
  QTask* t = f ? demo_play::FindTask(f->screen, MenuManager_GetTypeId()) : nullptr;
  MenuManager* m = t ? QTask_As<MenuManager>(t) : nullptr;
  return m && m->currentScreen && m->state == MenuState_Active ? m : nullptr;
}

// The text of the current screen with that text key.
inline MenuText* FindText(QTask* root, const char* key) {
  for (QTask* c = root ? QTask_FirstChild(root) : nullptr; c; c = QTask_NextSibling(c)) {
    if (c->type == MenuText_GetTypeId() && std::strcmp(QTask_As<MenuText>(c)->textKey, key) == 0)
      return QTask_As<MenuText>(c);
    if (MenuText* found = FindText(c, key)) return found;
  }
  return nullptr;
}

// Where a click lands on the window in the middle of a widget.
inline void Centre(const MenuWindow& w, i32* x, i32* y) {
  *x = MenuWindow_GetDisplayX(&w) + w.width / 2;
  *y = MenuWindow_GetDisplayY(&w) + w.height / 2;
}

}  // namespace demo_input
