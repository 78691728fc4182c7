/*
 * Builds a building's part list by walking the same objects twice: the first walk counts detail
 * levels, the second fills one entry for each. The list head and its entries share one allocation,
 * and each part's lightMaps points into it. A request's old list is therefore given back through
 * the free event before a new one is built.
 */
#include "render/sectorlightmaps.h"

#include <cstring>

#include "core/memory.h"
#include "render/objectdraw.h"
#include "render/objectlightmap.h"
#include "render/objlightmaps/lightmapinfo.h"
#include "world/magicobj.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/rigiddyncubeobj.h"
#include "world/sectors/sector.h"

namespace {

bool IsRigid(const QTask* t) { return t && QTaskType_IsA(t->type, RigidDynCubeObj_GetTypeId()); }

// Judged by the first detail level's mesh alone; the formats of further levels are not looked at.
bool IsLightMapped(const RigidDynCubeObj* o) {
  const VirModel* m = o->model;
  return m && m->levelCount > 0 && m->lod[0] && m->lod[0]->mesh &&
         Mesh_GetFormat(m->lod[0]->mesh) == MeshFormat_LightMapped;
}

// Visits the objects a building takes in, in the list's order; `visit` answers each.
template <typename Visit>
void MagicParts(QTask* parent, Visit& visit) {
  if (!parent) return;
  for (QTask* t = QTask_FirstChild(parent); t; t = QTask_NextSibling(t)) {
    if (IsRigid(t) && IsLightMapped(QTask_As<RigidDynCubeObj>(t))) visit(QTask_As<RigidDynCubeObj>(t));
    // The walk goes below every child, visited or not, so a light-mapped object under a plain task
    // is still found.
    MagicParts(t, visit);
  }
}

template <typename Visit>
void TakenIn(SectorObject* b, Visit& visit) {
  // The building and each room with a model, then the light-mapped magic objects below each.
  SectorObject_ForEachSector(b, [&](Sector* s) {
    // Having a model is enough here; the light-mapped format is asked for only of the objects
    // below.
    if (s->rigid.model) visit(&s->rigid);
  });
  SectorObject_ForEachSector(b, [&](Sector* s) {
    if (s->rigid.attachments) MagicParts(&s->rigid.attachments->task, visit);
  });
  // The building's rigid children that are not buildings, and their magic objects.
  for (QTask* t = QTask_FirstChild(&b->sector.rigid.dyn.qobj.task); t; t = QTask_NextSibling(t)) {
    // A nested building is left out together with everything below it.
    if (!IsRigid(t) || QTaskType_IsA(t->type, SectorObject_GetTypeId())) continue;
    auto* o = QTask_As<RigidDynCubeObj>(t);
    if (IsLightMapped(o)) visit(o);
    if (o->attachments) MagicParts(&o->attachments->task, visit);
  }
}

}  // namespace

void SectorObject_OnGetLightmapParts(QTask* building, void* param) {
  auto* r = static_cast<LightmapPartsRequest*>(param);
  // The previous list goes first, as the building's own free answer frees it.
  if (r->list) QTask_Call(building, ObjectDrawEvent_FreeLightmapParts(), r);
  r->list = nullptr;
  auto* b = QTask_As<SectorObject>(building);
  u32 count = 0;
  // A negative level count must count as zero, as the conversion to u32 would turn it into a huge
  // number.
  auto counter = [&](RigidDynCubeObj* o) { count += u32(o->model->levelCount > 0 ? o->model->levelCount : 0); };
  TakenIn(b, counter);
  // The request keeps its null list.
  if (count == 0) return;
  const size_t size = sizeof(LightmapPartList) + count * sizeof(LightmapPartListEntry);
  auto* list = static_cast<LightmapPartList*>(Mem_Alloc(size, alignof(LightmapPartList)));
  std::memset(static_cast<void*>(list), 0, size);
  list->count = count;
  list->model = b->sector.rigid.model;
  list->radius = b->boundsRadius;
  list->centre = b->boundsCentre;
  // The entries begin right behind the head, so freeing the head frees them too.
  list->entries = reinterpret_cast<LightmapPartListEntry*>(list + 1);
  u32 next = 0;
  auto filler = [&](RigidDynCubeObj* o) {
    const u32 levels = u32(o->model->levelCount > 0 ? o->model->levelCount : 0);
    // Parts with 3, 1 and 2 levels share six entries and start at 0, 3 and 4. A part without
    // levels keeps its pointer as it was.
    if (levels) o->lightMaps = &list->entries[next];
    for (u32 l = 0; l < levels; ++l) {
      LightmapPartListEntry& e = list->entries[next++];
      e.instance = o->model->lod[l];
      e.object = &o->dyn.qobj.task;
      // Orientation and position are pointers into the object: they follow its movement and hold
      // only while it lives.
      e.orientation = &o->orientation;
      e.position = &o->dyn.qobj.position;
      e.ownerWord = o->drawWordA;
      e.level = l;
      e.levelCount = levels;
    }
  };
  TakenIn(b, filler);
  r->list = list;
}

void SectorLightmaps_Install() {
  // With 255 in place of an event number there is nothing to install on.
  if (ObjectDrawEvent_GetLightmapParts() == 255) return;
  QTaskType_SetHandler(SectorObject_GetTypeId(), ObjectDrawEvent_GetLightmapParts(), SectorObject_OnGetLightmapParts);
}
