// The vehicle base type: a rigid body with wheels, rotors or tracks driven through the
// channel protocol. The game hands it the list its vehicles register in.
#pragma once
#include "core/tasklist.h"

void Vehicle_SetList(QTaskList* list);
