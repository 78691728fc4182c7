#include "game/game_stub.h"

QTask* Game_New(QTask*) { return nullptr; }
void Game_Restart() {}
QTask* Game_GetTask() { return nullptr; }
