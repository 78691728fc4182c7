// The player that made the played-through recording: at every clock read it looks at the
// running program as a person would look at the screen and answers with keys and mouse moves,
// which it pushes and records. It skips the intro, starts the game from the main menu, breaks
// the opening cut scene, and in the compound goes round the fence's west end by the rounds
// lying there, fights the soldiers it sees, picks the hut's lock, opens the door and walks to
// the radio; in the extraction it runs north to the landing zone; after the outro it leaves by
// the main menu's Quit. The test replays what it recorded: only the recording is the test's
// input (set TOLVAR_RECORD=1 to record anew after the mission has changed).
#pragma once
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ai/humanai.h"
#include "core/level/itemslots.h"
#include "game/menu/menumanager.h"
#include "game/menu/menuwindow.h"
#include "game/options/gameoptions.h"
#include "tests/content/mission/mission_program.h"
#include "weapons/gun.h"
#include "world/dyncubetree.h"
#include "world/trace.h"

class MissionAutopilot {
 public:
  MissionAutopilot(std::vector<i32> soldiers) : soldiers_(std::move(soldiers)), fighting_(soldiers_.size()) {}

  const std::vector<InputEvent>& Events() const { return events_; }

  void Step(u32 read) {
    read_ = read;
    const u32 state = FlowState();
    if (state != state_) {
      state_ = state;
      stateRead_ = read;
      ReleaseAll();
    }
    // The in-game menu, which Escape opens (breaking the cut scene does too), pauses the game:
    // Escape again, once it has faded in, leaves it.
    if (state == FLOW_EVENT_GAME && Game_GetTask() && Game_IsPaused()) {
      if (!paused_) {
        paused_ = true;
        pausedRead_ = read;
        ReleaseAll();
      }
      const u32 n = (read - pausedRead_) % 90;
      if (n == 60) Key(SDL_SCANCODE_ESCAPE, true);
      if (n == 64) Key(SDL_SCANCODE_ESCAPE, false);
      return;
    }
    paused_ = false;
    if (state == FLOW_EVENT_INTRO) {
      if (read - stateRead_ == 20) Key(SDL_SCANCODE_ESCAPE, true);
      if (read - stateRead_ == 24) Key(SDL_SCANCODE_ESCAPE, false);
    } else if (state == FLOW_EVENT_MAINMENU) {
      // The menu fades in; then the pointer goes to the first entry (Start) or, after the
      // outro, to the last (Quit), and clicks.
      const i32 y = played_ ? 296 : 202;
      if (read - stateRead_ == 150) Move(320, y);
      if (read - stateRead_ == 160) Click(true, 320, y);
      if (read - stateRead_ == 164) Click(false, 320, y);
    } else if (state == FLOW_EVENT_GAME && LevelFlow_GetCurrent()) {
      const i32 tick = LevelFlow_GetTickCount();
      if (tick == tick_) return;
      tick_ = tick;
      Level(tick);
    } else if (state == FLOW_EVENT_OUTRO) {
      played_ = true;
      ReleaseAll();
    }
  }

 private:
  struct Point {
    f64 x, y;  // metres
  };

  void Level(i32 tick) {
    const std::string path = MissionPath();
    if (path != level_) {
      level_ = path;
      ReleaseAll();
      leg_ = 0;
      broke_ = false;
      phase_ = Phase::Walk;
    }
    // The opening cut scene is broken with Escape (which opens the in-game menu as well).
    if (held_[SDL_SCANCODE_ESCAPE]) Key(SDL_SCANCODE_ESCAPE, false);
    if (MissionTask(63) && path.find("compound") != std::string::npos && !broke_) {
      if (tick >= 20) {
        Key(SDL_SCANCODE_ESCAPE, true);
        broke_ = true;
      }
      return;
    }
    Human* p = MissionHuman(0);
    if (!p || p->dead) {
      ReleaseAll();
      return;
    }
    if (path.find("compound") != std::string::npos) Compound(p);
    else Extraction(p);
  }

  // ---- The compound.
  enum class Phase { Walk, Pick, Open, Inside, Done };

