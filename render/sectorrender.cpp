// Drawing buildings and rooms.
#include "render/sectorrender.h"

#include <cstring>
#include <initializer_list>

#include "core/rendermode.h"
#include "platform/display/viewport.h"
#include "render/fog.h"
#include "render/lights.h"
#include "render/objectdraw.h"
#include "render/qcube.h"
#include "render/rigidrender.h"
#include "render/sectorlightmaps.h"
#include "world/sectors/sector.h"

namespace {

// The lights and fog layers of one building's draw, shared by its sectors.
struct Snapshot {
  const u32* lights;
  u32 lightCount;
  Hazinglayers* const* fog;
  u32 fogCount;
};

// Draws the sector's own mesh, then sends the draw-part event with the sector's pose to the
// children of its attachments and to its own children, and last draws its members.
void DrawSector(Sector* s, const Snapshot& snap) {
  QTask* task = &s->rigid.dyn.qobj.task;
  ObjectDrawRecord record{task, snap.lights, snap.lightCount, snap.fog, snap.fogCount};
  RenderMethod_Call(ObjectDraw_GetDrawRigidMeshMethod(), &record);
  RigidParentMovedParam pose{&s->rigid.dyn.qobj.position, &s->rigid.orientation};
  const int drawPart = RigidDynCubeObjEvent_DrawPart();
  for (QTask* parent : {s->rigid.attachments ? &s->rigid.attachments->task : nullptr, task}) {
    if (!parent) continue;
    for (QTask* c = QTask_FirstChild(parent); c;) {
      // The next sibling is held before the call, because the part may delete itself.
      const int mark = QTask_WalkPush(QTask_NextSibling(c));
      QTask_Call(c, drawPart, &pose);
      c = QTask_WalkPop(mark);
    }
  }
  for (u32 i = 0; i < s->memberCount; ++i) {
    DynCubeObj* m = s->members[i];
    // Members get the ordinary draw event with their own parameter, not the sector's pose.
    QTask_Call(&m->qobj.task, QTaskEvent_Draw, &m->qobj.drawParam);
  }
}

Snapshot TakeSnapshot() {
  Snapshot s{};
  s.lights = Light_SnapshotLights(&s.lightCount);
  Fog_SnapshotLayers(&s.fog, &s.fogCount);
  return s;
}

void OnFindSector(QTask* task, void* param) {
  auto* find = static_cast<QCubeFindSector*>(param);
  // The first building to claim the point wins; later ones leave the answer untouched.
  if (find->room) return;
  SectorFind f{find->point, find->raise, nullptr, nullptr, {0, 0, 0}, 0};
  if (!SectorObject_Probe(QTask_As<SectorObject>(task), &f)) return;
  find->room = &f.room->rigid.dyn.qobj.task;
  find->building = &f.building->sector.rigid.dyn.qobj.task;
  find->reference = f.reference;
  find->radius = f.radius;
}

void OnNearestDepth(QTask* task, void* param) {
  SectorObject_ForEachSector(QTask_As<SectorObject>(task), [&](Sector* s) {
    RigidDynCubeObj_NearestDepth(&s->rigid.dyn.qobj.task, param);
    // The building's own sector stops here; only rooms pass the event on to their members.
    if (s == &QTask_As<SectorObject>(task)->sector) return;
    for (u32 i = 0; i < s->memberCount; ++i) QTask_Call(&s->members[i]->qobj.task, QCubeEvent_NearestDepth(), param);
  });
}

}  // namespace

void Sector_Draw(QTask* task, void*) { DrawSector(QTask_As<Sector>(task), TakeSnapshot()); }

void SectorObject_Draw(QTask* task, void*) {
  SectorObject* b = QTask_As<SectorObject>(task);
  // Without a model of its own the building draws none of its rooms either.
  if (!b->sector.rigid.model) return;
  QCubeSectorState* camera = QCube_GetSectorState();
  const bool holdsCamera = camera->inSector && camera->building == task;
  Sector* start = &b->sector;
  if (holdsCamera) {
    // The flag lets the camera's building draw once; a further draw event returns here until the
    // flag is cleared.
    if (camera->buildingDrawn) return;
    camera->buildingDrawn = 1;
    // With no room recorded, the search starts at the exterior.
    if (camera->room) start = QTask_As<Sector>(camera->room);
  }
  const Snapshot snap = TakeSnapshot();
  Viewport* v = Viewport_GetActive();
  f32 whole[4];
  // A copy is needed, since the loop below changes the viewport's bounds.
  std::memcpy(whole, v->bounds, sizeof whole);
  u32 count = SectorObject_CollectVisible(b, start, whole, Model_SelectLOD);
  const VisibleSector* list = SectorObject_GetVisible(&count);
  for (u32 i = 0; i < count; ++i) {
    const VisibleSector& vs = list[i];
    // Only the camera's building reports its exterior; one seen from outside leaves the camera
    // state alone.
    if (vs.sector == &b->sector && holdsCamera) {
      std::memcpy(camera->exterior, vs.rect, sizeof camera->exterior);
      camera->outdoorVisible = 1;
    }
    // The rectangle is two corners in a row: {100, 50, 300, 200} passes (100, 50) and (300, 200).
    Viewport_SetBounds(v, vs.rect, vs.rect + 2);
    DrawSector(vs.sector, snap);
  }
  // The loop reads a list it does not own, so clearing has to wait until here.
  SectorObject_ClearVisible();
  // What is drawn after this building must not stay clipped to its last portal.
  Viewport_SetBounds(v, whole, whole + 2);
}

void SectorRender_Init() {
  // The types come first, as the handlers below need their ids.
  Sector_DefineTypes();
  QTaskType_SetHandler(Sector_GetTypeId(), QTaskEvent_Draw, Sector_Draw);
  const u16 b = SectorObject_GetTypeId();
  QTaskType_SetHandler(b, QTaskEvent_Draw, SectorObject_Draw);
  // The cube events may not be allocated; their handlers are then left out.
  QTaskType_SetHandlerIfAllocated(b, QCubeEvent_FindSector(), OnFindSector);
  QTaskType_SetHandlerIfAllocated(b, QCubeEvent_NearestDepth(), OnNearestDepth);
  QCube_GetSectorState()->buildingType = b;
  SectorLightmaps_Install();
}

void SectorRender_Shutdown() {
  // Cleared before the types go, so the render walk does not keep the id of a removed type.
  QCube_GetSectorState()->buildingType = kQTaskTypeUndefined;
  Sector_UndefineTypes();
}
