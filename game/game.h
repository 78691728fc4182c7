// The running game (the Game task).
#pragma once
#include "core/types.h"
#include "core/task.h"

QTask* Game_New(QTask* parent);
void Game_Restart();
QTask* Game_GetTask();
