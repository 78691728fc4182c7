#include "level_objects/levelobject.h"

#include <cstring>

#include "core/level/param_decl.h"
#include "game/computer/computermap.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "game/shell/statusscreen.h"
#include "world/world.h"

World* LevelObject_GetWorld() {
  if (World* w = Game_GetWorld()) return w;
  return World_GetCurrent();
}

void LevelObject_VarName(QTask* task, const char* field, char* out, u32 size) {
  char display[64];
  Task_GetDisplayName(task, display);
  std::snprintf(out, size, "%s.%s", display, field);
}

f64 LevelObject_Evaluate(LevelExpression* e, QTask* self, f64 otherwise) {
  if (!LevelExpression_IsSet(e)) return otherwise;
  return LevelExpression_Evaluate(e, self);
}

void LevelObject_SetHandle(QTaskHandle* handle, QTask* task) {
  if (*handle) QTaskHandle_Release(*handle);
  *handle = task ? QTaskHandle_New(task) : nullptr;
}

void LevelObject_DeleteHandled(QTaskHandle* handle) {
  if (QTask* t = QTaskHandle_Get(*handle)) QTask_Delete(t);
  LevelObject_SetHandle(handle, nullptr);
}

void LevelObject_UndefineType(u16* type, ParamList** params) {
  if (*type == kQTaskTypeUndefined) return;
  ParamList_Free(*params);
  *params = nullptr;
  QTaskType_Undefine(*type);
  *type = kQTaskTypeUndefined;
}

void LevelObject_DrawMapMarker(MapMarkerRecord* record, const Vec3d* position, const Mat3* orientation, f32 radius) {
  if (!record) return;
  record->objectPosition = &position->x;
  record->objectOrientation = orientation;
  record->radius = radius;
  ComputerMap_DrawMarkerSprite(record);
  ComputerMap_DrawMarker(record);
  ComputerMap_DrawMarkerLabel(record, ComputerMap_GetZoomLevel());
}

void LevelObject_MarkMissingModel(char (&name)[16]) {
  if (name[1] == '*') return;
  char old[16];
  std::memcpy(old, name, sizeof old);
  old[sizeof old - 1] = '\0';
  char marked[sizeof old + 6];
  std::snprintf(marked, sizeof marked, "** %s **", old);
  std::memcpy(name, marked, sizeof name - 1);
  name[sizeof name - 1] = '\0';
}

void LevelObject_DrawUseHint(void* statusScreen, const char* iconName) {
  if (!statusScreen || !iconName) return;
  auto* screen = static_cast<StatusScreenTask*>(statusScreen);
  const char* const* names = StatusScreen_GetActionIconNames();
  for (int i = 0; i < kStatusScreenActionIcons; ++i)
    if (names[i] && std::strcmp(names[i], iconName) == 0) {
      StatusScreen_DrawUseHint(&screen->actionIcons[i], &screen->header);
      return;
    }
}
