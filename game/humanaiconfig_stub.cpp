/*
 * Ignores the parent task it is given and creates nothing under it.
 */
#include "game/humanaiconfig_stub.h"

void HumanAIConfig_Load(QTask*) {}
