// The chain of missions in the whole program (tests/app/driven_program.h): the compound,
// completed, unlocks the extraction in the player's profile, writes the options file and loads
// the extraction, whose time left the heads-up display shows; a new start of the program reads
// the profile back, and the main menu's Start then offers both missions, of which Play starts
// the one chosen, before and after the outro that the chain's end plays.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/flow.h"
#include "game/game.h"
#include "game/options/gameoptions.h"
#include "game/shell/levelflow.h"
#include "humans/human.h"
#include "humans/humanplayer.h"
#include "core/level/loader.h"
#include "level/level.h"
#include "tests/app/driven_program.h"
#include "tests/content/demo_hud.h"
#include "tests/content/demo_input.h"
#include "tests/support/gl_pin.h"

namespace {

const bool g_pinned = GL_PinDrivers();

constexpr u32 kReads = 60000;  // far more than a run takes: one gone astray ends all the same

class DemoChainTest : public DrivenProgramTest {
 protected:
  DemoChainTest() : DrivenProgramTest("tolvar-demo-chain") {}

  // `each` at every clock read until it asks to quit, or until the reads run out.
  int RunUntil(std::vector<std::string> options, const std::function<bool()>& each, std::string* err) {
    g_drivenActions.clear();
    demo_input::EveryRead(kReads, each);
    const int rc = Run(std::move(options), err);
    g_drivenActions.clear();
    return rc;
  }

