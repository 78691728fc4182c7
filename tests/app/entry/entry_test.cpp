// The program entry and main cycle, run for real in this process on SDL's dummy video
// driver, with the clock driven by the test.
#include "app/entry.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdlib.h>

#include <string>
#include <vector>

#include "app/flow.h"
#include "core/error.h"
#include "core/task.h"
#include "platform/host/system.h"
#include "platform/settings.h"
#include "platform/winproc.h"
#include "tests/app/run_program.h"
#include "tests/app/shipped_content.h"
#include "tests/support/fatal.h"
#include "tests/support/workdir.h"

namespace {

// A private folder as the working directory (the program writes its options file there and
// reads the shipped data it needs) and as the runtime directory of the instance lock, so that
// runs in parallel do not meet.
class RuntimeDir {
 public:
  RuntimeDir() {
    setenv("XDG_RUNTIME_DIR", work_.Path().c_str(), 1);
    // The program shows the main menu after the intro: it runs on the demo content. The movies
    // stay out: their display modes move the window, and these tests drive the activation.
    EXPECT_TRUE(ShippedContent_CopyDemo(work_.Path()));
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(work_.Path()) / "screens/intro", ignored);
  }

 private:
  WorkDir work_{"tolvar-entry"};
};

TEST(Entry, GraphicsVersionIsSevenOrLater) {
  u32 version = 0, platform = 1;
  App_GetDirectXVersion(&version, &platform);
  EXPECT_GE(version, 0x700u);
}

// ---------------------------------------------------------------------------------------
// The whole program.

// What the test does from inside the run: the clock's reads come once or more per pass.
enum class Action { Quit, CloseBox, AltF4, F4ThenQuit, InactiveThenQuit, ChangeRounding };
Action g_action;
u32 g_reads = 0;
u32 g_ticksWhenInactive = 0;
u32 g_ticksAfterInactive = 0;
bool g_sawInactivePass = false;
bool g_readWhileInactive = false;
u32 g_readsAtInactive = 0;
u32 g_windowId = 0;

void PushKey(SDL_Scancode sc, bool down, u16 mod) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = SDL_GetWindowID(HostWindow_GetSDLWindow(App_GetWindow()));
  e.key.keysym.scancode = sc;
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

// Set from SDL's timer thread just before it hands back the focus: the time spent inactive.
std::atomic<u32> g_offset{0};
bool g_reactivated = false;

bool g_wentInactive = false;

// Watches the focus leave and come back as the window reports it, between passes.
HostResult ReactivateOnFocus(HostWindow*, u32 message, HostWParam wParam, HostLParam) {
  if (message != HostMsg_Activate && message != HostMsg_ActivateApp) return 1;
  if ((wParam & 0xFFFF) == 0) {
    if (!g_wentInactive) {
      g_wentInactive = true;
      g_ticksWhenInactive = Flow_GetTickCount();
      g_readsAtInactive = g_reads;
      if (App_IsActive()) App_SetActive(false);
    }
  } else if (g_wentInactive && !g_reactivated) {
    // The first activation message of the focus coming back; the display layer's own hook may
    // have made the program active already.
    g_reactivated = true;
    // The pass that went inactive may have ticked once after the clock was read.
    g_sawInactivePass = Flow_GetTickCount() - g_ticksWhenInactive <= 1;
    // Resuming reads the clock once; when the display layer resumed first, that read is in.
    g_readWhileInactive = g_reads - g_readsAtInactive > (App_IsActive() ? 1u : 0u);
    if (!App_IsActive()) App_SetActive(true);
  }
  return 1;
}

u32 DrivenTicks() {
  ++g_reads;
  const u32 now = g_reads * 10 + g_offset;  // 10 ms per read: the flow ticks every few passes
  if (!Flow_GetTask()) return now;
  switch (g_action) {
    case Action::Quit:
      if (g_reads == 60) Flow_PostEvent(FLOW_EVENT_QUIT);
      break;
    case Action::CloseBox:
      if (g_reads == 60) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        e.window.windowID = SDL_GetWindowID(HostWindow_GetSDLWindow(App_GetWindow()));
        SDL_PushEvent(&e);
      }
      break;
    case Action::AltF4:
      if (g_reads == 60) {
        PushKey(SDL_SCANCODE_LALT, true, KMOD_LALT);
        PushKey(SDL_SCANCODE_F4, true, KMOD_LALT);
      }
      break;
    case Action::F4ThenQuit:
      if (g_reads == 60) PushKey(SDL_SCANCODE_F4, true, 0);
      if (g_reads == 120) Flow_PostEvent(FLOW_EVENT_QUIT);
      break;
    case Action::ChangeRounding:
      if (g_reads == 60) HostSys_SetRounding(HostRounding::Nearest);
      break;
    case Action::InactiveThenQuit:
      if (g_reads == 60) {
        // The focus leaves; it comes back later, from SDL's timer thread, after inactive cycles.
        App_AddWinProc(ReactivateOnFocus);
        g_windowId = SDL_GetWindowID(HostWindow_GetSDLWindow(App_GetWindow()));
        SDL_Event lost{};
        lost.type = SDL_WINDOWEVENT;
        lost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
        lost.window.windowID = g_windowId;
        SDL_PushEvent(&lost);
        SDL_AddTimer(
            700,
            [](u32, void*) -> u32 {
              g_offset += 5000;  // five seconds spent inactive
              SDL_Event e{};
              e.type = SDL_WINDOWEVENT;
              e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
              e.window.windowID = g_windowId;
              SDL_PushEvent(&e);
              return 0;
            },
            nullptr);
      }
      if (g_reads == 120) {
        g_ticksAfterInactive = Flow_GetTickCount();
        Flow_PostEvent(FLOW_EVENT_QUIT);
      }
      break;
  }
  return now;
}

