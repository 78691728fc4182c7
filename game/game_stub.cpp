// Least body of the running game, standing in until the module is built: no game task is made.
#include "game/game.h"

QTask* Game_New(QTask*) { return nullptr; }
void Game_Restart() {}
QTask* Game_GetTask() { return nullptr; }
