/*
 * Runs the draw pass and owns the event number that other modules bind their draw handlers to, so
 * its start has to come before theirs. A mode request waits in a slot for one entry until the next
 * pass empties it, which keeps the display from switching while children are being drawn.
 */
#include "render/screen/screen.h"

#include "core/childforward.h"
#include "core/staterecord.h"

namespace {
// Everything the module keeps between calls; its stop resets the whole record.
struct ScreenState {
  u16 type = kQTaskTypeUndefined;
  int drawEvent = -1;
  DisplayMode pendingMode{};
  u8 pending = 0;
  u32 frameCount = 0;  // rendered passes since start-up
};
ScreenState g_screen;

void Screen_Draw(QTask* screen, void*) {
  if (g_screen.pending) {
    // A child may request again during this pass; that one waits for the next.
    DisplayMode mode = g_screen.pendingMode;
    g_screen.pending = 0;
    // Uses the local copy, since the slot is already free and may be refilled by a new request.
    Display_SetMode(&mode);
  }
  Display_EndFrame();
  QTask_CallChildren(screen, g_screen.drawEvent, nullptr);
  Display_DrawFrame();
  ++g_screen.frameCount;
}
}  // namespace

void Screen_Init() {
  StateRecord_Reset(&g_screen);
  // Allocated before the handlers are set, as binding Screen_Draw needs the number.
  g_screen.drawEvent = QTaskEvent_AllocatePlain(QTask_GetBaseType());
  g_screen.type = QTaskType_Define("Screen", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_screen.type, QTaskEvent_Create, QTask_NullHandler);
  QTaskType_SetHandler(g_screen.type, QTaskEvent_Run, Task_RunChildren);
  QTaskType_SetHandler(g_screen.type, g_screen.drawEvent, Screen_Draw);
}

void Screen_Shutdown() {
  QTaskEvent_Free(g_screen.drawEvent);
  QTaskType_Undefine(g_screen.type);
  StateRecord_Reset(&g_screen);
}

QTask* Screen_Create(QTask* parent) { return QTask_New(parent, g_screen.type, nullptr); }
u16 Screen_GetTypeId() { return g_screen.type; }
int Screen_GetDrawEvent() { return g_screen.drawEvent; }
u32 Screen_GetFrameCount() { return g_screen.frameCount; }

u32 Screen_RequestDisplayMode(const DisplayMode* mode) {
  // The first request wins: if 640 x 480 is waiting, a request for 800 x 600 gets 0 and has to be
  // repeated after the next pass.
  if (g_screen.pending) return 0;
  g_screen.pendingMode = *mode;
  g_screen.pending = 1;
  return 1;
}
