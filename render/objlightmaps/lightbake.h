// The light computation of object light maps. A computed map's texels have ids (texelmap.h);
// a light collects, for every texel id it reaches, the share of its light that the texel
// receives (its weight), into a LightList; shooting adds the light's colour times the weight
// to the texels' gathered light, and the gathered light per square metre of surface, over the
// lights' ambient share, becomes the texel colour.
//
// Directional lights collect through an orthographic item buffer seen from the light: the
// owner's light-mapped parts are drawn with their texel ids as colours, and every cell that
// shows an id and has a clear line of sight towards the light (terrain and other objects can
// block it) adds to that id's weight. Where the measured weight is within a tenth of the
// exact Lambert share, the exact share is taken.
//
// A light answers three events: IsLight (writes 1 to a u32), CollectLight (a
// LightmapCollectRecord) and ShootLight (a LightmapShootRecord). Dirlight answers them; its
// second colour is the ambient light it gives every surface.
#pragma once
#include "core/math.h"
#include "core/task.h"

struct LightmapInfo;
struct LightmapPartList;

// The lights' records: for light i, n weights and the n texel ids they belong to.
struct LightListRecord {
  f32* weights;
  i32* ids;
  u32 count;
  QTask* light;  // the light that collected it (in memory only)
};
struct LightList {
  u32 count;
  LightListRecord* lights;  // room for kLightListMax
};
constexpr u32 kLightListMax = 100;  // the light-source registry's size
// 4 + 12 per light + per light 8 per texel + 4: the size the task reports.
i32 LightList_ByteSize(const LightList* list);
void LightList_Free(LightList* list);

struct LightmapCollectRecord {
  LightList* list;
  u32* lightCounter;
  i32* scratchIds;
  const f32** areas;
  f32* scratchWeights;
  const Vec3f** normals;
  LightmapInfo* info;
  const Mat3** orientations;  // per texel id
  u32 idCount;
};

struct LightmapShootRecord {
  u32 lightIndex;
  LightmapInfo* info;
  Vec3f** gathered;
  Vec3f** unshot;
  const f32** areas;  // per texel id, null for an id no computed texel carries
  u32 count;          // texel ids
};

// The three light events, allocated by LightmapInfo_Init (-1 before).
int LightmapInfoEvent_IsLight();
int LightmapInfoEvent_CollectLight();
int LightmapInfoEvent_ShootLight();

// Module set-up of LightmapInfo_Init and _Shutdown: the events, the Dirlight handlers, the
// hemicube's side-face orientations and the occluder table.
void LightmapBake_Init();
void LightmapBake_Shutdown();
const Mat3* LightmapBake_SideOrientations();  // four
const u32* LightmapBake_OccluderTable();       // kLightmapOccluderTexels, every one 0xFFFFFFFF
constexpr u32 kLightmapOccluderTexels = 65536;

// The item-buffer renderer. Draws the part list's entries of one detail pass into items and
// depth (width x height cells) as seen from the eye with the view basis (rows: screen x,
// screen y, forward): orthographic (half extent in world units across half the width) or
// perspective. textureMode 0 writes texel ids, 1 the texels. batchClass selects the batches
// whose class word is 0 (argument 0) or not 0 (otherwise).
struct LightmapRenderView {
  Vec3d eye;
  Mat3 basis;
  u32* items;
  f32* depth;
  i32 width, height;
  f32 centreX, centreY;
  u32 lodPass;
  bool orthographic;
  i32 batchClass;
  bool clearDepth;
  f32 halfExtent;
  u32 textureMode;
};
void Lightmap_RenderParts(LightmapInfo* info, const LightmapRenderView& view);

// A rasteriser vertex: screen position, the stored depth (z, or 1 / z in perspective) and the
// texture coordinates (over 1 / z in perspective).
struct LightmapRasterVertex {
  f32 x, y, depth, u, v;
};
struct LightmapTexture {
  const u32* texels;
  u32 width, height;  // powers of two
};
void Lightmap_RasterTriangle(const LightmapRenderView& view, const LightmapRasterVertex tri[3],
                             const LightmapTexture& texture);
// A view-space vertex of a triangle that may cross the near plane (z = 4.096): clipped there,
// projected as the view projects, rasterised.
struct LightmapViewVertex {
  f32 x, y, z, u, v;  // u, v in texels
};
void Lightmap_DrawTriangle(const LightmapRenderView& view, const LightmapViewVertex tri[3],
                           const LightmapTexture& texture);
constexpr f32 kLightmapNearZ = 4.096f;

// One directional light's collection for the task (Dirlight's CollectLight handler).
void Lightmap_AddLightContribution(QTask* light, LightmapCollectRecord* record, const Vec3f& direction);

// The hooks LightmapInfo_ApplyParams calls. ComputeLight lights the computed maps of a fresh
// rebuild from the registered lights (none registered: they stay white); BuildLightLists
// collects every light for the task; Iterate shoots the lights of the task's list and writes
// and downloads the texels (one pass of direct light: further passes add nothing).
void LightmapBake_ComputeLight(LightmapPartList* list);
LightList* LightmapBake_BuildLightLists(QTask* info);
void LightmapBake_Iterate(QTask* info, i32 passes);
void LightmapBake_FreeBuffers();