  void Compound(Human* p) {
    // The way: to the rounds by the fence's west end, round it, across the yard to the hut's
    // door; then in through the door to the radio.
    static const Point kWay[] = {{-13, -30}, {-14, -22.3}, {-17, -12}, {-11, -3}, {-4, 6}, {0.2, 14.4}};
    static const Point kInside[] = {{0, 15.3}, {0.2, 17.5}, {1.2, 19.0}};
    Human* target = Target(p);
    if (target) {
      Key(SDL_SCANCODE_UP, false);
      Aim(p, target);
      return;
    }
    Trigger(false);
    switch (phase_) {
      case Phase::Walk:
        if (leg_ < std::size(kWay)) {
          if (Walk(p, kWay[leg_], leg_ + 1 == std::size(kWay) ? 0.4 : 1.0)) ++leg_;
        } else {
          phase_ = Phase::Pick;
          wait_ = 0;
        }
        return;
      case Phase::Pick:
        // Facing the door, Activate held until the lock is picked.
        Key(SDL_SCANCODE_UP, false);
        if (!Face(p, {0, 20})) return;
        Key(SDL_SCANCODE_RSHIFT, !Picked());
        if (Picked()) {
          phase_ = Phase::Open;
          wait_ = 0;
        }
        return;
      case Phase::Open:
        // Activate pressed again opens it; a press every second until it is open.
        Key(SDL_SCANCODE_RSHIFT, wait_ % 30 < 3);
        ++wait_;
        if (Door* d = MissionDoor(70); d && d->isOpen) {
          Key(SDL_SCANCODE_RSHIFT, false);
          phase_ = Phase::Inside;
          leg_ = 0;
        }
        return;
      case Phase::Inside:
        if (leg_ < std::size(kInside)) {
          if (Walk(p, kInside[leg_], 0.3)) ++leg_;
        } else {
          Key(SDL_SCANCODE_UP, false);
          phase_ = Phase::Done;
        }
        return;
      case Phase::Done: return;
    }
  }

  static bool Picked() {
    Door* d = MissionDoor(70);
    return d && d->isPicked;
  }

  // ---- The extraction: north to the landing zone.
  void Extraction(Human* p) {
    Trigger(false);
    if (Walk(p, {0, 60}, 1.0)) Key(SDL_SCANCODE_UP, false);
  }

  // ---- Looking, turning and walking.

  static Vec3d Eye(Human* p) {
    Vec3d eye{};
    if (p->view) HumanView_GetPosition(&eye, p->view);
    return eye;
  }
  static Vec3d Chest(Human* h) {
    Vec3d c = h->bone.dyn.qobj.position;
    c.z += 0.25 * kMissionMetre;
    return c;
  }

  // The nearest living soldier within 40 m that the player's eye sees and that has fought the
  // player for a second and a half (or any, once the player has been hit): the player lets himself
  // be seen and shot at before he shoots.
  Human* Target(Human* p) {
    const bool hit = p->damage.damageTaken > 0;
    for (size_t i = 0; i < soldiers_.size(); ++i) {
      Human* s = MissionHuman(soldiers_[i]);
      const bool fights = s && s->ai && HumanAI_Of(s->ai)->combat.targetSlot;
      fighting_[i] = fights ? fighting_[i] + 1 : 0;
    }
    const Vec3d eye = Eye(p);
    Human* best = nullptr;
    f64 bestDistance = 40.0 * kMissionMetre;
    for (size_t i = 0; i < soldiers_.size(); ++i) {
      Human* s = MissionHuman(soldiers_[i]);
      if (!s || s->dead || !s->inWorld) continue;
      if (!hit && fighting_[i] < 45) continue;
      const Vec3d c = Chest(s);
      const f64 d = std::hypot(c.x - eye.x, c.y - eye.y, c.z - eye.z);
      if (d >= bestDistance || !Sees(eye, c, Human_Task(s))) continue;
      best = s;
      bestDistance = d;
    }
    return best;
  }
  static bool Sees(const Vec3d& eye, const Vec3d& at, QTask* body) {
    const f64 d = std::hypot(at.x - eye.x, at.y - eye.y, at.z - eye.z);
    // From half a metre ahead of the eye: the player's own head is no wall.
    const f64 k = 0.5 * kMissionMetre / d;
    const Vec3d from{eye.x + (at.x - eye.x) * k, eye.y + (at.y - eye.y) * k, eye.z + (at.z - eye.z) * k};
    TraceResult r{};
    r.hitPoint = at;
    DynCubeTree_TraceSegments(Game_GetWorld(), &r, &from, &at, 1, kTraceNoFilter, nullptr, kTraceMaskAll);
    if (!r.hit) return true;
    for (QTask* t = r.task; t; t = t->parent)
      if (t == body) return true;
    return false;
  }

