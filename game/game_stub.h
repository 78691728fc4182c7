// Least body of the running game (Game task) module, standing in until the module is built:
// the calls the program's entry and flow make, doing as little as lets the program run.
#pragma once
#include "core/types.h"
#include "core/task.h"

QTask* Game_New(QTask* parent);
void Game_Restart();
QTask* Game_GetTask();
