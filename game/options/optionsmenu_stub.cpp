#include "game/options/optionsmenu_stub.h"

void OptionsMenu_Define() {}
void OptionsMenu_Undefine() {}
