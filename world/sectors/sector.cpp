// Sectors, buildings, interior objects and sector membership.
#include "world/sectors/sector.h"

#include <cmath>
#include <cstring>

#include "core/error.h"
#include "platform/display/viewport.h"
#include "world/areagrid.h"
#include "world/broadcast.h"
#include "world/dyncubetree.h"
#include "world/models/model.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

// State shared by the whole module: the type ids and the find event, the links that tie objects to
// rooms, and the list of visible sectors. Sector_DefineTypes and Sector_UndefineTypes reset it as
// a whole, so links and the visible list do not outlive the types.
struct SectorState {
  u16 sector = kQTaskTypeUndefined;
  u16 building = kQTaskTypeUndefined;
  u16 interior = kQTaskTypeUndefined;
  // 255 stands for no event; Sector_AddObject tests for it before it broadcasts.
  int find = 255;
  SectorMemberLink links[kSectorLinks];
  u32 linkCount = 0;
  VisibleSector visible[kSectorVisibleMax];
  u32 visibleCount = 0;
  u32 visibleSkipped = 0;
  bool visibleWarned = false;
  bool spheresWarned = false;
};
SectorState g_s;

struct Sphere {
  Vec3f centre;
  f32 radius;
};
// Scratch space for one bounds computation: ComputeBounds empties it, AddSphere fills it and
// MergeSpheres reduces it to one entry. Two computations cannot overlap.
Sphere g_spheres[kSectorBoundSpheres];
u32 g_sphereCount = 0, g_spheresSkipped = 0;

f32 ReadF32(const u8* p) {
  f32 f;
  std::memcpy(&f, p, 4);  // the image is little-endian like the host
  return f;
}

Sector* AsSector(QTask* t) { return QTask_As<Sector>(t); }
SectorObject* AsBuilding(QTask* t) { return QTask_As<SectorObject>(t); }

// Gives null for a missing model, a level outside the model or the lod array, or an empty level. A
// level of -1 from a SectorLODFn may therefore be passed in.
const Mesh* LevelMesh(const VirModel* m, i32 level) {
  if (!m || level < 0 || level >= m->levelCount || level >= (i32)kVirModelMaxLevels || !m->lod[level]) return nullptr;
  return m->lod[level]->mesh;
}

template <class Fn>
void ForEachChild(QTask* parent, Fn fn) {
  if (!parent) return;
  for (QTask* c = QTask_FirstChild(parent); c;) {
    // The next sibling is put on the walk stack before fn runs and taken back afterwards, so the
    // loop does not read c again once fn has had it. Nested walks, as in AddPartSpheres, each
    // restore their own mark.
    const int mark = QTask_WalkPush(QTask_NextSibling(c));
    fn(c);
    c = QTask_WalkPop(mark);
  }
}
QTask* ContainerTask(MagicObjContainer* c) { return c ? &c->task : nullptr; }

// ---- membership ----

void DropLink(u32 i) {
  // The last link fills the gap, so the order of links changes and another link may now stand at
  // index i. A loop that drops while walking must look at i again.
  g_s.links[i] = g_s.links[--g_s.linkCount];
  g_s.links[g_s.linkCount] = {};
}

// Takes the object out of the room's array only; the link and drawSuppress are left to the caller,
// as in Sector_RemoveObject.
void DropMember(Sector* room, DynCubeObj* obj) {
  for (u32 i = 0; i < room->memberCount; ++i)
    if (room->members[i] == obj) {
      room->members[i] = room->members[--room->memberCount];
      room->members[room->memberCount] = nullptr;
      return;
    }
}

// Every member of the room leaves it, and every link naming it goes.
void ReleaseMembers(Sector* room) {
  for (u32 i = 0; i < g_s.linkCount;) {
    if (g_s.links[i].room == room) {
      g_s.links[i].object->drawSuppress = 0;
      DropLink(i);
    } else {
      ++i;
    }
  }
  // The link pass above has cleared the linked objects; this clears the flag of whatever the
  // room's own array still names before the array is emptied.
  for (u32 i = 0; i < room->memberCount; ++i) room->members[i]->drawSuppress = 0;
  room->memberCount = 0;
}

// ---- creation ----

void InitSectorFields(Sector* s) {
  s->localOffset = {0, 0, 0};
  Mat3_Identity(s->localOrientation);
  s->memberCount = 0;
}

