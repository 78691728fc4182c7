// Sectors: a SectorObject is a building, a rigid model placed in the world (its exterior) that
// owns rooms, each a Sector with its own model, made from the building model's magic points.
// Rooms and the exterior are joined by portals (polygons of the room meshes carrying a portal
// id; two sectors meet where their meshes hold portals of one id). The building draws, from
// the camera's room, only the sectors seen through chains of open portals; traces against it
// test the exterior and every room; and every SectorInteriorObject registers with the room it
// stands in (found by a downward probe) and is drawn by that room.
//
// Membership: an object's draw-suppress word is 1 while it is registered with a room (the
// render walk then leaves it to the room), 0 otherwise. Each room holds at most 100 members;
// one global table holds at most 1000 links {object, room, building}. A link names the
// object, not a slot, so that a member leaving (swapped with the last) leaves the other links
// right.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/dyncubeobj.h"
#include "world/magicobj.h"
#include "world/rigiddyncubeobj.h"
#include "world/sectors/portals.h"

struct World;

constexpr u32 kSectorMembers = 100;
constexpr u32 kSectorLinks = 1000;
constexpr u32 kSectorVisibleMax = 20;
constexpr u32 kSectorBoundSpheres = 1000;
constexpr f64 kSectorProbeRaise = 409.6;  // 0.1 m

// A room. rigid.attachments holds its magic-object container.
struct Sector {
  RigidDynCubeObj rigid;
  Vec3d localOffset;     // from the building
  Mat3 localOrientation;  // relative to the building
  DynCubeObj* members[kSectorMembers];
  u32 memberCount;
};

// A building: its own exterior is a sector too.
struct SectorObject {
  Sector sector;
  MagicObjContainer* rooms;  // children are the rooms; null until built
  u8 portalOpen[kSectorPortalIds];  // a portal whose flag is 0 is never passed
  u32 built;                        // 1 = the contents match the current model
  Vec3f boundsCentre;               // merged bounding sphere, in the building's axes
  f32 boundsRadius;
};

struct SectorInteriorObject {
  RigidDynCubeObj rigid;
};

struct SectorMemberLink {
  DynCubeObj* object;
  Sector* room;
  SectorObject* building;
};

struct VisibleSector {
  f32 rect[4];  // left, top, right, bottom
  u32 stamp;    // always 1
  i32 level;    // detail level
  Sector* sector;
  u32 reserved;
};

// The room of a point: the hit task (a room or the building's exterior), the building, the
// world centre and the radius of the building's merged bounds.
struct SectorFind {
  const Vec3d* point;
  u32 raise;  // start the probe 0.1 m above the point
  Sector* room;
  SectorObject* building;
  Vec3d reference;
  f32 radius;
};

void Sector_DefineTypes();
void Sector_UndefineTypes();
u16 Sector_GetTypeId();
u16 SectorObject_GetTypeId();
u16 SectorInteriorObject_GetTypeId();
// Parameter SectorFind*; a building that the probe hits answers when no other has.
int SectorEvent_Find();

// The downward probe of one building; false when it hits nothing of it.
bool SectorObject_Probe(SectorObject* building, SectorFind* find);

u32 Sector_AddObject(World* world, DynCubeObj* obj, const Vec3d* point);
void Sector_RemoveObject(DynCubeObj* obj);
u32 Sector_UpdateObject(World* world, DynCubeObj* obj, const Vec3d* point);
u32 Sector_GetLinkCount();
const SectorMemberLink* Sector_FindLink(const DynCubeObj* obj);

void SectorObject_SetModel(QTask* building, const char* name);
void SectorObject_BuildContents(QTask* building);
// Copies the ten words of the matrix without re-filing the object.
void RigidDynCubeObj_SetMatrix(QTask* obj, const Mat3* matrix);
// Ids above 63 name no portal and change nothing.
void SectorObject_SetPortalOpen(QTask* building, u32 id, u32 open);

// Calls fn for the building's exterior and each room.
template <class Fn>
void SectorObject_ForEachSector(SectorObject* b, Fn fn) {
  fn(&b->sector);
  if (b->rooms)
    for (QTask* r = QTask_FirstChild(&b->rooms->task); r; r = QTask_NextSibling(r)) fn(QTask_As<Sector>(r));
}

// The visible sectors of one building's draw: from `start` with the rectangle `rect`
// (left, top, right, bottom, normally the viewport's), through open portals whose screen
// rectangle overlaps the rectangle they are reached with. A sector reached twice is listed
// once with the union of its rectangles. At most 20 are listed; more are skipped and counted
// in one warning. lod gives a sector's detail level (-1: not drawn).
using SectorLODFn = i32 (*)(const RigidDynCubeObj* sector);
u32 SectorObject_CollectVisible(SectorObject* building, Sector* start, const f32 rect[4], SectorLODFn lod);
const VisibleSector* SectorObject_GetVisible(u32* count);
void SectorObject_ClearVisible();