  static f64 Wrap(f64 a) {
    while (a > M_PI) a -= 2 * M_PI;
    while (a < -M_PI) a += 2 * M_PI;
    return a;
  }
  // The heading that faces the point from the player (heading 0 faces +y, growing to the left).
  static f64 HeadingTo(Human* p, f64 x, f64 y) {
    const Vec3d& at = p->bone.dyn.qobj.position;
    return std::atan2(-(x - at.x), y - at.y);
  }
  // Mouse moves that turn the body by about half the error each tick; the profile's
  // sensitivity scales the mouse.
  void Turn(f64 headingError, f64 pitchError) {
    const PlayerProfile* profile = Config_GetActiveProfile();
    const f64 sensitivity = std::clamp(profile ? f64(profile->mouseSensitivity) : 1.0, 0.05, 1.0);
    const f64 scale = 255.0 / (M_PI * sensitivity);
    // At least a step of the mouse for an error of more than a few thousandths.
    auto steps = [](f64 v, f64 limit, f64 error) {
      const f64 c = std::clamp(v, -limit, limit);
      const i32 n = i32(std::lround(c));
      return n == 0 && std::fabs(error) > 0.004 ? (c < 0 ? -1 : 1) : n;
    };
    const i32 dx = steps(-0.5 * headingError * scale, 120.0, headingError);
    const i32 dy = steps(-0.5 * pitchError * scale, 60.0, pitchError);
    if (dx || dy) Emit({0, "move", 512, 384, dx, dy});
  }
  // Turns towards the point; true once facing it.
  bool Face(Human* p, Point to) {
    const f64 e = Wrap(HeadingTo(p, to.x * kMissionMetre, to.y * kMissionMetre) - p->heading);
    Turn(e, -Pitch(p));
    return std::fabs(e) < 0.05;
  }
  static f64 Pitch(Human* p) {
    Vec3f f{};
    if (p->view) HumanView_GetForward(&f, p->view);
    return std::asin(std::clamp(f64(f.z), -1.0, 1.0));
  }
  // Walks towards the point; true once within `near` metres of it.
  bool Walk(Human* p, Point to, f64 near) {
    const Vec3d& at = p->bone.dyn.qobj.position;
    const f64 d = std::hypot(to.x * kMissionMetre - at.x, to.y * kMissionMetre - at.y) / kMissionMetre;
    if (d < near) return true;
    const f64 e = Wrap(HeadingTo(p, to.x * kMissionMetre, to.y * kMissionMetre) - p->heading);
    Turn(e, -Pitch(p));
    Key(SDL_SCANCODE_UP, std::fabs(e) < 0.6);
    return false;
  }
  // Aims at the soldier's chest and fires while the aim is on him; reloads an empty rifle.
  void Aim(Human* p, Human* s) {
    const Vec3d eye = Eye(p), c = Chest(s);
    const f64 e = Wrap(HeadingTo(p, c.x, c.y) - p->heading);
    const f64 want = std::atan2(c.z - eye.z, std::hypot(c.x - eye.x, c.y - eye.y));
    const f64 pe = want - Pitch(p);
    Turn(e, pe);
    const f64 d = std::hypot(c.x - eye.x, c.y - eye.y) / kMissionMetre;
    const f64 tolerance = std::min(0.05, 0.3 / std::max(d, 1.0));
    Gun* gun = nullptr;
    if (QTask* w = ItemSlot_Get(&p->items, 0); w && QTaskType_IsA(w->type, Gun_GetTypeId())) gun = QTask_As<Gun>(w);
    const bool empty = gun && gun->clipRounds == 0;
    Key(SDL_SCANCODE_RETURN, empty && !held_[SDL_SCANCODE_RETURN]);
    Trigger(!empty && std::fabs(e) < tolerance && std::fabs(pe) < 2 * tolerance);
  }

  // ---- The input it gives, pushed and recorded.

  void Emit(InputEvent e) {
    e.read = read_;
    InputEvent_Push(e);
    events_.push_back(e);
  }
  void Key(SDL_Scancode sc, bool down) {
    if (held_[sc] == down) return;
    held_[sc] = down;
    Emit({0, "key", i32(sc), down ? 1 : 0});
  }
  void Trigger(bool down) {
    if (fire_ == down) return;
    fire_ = down;
    Emit({0, "button", SDL_BUTTON_LEFT, down ? 1 : 0, 512, 384});
  }
  void ReleaseAll() {
    for (i32 sc = 0; sc < SDL_NUM_SCANCODES; ++sc)
      if (held_[sc]) Key(SDL_Scancode(sc), false);
    Trigger(false);
  }
  // The menu's pointer follows the window's pointer; menu places are in its 640 x 480 area.
  void Move(i32 x, i32 y) {
    i32 ox = 0, oy = 0;
    Menu_GetDisplayOffset(&ox, &oy);
    Emit({0, "move", x + ox, y + oy, 0, 0});
  }
  void Click(bool down, i32 x, i32 y) {
    i32 ox = 0, oy = 0;
    Menu_GetDisplayOffset(&ox, &oy);
    Emit({0, "button", SDL_BUTTON_LEFT, down ? 1 : 0, x + ox, y + oy});
  }

  std::vector<i32> soldiers_;
  std::vector<i32> fighting_;  // the ticks each has fought the player for
  std::vector<InputEvent> events_;
  bool held_[SDL_NUM_SCANCODES] = {};
  bool fire_ = false;
  u32 read_ = 0, state_ = 0, stateRead_ = 0;
  i32 tick_ = -1;
  bool played_ = false, broke_ = false, paused_ = false;
  u32 pausedRead_ = 0;
  std::string level_;
  Phase phase_ = Phase::Walk;
  size_t leg_ = 0;
  i32 wait_ = 0;
};
