// The in-game screen: a child of the flow's Screen for as long as a mission runs. It owns the
// 3D view of the mission (a viewport over the whole display on the running game's view, with
// the fade, the world drawing and the glows under it); the heads-up display and the in-game menu are
// drawn over it as its later children, and its last child grabs the finished frame (keypad 8).
#pragma once
#include "core/task.h"
#include "render/screen/viewporttask.h"

struct GameScreenTask {
  QTask header;
  ViewportQTask* viewport;
};

void GameScreen_Init();
void GameScreen_Shutdown();
u16 GameScreen_GetTypeId();
// A new GameScreen under parent (the flow's Screen), for the running game.
QTask* GameScreen_Spawn(QTask* parent);
QTask* GameScreen_GetViewport(QTask* gameScreen);
