#include "app/flow.h"
#include "app/timer.h"
#include "app/wiring.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ai/config_ai.h"
#include "app/entry.h"
#include "core/file.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/codegen.h"
#include "core/script/qvm.h"
#include "core/script/qvm_asm.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "game/introscreen.h"
#include "game/options/gameoptions.h"
#include "level/level.h"
#include "platform/display/display.h"
#include "platform/host/system.h"
#include "platform/input/inputport.h"
#include "platform/localfile.h"
#include "platform/settings.h"
#include "render/screen/lodsettings.h"
#include "render/screen/screen.h"
#include "render/screen/screengrab.h"
#include "tests/support/fatal.h"

namespace {

u32 g_now = 0;
u32 FakeTicks() { return g_now; }

std::string g_log;
u32 g_advanceOnTick = 0;  // ms the probe's tick takes (the fake clock moves on inside it)
u16 g_probeType = kQTaskTypeUndefined;

void ProbeTick(QTask*, void*) {
  g_log += 'T';
  g_now += g_advanceOnTick;
}
void ProbeDraw(QTask*, void*) { g_log += 'R'; }

// A Flow task with a probe child that logs 'T' for each tick and 'R' for each render it
// receives, against a clock the test moves by hand.
class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostSys_SetTickSource(FakeTicks);
    g_now = 0;
    g_advanceOnTick = 0;
    Timer_Reset();
    Mem_Init();
    // The flow loads the options file at creation and writes it at deletion.
    char pattern[] = "/tmp/tolvar-flow-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    // The detail-level settings the flow runs at creation; a missing file is warned about.
    std::ofstream("lod.qsc") << "// no settings\n";
    // The game materials' script must be there, whatever it defines.
    std::filesystem::create_directory("material");
    std::ofstream("material/material.qsc") << "// no materials\n";
    // The player's tables must be there too.
    std::filesystem::create_directory("humanplayer");
    std::ofstream("humanplayer/humanplayer.qsc") << "// default tables\n";
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    Script_Init();
    QVM_InitOpcodeMatrix();
    QVMAsm_Init();
    Script_GenInit();
    GameOptions_Define();
    DisplayDeviceEntry device{};
    DisplayMode mode{};
    mode.width = 640;
    mode.height = 480;
    mode.bitsPerPixel = 32;
    GameOptions_FillDevices(&device, 1, &mode, 1);
    QTask_Init();
    ParamTypes_Init();
    Level_Init();
    HumanAIConfig_DefineType();
    SoundSys_Init();
    Screen_Init();
    LODSettings_Init();
    ScreenGrab_Init();
    ButtonState_InitEvent();
    InputPort_Init();
    Game_DefineType();
    Flow_DefineType();
    IntroScreen_DefineType();
    Wiring_GameFromApp(true);  // the game asks the flow for its clock, as in the program
    g_probeType = QTaskType_Define("Probe", sizeof(QTask), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(g_probeType, QTaskEvent_Run, ProbeTick);
    QTaskType_SetHandler(g_probeType, Screen_GetDrawEvent(), ProbeDraw);
    g_now = 1000;
    flow = Flow_New(nullptr);
    QTask_New(flow, g_probeType, nullptr);
  }

  void TearDown() override {
    if (Flow_GetTask()) QTask_Delete(flow);
    QTaskType_Undefine(g_probeType);
    Wiring_GameFromApp(false);
    IntroScreen_Shutdown();
    Flow_UndefineType();
    Game_UndefineType();
    InputPort_Shutdown();
    ButtonState_FreeEvent();
    ScreenGrab_Shutdown();
    LODSettings_Shutdown();
    Screen_Shutdown();
    SoundSys_Shutdown();
    HumanAIConfig_Shutdown();
    Level_Shutdown();
    ParamTypes_Shutdown();
    QTask_Shutdown();
    GameOptions_Shutdown();
    Script_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    Mem_Shutdown();
    EXPECT_TRUE(errors.Warnings().empty()) << errors.Warnings().front();
    HostSys_SetTickSource(nullptr);
  }

  // One pass: 'T' tick, 'R' render, '-' nothing.
  char Pass() {
    g_log.clear();
    Flow_Run(flow, nullptr);
    EXPECT_LE(g_log.size(), 1u) << "a pass does at most one thing";
    return g_log.empty() ? '-' : g_log[0];
  }
  std::string Passes(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += Pass();
    return s;
  }
  FlowTask* F() { return Flow_GetTask(); }