// Without a creation record the room gets an identity local pose, the current world and no model,
// and no attachments container is made. With one, it takes its model and pose from the record and
// then creates the parts that its own model names.
void OnSectorCreate(QTask* task, void* param) {
  DynCubeObj_Init(task);
  Sector* s = AsSector(task);
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  InitSectorFields(s);
  if (!rec) {
    RigidDynCubeObj_InitTransform(World_GetCurrent(), task, nullptr);
    return;
  }
  RigidDynCubeObj_InitTransform(rec->world, task, VirModel_Find(rec->modelName));
  s->rigid.dyn.qobj.position = rec->position;
  s->rigid.orientation = rec->orientation;
  // The pose relative to the building is kept beside the world pose, because
  // SectorObject_BuildContents computes the world pose from it again when the building has moved.
  s->localOffset = rec->localOffset;
  s->localOrientation = rec->localOrientation;
  // Rooms are not filed: the building's queries reach them. Their radius bounds the traces.
  s->rigid.dyn.qobj.radius = RigidDynCubeObj_GetRadius(&s->rigid);
  QTask* container = MagicObjContainer_Create(nullptr, task);
  s->rigid.attachments = QTask_As<MagicObjContainer>(container);
  MagicObj_CreateFromModel(container, task, task);
}

// Takes the field by reference and clears it, so a second call does nothing and later walks
// through ContainerTask see null instead of a deleted container.
void DeleteContainer(MagicObjContainer*& c) {
  if (c) QTask_Delete(&c->task);
  c = nullptr;
}

void OnSectorDelete(QTask* task, void*) {
  Sector* s = AsSector(task);
  // Members are released while the room still exists: links hold plain pointers to it, and its
  // members would otherwise stay suppressed for drawing.
  ReleaseMembers(s);
  DeleteContainer(s->rigid.attachments);
}

void OnBuildingCreate(QTask* task, void*) {
  DynCubeObj_Init(task);
  SectorObject* b = AsBuilding(task);
  RigidDynCubeObj_InitTransform(World_GetCurrent(), task, nullptr);
  Mat3_Identity(b->sector.rigid.orientation);
  b->sector.rigid.orientation.counter = 0;
  b->sector.rigid.category = kDynCubeCategorySector;
  InitSectorFields(&b->sector);
  b->rooms = nullptr;
  // Portals start open; WalkPortals tests the entries only for being non-zero.
  std::memset(b->portalOpen, 1, sizeof b->portalOpen);
  // Nothing is pending until SectorObject_SetModel changes the model and clears this flag.
  b->built = 1;
  b->boundsCentre = {0, 0, 0};
  b->boundsRadius = 0;
}

void OnBuildingDelete(QTask* task, void*) {
  SectorObject* b = AsBuilding(task);
  ReleaseMembers(&b->sector);
  DeleteContainer(b->sector.rigid.attachments);
  DeleteContainer(b->rooms);
}

// ---- contents from the building model's magic points ----

constexpr u32 kPointNameSize = 16;
// Byte offsets inside a magic point: a 16-byte name, three floats of position, then nine floats of
// matrix from 16 + 12 = 28.
constexpr u32 kPointPosition = 16;
constexpr u32 kPointMatrix = 28;

const MagicObjTypeEntry* FindType(const char* name) {
  for (u32 i = 0; i < MagicObj_GetTypeCount(); ++i) {
    const MagicObjTypeEntry* e = MagicObj_GetTypeEntry(i);
    if (std::strncmp(e->typeName, name, kMagicObjNameSize) == 0) return e;
  }
  return nullptr;
}

// A part whose finest mesh has a PORT chunk counts as a room; CreateContents sorts the model's
// points by this.
bool HasPortals(const VirModel* m) {
  const Mesh* mesh = LevelMesh(m, 0);
  return mesh && mesh->links.port.data;
}

