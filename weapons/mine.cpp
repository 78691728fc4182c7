#include "weapons/mine.h"

#include "weapons/gun.h"

void Gun_CallBaseDelete(QTask* task, void* param) { Gun_OnDelete(task, param); }

void Weapon_SetPose(QTask* task, void* param) { Gun_SetTransform(task, param); }
