/*
 * Runs the program's top-level task: a fixed-rate tick clock, drawing between ticks, and the
 * switches between intro, menu and game. Each Flow_Run pass sends at most one tick and one draw to
 * the child tasks, then carries out the request that Flow_PostEvent left in pendingRequest.
 * Requests wait for that point so that games and menus are not created or deleted in the middle of
 * a walk over the children. Pauses lengthen the due time of the next tick, so paused time is not
 * caught up.
 */
#include "app/flow.h"

#include "ai/config_ai.h"
#include "app/entry.h"
#include "app/timer.h"
#include "core/script/symbols.h"
#include "engine_objects/animation/animtrigger.h"
#include "engine_objects/physicsobjtype.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "game/introscreen.h"
#include "game/menu/menumanager.h"
#include "game/options/gameoptions.h"
#include "game/options/material.h"
#include "humans/humanplayer.h"
#include "platform/audio/sound.h"
#include "platform/input/inputport.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "platform/movie/movie.h"
#include "platform/settings.h"
#include "render/screen/lodsettings.h"
#include "render/screen/screen.h"
#include "render/screen/screengrab.h"
#include "game/weapons/config_weapon.h"
#include "game/weapons/weapondef.h"
#include "world/rigiddyncubeobj.h"

namespace {
u16 g_type = kQTaskTypeUndefined;
FlowTask* g_flow = nullptr;
// Pauses nest, and only the outermost one is timed. The depth lives outside the task, so pauses
// stay balanced even while no flow task exists.
int g_pauseDepth = 0;
u32 g_pauseStart = 0;

// Position gives the script value, i + 1: FLOW_EVENT_QUIT is 1 and FLOW_EVENT_RESTART_GAME is 5.
// Reordering the names would change what scripts post.
constexpr const char* kConstants[] = {"FLOW_EVENT_QUIT", "FLOW_EVENT_INTRO", "FLOW_EVENT_MAINMENU",
                                      "FLOW_EVENT_GAME", "FLOW_EVENT_RESTART_GAME"};

// Pops the walk entry even when a handler leaves by unwinding (a quit or, in tests, a fatal
// error), so that the walk stack stays balanced.
struct WalkEntry {
  int mark;
  bool popped = false;
  explicit WalkEntry(QTask* next) : mark(QTask_WalkPush(next)) {}
  QTask* Pop() {
    popped = true;
    return QTask_WalkPop(mark);
  }
  ~WalkEntry() {
    if (!popped) QTask_WalkPop(mark);
  }
};

// Single-level, deletion-safe walk: each direct child's handler with the child alone.
void SendToDirectChildren(QTask* parent, int event) {
  if (!parent || event < 0) return;
  QTask* child = QTask_FirstChild(parent);
  while (child) {
    // The next sibling is stored before the call because the handler may delete this child. The
    // loop goes on from what Pop returns and does not touch child again.
    WalkEntry entry(QTask_NextSibling(child));
    QTask_Call(child, event, nullptr);
    child = entry.Pop();
  }
}

// Due time of the next tick, modulo 2^32 like the timer.
u32 DueTime(const FlowTask* f) {
  // Computed from the whole tick count, so rounding does not add up: at rate 30, tick 4 is due 133
  // ms after the origin, plus the paused time.
  const f64 offset = (1000.0 / (f64)f->tickRate) * (f64)f->ticks;
  return (u32)(u64)offset + f->clockOrigin + f->pausedTotal;
}

// now > due, read across the timer's wrap: the difference is taken as signed.
bool IsPast(u32 now, u32 due) { return (i32)(now - due) > 0; }

// The root has no parent, so the walk over the flow's own children does not reach it and it needs
// a second one. Draws go to the flow's children alone.
void SendTick(FlowTask* f) {
  SendToDirectChildren(&f->header, QTaskEvent_Run);
  SendToDirectChildren(f->root, QTaskEvent_Run);
}

void SendDraw(FlowTask* f) { SendToDirectChildren(&f->header, Screen_GetDrawEvent()); }

void CarryOutRequest(FlowTask* f) {
  if (f->pendingRequest == 0) return;
  const u32 request = f->pendingRequest;
  f->currentState = request;
  // Cleared before the action runs, so a request posted during it is kept for the next pass.
  f->pendingRequest = 0;
  switch (request) {
    // Game_Quit throws and does not return, hence no break.
    case FLOW_EVENT_QUIT: Game_Quit();
    case FLOW_EVENT_INTRO: IntroScreen_Start(f->screen, 0, 0); break;
    case FLOW_EVENT_MAINMENU: MenuManager_Load(f->screen, "LOCAL:menusystem\\mainmenu.qsc", 1, 1, 1); break;
    case FLOW_EVENT_GAME:
      Game_New(&f->header);
      // Restarting the clock after the load keeps the loading time from being caught up in ticks.
      Flow_ResetClock(30);
      break;
    case FLOW_EVENT_RESTART_GAME:
      Game_Restart();
      Flow_ResetClock(30);
      // Restarting is only a passing request; the lasting state is the running game.
      f->currentState = FLOW_EVENT_GAME;
      break;
    case FLOW_EVENT_LEAVE_GAME:
      if (QTask* game = Game_GetTask()) QTask_Delete(game);
      f->currentState = FLOW_EVENT_MAINMENU;
      MenuManager_Load(f->screen, "LOCAL:menusystem\\mainmenu.qsc", 1, 1, 1);
      break;
    case FLOW_EVENT_OUTRO: IntroScreen_Start(f->screen, 1, 0); break;
    case FLOW_EVENT_INTRO_REPEAT: IntroScreen_Start(f->screen, 0, 1); break;
    default: break;  // unknown requests are dropped
  }
}

ScriptValue* Script_FlowRequestEvent(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  Flow_PostEvent((u32)Script_GetIntArg(args, 0));
  ScriptValue_SetInt(out, 1);
  return out;
}

void Flow_Create(QTask* task, void*) {
  FlowTask* f = QTask_As<FlowTask>(task);
  // Set first, because Flow_ResetClock below works through g_flow and does nothing while it is
  // null.
  g_flow = f;
  f->screen = nullptr;
  f->inputPort = nullptr;
  f->currentState = 0;
  f->pendingRequest = 0;
  // Created without a parent, so Flow_Delete has to delete it explicitly.
  f->root = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  Flow_ResetClock(30);
  f->ticksSinceRender = 0;
  f->pausedTotal = 0;

  Config_Load("LOCAL:config.qsc");

  WeaponType_OpenAll();
  HumanPlayer_LoadParameters();
  GameMaterial_LoadParameters();
  RigidDynCubeObj_LoadDir("LOCAL:magicobj");
  AnimTrigger_LoadDir("LOCAL:animtrigger");
  PhysicsObjType_LoadDir("LOCAL:physicsobj");
  WeaponConfig_Load(task, "LOCAL:weapons/weaponconfig.qsc");

  QTask_New(task, ModelLODSettingsContainer_GetTypeId(), nullptr);
  HumanAIConfig_Load(task);
  // Cleared again, which drops any request posted while the data above was loading.
  f->currentState = 0;
  f->pendingRequest = 0;
  f->screen = Screen_Create(task);
  f->inputPort = InputPort_Create(task);
  SoundSys_CreateController(task);

  if (Keyboard_IsPresent()) {
    InputPort_Configure(0, Config_GetBindingCount(), Config_GetBindings(), Mouse_IsPresent() ? 3 : 0,
                        0.03f, 0.001f, 0.001f, 0.03f, 0.001f, 0.001f, 0.03f, 0.001f, 0.001f, 0.03f,
                        0.001f, 0.001f);
    InputPort_GetPort(0)->enabled = 1;
  }

  App_SetActivateCallback(Flow_OnActivate, nullptr);
}

void Flow_Delete(QTask* task, void*) {
  FlowTask* f = QTask_As<FlowTask>(task);
  App_SetActivateCallback(nullptr, nullptr);
  Config_Save("LOCAL:config.qsc");
  PhysicsObjType_UnloadAll();
  if (f->root) QTask_Delete(f->root);
  f->root = nullptr;
  if (g_flow == f) g_flow = nullptr;
}
}  // namespace