// Turns each magic point of the building model's first level into a task. The point's name selects
// a magic object type, and the type gives the model and the task type. Parts go under the
// attachments and rooms under the rooms container, so both containers must exist before the call.
void CreateContents(SectorObject* b) {
  const VirModel* model = b->sector.rigid.model;
  const ModelInstance* inst = model->levelCount > 0 ? model->lod[0] : nullptr;
  const i32 n = Model_GetMagicPointCount(inst);
  const RigidDynCubeObj& r = b->sector.rigid;
  for (i32 i = 0; i < n; ++i) {
    const u8* point = Model_GetMagicPoint(inst, i);
    if (!point) break;
    char name[kPointNameSize + 1] = {};
    // A name may fill all 16 bytes without a terminator; the extra zeroed byte of the buffer ends
    // it.
    std::memcpy(name, point, kPointNameSize);
    MagicObjCreateRecord rec{};
    rec.localOffset = {ReadF32(point + kPointPosition), ReadF32(point + kPointPosition + 4),
                       ReadF32(point + kPointPosition + 8)};
    // World position is the building's position plus the point's offset turned by the building's
    // orientation. The unturned offset stays in the record for rooms to keep.
    const Vec3d turned = Mat3_TransformVec3d(r.orientation, rec.localOffset);
    const Vec3d& at = r.dyn.qobj.position;
    rec.position = {at.x + turned.x, at.y + turned.y, at.z + turned.z};
    Mat3 local{};
    for (int row = 0; row < 3; ++row) {
      Vec3f v{ReadF32(point + kPointMatrix + 12 * row), ReadF32(point + kPointMatrix + 12 * row + 4),
              ReadF32(point + kPointMatrix + 12 * row + 8)};
      // A zero row has no direction to normalize, so it stays zero.
      if (!Vec3f_IsZero(v)) Vec3f_Normalize(v);
      local.m[row][0] = v.x;
      local.m[row][1] = v.y;
      local.m[row][2] = v.z;
    }
    local.counter = 0;
    rec.localOrientation = local;
    Mat3_Multiply(rec.orientation, r.orientation, local);
    const MagicObjTypeEntry* e = FindType(name);
    if (!e) {
      Sys_Warning("Magic object type \"%s\" not defined (Created from model \"%s\")", name, model->name);
      // An unknown type or model costs only this point; the loop goes on with the next one.
      continue;
    }
    VirModel* partModel = VirModel_FindOrAdd(e->modelName);
    if (!partModel) {
      Sys_Warning("Magic object model \"%s\" not found", e->modelName);
      continue;
    }
    rec.modelName = e->modelName;
    rec.world = r.world;
    rec.owner = &b->sector.rigid.dyn.qobj.task;
    rec.typeData = e->typeData;
    // A part model with portals is created as a Sector under rooms, whatever task type its entry
    // names.
    const bool room = HasPortals(partModel);
    QTask* t = QTask_New(room ? &b->rooms->task : &r.attachments->task, room ? g_s.sector : e->taskType, &rec);
    const int created = RigidDynCubeObjEvent_CreatedFromModel();
    if (t && created != 255) {
      // The new task is told a second time, once its creation has finished, through a fresh record
      // that carries only the names, world, owner and type data; its pose fields stay zero.
      MagicObjCreateRecord told{};
      told.modelName = e->modelName;
      told.world = r.world;
      told.owner = rec.owner;
      told.typeData = e->typeData;
      QTask_Call(t, created, &told);
    }
  }
}

// ---- merged bounds ----

void AddSphere(const VirModel* m) {
  const Mesh* mesh = LevelMesh(m, 0);
  if (!mesh) return;
  // Spheres past the array are counted rather than stored, so ComputeBounds can report how many
  // were left out.
  if (g_sphereCount == kSectorBoundSpheres) {
    ++g_spheresSkipped;
    return;
  }
  const u8* h = mesh->mesh;
  g_spheres[g_sphereCount++] = {{ReadF32(h + MeshHeader_EnclosingCentre), ReadF32(h + MeshHeader_EnclosingCentre + 4),
                                 ReadF32(h + MeshHeader_EnclosingCentre + 8)},
                                ReadF32(h + MeshHeader_EnclosingRadius)};
}

// Goes down the whole tree of parts. A task that is not a rigid object adds no sphere itself, but
// its children are still visited.
void AddPartSpheres(QTask* parent) {
  ForEachChild(parent, [](QTask* part) {
    if (QTaskType_IsA(part->type, RigidDynCubeObj_GetTypeId())) AddSphere(QTask_As<RigidDynCubeObj>(part)->model);
    AddPartSpheres(part);
  });
}

void DropSphere(u32 i) { g_spheres[i] = g_spheres[--g_sphereCount]; }

// Merges the closest pair until one sphere is left.
Sphere MergeSpheres() {
  // Each pass removes one sphere, so the loop ends. There must be at least one sphere on entry;
  // ComputeBounds deals with none before calling.
  while (g_sphereCount > 1) {
    u32 bi = 0, bj = 1;
    f32 best = 0;
    bool have = false;
    for (u32 i = 0; i < g_sphereCount; ++i)
      for (u32 j = i + 1; j < g_sphereCount; ++j) {
        const f32 d = Vec3f_Length(g_spheres[j].centre - g_spheres[i].centre);
        if (!have || d < best) {
          have = true;
          best = d;
          bi = i;
          bj = j;
        }
      }
    Sphere& a = g_spheres[bi];
    const Sphere& b = g_spheres[bj];
    const f32 d = best;
    // Equal centres give no direction and would divide by zero below; the larger radius covers
    // both.
    if (d == 0) {
      a.radius = std::fmax(a.radius, b.radius);
    } else if (d + a.radius < b.radius) {
      a = b;
    } else if (d + b.radius < a.radius) {
      // a contains b
    } else {
      // The new sphere spans the two outermost points on the line through both centres. Centres at
      // 0 and 10 with radii 2 and 3 give ends at -2 and 13, so the centre is 5.5 and the radius
      // 7.5.
      const Vec3f u = (b.centre - a.centre) * (1.0f / d);
      const Vec3f farA = a.centre - u * a.radius, farB = b.centre + u * b.radius;
      a = {(farA + farB) * 0.5f, (d + a.radius + b.radius) * 0.5f};
    }
    // bi is below bj, so moving the last sphere into bj leaves the merged one at bi in place.
    DropSphere(bj);
  }
  return g_spheres[0];
}

