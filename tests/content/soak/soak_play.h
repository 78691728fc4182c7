// Scripted random play of the compound in the whole program (tests/app/driven_program.h): a
// player that runs to places of the compound and turns at random, fires, throws, reloads, changes
// weapons, crouches, jumps, opens and closes the map computer and uses what it faces, through the
// window's keys and mouse as a person would; it leaves the in-game menu when the game pauses and
// restarts the mission some seconds after it is lost. The same seed plays the same game.
#pragma once
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "app/flow.h"
#include "core/level/loader.h"
#include "game/game.h"
#include "game/shell/levelflow.h"
#include "humans/human.h"
#include "humans/humanview.h"
#include "humans/humanplayerstates.h"
#include "platform/host/window.h"
#include "platform/settings.h"
#include "tests/content/game_window.h"
#include "weapons/grenade.h"

namespace soak {

inline constexpr f64 kMetre = 4096.0;
inline constexpr i32 kPlayer = 0;
inline constexpr i32 kFirstSoldier = 200, kSoldiers = 6;
// The scan codes the default controls bind.
inline constexpr SDL_Scancode kForward = SDL_SCANCODE_UP, kBack = SDL_SCANCODE_DOWN, kLeft = SDL_SCANCODE_LEFT,
                              kRight = SDL_SCANCODE_RIGHT, kReload = SDL_SCANCODE_RETURN,
                              kActivate = SDL_SCANCODE_RSHIFT, kCrouch = SDL_SCANCODE_RCTRL,
                              kJump = SDL_SCANCODE_KP_0, kMap = SDL_SCANCODE_C, kBinoculars = SDL_SCANCODE_SPACE,
                              kPrevWeapon = SDL_SCANCODE_O, kZoomIn = SDL_SCANCODE_PAGEUP,
                              kZoomOut = SDL_SCANCODE_PAGEDOWN, kEscape = SDL_SCANCODE_ESCAPE;
inline constexpr u8 kFireButton = SDL_BUTTON_LEFT, kNextWeaponButton = SDL_BUTTON_RIGHT;

// What the play did, to show that it played the game and not only the menus.
struct SoakCounts {
  i32 levelTicks = 0;  // ticks of a running, unpaused level: the game time played
  i32 restarts = 0;
  i32 deaths = 0;
  i32 mapComputerTicks = 0;
  i32 grenadesSeen = 0;
  i32 playerShotTicks = 0;
  i32 soldierShotTicks = 0;
  i32 pauses = 0;
  i32 placesReached = 0;  // the places it ran to and got to
};

class SoakPlayer {
 public:
  explicit SoakPlayer(u32 seed) : random_(seed) {}

  const SoakCounts& Counts() const { return counts_; }

  // Once per clock read; acts once per level tick. `onTick` is called at each tick of play.
  template <typename OnTick>
  void Step(OnTick&& onTick) {
    FlowTask* flow = Flow_GetTask();
    if (!flow || flow->currentState != FLOW_EVENT_GAME || !Game_GetTask()) return;
    if (Game_IsPaused()) {
      // The in-game menu (breaking the cut scene opens it): Escape once it has faded in.
      if (!paused_) {
        paused_ = true;
        pausedReads_ = 0;
        ++counts_.pauses;
        ReleaseAll();
      }
      const u32 n = pausedReads_++ % 120;
      if (n == 80) Key(kEscape, true);
      if (n == 84) Key(kEscape, false);
      return;
    }
    paused_ = false;
    if (held_[kEscape]) Key(kEscape, false);
    if (!LevelFlow_GetCurrent()) return;
    const i32 tick = LevelFlow_GetTickCount();
    if (tick == tick_) return;
    if (tick < tick_) started_ = false;  // a new level
    tick_ = tick;
    ++counts_.levelTicks;
    Look();
    onTick();
    Play(tick);
  }

  void ReleaseAll() {
    for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc)
      if (held_[sc]) Key(SDL_Scancode(sc), false);
    if (fire_) Button(kFireButton, false);
    fire_ = false;
  }

 private:
  struct Point {
    f64 x, y;  // metres
  };
  static constexpr Point kWayIn[] = {{-13, -30}, {-14, -22.3}, {-17, -12}, {-11, -3}, {-4, 6},
                                     {0, 11.6},  {0, 15.3},    {0.2, 17.5}, {1.2, 19.0}};

  static Human* HumanById(i32 id) {
    QTask* t = Level_GetTaskByID(id);
    return t && QTaskType_IsA(t->type, Human_GetTypeId()) ? Human_Of(t) : nullptr;
  }