void Flow_DefineType() {
  g_type = QTaskType_Define("Flow", sizeof(FlowTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, Flow_Create);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, Flow_Run);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, Flow_Delete);
  for (u32 i = 0; i < 5; ++i) Script_RegisterIntConstant(kConstants[i], (i32)(i + 1));
  Script_RegisterIntFunction("Flow_RequestEvent", Script_FlowRequestEvent, 0, 1);
}

void Flow_UndefineType() {
  Script_UnregisterSymbol("Flow_RequestEvent");
  for (const char* name : kConstants) Script_UnregisterSymbol(name);
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 Flow_GetTypeId() { return g_type; }

QTask* Flow_New(QTask* parent) { return QTask_New(parent, g_type, nullptr); }
FlowTask* Flow_GetTask() { return g_flow; }
QTask* Flow_GetScreen() { return g_flow ? g_flow->screen : nullptr; }
QTask* Flow_GetRoot() { return g_flow ? g_flow->root : nullptr; }

// There is a single slot: a later post in the same pass replaces the earlier one, and 0 withdraws
// it. Without a flow task the request is lost.
void Flow_PostEvent(u32 request) {
  if (g_flow) g_flow->pendingRequest = request;
}

void Flow_ResetClock(u32 rate) {
  if (!g_flow) return;
  if (rate == 0) rate = 30;  // a zero rate would make every due time infinite
  g_flow->clockOrigin = Timer_GetElapsed();
  g_flow->pausedTotal = 0;
  g_flow->ticks = 0;
  g_flow->frames = 0;
  g_flow->tickRate = rate;
  // Counts as already drawn, so the first step after a reset is a tick and not a draw.
  g_flow->renderedSinceTick = 1;
  // Also restart the catch-up count: a reset right after a burst of 11 ticks would otherwise
  // allow neither a tick (count too high) nor a render (rendered flag set), for ever.
  g_flow->ticksSinceRender = 0;
  SoundSys_SetTickRate(rate);
}

u32 Flow_GetTickRate() { return g_flow ? g_flow->tickRate : 0; }
u32 Flow_GetTickCount() { return g_flow ? g_flow->ticks : 0; }
u32 Flow_GetFrameCount() { return g_flow ? g_flow->frames : 0; }
int Flow_GetPauseDepth() { return g_pauseDepth; }

void Flow_PauseClock() {
  if (g_pauseDepth == 0) g_pauseStart = Timer_GetElapsed();
  ++g_pauseDepth;
}

void Flow_ResumeClock() {
  if (g_pauseDepth <= 0) return;  // unbalanced resume: nothing was paused
  if (--g_pauseDepth == 0) {
    // Pauses at 1000 and 1200 with resumes at 1500 and 1600 add 600 once, at the last resume. The
    // unsigned difference also holds across the timer's wrap.
    if (g_flow) g_flow->pausedTotal += Timer_GetElapsed() - g_pauseStart;
    g_pauseStart = 0;
  }
}

void Flow_OnActivate(bool active, void*) {
  if (active)
    Flow_ResumeClock();
  else
    Flow_PauseClock();
}

// A paced pass either ticks, draws or does neither. Late ticks may follow each other without a
// draw, up to 11 in a row, but each of the first three after a reset waits for a draw.
void Flow_Run(QTask* task, void*) {
  FlowTask* f = QTask_As<FlowTask>(task);
  const u32 now = Timer_GetElapsed();
  const bool moviePlaying = Movie_IsPlaying();
  if (moviePlaying || ScreenGrab_IsActive()) {
    // Unpaced: one tick per pass, and a frame unless the movie presents its own.
    SendTick(f);
    ++f->ticks;
    if (!moviePlaying) SendDraw(f);
    ++f->frames;
  } else if (IsPast(now, DueTime(f)) && f->ticksSinceRender <= 10 && (f->renderedSinceTick || f->ticks >= 3)) {
    // The first two ticks after a reset do not advance the clock: work done in them
    // (loading) causes no catch-up burst.
    const bool pause = f->ticks < 2;
    // The flag is read once before the tick, so pause and resume match even if the handlers reset
    // the tick count.
    if (pause) Flow_PauseClock();
    SoundSys_SetMuted(pause ? 1 : 0);
    SendTick(f);
    if (pause) Flow_ResumeClock();
    ++f->ticks;
    f->renderedSinceTick = 0;
    ++f->ticksSinceRender;
  } else if (!f->renderedSinceTick) {
    // The first two frames are also kept out of the clock, like the first two ticks.
    const bool pause = f->frames < 2;
    if (pause) Flow_PauseClock();
    SendDraw(f);
    if (pause) Flow_ResumeClock();
    ++f->frames;
    f->renderedSinceTick = 1;
    f->ticksSinceRender = 0;
  }
  // A quit request unwinds from here, so the line below is then skipped.
  CarryOutRequest(f);
  // A movie times its sample's end in its own clock's steps.
  if (!Movie_IsPlaying()) Sound_SetCurrentTick((i32)f->ticks);
}