void ComputeBounds(SectorObject* b) {
  g_sphereCount = 0;
  g_spheresSkipped = 0;
  SectorObject_ForEachSector(b, [&](Sector* s) {
    // The building's own sector is left out; its mesh is used only when the rooms and their parts
    // give no sphere.
    if (s == &b->sector) return;
    AddSphere(s->rigid.model);
    AddPartSpheres(ContainerTask(s->rigid.attachments));
  });
  if (g_spheresSkipped && !g_s.spheresWarned) {
    g_s.spheresWarned = true;
    Sys_Warning("Building \"%s\": %u bounding spheres past %u left out", b->sector.rigid.model->name,
                g_spheresSkipped, kSectorBoundSpheres);
  }
  if (g_sphereCount == 0) {
    const Mesh* mesh = LevelMesh(b->sector.rigid.model, 0);
    // Without a mesh the bounds keep their earlier values, which are zero after creation.
    if (!mesh) return;
    const u8* h = mesh->mesh;
    b->boundsCentre = {ReadF32(h + MeshHeader_EnclosingCentre), ReadF32(h + MeshHeader_EnclosingCentre + 4),
                       ReadF32(h + MeshHeader_EnclosingCentre + 8)};
    b->boundsRadius = ReadF32(h + MeshHeader_ModelRadius);
    return;
  }
  const Sphere s = MergeSpheres();
  b->boundsCentre = s.centre;
  b->boundsRadius = s.radius;
}

// ---- queries, tick, world insert and remove ----

void ForEachRoom(SectorObject* b, void (*fn)(Sector*, void*), void* param) {
  SectorObject_ForEachSector(b, [&](Sector* s) {
    if (s != &b->sector) fn(s, param);
  });
}

// Handles a query for a whole building: first the Sector type's handler runs on the building
// itself, then each room gets the same event. They share one parameter, so later rooms see what
// earlier ones wrote.
template <int Event>
void OnBuildingQuery(QTask* task, void* param) {
  if (QTaskHandler h = QTask_GetHandler(g_s.sector, Event)) h(task, param);
  ForEachRoom(AsBuilding(task), [](Sector* s, void* p) { QTask_Call(&s->rigid.dyn.qobj.task, Event, p); }, param);
}

void OnBuildingPointQuery(QTask* task, void* param) {
  auto* q = static_cast<PointQuery*>(param);
  if (QTaskHandler h = QTask_GetHandler(g_s.sector, QTaskEvent_PointQuery)) h(task, param);
  ForEachRoom(AsBuilding(task), [](Sector* s, void* p) {
    auto* q = static_cast<PointQuery*>(p);
    // Each room answers in a copy of the query, so it cannot overwrite the combined answer. Only
    // the terrain flags are taken back, and a point keeps its flag only if the building and all
    // the rooms leave it set.
    PointQuery copy = *q;
    QTask_Call(&s->rigid.dyn.qobj.task, QTaskEvent_PointQuery, &copy);
    const i32 n = q->count < kTraceMaxPoints ? q->count : kTraceMaxPoints;
    for (i32 i = 0; i < n; ++i) q->terrain[i] = q->terrain[i] && copy.terrain[i];
  }, q);
}

void OnBuildingFind(QTask* task, void* param) {
  auto* f = static_cast<SectorFind*>(param);
  // The find event is broadcast with one shared SectorFind, so the first building that sets a room
  // wins and later ones skip their trace.
  if (!f->room) SectorObject_Probe(AsBuilding(task), f);
}

void OnBuildingTick(QTask* task, void*) {
  SectorObject* b = AsBuilding(task);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  QTask_CallChildren(ContainerTask(b->sector.rigid.attachments), QTaskEvent_Run, nullptr);
  if (!b->sector.rigid.model || !b->rooms) return;
  // Rooms do not get the run event themselves; it goes to their children and to the parts in their
  // attachments.
  ForEachChild(&b->rooms->task, [](QTask* room) {
    QTask_CallChildren(room, QTaskEvent_Run, nullptr);
    QTask_CallChildren(ContainerTask(AsSector(room)->rigid.attachments), QTaskEvent_Run, nullptr);
  });
}

