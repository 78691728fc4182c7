/*
 * Accepts the game's tick and drops it; no state is kept.
 */
#include "platform/audio/sound_stub.h"

void Sound_SetCurrentTick(i32) {}