  static std::string Mission() { return Game_GetTask() ? Game_GetMissionPath() : ""; }
  static bool Playing(const char* mission) {
    return Mission().find(mission) != std::string::npos && LevelFlow_GetCurrent() && LevelFlow_GetTickCount() > 0;
  }
  static Human* Player() {
    QTask* t = Level_GetTaskByID(0);
    return t && t->type == HumanPlayer_GetTypeId() ? Human_Of(t) : nullptr;
  }
  // The options file as the game keeps it: compiled, its text gone.
  static bool OptionsFileWritten() {
    return std::filesystem::exists("config.qvm") && !std::filesystem::exists("config.qsc");
  }
};

TEST_F(DemoChainTest, TheCompoundUnlocksTheExtractionForGoodAndTheMainMenuOffersIt) {
  // First run: a new player (no options file) completes the compound by standing at its radio.
  bool completed = false, unlocked = false, written = false, timerShown = false;
  i32 missionAfter = 0;
  std::string err;
  ASSERT_EQ(RunUntil({"Window", "Level1"},
                     [&] {
                       if (Playing("compound")) {
                         if (Human* h = Player()) Human_SetPosition(h, Vec3d{6144, 78643, 9216});
                         completed = LevelFlow_IsComplete() != 0 || completed;
                         return false;
                       }
                       if (!Playing("extraction")) return false;
                       missionAfter = Game_GetMission();
                       const PlayerProfile* p = Config_GetActiveProfile();
                       unlocked = p && p->unlockedMission == 2;
                       written = OptionsFileWritten();
                       // The extraction's ninety seconds count down at the top right.
                       const i32 left = LevelFlow_GetTimeLeft();
                       timerShown = demo_hud::TimerReads(demo_hud::TimeLeftText(left)) ||
                                    demo_hud::TimerReads(demo_hud::TimeLeftText(left + 1));
                       return timerShown && LevelFlow_GetTickCount() > 60;
                     },
                     &err),
            0)
      << err;
  EXPECT_EQ(err, "");
  EXPECT_TRUE(completed) << "the compound never completed";
  EXPECT_EQ(missionAfter, 2) << "the extraction did not follow the compound";
  EXPECT_TRUE(unlocked) << "the profile did not unlock the extraction";
  EXPECT_TRUE(written) << "no options file when the extraction began";
  EXPECT_TRUE(timerShown) << "the extraction's time left is not shown";

  // Second run, with the options file of the first: past the intro, the main menu's Start
  // opens the mission choice, which lists the chain up to the extraction and has it selected;
  // Play starts it. Completed, the last mission of the chain plays the outro without writing
  // the options file; the main menu after it offers the same choice, and Play starts again.
  using namespace demo_input;
  Press press;
  struct Round {
    bool startClicked = false, playClicked = false, extraction = false;
    std::vector<i32> offered;
    std::vector<std::string> names;  // as the list shows them, from the language's texts
    i32 selected = 0;
    std::string text;  // the text box's, under the list
  } rounds[2];
  u32 round = 0;
  std::filesystem::file_time_type savedAt{};
  bool outro = false, rewritten = false;
  err.clear();
  ASSERT_EQ(RunUntil({"Window"},
                     [&] {
                       if (press.Busy()) {
                         press.Step();
                         return false;
                       }
                       if (Playing("extraction")) {
                         if (!rounds[round].extraction) savedAt = std::filesystem::last_write_time("config.qvm");
                         rounds[round].extraction = true;
                         if (round == 1) return true;
                         if (Human* h = Player()) Human_SetPosition(h, Vec3d{0, 245760, 12288});
                         return false;
                       }
                       const u32 state = Flow_GetTask() ? Flow_GetTask()->currentState : 0;
                       if (state == FLOW_EVENT_OUTRO && !outro) {
                         outro = true;
                         rewritten = std::filesystem::last_write_time("config.qvm") != savedAt;
                         round = 1;
                       }
                       MenuManager* m = ActiveMenu();
                       if (!m) {
                         // The intro and the outro end on Escape.
                         if (state == FLOW_EVENT_INTRO || state == FLOW_EVENT_OUTRO) press.Key(SDL_SCANCODE_ESCAPE);
                         return false;
                       }
                       Round& r = rounds[round];
                       i32 x = 0, y = 0;
                       if (MenuText* play = FindText(m->currentScreen, "menu_play")) {
                         auto* list = QTask_As<ScrollListBox>(demo_play::FindTask(m->currentScreen, ScrollListBox_GetTypeId()));
                         if (list && r.offered.empty()) {
                           for (i32 i = 0; i < list->entries.count; ++i) {
                             const ScrollListEntry& e = list->entries.entries[i];
                             r.offered.push_back(e.id);
                             r.names.push_back(e.text ? e.text : "");
                           }
                           r.selected = list->selectedId;
                           if (auto* box = QTask_As<TextBox>(demo_play::FindTask(m->currentScreen, TextBox_GetTypeId()));
                               box && box->selected < box->entries.count && box->entries.entries[box->selected].text)
                             r.text = box->entries.entries[box->selected].text;
                         }
                         if (!r.playClicked) {
                           r.playClicked = true;
                           Centre(play->window, &x, &y);
                           press.Click(x, y);
                         }
                       } else if (MenuText* start = FindText(m->currentScreen, "menu_start"); start && !r.startClicked) {
                         r.startClicked = true;
                         Centre(start->window, &x, &y);
                         press.Click(x, y);
                       }
                       return false;
                     },
                     &err),
            0)
      << err;
  EXPECT_EQ(err, "");
  for (const Round& r : rounds) {
    SCOPED_TRACE(&r == rounds ? "after the start" : "after the outro");
    EXPECT_TRUE(r.startClicked) << "no main menu";
    EXPECT_EQ(r.offered, (std::vector<i32>{1, 2})) << "the mission choice does not list the compound and the extraction";
    EXPECT_EQ(r.names, (std::vector<std::string>{"Compound", "Extraction"}));
    EXPECT_EQ(r.text, "Reach the landing zone in time.") << "the text box does not describe the selected mission";
    EXPECT_EQ(r.selected, 2) << "the unlocked mission is not the one selected";
    EXPECT_TRUE(r.extraction) << "Play did not start the extraction";
  }
  EXPECT_TRUE(outro) << "no outro after the extraction";
  EXPECT_FALSE(rewritten) << "the last mission of the chain wrote the options file";
}

}  // namespace
