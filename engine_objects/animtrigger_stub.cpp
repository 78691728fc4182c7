/*
 * The folder is ignored and nothing is loaded or kept.
 */
#include "engine_objects/animtrigger_stub.h"

void AnimTrigger_LoadDir(const char*) {}
