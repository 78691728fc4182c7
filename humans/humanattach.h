// HumanAttach: an object fixed to a bone of a human (a helmet, a cap, equipment) that a bullet
// knocks off: it then falls as a free physics object and the attachment is gone at its next
// tick. It blocks neither sight nor movement.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "engine_objects/level_objects/editorrigidobj.h"

struct HumanAttach {
  EditRigidObjAttachedToBone attached;  // model name, model, the bone it follows
  u8 shotOff;
};

// Spawns the free physics object a shot-off attachment becomes, under the level's dynamic
// objects at the pose with that model and no velocity (the program hands in the level
// objects' generic physics object; none: the attachment only goes).
using HumanAttachSpawn = QTask* (*)(const char* modelName, const Vec3d* position, const Mat3* orientation);
void HumanAttach_SetSpawnFunction(HumanAttachSpawn spawn);
HumanAttachSpawn HumanAttach_GetSpawnFunction();

void HumanAttach_Init();
void HumanAttach_Shutdown();
u16 HumanAttach_GetTypeId();
// The handler of GameEvent_BulletHit (a HitRecord): the attachment falls and goes.
void HumanAttach_OnBulletHit(QTask* task, void* param);
