// Least body of the human camera, standing in until the module is built: no camera, no list.
#include "humans/humancamera.h"

void HumanCamera_Init() {}
void HumanCamera_Shutdown() {}
u16 HumanCamera_GetTypeId() { return kQTaskTypeUndefined; }
int HumanCameraEvent_GetMode() { return -1; }
QTask* HumanCamera_Spawn(QTask*, ViewRecord*) { return nullptr; }
void HumanCamera_SetTarget(QTask*, QTask*) {}
QTask* HumanCamera_GetTarget(QTask*) { return nullptr; }
i32 HumanCamera_GetMode(QTask*) { return 0; }
bool HumanCamera_FollowsInFirstPerson(QTask*) { return false; }
void HumanCamera_AddHuman(QTask*) {}
void HumanCamera_RemoveHuman(QTask*) {}
void HumanCamera_AnswerMode(QTask*, void*) {}