void ForwardToParts(Sector* s, int event, void* param) {
  ForEachChild(ContainerTask(s->rigid.attachments), [&](QTask* part) { QTask_Call(part, event, param); });
}

void OnSectorWorldInsert(QTask* task, void* param) {
  ForwardToParts(AsSector(task), DynCubeTreeEvent_WorldInsert(), param);
}

void OnSectorWorldRemove(QTask* task, void* param) {
  Sector* s = AsSector(task);
  // Members leave before the parts hear of the removal, so no object stays suppressed for a room
  // that is no longer in the world.
  ReleaseMembers(s);
  ForwardToParts(s, DynCubeTreeEvent_WorldRemove(), param);
}

void OnBuildingWorldInsert(QTask* task, void* param) {
  SectorObject* b = AsBuilding(task);
  // The building files itself in the sector tree (unless told to skip) and forwards to its
  // children, as a rigid object does.
  auto insert = *static_cast<const DynCubeTreeInsertParam*>(param);
  insert.category = kDynCubeCategorySector;
  // Calls the rigid type's handler directly: the Sector one only forwards to parts and would not
  // file the building in the tree.
  if (QTaskHandler h = QTask_GetHandler(RigidDynCubeObj_GetTypeId(), DynCubeTreeEvent_WorldInsert())) h(task, &insert);
  ForwardToParts(&b->sector, DynCubeTreeEvent_WorldInsert(), param);
  if (b->rooms)
    ForEachChild(&b->rooms->task, [&](QTask* room) { QTask_Call(room, DynCubeTreeEvent_WorldInsert(), param); });
}

void OnBuildingWorldRemove(QTask* task, void* param) {
  SectorObject* b = AsBuilding(task);
  ReleaseMembers(&b->sector);
  ForwardToParts(&b->sector, DynCubeTreeEvent_WorldRemove(), param);
  if (b->rooms)
    ForEachChild(&b->rooms->task, [&](QTask* room) { QTask_Call(room, DynCubeTreeEvent_WorldRemove(), param); });
  DynCubeObj_OnWorldRemove(task, param);
}

void OnInteriorWorldInsert(QTask* task, void* param) {
  auto* o = QTask_As<SectorInteriorObject>(task);
  const auto* p = static_cast<const DynCubeTreeInsertParam*>(param);
  Vec3d at = o->rigid.dyn.qobj.position;
  // skip leaves out only the filing in the tree; the object still looks for a room and its
  // children are still told.
  if (!p->skip) DynCubeTree_Insert(p->world, &o->rigid.dyn, &at, RigidDynCubeObj_GetRadius(&o->rigid), kDynCubeCategoryFixed);
  Sector_AddObject(p->world, &o->rigid.dyn, &at);
  ForEachChild(task, [&](QTask* c) { QTask_Call(c, DynCubeTreeEvent_WorldInsert(), param); });
  ForEachChild(ContainerTask(o->rigid.attachments), [&](QTask* c) { QTask_Call(c, DynCubeTreeEvent_WorldInsert(), param); });
}

void OnInteriorWorldRemove(QTask* task, void* param) {
  auto* o = QTask_As<SectorInteriorObject>(task);
  const auto* p = static_cast<const DynCubeTreeRemoveParam*>(param);
  Sector_RemoveObject(&o->rigid.dyn);
  // An object inserted with skip set may have no node, so the tree is asked to remove it only when
  // it has one.
  if (o->rigid.dyn.node) DynCubeTree_Remove(p->world, &o->rigid.dyn);
  ForEachChild(task, [&](QTask* c) { QTask_Call(c, DynCubeTreeEvent_WorldRemove(), param); });
  ForEachChild(ContainerTask(o->rigid.attachments), [&](QTask* c) { QTask_Call(c, DynCubeTreeEvent_WorldRemove(), param); });
}

// ---- the visible sectors ----

void AddVisible(SectorObject* b, Sector* s, i32 level, const f32 rect[4], const f32 viewport[4], SectorLODFn lod);

