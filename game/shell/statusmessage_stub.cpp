// Least body of the status messages, standing in until the module is built: no texts, no list.
#include "game/shell/statusmessage.h"

void StatusMessageScreen_LoadTexts() {}
void StatusMessageScreen_FreeTexts() {}
void StatusMessageScreen_RemoveAll(QTask*) {}