  void Look() {
    if (Human* p = HumanById(kPlayer)) {
      if (p->bodyStates.currentState == PlayerBodyState_MapComputer) ++counts_.mapComputerTicks;
      if (p->shotFired) ++counts_.playerShotTicks;
    }
    for (i32 id = kFirstSoldier; id < kFirstSoldier + kSoldiers; ++id)
      if (Human* s = HumanById(id); s && s->shotFired) ++counts_.soldierShotTicks;
    QTaskList* ordnance = Game_GetOrdnanceList();
    for (u32 i = 0; ordnance && i < ordnance->count; ++i)
      if (ordnance->tasks[i]->type == Grenade_GetTypeId()) ++counts_.grenadesSeen;
  }

  void Play(i32 tick) {
    if (!started_) {
      // A fresh level: its opening cut scene is broken with Escape.
      started_ = true;
      lostAt_ = -1;
      ReleaseAll();
      breakAt_ = tick + 20;
    }
    if (breakAt_ >= 0 && tick >= breakAt_) {
      breakAt_ = -1;
      Key(kEscape, true);
      return;
    }
    Human* p = HumanById(kPlayer);
    const bool lost = !p || p->dead || LevelFlow_IsFailed() || LevelFlow_IsComplete();
    if (lost) {
      // Some seconds to let the death play out, then the mission again.
      if (lostAt_ < 0) {
        lostAt_ = tick;
        ReleaseAll();
        if (p && p->dead) ++counts_.deaths;
      } else if (tick - lostAt_ == 120) {
        ++counts_.restarts;
        Flow_PostEvent(FLOW_EVENT_RESTART_GAME);
      }
      return;
    }
    if (tick >= nextChoice_ || tick < choiceAt_) Choose(tick, p);
    Steer(p);
    // Taps and holds end when their time is up.
    for (Hold& h : holds_)
      if (h.until >= 0 && tick >= h.until) {
        Key(h.key, false);
        h.until = -1;
      }
    if (fire_ && tick >= fireUntil_) {
      Button(kFireButton, false);
      fire_ = false;
    }
    // The map computer closes when its time is up: C again, once a second until it is shut.
    if (p->bodyStates.currentState == PlayerBodyState_MapComputer && tick >= mapUntil_) {
      Tap(tick, kMap, 2);
      mapUntil_ = tick + 30;
    }
  }

  // A new course: where to run (or not), whether to fire, and now and then one more action.
  void Choose(i32 tick, Human* p) {
    choiceAt_ = tick;
    nextChoice_ = tick + Uniform(15, 75);
    // Where it runs: on the way in (by the fence's west end, clear of the mines, across the yard
    // to the hut's door and in), or anywhere in and round the compound.
    static const Point kPlaces[] = {{-13, -30}, {-14, -22}, {-17, -12}, {-11, -3}, {-4, 6}, {0, 12},
                                    {0, 17},    {1, 19},    {14, 7},    {-8, 27},  {-10, 7}, {0, -50}};
    const i32 course = Uniform(0, 9);
    Key(kForward, false);
    Key(kBack, false);
    Key(kLeft, false);
    Key(kRight, false);
    target_ = {};
    hasTarget_ = false;
    way_ = -1;
    spin_ = 0;
    if (course < 3) {
      // Along the way in from the point of it nearest the player.
      const Vec3d& at = p->bone.dyn.qobj.position;
      f64 best = 1e30;
      for (i32 i = 0; i < i32(std::size(kWayIn)); ++i) {
        const f64 d = std::hypot(kWayIn[i].x * kMetre - at.x, kWayIn[i].y * kMetre - at.y);
        if (d < best) {
          best = d;
          way_ = i;
        }
      }
      target_ = kWayIn[way_];
      hasTarget_ = true;
    } else if (course < 5) {
      target_ = kPlaces[Uniform(0, i32(std::size(kPlaces)) - 1)];
      hasTarget_ = true;
    } else if (course < 7) {
      // At the nearest living soldier.
      f64 best = 1e30;
      for (i32 id = kFirstSoldier; id < kFirstSoldier + kSoldiers; ++id) {
        Human* s = HumanById(id);
        if (!s || s->dead) continue;
        const Vec3d& a = s->bone.dyn.qobj.position;
        const Vec3d& b = p->bone.dyn.qobj.position;
        const f64 d = std::hypot(a.x - b.x, a.y - b.y);
        if (d < best) {
          best = d;
          target_ = {a.x / kMetre, a.y / kMetre};
          hasTarget_ = true;
        }
      }
    } else if (course == 7) {
      spin_ = Uniform(-12, 12);
      if (Uniform(0, 1)) Key(Uniform(0, 1) ? kLeft : kRight, true);
    } else if (course == 8) {
      Key(kBack, true);
      spin_ = Uniform(-4, 4);
    }
    // Fire: often a short burst, sometimes a long one.
    if (Uniform(0, 2) == 0) {
      if (!fire_) Button(kFireButton, true);
      fire_ = true;
      fireUntil_ = tick + (Uniform(0, 3) ? Uniform(1, 4) : Uniform(20, 60));
    }
    switch (Uniform(0, 15)) {
      case 0: Tap(tick, kReload, 2); break;
      case 1: Tap(tick, kActivate, Uniform(2, 90)); break;
      case 2: Tap(tick, kCrouch, 2); break;
      case 3: Tap(tick, kJump, 2); break;
      case 4: Button(kNextWeaponButton, true), Button(kNextWeaponButton, false); break;
      case 5: Tap(tick, kPrevWeapon, 2); break;
      case 6: Tap(tick, SDL_Scancode(SDL_SCANCODE_1 + Uniform(0, 3)), 2); break;
      case 7:
        // A grenade: its key, then fire held for a throw.
        Tap(tick, SDL_SCANCODE_3, 2);
        if (fire_) Button(kFireButton, false);
        fire_ = true;
        Button(kFireButton, true);
        fireUntil_ = tick + Uniform(15, 40);
        break;
      case 8:
        if (p->bodyStates.currentState != PlayerBodyState_MapComputer) {
          Tap(tick, kMap, 2);
          mapUntil_ = tick + Uniform(30, 200);
        }
        break;
      case 9: Tap(tick, kBinoculars, 2); break;
      case 10: Tap(tick, Uniform(0, 1) ? kZoomIn : kZoomOut, 2); break;
      case 11: Tap(tick, SDL_SCANCODE_BACKSPACE, 2); break;
      default: break;
    }
  }