// Works with AddVisible as a recursion: for each open portal that shows inside rect, the sectors
// with the same portal id are added with the part of rect seen through it. The rectangle can only
// shrink from one doorway to the next.
void WalkPortals(SectorObject* b, Sector* s, i32 level, const f32 rect[4], const f32 viewport[4], SectorLODFn lod) {
  SectorPortalSet set;
  if (!SectorPortals_Get(LevelMesh(s->rigid.model, level), &set)) return;
  for (u32 i = 0; i < set.count; ++i) {
    const u32 id = SectorPortals_Read(set, i).id;
    // The id is used as an index directly; SectorPortals_Check refuses a mesh with an id above 63.
    if (!b->portalOpen[id]) continue;
    f32 r[4];
    if (!SectorPortal_ScreenRect(set, i, s->rigid.dyn.qobj.position, s->rigid.orientation, viewport, rect, r)) continue;
    // Overlap of the portal's rectangle with the one it is seen through: a portal from 100 to 300
    // across, inside a rectangle from 200 to 400, leaves 200 to 300.
    const f32 cut[4] = {std::fmax(r[0], rect[0]), std::fmax(r[1], rect[1]), std::fmin(r[2], rect[2]),
                        std::fmin(r[3], rect[3])};
    SectorObject_ForEachSector(b, [&](Sector* t) {
      if (t == s) return;
      const i32 l = lod(&t->rigid);
      SectorPortalSet other;
      // A level of -1 leaves the sector out, along with whatever could be seen only through it.
      // The portal id is looked up in the mesh of the level chosen for drawing.
      if (l == -1 || !SectorPortals_Get(LevelMesh(t->rigid.model, l), &other) || !SectorPortals_HasId(other, id))
        return;
      AddVisible(b, t, l, cut, viewport, lod);
    });
  }
}

void AddVisible(SectorObject* b, Sector* s, i32 level, const f32 rect[4], const f32 viewport[4], SectorLODFn lod) {
  for (u32 i = 0; i < g_s.visibleCount; ++i) {
    VisibleSector& v = g_s.visible[i];
    // A sector already in the list only has its rectangle widened; its portals are not walked
    // again. This ends the recursion where rooms lead back to each other.
    if (v.sector != s) continue;
    v.rect[0] = std::fmin(v.rect[0], rect[0]);
    v.rect[1] = std::fmin(v.rect[1], rect[1]);
    v.rect[2] = std::fmax(v.rect[2], rect[2]);
    v.rect[3] = std::fmax(v.rect[3], rect[3]);
    return;
  }
  if (g_s.visibleCount == kSectorVisibleMax) {
    ++g_s.visibleSkipped;
    return;
  }
  // Filed before its portals are walked, so that a path leading back finds the entry. Walking
  // first would recurse between two joined rooms without end.
  g_s.visible[g_s.visibleCount++] = {{rect[0], rect[1], rect[2], rect[3]}, 1, level, s, 0};
  WalkPortals(b, s, level, rect, viewport, lod);
}

}  // namespace

// The rigid object type and the tree and area grid events must be defined before this. Sector
// comes before SectorObject, which derives from it and replaces several of its handlers.
void Sector_DefineTypes() {
  g_s = SectorState{};
  const u16 rigid = RigidDynCubeObj_GetTypeId();
  g_s.sector = QTaskType_Define("Sector", sizeof(Sector), rigid, 0);
  QTaskType_SetHandler(g_s.sector, QTaskEvent_Create, OnSectorCreate);
  QTaskType_SetHandler(g_s.sector, QTaskEvent_Delete, OnSectorDelete);
  QTaskType_SetHandler(g_s.sector, DynCubeTreeEvent_WorldInsert(), OnSectorWorldInsert);
  QTaskType_SetHandler(g_s.sector, DynCubeTreeEvent_WorldRemove(), OnSectorWorldRemove);

  g_s.building = QTaskType_Define("SectorObject", sizeof(SectorObject), g_s.sector, 0);
  const u16 b = g_s.building;
  QTaskType_SetHandler(b, AreaGridEvent_Rasterize(), QTask_NullHandler);
  QTaskType_SetHandler(b, QTaskEvent_Create, OnBuildingCreate);
  QTaskType_SetHandler(b, QTaskEvent_Delete, OnBuildingDelete);
  QTaskType_SetHandler(b, QTaskEvent_HitSegment, OnBuildingQuery<QTaskEvent_HitSegment>);
  QTaskType_SetHandler(b, QTaskEvent_TraceBatch, OnBuildingQuery<QTaskEvent_TraceBatch>);
  QTaskType_SetHandler(b, QTaskEvent_TraceVerticalBatch, OnBuildingQuery<QTaskEvent_TraceVerticalBatch>);
  QTaskType_SetHandler(b, QTaskEvent_PointQuery, OnBuildingPointQuery);
  QTaskType_SetHandler(b, QTaskEvent_Run, OnBuildingTick);
  QTaskType_SetHandler(b, DynCubeTreeEvent_WorldInsert(), OnBuildingWorldInsert);
  QTaskType_SetHandler(b, DynCubeTreeEvent_WorldRemove(), OnBuildingWorldRemove);
  g_s.find = QTaskEvent_Allocate(b);
  QTaskType_SetHandler(b, g_s.find, OnBuildingFind);

  g_s.interior = QTaskType_Define("SectorInteriorObject", sizeof(SectorInteriorObject), rigid, 0);
  QTaskType_SetHandler(g_s.interior, DynCubeTreeEvent_WorldInsert(), OnInteriorWorldInsert);
  QTaskType_SetHandler(g_s.interior, DynCubeTreeEvent_WorldRemove(), OnInteriorWorldRemove);
}

