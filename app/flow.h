// The Flow task: the root of the running program. It owns the game clock (a fixed tick rate
// against the millisecond timer), decides in each pass of the main cycle whether the program
// ticks or renders, carries out the flow requests (intro, main menu, game, restart, quit) and
// owns the long-lived tasks under it: the screen, the input port and the sound controller.
#pragma once
#include "core/task.h"
#include "core/types.h"

// Flow requests.
constexpr u32 FLOW_EVENT_QUIT = 1;
constexpr u32 FLOW_EVENT_INTRO = 2;
constexpr u32 FLOW_EVENT_MAINMENU = 3;
constexpr u32 FLOW_EVENT_GAME = 4;
constexpr u32 FLOW_EVENT_RESTART_GAME = 5;
constexpr u32 FLOW_EVENT_LEAVE_GAME = 6;
constexpr u32 FLOW_EVENT_OUTRO = 7;
constexpr u32 FLOW_EVENT_INTRO_REPEAT = 8;

struct FlowTask {
  QTask header;
  QTask* screen;
  QTask* inputPort;
  u32 currentState;      // the request last carried out
  u32 pendingRequest;    // 0: none
  u32 clockOrigin;       // timer value at the last reset (ms)
  u32 ticks;             // since the last reset
  u32 frames;            // renders since the last reset
  u32 tickRate;          // Hz
  u32 ticksSinceRender;
  u8 renderedSinceTick;
  QTask* root;           // a plain task with no parent
  u32 pausedTotal;       // ms spent paused since the last reset
};

void Flow_DefineType();
void Flow_UndefineType();
u16 Flow_GetTypeId();

QTask* Flow_New(QTask* parent);
FlowTask* Flow_GetTask();
QTask* Flow_GetScreen();
QTask* Flow_GetRoot();

// Stores the pending request; a later post before the next pass replaces it.
void Flow_PostEvent(u32 request);

void Flow_ResetClock(u32 rate);
u32 Flow_GetTickRate();
u32 Flow_GetTickCount();
u32 Flow_GetFrameCount();
void Flow_PauseClock();
void Flow_ResumeClock();
int Flow_GetPauseDepth();

// The application's activation callback: resumes the clock when the application becomes
// active, pauses it when it becomes inactive.
void Flow_OnActivate(bool active, void* userData);

// The tick handler: one pass of the main cycle.
void Flow_Run(QTask* task, void* param);
