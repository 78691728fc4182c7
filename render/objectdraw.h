// Object draw support: the render-mode methods that draw meshes and test a sphere against the
// view, the object-draw events of the light-map code, the detail level a rigid object is drawn
// at, the view-volume test of rigid objects, and the renderer's small global switches (detail
// scale, rain, fog) and lighting tables.
//
// Camera values come from the active TransContext: its position, its rotation rows (right,
// down, forward: camera space has y downward) and its field-of-view factors (x / z and y / z
// at the right and bottom edges).
#pragma once
#include "core/math.h"
#include "core/types.h"

struct RigidDynCubeObj;
struct VirModel;

// The detail-level tuning of lod.qsc. The distance factor K scales where finer levels give way
// to coarser ones and the cut-off factor C where the coarsest is no longer drawn, both in units
// of the blended reference size n = r + (R - r)(1 - blend) (r the object's radius, R the
// reference distance in world units).
struct ObjectDrawLOD {
  f32 rigidDistance, rigidCutoff;
  f32 boneDistance, boneCutoff;
  f32 splineDistance, splineCutoff;
  f32 blend;
  f32 referenceDistance;
};
// Until lod.qsc is applied: a rigid object switches level at about 50 reference sizes and is
// cut off beyond 1000 (factors of 0 would cut off everything past its own radius).
constexpr ObjectDrawLOD kObjectDrawLODStart = {50.0f, 1000.0f, 50.0f, 1000.0f, 50.0f, 1000.0f, 1.0f, 4.0f * 4096.0f};

// The four side planes of the view: slopes x / z (y / z) of the left, right, top and bottom
// edges and cos(atan(slope)) of each, recomputed when the viewport or the camera changed.
struct ViewSlopes {
  f32 left, right, top, bottom;
  f32 cosLeft, cosRight, cosTop, cosBottom;
  u32 viewportCount, contextCount;
  bool valid;
};

// The argument of "ExcludeObject".
struct ExcludeObjectArgs {
  const f32* centre;  // camera space x, y, z
  f32 radius;
  u32* inside;        // null, or set to 1 when the sphere lies entirely inside the view
  u32 result;         // 1: excluded
};

// The draw record handed to "DrawRigidMesh", "DrawBoneMesh" and "DrawSplineMesh".
struct Hazinglayers;
struct ObjectDrawRecord {
  void* object;
  const u32* lights;
  u32 lightCount;
  Hazinglayers* const* fogLayers;
  u32 fogLayerCount;
};

void ObjectDraw_Init();
void ObjectDraw_Shutdown();
i32 ObjectDraw_GetDrawRigidMeshMethod();
i32 ObjectDraw_GetDrawBoneMeshMethod();
i32 ObjectDraw_GetDrawSplineMeshMethod();
i32 ObjectDraw_GetExcludeObjectMethod();
int ObjectDrawEvent_GetLightmapParts();
int ObjectDrawEvent_FreeLightmapParts();
int ObjectDrawEvent_LightmapOwner();
int ObjectDrawEvent_LightmapPrepare();
int ObjectDrawEvent_ModelReplaced();

// Three factors, 1.0 at start; the first is the first-person field of view that the human
// camera sets every tick.
f32* ObjectDraw_GetFirstPersonFactors();
void ObjectDraw_SetLODScale(f32 scale);  // rigid objects only
f32 ObjectDraw_GetLODScale();
void ObjectDraw_SetLODSettings(const ObjectDrawLOD& settings);
const ObjectDrawLOD& ObjectDraw_GetLODSettings();
// Frees each non-null block with Mem_Free and nulls it.
void ObjectDraw_FreeLODBuffers(void* blocks[5]);

void Rain_SetEnabled(u32 on);
u32 Rain_IsEnabled();

// The renderer's fog switch (1 at start), set by the drawing viewport from its fog flag.
void Render_SetFogEnabled(i32 on);
i32 Render_GetFogEnabled();

// The lighting tables the global light writes, per category: 0 terrain, 1 objects (read by the
// model renderers); colours 0 to 1, the densities already scaled.
constexpr u32 kLightingCategories = 5;
constexpr u32 kLightingObjects = 1;
struct LightingTables {
  Vec3f ambient[kLightingCategories];
  Vec3f fogColour[kLightingCategories];
  f32 fogDensity[kLightingCategories];
};
LightingTables* Lighting_GetTables();

// The detail level to draw a rigid object at, 0 to levelCount - 1, or -1 beyond its cut-off;
// 0 without a model. A coarser level that is more complex than level 0 is warned about once per
// model record and level, until ObjectDraw_ResetWarnings (a mission's models are converted).
i32 Model_SelectLOD(const RigidDynCubeObj* object);
// The same choice for any model: d the depth of its sphere centre along the view, r its radius,
// lambda the detail scale, with the kind's distance and cut-off factors.
i32 Model_SelectLODAt(const VirModel* model, f64 d, f64 r, f64 lambda, f32 distanceFactor, f32 cutoffFactor);
void ObjectDraw_ResetWarnings();

// Non-zero when the camera-space sphere lies outside the view (the active mode's
// "ExcludeObject"; a mode without it excludes nothing).
u32 View_IsSphereExcluded(const f32 centre[3], f32 radius, u32* inside);
const ViewSlopes& View_GetSlopes();
// The sphere of a rigid object's level-0 mesh in camera space: (p - c) + orientation x centre,
// radius = the largest scale x the sphere radius. False without a model or level 0.
bool Model_GetRigidViewSphere(const RigidDynCubeObj* object, f32 centre[3], f32* radius);
// View_IsSphereExcluded of that sphere: 0 when visible (1 without a model).
u32 Model_IsVisibleRigid(const RigidDynCubeObj* object, u32* inside);
