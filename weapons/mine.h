// Two handlers several carried weapons share: the gun's delete for the types derived from it,
// and the pose of a weapon that is not fired from the hand (the same rule as the gun's).
#pragma once
#include "core/task.h"

// Delete handler of weapons derived from Gun: runs the Gun delete.
void Gun_CallBaseDelete(QTask* task, void* param);
// ItemSlotEvent_SetTransform (ItemSlotTransform*): moves the weapon in the cube trees while it
// is in the world, else only copies the position; copies the orientation.
void Weapon_SetPose(QTask* task, void* param);
