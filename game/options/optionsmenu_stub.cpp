// Least body of the options menu back-end, standing in until the module is built: no script
// functions are defined.
#include "game/options/optionsmenu.h"

void OptionsMenu_Define() {}
void OptionsMenu_Undefine() {}
