/*
 * Draws a world as one child of a viewport: the handler asks which viewport is being drawn and
 * passes that viewport's switches on to the world walk. The type's handler hangs on the Screen's
 * draw event, so the Screen module must be initialised before TerraDraw_Init.
 */
#include "render/screen/terradraw.h"

#include "render/qcube.h"
#include "render/screen/screen.h"
#include "render/screen/viewporttask.h"

// The flags travel as a bare pointer, so both sides must agree on the array's length.
static_assert(kQCubeDrawFlags == kViewportDrawFlags);

namespace {
u16 g_type = kQTaskTypeUndefined;

// Outside a viewport's draw, or in a viewport without a view, there is no camera: nothing is
// drawn.
void TerraDraw_OnDraw(QTask* task, void*) {
  const ViewportQTask* viewport = ViewportQTask_GetActive();
  World* world = QTask_As<TerraDrawTask>(task)->world;
  if (!viewport || !viewport->view || !world) return;
  World_Draw(world, ViewportQTask_GetDrawListFlags(viewport), u32(ViewportQTask_GetDrawWorld(viewport)));
}
}  // namespace

void TerraDraw_Init() {
  g_type = QTaskType_Define("TerraDrawTask", sizeof(TerraDrawTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_type, Screen_GetDrawEvent(), TerraDraw_OnDraw);
  // The world is borrowed: deleting the task leaves it alone.
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, QTask_NullHandler);
}

void TerraDraw_Shutdown() {
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 TerraDraw_GetTypeId() { return g_type; }

QTask* TerraDraw_Create(QTask* parentViewport, World* world) {
  QTask* task = QTask_New(parentViewport, g_type, nullptr);
  QTask_As<TerraDrawTask>(task)->world = world;
  return task;
}
