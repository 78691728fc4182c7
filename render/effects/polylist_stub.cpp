// Least body of the polygon list objects: the type, creation, pose and tag. Nothing is drawn
// yet (no draw handler, no primitive).
#include "render/effects/polylist.h"

#include "world/world.h"

namespace {
u16 g_type = kQTaskTypeUndefined;

void OnDelete(QTask* task, void*) {
  auto* o = QTask_As<PolyListDynCubeObj>(task);
  // The test repeats the conditions under which PolyListDynCubeObj_Create joined the draw list, so
  // an object created outside the list is not removed from it.
  if (o->inDrawList && o->world) World_RemoveFromDrawList(o->world, &o->dyn, 0);
  if (o->parent) QTaskHandle_Release(o->parent);
  o->parent = nullptr;
}
}  // namespace

void PolyListDynCubeObj_Init() {
  // The type must be defined before PolyListDynCubeObj_Create runs, because that passes g_type to
  // QTask_New.
  g_type = QTaskType_Define("PolyListDynCubeObj", sizeof(PolyListDynCubeObj), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, OnDelete);
}

void PolyListDynCubeObj_Shutdown() {
  // The guard and the reset below let a second shutdown, or one without an init, pass without
  // effect.
  if (g_type != kQTaskTypeUndefined) QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 PolyListDynCubeObj_GetTypeId() { return g_type; }

PolyListDynCubeObj* PolyListDynCubeObj_Create(World* world, QTask* parent, const Vec3d* position,
                                              const Mat3* orientation, PolyListPolygon* polygons, i32 count,
                                              u32 flags, u32 addToDrawList, u32 lit, u32 wordA, u32 wordB) {
  auto* o = QTask_As<PolyListDynCubeObj>(QTask_New(parent, g_type, nullptr));
  o->world = world;
  // Only the pointer is kept and OnDelete does not free it, so the polygon array stays with the
  // caller.
  o->polygons = polygons;
  o->count = count;
  o->flags = flags;
  o->inDrawList = addToDrawList;
  o->lit = lit;
  o->words[0] = wordA;
  o->words[1] = wordB;
  o->tag = 0;
  // The handle taken here is released in OnDelete; an object without a parent keeps null, which
  // OnDelete skips.
  o->parent = parent ? QTaskHandle_New(parent) : nullptr;
  o->dyn.qobj.position = *position;
  o->orientation = *orientation;
  if (addToDrawList && world) World_AddToDrawList(world, &o->dyn, 0);
  return o;
}

void PolyListDynCubeObj_SetPosition(PolyListDynCubeObj* o, const Vec3d* position) { o->dyn.qobj.position = *position; }
void PolyListDynCubeObj_SetTag(PolyListDynCubeObj* o, u32 tag) { o->tag = tag; }
