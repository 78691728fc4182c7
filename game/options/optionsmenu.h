// The options menu back-end: the Config_ script functions of the front end's profile,
// mission, graphics, sound, controls and content-control pages.
#pragma once

void OptionsMenu_Define();
void OptionsMenu_Undefine();
