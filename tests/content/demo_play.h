// Playing the demo mission in the whole program (tests/app/driven_program.h): the player's
// controls come from a recording the test writes, replayed from the level's first tick that has
// a player, and the test looks at the running level once per tick of the recording.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "app/flow.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/task.h"
#include "game/game.h"
#include "humans/human.h"
#include "humans/humanplayer.h"
#include "humans/humanplayerinput.h"
#include "render/screen/screen.h"
#include "tests/app/driven_program.h"
#include "world/qobj.h"

namespace demo_play {

inline constexpr f64 kMetre = 4096.0;
inline constexpr i32 kPlayer = 0, kInput = 190;

// The recording, as the channels of each tick: `at(tick, frame)` fills a tick's frame, whose
// channels start at 0 with no weapon asked for.
inline void WriteRecording(const char* file, i32 ticks, const std::function<void(i32, InputFrame&)>& at) {
  FILE* f = std::fopen(file, "wb");
  ASSERT_NE(f, nullptr) << file;
  for (i32 t = 0; t < ticks; ++t) {
    InputFrame frame{};
    frame.channels[InputChannel_WeaponSelect] = -1.0f;
    at(t, frame);
    ASSERT_EQ(std::fwrite(&frame, sizeof frame, 1, f), 1u);
  }
  std::fclose(f);
}

inline Human* Player() {
  QTask* t = Level_GetTaskByID(kPlayer);
  return t && t->type == HumanPlayer_GetTypeId() ? Human_Of(t) : nullptr;
}

// The tick of the recording being replayed, -1 before it starts.
inline i32 PlaybackTick() {
  QTask* t = Level_GetTaskByID(kInput);
  return t ? QTask_As<HumanPlayerInput>(t)->frameIndex : -1;
}

// The player's controls replay the file from now on.
inline void StartPlayback(const char* file) {
  QTask* t = Level_GetTaskByID(kInput);
  auto* in = QTask_As<HumanPlayerInput>(t);
  in->playback = 1;
  std::snprintf(in->fileName, sizeof in->fileName, "%s", file);
  QTask_SendEvent(t, ParamEvent_LevelLoaded(), nullptr);
}

// The first task of the type in the tree below root, depth first.
inline QTask* FindTask(QTask* root, u16 type) {
  for (QTask* c = root ? QTask_FirstChild(root) : nullptr; c; c = QTask_NextSibling(c)) {
    if (c->type == type) return c;
    if (QTask* found = FindTask(c, type)) return found;
  }
  return nullptr;
}

// A camera of the test's own, over the view the game's camera offers: from `from` towards `at`.
// The view record's matrix has the camera's right, down and forward axes as its columns.
inline void LookFrom(const Vec3d& from, const Vec3d& at) {
  ViewRecord* view = Game_GetView();
  if (!view) return;
  Vec3f f{f32(at.x - from.x), f32(at.y - from.y), f32(at.z - from.z)};
  Vec3f_Normalize(f);
  Vec3f r{f.y, -f.x, 0.0f};
  Vec3f_Normalize(r);
  const Vec3f d{f.y * r.z - f.z * r.y, f.z * r.x - f.x * r.z, f.x * r.y - f.y * r.x};
  Mat3 m;
  Mat3_Identity(m);
  const Vec3f axes[3] = {r, d, f};
  for (int c = 0; c < 3; ++c) {
    m.m[0][c] = axes[c].x;
    m.m[1][c] = axes[c].y;
    m.m[2][c] = axes[c].z;
  }
  QObj_SubmitView(view, &from, &m, 1.0f, 1.0f, 1000.0f, i32(Screen_GetFrameCount()), nullptr, 0, 0);
}

// Runs a mission's level (the demo level, Level3, unless told) with the recording: `start` once
// the player exists (before its recording starts), `each` at every clock read of the recording,
// until it has played `ticks` ticks; then the program quits. `each` may also be called more
// than once a tick.
inline int PlayDemo(const char* recording, i32 ticks, const std::function<void(Human*)>& start,
                    const std::function<void(Human*, i32 tick)>& each, std::string* err,
                    const char* level = "Level3", u32 reads = 40000) {
  bool started = false, quit = false;
  for (u32 read = 1000; read < reads; ++read)
    g_drivenActions[read] = [&] {
      Human* h = Player();
      if (!h || quit) return;
      if (!started) {
        started = true;
        if (start) start(h);
        StartPlayback(recording);
        return;
      }
      const i32 tick = PlaybackTick();
      each(h, tick);
      if (tick >= ticks - 2) {
        quit = true;
        Flow_PostEvent(FLOW_EVENT_QUIT);
      }
    };
  return Program_Run({"Window", level}, err);
}

}  // namespace demo_play
