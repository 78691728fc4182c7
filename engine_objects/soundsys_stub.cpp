/*
 * Drops both settings and hands back a plain base-type task as controller.
 */
#include "engine_objects/soundsys_stub.h"

void SoundSys_SetMuted(u32) {}
void SoundSys_SetTickRate(u32) {}
QTask* SoundSys_CreateController(QTask* parent) { return QTask_New(parent, QTask_GetBaseType(), nullptr); }
