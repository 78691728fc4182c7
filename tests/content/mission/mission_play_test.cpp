// The game played through from the main menu by recorded input, headless on the test's clock:
// the keys and mouse moves of compound.rec, pushed at the clock reads they were recorded at,
// skip the intro, start the game, break the opening cut scene and play the compound (the
// player is seen and shot at, kills soldiers, picks up rounds, picks the hut's lock, opens its
// door and reaches the radio), which completes it; the extraction follows and is played to its
// landing zone; the outro plays, the main menu returns and its Quit ends the program. The game's
// log of the run is the one the recording's own run wrote (compound.log): the same input gives
// the same game. TOLVAR_RECORD=1 records both anew with the test's autopilot, for a mission
// that has changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "ai/aidetection.h"
#include "ai/humanai.h"
#include "game/weapons/ammopouch.h"
#include "humans/humanplayer.h"
#include "level_objects/cabinet.h"
#include "level_objects/terminal.h"
#include "tests/content/mission/mission_autopilot.h"
#include "tests/content/mission/mission_program.h"
#include "tests/support/gl_pin.h"

namespace {

const bool g_pinned = GL_PinDrivers();

const std::vector<i32> kSoldiers = {200, 201, 202, 203, 204, 205};
// Far more reads than the play takes: a run that goes astray ends all the same.
constexpr u32 kReadLimit = 40000;

class MissionPlayTest : public DrivenProgramTest {
 protected:
  // A read moves the clock by a tick: every pass ticks once and draws now and then.
  MissionPlayTest() : DrivenProgramTest("tolvar-mission-play") { g_drivenStep = 34; }
  ~MissionPlayTest() override { g_drivenStep = 10; }

