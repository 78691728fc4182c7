#include "humans/humanplayer_stub.h"

void HumanPlayer_LoadParameters() {}