  ErrorCatcher errors;
  QTask* flow = nullptr;
  std::filesystem::path dir_, old_;
};

TEST_F(FlowTest, CreationResetsTheClockAndCreatesItsChildren) {
  ASSERT_EQ(F(), QTask_As<FlowTask>(flow));
  EXPECT_EQ(Flow_GetTickRate(), 30u);
  EXPECT_EQ(F()->clockOrigin, 1000u);
  EXPECT_EQ(F()->renderedSinceTick, 1);
  ASSERT_NE(Flow_GetScreen(), nullptr);
  EXPECT_EQ(Flow_GetScreen()->type, Screen_GetTypeId());
  EXPECT_NE(F()->inputPort, nullptr);
  EXPECT_NE(F()->root, nullptr);
  EXPECT_EQ(F()->root->parent, nullptr);
  // LOD container, AI configuration, screen, input port, sound controller, then the test's
  // probe (no weapon configuration without its script).
  EXPECT_EQ(QTask_ChildCount(flow), 6u);
  EXPECT_EQ(QTask_NextSibling(QTask_FirstChild(flow))->type, HumanAIConfig_GetTypeId());
  EXPECT_EQ(App_GetActivateCallback(), Flow_OnActivate);
}

TEST_F(FlowTest, DeletionForgetsTheTaskAndTheActivationCallback) {
  EXPECT_NE(Config_GetActiveProfile(), nullptr) << "the options file was loaded";
  QTask_Delete(flow);
  EXPECT_TRUE(std::filesystem::exists("config.qvm")) << "and written";
  EXPECT_EQ(Flow_GetTask(), nullptr);
  EXPECT_EQ(App_GetActivateCallback(), nullptr);
  EXPECT_EQ(QTask_GetLiveCount(), 0u);
}

TEST_F(FlowTest, FirstPassesAfterAReset) {
  // Nothing until the timer has passed the reset time, and no render comes first.
  EXPECT_EQ(Passes(3), "---");
  g_now = 1001;
  EXPECT_EQ(Pass(), 'T');
  // The next pass renders even when tick 1 is already due.
  g_now = 1100;
  EXPECT_EQ(Pass(), 'R');
  EXPECT_EQ(Flow_GetTickCount(), 1u);
  EXPECT_EQ(Flow_GetFrameCount(), 1u);
}

// The objects of a mission count in the flow's clock, which the flow hands to the game.
TEST_F(FlowTest, TheGameReadsTheFlowsClock) {
  g_now = 1000 + 5000;
  Passes(5);
  ASSERT_EQ(Flow_GetTickCount(), 3u);
  EXPECT_EQ(Game_GetTickCount(), Flow_GetTickCount());
}

TEST_F(FlowTest, FirstTicksWaitForARenderBetweenThem) {
  g_now = 1000 + 5000;  // everything long overdue
  // A render between ticks 0, 1 and 2; from tick 3 on (three ticks done) ticks may follow
  // each other, up to 11 without a render.
  EXPECT_EQ(Passes(5), "TRTRT");
  EXPECT_EQ(Passes(11), "TTTTTTTTTTR");
  EXPECT_EQ(Passes(12), "TTTTTTTTTTTR");
}

TEST_F(FlowTest, WhileAGrabIsActiveEveryPassTicksOnceAndRenders) {
  auto* grab = QTask_As<ScreenGrabTask>(QTask_New(nullptr, ScreenGrab_GetTypeId(), nullptr));
  grab->record = 1;
  QTask_Call(&grab->header, ParamEvent_LevelLoaded(), nullptr);
  ASSERT_TRUE(ScreenGrab_IsActive());
  // Neither an overdue clock nor one that is not due yet changes the pace.
  for (u32 now : {1000u + 5000u, 1000u + 5000u, 0u}) {
    g_now = now;
    g_log.clear();
    Flow_Run(flow, nullptr);
    EXPECT_EQ(g_log, "TR") << now;
  }
  grab->record = 0;
  QTask_Call(&grab->header, ParamEvent_LevelLoaded(), nullptr);
  g_now = 1000 + 5000;
  EXPECT_EQ(Pass(), 'T');  // paced again: catching up
  QTask_Delete(&grab->header);
}

