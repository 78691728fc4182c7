// The game's missions in the whole program, headless on the test's clock (tests/app/
// driven_program.h): recorded input pushed as the window's events at the clock reads it was
// recorded at, the running mission's state as the tests look at it, and a log of what happens
// in the game, which two runs of the same input must write alike.
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/flow.h"
#include "core/level/loader.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "game/game.h"
#include "game/shell/levelflow.h"
#include "ai/humanai.h"
#include "humans/human.h"
#include "humans/humanview.h"
#include "humans/pickup.h"
#include "level_objects/door.h"
#include "platform/host/window.h"
#include "platform/settings.h"
#include "tests/app/driven_program.h"
#include "tests/content/game_window.h"

inline constexpr f64 kMissionMetre = 4096.0;

// ---- Recorded input: one event a line, "READ kind values", READ being the clock read (from 1)
// at which the event is pushed. Kinds: "key SCANCODE 1|0" (down, up), "move X Y DX DY" (the
// pointer at X, Y in the window, moved by DX, DY), "button N 1|0 X Y" (SDL's button N).
struct InputEvent {
  u32 read = 0;
  std::string kind;
  i32 a = 0, b = 0, c = 0, d = 0;
};

inline std::string InputEvent_Line(const InputEvent& e) {
  std::ostringstream s;
  s << e.read << ' ' << e.kind << ' ' << e.a << ' ' << e.b;
  if (e.kind != "key") s << ' ' << e.c << ' ' << e.d;
  return s.str();
}

// The events of a recording file; a malformed line fails the test naming it.
inline std::vector<InputEvent> Recording_Read(const std::string& path) {
  std::vector<InputEvent> events;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "no recording " << path;
  std::string line;
  for (u32 n = 1; std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    InputEvent e;
    s >> e.read >> e.kind >> e.a >> e.b;
    if (e.kind != "key") s >> e.c >> e.d;
    const bool known = e.kind == "key" || e.kind == "move" || e.kind == "button";
    EXPECT_TRUE(!s.fail() && known && e.read > 0) << path << ":" << n << ": " << line;
    if (s.fail() || !known) return {};
    if (!events.empty()) {
      EXPECT_GE(e.read, events.back().read) << path << ":" << n << ": out of order";
    }
    events.push_back(e);
  }
  return events;
}

// The event as the window would get it from SDL. A move with no motion places the pointer over
// the window (the menus follow it); one with motion is the mouse's own, of no window, as the host
// takes it whatever the pointer does (the offscreen video has no desktop pointer to follow).
inline void InputEvent_Push(const InputEvent& e) {
  if (e.kind == "key")
    PushKey(SDL_Scancode(e.a), e.b != 0, 0, GameWindowId());
  else if (e.kind == "move")
    PushMotion(e.c, e.d, e.c || e.d ? 0 : GameWindowId(), e.a, e.b);
  else
    PushButton(u8(e.a), e.b != 0, GameWindowId(), e.c, e.d);
}

// ---- The running mission as the tests see it.

// The level's task of that id while a game runs, else none.
inline QTask* MissionTask(i32 id) { return Game_GetTask() ? Level_GetTaskByID(id) : nullptr; }
inline Human* MissionHuman(i32 id) {
  QTask* t = MissionTask(id);
  return t && QTaskType_IsA(t->type, Human_GetTypeId()) ? Human_Of(t) : nullptr;
}
template <typename T>
T* MissionAs(i32 id, u16 type) {
  QTask* t = MissionTask(id);
  return t && QTaskType_IsA(t->type, type) ? QTask_As<T>(t) : nullptr;
}
inline Door* MissionDoor(i32 id) { return MissionAs<Door>(id, Door_GetTypeId()); }
inline AreaActivate* MissionArea(i32 id) { return MissionAs<AreaActivate>(id, AreaActivate_GetTypeId()); }
// The ammunition pickup of that id while it lies in the level, not yet picked up (a picked-up
// one is deleted on its next run), else none.
inline AmmoPickup* MissionAmmoLying(i32 id) {
  AmmoPickup* a = MissionAs<AmmoPickup>(id, AmmoPickup_GetTypeId());
  return a && !a->pickedUp ? a : nullptr;
}
// The running mission's folder, as the game's MISSION: alias names it ("" outside a game).
inline std::string MissionPath() { return Game_GetTask() ? Game_GetMissionPath() : ""; }
inline u32 FlowState() { return Flow_GetTask() ? Flow_GetTask()->currentState : 0; }

// ---- The game's log: what happens, one line each, with the read and the level's tick, and
// the player's place every five seconds of a level.
class MissionLog {
 public:
  // The soldiers' body ids, whose deaths it notes.
  explicit MissionLog(std::vector<i32> soldiers) : soldiers_(std::move(soldiers)) {}

  void Watch(u32 read) {
    Note(read, "flow", i32(FlowState()));
    const std::string path = MissionPath();
    if (path != path_) {
      path_ = path;
      lines_.push_back(std::to_string(read) + " mission " + (path.empty() ? "-" : path));
    }
    if (!LevelFlow_GetCurrent()) return;
    const i32 tick = LevelFlow_GetTickCount();
    if (tick == tick_) return;
    tick_ = tick;
    if (Human* p = MissionHuman(0)) {
      Note(read, "player.damage", i32(std::floor(p->damage.damageTaken * 100.0f)));
      Note(read, "player.dead", p->dead);
      if (tick % 150 == 0) {
        const Vec3d& at = p->bone.dyn.qobj.position;
        char line[128];
        std::snprintf(line, sizeof line, "%u %d player at %.2f %.2f %.2f heading %.3f", read, tick,
                      at.x / kMissionMetre, at.y / kMissionMetre, at.z / kMissionMetre, p->heading);
        lines_.push_back(line);
      }
    }
    for (i32 id : soldiers_)
      if (Human* s = MissionHuman(id)) {
        Note(read, "soldier." + std::to_string(id) + ".dead", s->dead);
      }
    Note(read, "complete", LevelFlow_IsComplete());
    Note(read, "failed", LevelFlow_IsFailed());
  }
  void Note(u32 read, const std::string& what, i32 value) {
    for (Value& v : values_)
      if (v.what == what) {
        if (v.value != value) {
          v.value = value;
          Add(read, what, value);
        }
        return;
      }
    values_.push_back({what, value});
    Add(read, what, value);
  }
  const std::vector<std::string>& Lines() const { return lines_; }
  // Whether a line with these words was logged.
  bool Has(const std::string& words) const {
    for (const std::string& l : lines_)
      if (l.find(words) != std::string::npos) return true;
    return false;
  }
  std::string Text() const {
    std::string s;
    for (const std::string& l : lines_) s += l + "\n";
    return s;
  }

 private:
  struct Value {
    std::string what;
    i32 value;
  };
  void Add(u32 read, const std::string& what, i32 value) {
    lines_.push_back(std::to_string(read) + " " + std::to_string(tick_) + " " + what + " " + std::to_string(value));
  }
  std::vector<i32> soldiers_;
  std::vector<Value> values_;
  std::vector<std::string> lines_;
  std::string path_;
  i32 tick_ = -1;
};