void Sector_UndefineTypes() {
  // A second call, or one without a definition before it, does nothing. Below, the find event goes
  // before the type it was allocated for, and SectorObject before its base Sector.
  if (g_s.sector == kQTaskTypeUndefined) return;
  QTaskEvent_Free(g_s.find);
  QTaskType_Undefine(g_s.interior);
  QTaskType_Undefine(g_s.building);
  QTaskType_Undefine(g_s.sector);
  g_s = SectorState{};
}

u16 Sector_GetTypeId() { return g_s.sector; }
u16 SectorObject_GetTypeId() { return g_s.building; }
u16 SectorInteriorObject_GetTypeId() { return g_s.interior; }
int SectorEvent_Find() { return g_s.find; }

// Finds the room under a point by tracing one vertical segment down through the building and all
// its rooms. The task that was hit is the room. It returns false and leaves f unchanged when
// nothing is hit.
bool SectorObject_Probe(SectorObject* b, SectorFind* f) {
  RigidDynCubeObj& r = b->sector.rigid;
  // Twice the radius, so the segment passes right through the building from any point inside its
  // sphere.
  const f64 reach = 2.0 * RigidDynCubeObj_GetRadius(&r);
  const Vec3d start{f->point->x, f->point->y, f->point->z + (f->raise ? kSectorProbeRaise : 0.0)};
  const Vec3d end{f->point->x, f->point->y, f->point->z - reach};
  TraceResult result{};
  result.hitPoint = end;
  TraceQuery q{};
  q.starts = &start;
  q.ends = &end;
  q.count = 1;
  q.filterEvent = kTraceNoFilter;
  q.collisionSet = 0;
  q.tag = kTraceQueryTag;
  q.results = &result;
  // The segment is vertical, so the box has no width in x and y, and start is its upper end.
  q.boxMax = {start.x, start.y, start.z};
  q.boxMin = {end.x, end.y, end.z};
  SectorObject_ForEachSector(b, [&](Sector* s) {
    // The building's own shape is traced through the rigid function directly; sending it the event
    // would run OnBuildingQuery, which would trace all the rooms again. A hit here makes the
    // building's own sector the room, which Sector_AddObject refuses.
    if (s == &b->sector) RigidDynCubeObj_TraceBatch(&s->rigid.dyn.qobj.task, &q);
    else QTask_Call(&s->rigid.dyn.qobj.task, QTaskEvent_TraceBatch, &q);
  });
  if (!result.hit || !result.task) return false;
  f->room = AsSector(result.task);
  f->building = b;
  const Vec3d c = Mat3_TransformVec3d(r.orientation, Vec3d_FromVec3f(b->boundsCentre));
  f->reference = {r.dyn.qobj.position.x + c.x, r.dyn.qobj.position.y + c.y, r.dyn.qobj.position.z + c.z};
  f->radius = b->boundsRadius;
  return true;
}

u32 Sector_AddObject(World* world, DynCubeObj* obj, const Vec3d* point) {
  // A second registration would leave a stale link behind: leave the old room first.
  Sector_RemoveObject(obj);
  SectorFind f{point, 1, nullptr, nullptr, {0, 0, 0}, 0};
  if (world && g_s.find != 255) DynCubeTree_BroadcastPoint(world, (u8)g_s.find, &f, point, kClassFlagAll, 5);
  Sector* room = f.room;
  // The object stays outside when no room was found, when the point is over the building's own
  // shape, or when the room or the link table is full. It then draws normally and 0 is returned.
  if (!room || room == &f.building->sector || room->memberCount >= kSectorMembers || g_s.linkCount >= kSectorLinks) {
    obj->drawSuppress = 0;
    return 0;
  }
  // The member entry, the link and drawSuppress are set together; Sector_RemoveObject relies on
  // the flag to know that there is a link to look for.
  room->members[room->memberCount++] = obj;
  g_s.links[g_s.linkCount++] = {obj, room, f.building};
  obj->drawSuppress = 1;
  return 1;
}

void Sector_RemoveObject(DynCubeObj* obj) {
  // Objects in no room leave here without a search. An object that has joined a room must pass
  // through here before it is freed, because the room and the link hold plain pointers to it.
  if (obj->drawSuppress == 0) return;
  for (u32 i = 0; i < g_s.linkCount; ++i)
    if (g_s.links[i].object == obj) {
      DropMember(g_s.links[i].room, obj);
      DropLink(i);
      break;
    }
  obj->drawSuppress = 0;
}

