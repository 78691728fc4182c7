// Portal geometry of a room mesh, read in place from its PORT, PTFC and PTVX chunks, and the
// screen rectangle a portal covers from the active camera.
//
// PORT holds 20-byte entries {u32 first vertex, u32 vertex count, u32 first triangle, u32
// triangle count, u32 portal id}; PTFC triangles of three u32 indices into PTVX; PTVX vertices
// of three f32. A portal's triangles use only its own vertices. SectorPortals_Check refuses a
// mesh whose entries or indices leave their chunks, or whose portal id is above 63, so that
// every later read stays inside the image.
#pragma once
#include "core/math.h"
#include "core/types.h"
#include "world/models/mesh.h"

constexpr u32 kSectorPortalSize = 20;
constexpr u32 kSectorPortalTriangleSize = 12;
constexpr u32 kSectorPortalVertexSize = 12;
constexpr u32 kSectorPortalIds = 64;
constexpr f32 kSectorPortalNearZ = 0.04096f;
// (0.1 m)^2 in world units squared: nearer than this to a portal's plane, its back side still
// leads on.
constexpr f32 kSectorPortalDoorwaySq = 167772.17f;

struct SectorPortal {
  u32 firstVertex, vertexCount;
  u32 firstTriangle, triangleCount;
  u32 id;
};

struct SectorPortalSet {
  const u8* portals;
  u32 count;
  const u8* triangles;
  u32 triangleCount;
  const u8* vertices;
  u32 vertexCount;
};

// Null when the portal data is sound (or absent), else what is wrong with it.
const char* SectorPortals_Check(const MeshPayload& port, u32 portalCount, const MeshPayload& ptfc,
                                const MeshPayload& ptvx);
// False when the mesh has no PORT chunk. The mesh must have passed the check at load.
bool SectorPortals_Get(const Mesh* mesh, SectorPortalSet* out);
SectorPortal SectorPortals_Read(const SectorPortalSet& set, u32 i);
Vec3f SectorPortals_Vertex(const SectorPortalSet& set, u32 i);
void SectorPortals_Triangle(const SectorPortalSet& set, u32 t, u32 out[3]);
bool SectorPortals_HasId(const SectorPortalSet& set, u32 id);

// The screen rectangle {left, top, right, bottom} of a portal placed at the sector's position
// and orientation, seen through the active TransContext and clipped to `viewport`; false when
// the camera is behind the portal (farther than the doorway margin), nothing of it lies in
// front of the camera or inside the viewport, or its rectangle misses `current`.
bool SectorPortal_ScreenRect(const SectorPortalSet& set, u32 portal, const Vec3d& position, const Mat3& orientation,
                             const f32 viewport[4], const f32 current[4], f32 out[4]);