  static std::string Source(const char* file) {
    return std::string(std::getenv("TOLVAR_SOURCE_DIR")) + "/tests/content/mission/" + file;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// What the run showed besides the log.
struct Seen {
  bool pickedRounds = false, lockPicked = false, doorOpen = false, atRadio = false;
  bool extraction = false, outroAfterExtraction = false, menuAfterOutro = false;
  bool seen = false;
  i32 shotsAtPlayer = 0, deadSoldiers = 0;
};

TEST_F(MissionPlayTest, TheRecordedPlayFromTheMainMenuGoesThroughBothMissionsAndTheOutro) {
  const bool recording = std::getenv("TOLVAR_RECORD") != nullptr;
  std::vector<InputEvent> events;
  if (!recording) {
    events = Recording_Read(Source("compound.rec"));
    ASSERT_FALSE(events.empty());
  }
  MissionAutopilot pilot(kSoldiers);
  MissionLog log(kSoldiers);
  Seen seen;
  size_t next = 0;
  bool roundsLay = false;
  i32 pouch = -1;
  bool quitPosted = false;
  g_drivenEveryRead = [&](u32 read) {
    if (read >= kReadLimit && !quitPosted) {
      quitPosted = true;
      Flow_PostEvent(FLOW_EVENT_QUIT);
    }
    if (recording) {
      pilot.Step(read);
    } else {
      for (; next < events.size() && events[next].read <= read; ++next)
        if (events[next].read == read) InputEvent_Push(events[next]);
    }
    log.Watch(read);
    const std::string path = MissionPath();
    if (path.find("compound") != std::string::npos && LevelFlow_GetCurrent()) {
      // The rounds by the fence vanish as the rifle's rounds in the player's pouch grow by
      // their 60 (reloads only take from the pouch).
      const bool lying = MissionAmmoLying(83) != nullptr;
      Human* p = MissionHuman(0);
      const AmmoPouchEntry* e = p ? AmmoPouch_Find(&p->ammo, 1) : nullptr;
      const i32 rounds = e ? e->rounds : -1;
      seen.pickedRounds |= roundsLay && !lying && rounds == pouch + 60;
      roundsLay = lying;
      pouch = rounds;
      log.Note(read, "rounds_fence.lying", lying);
      log.Note(read, "player.rifle_rounds", rounds);
      if (Door* d = MissionDoor(70)) {
        seen.lockPicked |= d->isPicked != 0;
        seen.doorOpen |= seen.lockPicked && d->isOpen;
        log.Note(read, "hut_door.picked", d->isPicked);
        log.Note(read, "hut_door.open", d->isOpen);
      }
      if (AreaActivate* a = MissionArea(47)) {
        seen.atRadio |= a->nActive > 0;
        log.Note(read, "radio_area.active", a->nActive);
      }
      i32 dead = 0;
      for (i32 id : kSoldiers)
        if (Human* s = MissionHuman(id)) {
          dead += s->dead;
          // Seen: the soldier fights the player and has him in sight; shot at: he fires so.
          const HumanAI* ai = s->ai ? HumanAI_Of(s->ai) : nullptr;
          const DetectionSlot* slot = ai ? ai->combat.targetSlot : nullptr;
          const bool sees = !s->dead && p && slot && slot->visible && QTaskHandle_Get(slot->target) == Human_Task(p);
          seen.seen |= sees;
          seen.shotsAtPlayer += sees && s->shotFired;
        }
      seen.deadSoldiers = std::max(seen.deadSoldiers, dead);
    }
    seen.extraction |= path.find("extraction") != std::string::npos;
    seen.outroAfterExtraction |= seen.extraction && FlowState() == FLOW_EVENT_OUTRO;
    seen.menuAfterOutro |= seen.outroAfterExtraction && FlowState() == FLOW_EVENT_MAINMENU;
  };
  std::string err;
  EXPECT_EQ(Run({"Window"}, &err), 0);
  EXPECT_EQ(err, "") << "no warning, no leak report";
  EXPECT_FALSE(quitPosted) << "the play did not end by the main menu's Quit";
  if (recording) {
    std::ofstream rec(Source("compound.rec"));
    rec << "# The played-through recording (mission_play_test.cpp): clock read, event.\n";
    for (const InputEvent& e : pilot.Events()) rec << InputEvent_Line(e) << "\n";
    std::ofstream(Source("compound.log")) << log.Text();
  } else {
    const std::string want = Read(Source("compound.log"));
    EXPECT_EQ(log.Text(), want) << "the same recording played a different game";
  }
  EXPECT_TRUE(seen.seen) << "no soldier saw the player";
  EXPECT_GT(seen.shotsAtPlayer, 0) << "no soldier fired at the player";
  EXPECT_GE(seen.deadSoldiers, 2) << "too few soldiers killed";
  EXPECT_TRUE(seen.pickedRounds) << "the rounds by the fence were not picked up";
  EXPECT_TRUE(seen.lockPicked) << "the hut's lock was not picked";
  EXPECT_TRUE(seen.doorOpen) << "the hut's door did not open";
  EXPECT_TRUE(seen.atRadio) << "the radio was not reached";
  EXPECT_TRUE(log.Has(" complete 1")) << "no mission completed";
  EXPECT_TRUE(seen.extraction) << "the extraction did not follow the compound";
  EXPECT_TRUE(seen.outroAfterExtraction) << "no outro after the last mission";
  EXPECT_TRUE(seen.menuAfterOutro) << "the main menu did not return after the outro";
}

// The hut's cabinet and alarm console, the tower's ladder and the nest's machine gun are used
// from before their fronts (the gun from behind): the player, put in turn before each in the
// running compound, turns to face it with the mouse and holds Activate (and Forward to climb);
// the use plays out and the object is done (the cabinet searched, the console worked, the
// player up the ladder on the tower's platform, the gun manned, its gunner killed first).
TEST_F(MissionPlayTest, ThePlayerUsesTheHutsCabinetAndConsoleTheTowersLadderAndTheMachineGun) {
  struct Use {
    const char* name;
    f64 x, y, heading;  // where the player stands (metres) and faces
    bool forward;
    std::function<bool()> done;
  };
  const Use uses[] = {
      // West of the cabinet, whose drawers face west.
      {"cabinet", 1.3, 17.5, -M_PI / 2, false,
       [] {
         Cabinet* c = MissionAs<Cabinet>(74, Cabinet_GetTypeId());
         return c && c->isSearched;
       }},
      // South of the console, whose screen faces south.
      {"console", -2.4, 18.8, 0, false,
       [] {
         QTask* t = MissionTask(73);
         const TimedUse* u = t ? Terminal_GetTimedUse(t) : nullptr;
         return u && u->isDone;
       }},
      // South of the ladder, on the tower's south face; the platform is 3 m up.
      {"ladder", 12, 8.4, 0, true,
       [] {
         Human* p = MissionHuman(0);
         return p && p->bone.dyn.qobj.position.z > 4.5 * kMissionMetre &&
                std::fabs(p->bone.dyn.qobj.position.y - 10 * kMissionMetre) < kMissionMetre;
       }},
      // North of the gun, which faces south.
      {"machine gun", -10, 6.4, M_PI, false,
       [] {
         Human* p = MissionHuman(0);
         return p && MissionTask(79) && Human_GetUsedObject(p) == MissionTask(79);
       }},
  };
  size_t next = 0;
  i32 start = -1;
  std::vector<bool> done(std::size(uses));
  bool quit = false;
  g_drivenEveryRead = [&](u32 read) {
    if ((next == std::size(uses) || read >= kReadLimit) && !quit) {
      quit = true;
      Flow_PostEvent(FLOW_EVENT_QUIT);
    }
    Human* p = LevelFlow_GetCurrent() ? MissionHuman(0) : nullptr;
    if (!p || next == std::size(uses) || LevelFlow_GetTickCount() < 30) return;
    p->damage.damageLimit = 1e9f;  // the soldiers may see it through the hut's window
    const Use& u = uses[next];
    if (start < 0) {
      start = LevelFlow_GetTickCount();
      Human_SetPosition(p, Vec3d{u.x * kMissionMetre, u.y * kMissionMetre, p->bone.dyn.qobj.position.z});
      if (Human* gunner = MissionHuman(205)) {
        gunner->damage.damageTaken = gunner->damage.damageLimit;
        Human_CheckDeath(gunner);
      }
    }
    const i32 t = LevelFlow_GetTickCount() - start;
    const f64 e = std::remainder(u.heading - f64(p->heading), 2 * M_PI);
    if (t < 20 && std::lround(40.0 * e)) InputEvent_Push({0, "move", 512, 384, -i32(std::lround(40.0 * e)), 0});
    if (t == 20) InputEvent_Push({0, "key", SDL_SCANCODE_RSHIFT, 1});
    if (t == 200) InputEvent_Push({0, "key", SDL_SCANCODE_RSHIFT, 0});
    if (u.forward && t == 40) InputEvent_Push({0, "key", SDL_SCANCODE_UP, 1});
    if (u.forward && t == 200) InputEvent_Push({0, "key", SDL_SCANCODE_UP, 0});
    if (u.done()) done[next] = true;
    if (t == 230) {
      ++next;
      start = -1;
    }
  };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level1"}, &err), 0);
  EXPECT_EQ(err, "");
  for (size_t i = 0; i < std::size(uses); ++i) EXPECT_TRUE(done[i]) << uses[i].name << " was not used";
}

}  // namespace
