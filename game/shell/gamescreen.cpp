#include "game/shell/gamescreen.h"

#include "core/childforward.h"
#include "game/game.h"
#include "game/shell/statusscreen.h"
#include "render/effects/glow.h"
#include "render/screen/debugtext.h"
#include "core/level/param_decl.h"
#include "render/screen/fadeout.h"
#include "render/screen/screen.h"
#include "render/screen/screengrab.h"
#include "render/screen/terradraw.h"

namespace {
u16 g_type = kQTaskTypeUndefined;

void OnCreate(QTask* task, void*) {
  auto* s = QTask_As<GameScreenTask>(task);
  s->viewport = ViewportQTask_Create(task, 0, 0, 1, 1, Game_GetView(), 1.0f);
  QTask* view = &s->viewport->header;
  FadeOut_CreateStart(view);
  TerraDraw_Create(view, Game_GetWorld());
  Glow_Create(view);
  FadeOut_CreateEnd(view);
  // The heads-up display over the view; it becomes the current status screen.
  QTask_New(task, StatusScreen_GetTypeId(), nullptr);
  DebugText_Create(task, 1);
  // The frame grabber last, so that what it takes is the finished frame: it reads the grab
  // keys each tick and writes into the data folder's grab folder.
  QTask* grab = QTask_New(task, ScreenGrab_GetTypeId(), nullptr);
  QTask_Call(grab, ParamEvent_LevelLoaded(), nullptr);
}

// The draw reaches the children in child order: the view first, then what lies over it.
void OnDraw(QTask* task, void*) { QTask_CallChildren(task, Screen_GetDrawEvent(), nullptr); }
}  // namespace

void GameScreen_Init() {
  g_type = QTaskType_Define("GameScreen", sizeof(GameScreenTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, Task_RunChildren);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, nullptr);
  QTaskType_SetHandler(g_type, Screen_GetDrawEvent(), OnDraw);
}

void GameScreen_Shutdown() {
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 GameScreen_GetTypeId() { return g_type; }

QTask* GameScreen_Spawn(QTask* parent) { return QTask_New(parent, g_type, nullptr); }

QTask* GameScreen_GetViewport(QTask* gameScreen) {
  return gameScreen ? &QTask_As<GameScreenTask>(gameScreen)->viewport->header : nullptr;
}
