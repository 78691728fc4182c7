#include "game/menumanager_stub.h"

void MenuManager_Load(QTask*, const char*, u32, u32, u32) {}