  // Runs at the target, turning towards it by the mouse, or spins on the spot; the eye drifts
  // up and down a little.
  void Steer(Human* p) {
    i32 dx = spin_, dy = 0;
    if (hasTarget_) {
      const Vec3d& at = p->bone.dyn.qobj.position;
      const f64 ex = target_.x * kMetre - at.x, ey = target_.y * kMetre - at.y;
      if (std::hypot(ex, ey) < 2.0 * kMetre) {
        ++counts_.placesReached;
        hasTarget_ = way_ >= 0 && way_ + 1 < i32(std::size(kWayIn));
        if (hasTarget_) target_ = kWayIn[++way_];
        Key(kForward, false);
      } else {
        f64 error = std::atan2(ey, ex) - Heading(p);
        error = std::remainder(error, 2.0 * M_PI);
        dx = i32(std::clamp(-error * 20.0, -20.0, 20.0));
        Key(kForward, std::fabs(error) < 0.6);
      }
    }
    if (Uniform(0, 7) == 0) {
      dy = Uniform(-3, 3);
      // The eye stays within some 20 steps of level.
      if (std::abs(pitch_ + dy) > 20) dy = -dy;
      pitch_ += dy;
    }
    if (dx || dy) Move(dx, dy);
  }

  // The direction the player's eye faces on the ground, as an angle from the x axis.
  static f64 Heading(Human* p) {
    Vec3f f{1.0f, 0.0f, 0.0f};
    if (p->view) HumanView_GetForward(&f, p->view);
    return std::atan2(f64(f.y), f64(f.x));
  }

  i32 Uniform(i32 lo, i32 hi) { return std::uniform_int_distribution<i32>(lo, hi)(random_); }

  struct Hold {
    SDL_Scancode key;
    i32 until = -1;
  };
  void Tap(i32 tick, SDL_Scancode key, i32 ticks) {
    Key(key, true);
    for (Hold& h : holds_)
      if (h.until < 0 || h.key == key) {
        h = {key, tick + ticks};
        return;
      }
  }

  void Key(SDL_Scancode sc, bool down) {
    if (held_[sc] == down) return;
    held_[sc] = down;
    PushKey(sc, down, 0, GameWindowId());
  }
  static void Button(u8 button, bool down) { PushButton(button, down, GameWindowId(), 320, 240); }
  // The mouse's own motion, of no window: over a window the host takes the pointer's way
  // across the desktop, which no pushed event moves.
  static void Move(i32 dx, i32 dy) { PushMotion(dx, dy, 0, 320, 240); }

  std::mt19937 random_;
  SoakCounts counts_;
  bool held_[SDL_NUM_SCANCODES] = {};
  Hold holds_[8];
  bool paused_ = false, started_ = false, fire_ = false, hasTarget_ = false;
  u32 pausedReads_ = 0;
  i32 tick_ = -1, choiceAt_ = 0, nextChoice_ = 0, fireUntil_ = 0, mapUntil_ = 0, breakAt_ = -1, lostAt_ = -1;
  i32 spin_ = 0, pitch_ = 0, way_ = -1;
  Point target_{};
};

}  // namespace soak