TEST_F(FlowTest, StallGivesElevenTicksThenARender) {
  // Run in step with the clock for a second.
  for (int ms = 1; ms <= 1000; ++ms) {
    g_now = 1000 + (u32)ms;
    Pass();
  }
  const u32 ticks = Flow_GetTickCount();
  EXPECT_GE(ticks, 29u);
  EXPECT_LE(ticks, 31u);
  // A 2-second stall: 60 ticks are overdue.
  g_now += 2000;
  std::string s = Passes(80);
  EXPECT_EQ(s.substr(0, 12), "TTTTTTTTTTTR");
  EXPECT_EQ(s.substr(12, 12), "TTTTTTTTTTTR");
  // It catches up and then ticks no faster than the clock.
  const u32 due = (u32)(1000.0 / 30 * Flow_GetTickCount()) + F()->clockOrigin + F()->pausedTotal;
  EXPECT_GE(due, g_now);
  EXPECT_EQ(Passes(5).find('T'), std::string::npos);
}

TEST_F(FlowTest, ResetRightAfterABurstStillTicksAndRenders) {
  g_now = 1000 + 5000;
  for (int i = 0; i < 100 && F()->ticksSinceRender < 11; ++i) Pass();
  ASSERT_EQ(F()->ticksSinceRender, 11u);  // the burst, no render yet
  Flow_ResetClock(30);
  EXPECT_EQ(Passes(2), "--");
  g_now += 1;
  // The reset also restarts the catch-up count, so the cycle goes on.
  EXPECT_EQ(Passes(2), "TR");
}

TEST_F(FlowTest, FirstTwoTicksAndRendersDoNotAdvanceTheClock) {
  g_advanceOnTick = 400;  // a long loading tick
  g_now = 1001;
  EXPECT_EQ(Pass(), 'T');   // tick 0 takes the clock to 1401, all of it paused
  EXPECT_EQ(Pass(), 'R');
  EXPECT_EQ(F()->pausedTotal, 400u);
  EXPECT_EQ(Pass(), '-');   // tick 1 is due at 1033 + 400
  g_now = 1434;
  EXPECT_EQ(Pass(), 'T');   // tick 1 is also paused: now 1834
  EXPECT_EQ(Pass(), 'R');
  EXPECT_EQ(F()->pausedTotal, 800u);
  // Tick 2 is not: due at 1066 + 800 = 1866; its 400 ms count, so tick 3 (due 1900) is
  // overdue right after it.
  g_now = 1867;
  EXPECT_EQ(Passes(2), "TT");
}

TEST_F(FlowTest, PausesNestAndTheActivationCallbackPauses) {
  g_now = 1001;
  Passes(2);
  App_SetActive(false);  // Flow_OnActivate pauses
  Flow_PauseClock();
  g_now += 10000;
  Flow_ResumeClock();
  EXPECT_EQ(F()->pausedTotal, 0u) << "still paused by the outer level";
  App_SetActive(true);
  EXPECT_EQ(F()->pausedTotal, 10000u);
  EXPECT_EQ(Flow_GetPauseDepth(), 0);
  // No catch-up after reactivation: tick 1 is due 33 ms after the pause.
  g_now = 1001 + 10000 + 33;
  EXPECT_EQ(Pass(), 'T');
  EXPECT_EQ(Pass(), 'R');
  EXPECT_EQ(Pass(), '-');
  // An unbalanced resume changes nothing.
  Flow_ResumeClock();
  EXPECT_EQ(Flow_GetPauseDepth(), 0);
  App_SetActive(true);
}

TEST_F(FlowTest, ClockArithmeticSurvivesTheTimerWrap) {
  g_now = 0xFFFFFF00u;
  Flow_ResetClock(30);
  u32 ticks = 0;
  for (int ms = 1; ms <= 1000; ++ms) {
    g_now = 0xFFFFFF00u + (u32)ms;  // wraps after 256 ms
    std::string s(1, Pass());
    if (s == "T") ++ticks;
    ASSERT_LE(F()->ticksSinceRender, 1u) << "burst at " << ms << " ms";
  }
  EXPECT_GE(ticks, 29u);
  EXPECT_LE(ticks, 31u);
}

