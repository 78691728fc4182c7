// Weapon carrying: the body's hand weapon (item slot 0) gets the trigger record every update.
#pragma once
#include "humans/human.h"

// Once per tick in the body update: sends the hand weapon the trigger record and takes its answer.
void Human_UpdateWeapon(Human* h);