void RunWindowed() {
  char a0[] = "tolvar", a1[] = "Window";
  char* argv[] = {a0, a1};
  WinMain(2, argv);
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_reads = 0;
    g_offset = 0;
    g_reactivated = false;
    g_wentInactive = false;
    g_sawInactivePass = false;
    g_readWhileInactive = false;
    HostSys_SetTickSource(DrivenTicks);
  }
  void TearDown() override {
    HostSys_SetTickSource(nullptr);
    Sys_ResetHooks();
  }

  int Run(std::vector<std::string> options, std::string* err) { return Program_Run(std::move(options), err); }

  RuntimeDir dir;
};

TEST_F(ProgramTest, QuitRequestShutsDownCleanly) {
  g_action = Action::Quit;
  std::string err;
  EXPECT_EQ(Run({"Window"}, &err), 0);
  EXPECT_EQ(err, "") << "no warning, no leak report";
  EXPECT_GT(g_reads, 60u);
  EXPECT_EQ(Flow_GetTask(), nullptr);
  EXPECT_EQ(QTask_GetLiveCount(), 0u);
  EXPECT_FALSE(App_IsFullScreen());
  EXPECT_STREQ(App_GetTitle(), "Tolvar");
  EXPECT_TRUE(App_GetPrecompiledScripts());
}

TEST_F(ProgramTest, CloseBoxTakesTheDestroyPath) {
  g_action = Action::CloseBox;
  std::string err;
  EXPECT_EQ(Run({}, &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(Flow_GetTask(), nullptr);
  EXPECT_EQ(QTask_GetLiveCount(), 0u);
  EXPECT_TRUE(App_IsFullScreen());
}

TEST_F(ProgramTest, AltF4TakesTheDestroyPath) {
  g_action = Action::AltF4;
  std::string err;
  EXPECT_EQ(Run({"Window"}, &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_LT(g_reads, 200u);
  EXPECT_EQ(Flow_GetTask(), nullptr);
}

TEST_F(ProgramTest, F4AloneDoesNothing) {
  g_action = Action::F4ThenQuit;
  std::string err;
  EXPECT_EQ(Run({"Window"}, &err), 0);
  EXPECT_GT(g_reads, 120u) << "the program ran on after F4";
  EXPECT_EQ(err, "");
}

TEST_F(ProgramTest, InactivePassesNeitherTickNorAdvanceTheClock) {
  g_action = Action::InactiveThenQuit;
  std::string err;
  EXPECT_EQ(Run({"Window"}, &err), 0);
  EXPECT_TRUE(g_sawInactivePass) << "no tick while inactive";
  EXPECT_FALSE(g_readWhileInactive) << "no game pass while inactive";
  // After reactivation the flow goes on without a catch-up burst for the 5 s spent
  // inactive: reads move 10 ms each, so the 60 reads after it give about 20 ticks, where a
  // burst would give about 55.
  EXPECT_GT(g_ticksAfterInactive, g_ticksWhenInactive);
  EXPECT_LT(g_ticksAfterInactive - g_ticksWhenInactive, 40u);
  EXPECT_EQ(err, "");
}

TEST_F(ProgramTest, RoundingChangedDuringAPassIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_action = Action::ChangeRounding;
  EXPECT_EXIT(RunWindowed(), testing::ExitedWithCode(1),
      "Fatal error:\n\nInvalid FPU rounding mode. May be caused by running a debug session with ftol "
      "optimize turned on.");
}

TEST_F(ProgramTest, SecondInstanceSaysSoAndExitsWithZero) {
  HostMutex* held = nullptr;
  ASSERT_EQ(HostSys_CreateNamedMutex("TOLVARMUTEX", &held), HostMutexResult::Created);
  g_action = Action::Quit;
  std::string err;
  EXPECT_EQ(Run({"Window"}, &err), 0);
  EXPECT_EQ(err, "Tolvar is already running.\n");
  EXPECT_EQ(g_reads, 0u) << "nothing started";
  HostSys_ReleaseMutex(held);
}

}  // namespace
