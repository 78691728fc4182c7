// Least body of AIDetection, standing in until the module is built: no target is ever seen.
#include "ai/aidetection.h"

void AIDetection_Init() {}
void AIDetection_Shutdown() {}
// This getter and the two after it return -1, the value this program's event slots hold while no
// event is allocated, so nothing here needs freeing at shutdown.
int AIDetection_GetSightRayEventId() { return -1; }
int AIDetectionEvent_Describe() { return -1; }
int AIDetectionEvent_GetRecord() { return -1; }
// Null rather than an empty list, so a caller has to test the result before it walks the targets.
QTaskList* AIDetection_GetTargets() { return nullptr; }
u32 AIDetection_AllocTypeMask(u16) { return 0; }
void AIDetection_AddTarget(QTask*) {}
void AIDetection_RemoveTarget(QTask*) {}
// The two tick counts are dropped because nothing here counts down.
void AIDetection_Setup(AIDetection* record, i32 ownTeam, u32 detectFlags, u32 typeMask, i32, i32) {
  record->ownTeam = ownTeam;
  record->detectFlags = detectFlags;
  record->typeMask = typeMask;
  // Both lists are made valid and empty, so an observer can walk them even though Scan adds
  // nothing.
  List_Init(&record->enemies);
  List_Init(&record->friends);
  for (DetectionSlot& s : record->slots) s.used = 0;
}
void AIDetection_Scan(AIDetection*, const DetectionEye*, QTask*, i32) {}
DetectionSlot* AIDetection_FindSlot(AIDetection*, QTask*) { return nullptr; }
void AIDetection_Free(AIDetection*) {}
void AIDetection_AllocSlot(AIDetection*, DetectionSlot*, QTask*, List*) {}
void AIDetection_FreeSlot(DetectionSlot*) {}
void AIDetection_UpdateSlot(AIDetection*, DetectionSlot*, const f64*, const DetectionEye*, QTask*) {}
bool AIDetection_IsInViewCone(const DetectionEye*, const f64*) { return false; }
bool AIDetection_IsVisible(QTask*, const DetectionEye*, QTask*, const f64*) { return false; }