TEST_F(FlowTest, RequestsLastPostWinsAndUnknownOnesAreDropped) {
  Flow_PostEvent(FLOW_EVENT_MAINMENU);
  Flow_PostEvent(FLOW_EVENT_INTRO);
  Pass();
  EXPECT_EQ(F()->currentState, FLOW_EVENT_INTRO);
  EXPECT_EQ(F()->pendingRequest, 0u);
  // The intro screen it made would ask for the main menu at its first tick: it goes.
  ASSERT_NE(QTask_FindChild(F()->screen, IntroScreen_GetTypeId()), nullptr);
  QTask_Delete(QTask_FindChild(F()->screen, IntroScreen_GetTypeId()));

  Flow_PostEvent(42);
  Pass();
  EXPECT_EQ(F()->pendingRequest, 0u);

  // Leaving a game that is not running deletes nothing and loads the main menu, whose script
  // this folder does not have.
  const u32 live = QTask_GetLiveCount();
  Flow_PostEvent(FLOW_EVENT_LEAVE_GAME);
  EXPECT_THROW(Pass(), FatalError);
  EXPECT_EQ(errors.LastFatal(), "Fatal error:\n\nFailed to load menumanager: 'LOCAL:menusystem\\mainmenu.qsc'");
  EXPECT_EQ(F()->currentState, FLOW_EVENT_MAINMENU);
  EXPECT_EQ(QTask_GetLiveCount(), live);
}

TEST_F(FlowTest, GameAndRestartRequestsResetTheClock) {
  g_now = 5000;
  Passes(10);
  ASSERT_GT(Flow_GetTickCount(), 0u);
  Flow_PostEvent(FLOW_EVENT_GAME);
  // No mission is defined here: the game's creation restarts the clock, then finds none.
  EXPECT_THROW(Pass(), FatalError);
  EXPECT_EQ(errors.LastFatal(), "Fatal error:\n\nThe mission ID 1 does not exist.");
  EXPECT_EQ(Flow_GetTickCount(), 0u);
  EXPECT_EQ(F()->clockOrigin, 5000u);
  EXPECT_EQ(F()->currentState, FLOW_EVENT_GAME);

  g_now = 6000;
  Passes(10);
  Flow_PostEvent(FLOW_EVENT_RESTART_GAME);
  Pass();
  EXPECT_EQ(Flow_GetTickCount(), 0u);
  EXPECT_EQ(F()->currentState, FLOW_EVENT_GAME);
}

TEST_F(FlowTest, QuitRequestEndsThePassThroughGameFrame) {
  App_SetRunning(true);
  Flow_PostEvent(FLOW_EVENT_QUIT);
  Game_Frame();
  EXPECT_FALSE(App_IsRunning());
  EXPECT_EQ(F()->pendingRequest, 0u);
  // The flow stays usable for the destroy path.
  Game_Frame();
}

TEST_F(FlowTest, ScriptRegistrations) {
  const char* names[] = {"FLOW_EVENT_QUIT", "FLOW_EVENT_INTRO", "FLOW_EVENT_MAINMENU", "FLOW_EVENT_GAME",
                         "FLOW_EVENT_RESTART_GAME"};
  for (int i = 0; i < 5; ++i) {
    ScriptSymbol* sym = nullptr;
    ASSERT_NE(Script_FindSymbol(names[i], &sym), nullptr) << names[i];
    ScriptValue v{};
    sym->handler(&v, sym->userData, nullptr);
    EXPECT_EQ(v.intValue, i + 1) << names[i];
  }
  ScriptSymbol* fn = nullptr;
  ASSERT_NE(Script_FindSymbol("Flow_RequestEvent", &fn), nullptr);
  EXPECT_EQ(fn->size, 1);

  static const ScriptArgOps ops = {
      [](const ScriptArgs*, u32) -> i32 { return FLOW_EVENT_MAINMENU; },
      [](const ScriptArgs*, u32) -> f64 { return 3.0; },
      [](const ScriptArgs*, u32, char* b, u32) { b[0] = 0; },
      [](const ScriptArgs*, u32) -> i32 { return 0; },
  };
  ScriptArgs args;
  args.count = 1;
  args.ops = &ops;
  ScriptValue out{};
  ScriptValue* r = fn->handler(&out, fn->userData, &args);
  EXPECT_EQ(r->intValue, 1);
  EXPECT_EQ(r->realValue, 1.0);
  EXPECT_EQ(F()->pendingRequest, FLOW_EVENT_MAINMENU);
}

}  // namespace
