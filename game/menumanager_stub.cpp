// Least body of the menu manager, standing in until the module is built: no menu is loaded.
#include "game/menumanager.h"

void MenuManager_Load(QTask*, const char*, u32, u32, u32) {}