u32 Sector_UpdateObject(World* world, DynCubeObj* obj, const Vec3d* point) {
  Sector_RemoveObject(obj);
  return Sector_AddObject(world, obj, point);
}

u32 Sector_GetLinkCount() { return g_s.linkCount; }

// The result points into the link table, where a removal can move or clear entries, so it should
// not be kept across one.
const SectorMemberLink* Sector_FindLink(const DynCubeObj* obj) {
  for (u32 i = 0; i < g_s.linkCount; ++i)
    if (g_s.links[i].object == obj) return &g_s.links[i];
  return nullptr;
}

void SectorObject_SetModel(QTask* task, const char* name) {
  SectorObject* b = AsBuilding(task);
  VirModel* m = VirModel_Find(name);
  if (m == b->sector.rigid.model) return;
  b->sector.rigid.model = m;
  // Only marks the contents as out of date; they are replaced at the next
  // SectorObject_BuildContents, and until then the old parts and rooms remain.
  b->built = 0;
}

// Has two jobs. After a model change it deletes the old contents and builds them anew; otherwise
// it carries the building's current pose to its parts and rooms. Without a model it does nothing.
void SectorObject_BuildContents(QTask* task) {
  SectorObject* b = AsBuilding(task);
  RigidDynCubeObj& r = b->sector.rigid;
  if (!r.model) return;
  if (!b->built) {
    DeleteContainer(r.attachments);
    DeleteContainer(b->rooms);
    r.attachments = QTask_As<MagicObjContainer>(MagicObjContainer_Create(nullptr, task));
    b->rooms = QTask_As<MagicObjContainer>(MagicObjContainer_Create(nullptr, task));
    CreateContents(b);
    // Needs the rooms and parts that CreateContents has just made, since their spheres form the
    // bounds.
    ComputeBounds(b);
    b->built = 1;
    return;
  }
  MagicObjParentPose pose{&r.dyn.qobj.position, &r.orientation};
  const int update = MagicObjEvent_ParentUpdate();
  ForwardToParts(&b->sector, update, &pose);
  if (!b->rooms) return;
  ForEachChild(&b->rooms->task, [&](QTask* t) {
    Sector* s = AsSector(t);
    // The room's pose is computed from its stored local pose each time rather than adjusted step
    // by step, so rounding does not build up over many moves. It must be finished before the
    // room's parts are told, as they are given a pointer to it.
    Mat3_Compose(s->rigid.orientation, r.orientation, s->localOrientation);
    const Vec3d o = Mat3_TransformVec3d(r.orientation, s->localOffset);
    s->rigid.dyn.qobj.position = {r.dyn.qobj.position.x + o.x, r.dyn.qobj.position.y + o.y,
                                  r.dyn.qobj.position.z + o.z};
    MagicObjParentPose own{&s->rigid.dyn.qobj.position, &s->rigid.orientation};
    ForwardToParts(s, update, &own);
  });
}

void RigidDynCubeObj_SetMatrix(QTask* obj, const Mat3* matrix) { QTask_As<RigidDynCubeObj>(obj)->orientation = *matrix; }

void SectorObject_SetPortalOpen(QTask* task, u32 id, u32 open) {
  // Ids outside the table are ignored, and a non-zero open is stored as 1.
  if (id < kSectorPortalIds) AsBuilding(task)->portalOpen[id] = open ? 1 : 0;
}

// Starts the portal walk at the sector given and fills the shared list, replacing the previous
// result. A start sector with level -1 gives an empty list.
u32 SectorObject_CollectVisible(SectorObject* b, Sector* start, const f32 rect[4], SectorLODFn lod) {
  g_s.visibleCount = 0;
  g_s.visibleSkipped = 0;
  const i32 level = lod(&start->rigid);
  if (level == -1) return 0;
  const Viewport* v = Viewport_GetActive();
  f32 viewport[4];
  // Without an active viewport the starting rectangle also serves as the clipping bounds.
  for (int i = 0; i < 4; ++i) viewport[i] = v ? v->bounds[i] : rect[i];
  AddVisible(b, start, level, rect, viewport, lod);
  if (g_s.visibleSkipped && !g_s.visibleWarned) {
    g_s.visibleWarned = true;
    Sys_Warning("Building \"%s\": %u visible sectors past %u not drawn", b->sector.rigid.model ? b->sector.rigid.model->name : "",
                g_s.visibleSkipped, kSectorVisibleMax);
  }
  return g_s.visibleCount;
}

const VisibleSector* SectorObject_GetVisible(u32* count) {
  *count = g_s.visibleCount;
  // Points at the shared list itself, which the next SectorObject_CollectVisible overwrites.
  return g_s.visible;
}

void SectorObject_ClearVisible() { g_s.visibleCount = 0; }
