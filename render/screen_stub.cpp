/*
 * Owns the draw event's number and hands the event from the Screen task to its children. The
 * number is -1 before Screen_Init and after Screen_Shutdown, so modules that install draw handlers
 * must start later.
 */
#include "render/screen_stub.h"

namespace {
u16 g_type = kQTaskTypeUndefined;
int g_drawEvent = -1;

void Screen_Draw(QTask* task, void*) {
  QTask* child = QTask_FirstChild(task);
  while (child) {
    // The next sibling is fetched before the call, since the child may delete itself while
    // drawing.
    int mark = QTask_WalkPush(QTask_NextSibling(child));
    QTask_Call(child, g_drawEvent, nullptr);
    child = QTask_WalkPop(mark);
  }
}
}  // namespace

void Screen_Init() {
  g_type = QTaskType_Define("Screen", sizeof(QTask), QTask_GetBaseType(), 0);
  g_drawEvent = QTaskEvent_AllocatePlain(g_type);
  QTaskType_SetHandler(g_type, g_drawEvent, Screen_Draw);
}

void Screen_Shutdown() {
  QTaskEvent_Free(g_drawEvent);
  QTaskType_Undefine(g_type);
  g_drawEvent = -1;
  g_type = kQTaskTypeUndefined;
}

QTask* Screen_Create(QTask* parent) { return QTask_New(parent, g_type, nullptr); }
int Screen_GetDrawEvent() { return g_drawEvent; }
u16 Screen_GetTypeId() { return g_type; }
