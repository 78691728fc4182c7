// Least body of the player's parameters, standing in until the module is built: none are read.
#include "humans/humanplayer.h"

void HumanPlayer_LoadParameters() {}
