#include "app/entry.h"

#include <cstdio>

#include "app/flow.h"
#include "app/startup.h"
#include "core/error.h"
#include "core/task.h"
#include "platform/host/system.h"
#include "platform/settings.h"
#include "platform/winproc.h"

namespace {
constexpr const char* kMutexName = "TOLVARMUTEX";
constexpr const char* kClassName = "Skarnveld";
constexpr u32 kStyleFullScreen = 0x96000000;  // pop-up, visible, clip siblings and children
constexpr u32 kStyleWindowed = 0x37C80000;    // caption, system menu, visible, clip, min/max bits

// Game_Init ran and Game_Shutdown has not yet: the destroy message can come twice (a posted
// one from Alt+F4, then the window's real destruction at the end), the shutdown runs once.
bool g_gameStarted = false;

// Thrown by Game_Quit, caught by Game_Frame: C++ unwinding, so every frame between them
// (walk guards included) is left properly.
struct GameQuitSignal {};

void ShowAppBox(const char* text) {
  // The text is on standard error already (App_MessageBox prints it).
  HostWindow_ShowCursor(true);
  HostWindow_ShowBox(App_GetWindow(), text, App_GetTitle(), HostBox_IconError);
  HostWindow_ShowCursor(false);
}

void PumpMessages(int* exitCode) {
  HostMessage msg;
  while (HostWindow_PeekMessage(&msg, false)) {
    if (!HostWindow_GetMessage(&msg)) {
      App_SetRunning(false);
      *exitCode = (int)(intptr_t)msg.wParam;
      return;
    }
    HostWindow_TranslateMessage(&msg);
    HostWindow_DispatchMessage(&msg);
  }
}
}  // namespace

void App_GetDirectXVersion(u32* version, u32* platform) {
  if (version) *version = HostSys_GetGraphicsVersion();
  if (platform) *platform = 0;
}

bool Game_Init() {
  App_SetTitle("Tolvar");
  App_SetPrecompiledScripts(true);
  Startup_Start();
  g_gameStarted = true;
  Flow_New(nullptr);
  Flow_PostEvent(App_GetShowIntro() ? FLOW_EVENT_INTRO : FLOW_EVENT_GAME);
  return true;
}

void Game_Frame() {
  FlowTask* flow = Flow_GetTask();
  if (!flow) return;
  try {
    QTask_Call(&flow->header, QTaskEvent_Run, nullptr);
  } catch (const GameQuitSignal&) {
    App_SetRunning(false);
  }
}

void Game_Quit() { throw GameQuitSignal{}; }

void Game_Shutdown() {
  if (!g_gameStarted) return;
  g_gameStarted = false;
  if (QTask_GetLiveCount() > 0) {
    if (FlowTask* flow = Flow_GetTask()) QTask_Delete(&flow->header);
  }
  Startup_Stop();
}

int WinMain(int argc, char** argv) {
  HostMutex* mutex = nullptr;
  if (HostSys_CreateNamedMutex(kMutexName, &mutex) != HostMutexResult::Created) {
    HostWindow_MessageBox(nullptr, "Tolvar is already running.", "Error", HostBox_IconError);
    return 0;
  }
  HostWindow* foreground = HostWindow_GetForeground();
  HostWindow_RegisterClass(kClassName, App_WndProc);

  App_SetCommandLineFromArgs(argc, argv);
  App_SetInstance(nullptr);
  App_SetTitle("Skarnveld");
  App_ResetSettings();
  App_ClearWinProcs();
  App_SetShutdownFunction(Game_Shutdown);

  App_ScanStartOptions();

  u32 version = 0, platform = 0;
  App_GetDirectXVersion(&version, &platform);
  int exitCode = 0;
  if (version < 0x700) {
    char text[128];
    std::snprintf(text, sizeof text, "This application requires DirectX version %d.%d or greater to run.", 7, 0);
    HostWindow_MessageBox(nullptr, text, "Error", HostBox_IconError);
    exitCode = 1;
  } else {
    i32 width = 640, height = 480;
    // A drawable that cannot grow (the offscreen driver, whose only mode is the desktop's, which
    // the device then sets) is made at the desktop's size from the start.
    if (HostWindow_KeepsDrawableSize()) width = HostWindow_GetScreenWidth(), height = HostWindow_GetScreenHeight();
    const i32 x = (HostWindow_GetScreenWidth() - width) / 2;
    const i32 y = (HostWindow_GetScreenHeight() - height) / 2;
    const u32 style = App_IsFullScreen() ? kStyleFullScreen : kStyleWindowed;
    HostWindow* window = HostWindow_Create(kClassName, kClassName, style, x, y, width, height);
    if (!window) {
      HostWindow_MessageBox(nullptr, "Couldn't open window", kClassName, 0);
    } else {
      HostWindow_ShowCursor(false);
      HostWindow_Show(window, HostShow_Default);
      App_SetWindow(window);
      App_SetMessageBoxFunction(ShowAppBox);

      App_SetFpuChop();
      App_SetRunning(Game_Init());
      App_ScanLateOptions();

      while (App_IsRunning()) {
        if (!App_IsFpuChop())
          Sys_Fatal("Invalid FPU rounding mode. May be caused by running a debug session with ftol optimize turned on.");
        App_SetFpuChop();
        if (App_IsActive())
          Game_Frame();
        else
          HostSys_Sleep(500);
        if (!App_IsRunning()) HostWindow_Destroy(App_GetWindow());
        PumpMessages(&exitCode);
      }
      // The quit message may still be queued when running was cleared by a pass: take it.
      HostMessage msg;
      while (HostWindow_PeekMessage(&msg, true))
        if (msg.message == HostMsg_Quit) exitCode = (int)(intptr_t)msg.wParam;
      App_SetMessageBoxFunction(nullptr);
      App_SetWindow(nullptr);
    }
  }

  HostWindow_SetForeground(foreground);
  HostWindow_UnregisterClass(kClassName);
  HostWindow_Shutdown();
  HostSys_SetRounding(HostRounding::Nearest);
  HostSys_ReleaseMutex(mutex);
  return exitCode;
}
