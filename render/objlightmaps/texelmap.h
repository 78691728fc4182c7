// The texel map of a computed light-map part: for every texel, the piece of mesh surface it
// covers in light-map space (the triangles of the part cut against the texel's square), with
// the surface point and normal at its centre, the covered model-space area and a texel id.
// Texels that cover no surface get id -1. The light computation (lightbake.h) fills the light
// arrays and the texels.
#pragma once
#include "core/math.h"
#include "core/types.h"

struct Mesh;
struct QTask;

struct LightmapTexelMap {
  Vec3f* normals;
  Vec3f* positions;
  Vec3f* gathered;
  Vec3f* unshot;
  f32* area;
  u8* surfaceFlag;
  u8* surfaceByte;
  i32 firstId;
  i32 texelCount;
  i32* ids;  // the arrays live in one block after this record
};

// The running counters of one LightmapInfo: ids over all its maps, flagged texels at LOD 0.
struct LightmapCounters {
  u32 nextId;
  u32 flagged;
};

// A point of light-map space and its crossing with an edge line.
struct LightmapUV {
  f32 u, v;
};
// The crossing of the line through a and b with the edge line e0-e1; a corner that coincides
// with an edge end point is answered unchanged.
LightmapUV Lightmap_IntersectLines(LightmapUV a, LightmapUV b, LightmapUV e0, LightmapUV e1);
// The pieces of the texel square [uL, uR] x [vT, vB] inside the triangle (corners in
// light-map space, `clockwise` as its orientation gives), at most 16 triangles of 3 corners.
u32 Lightmap_ClipSquare(const LightmapUV tri[3], bool clockwise, f32 uL, f32 vT, f32 uR, f32 vB,
                        LightmapUV pieces[16][3]);
f32 Lightmap_HeronArea(const f32 a[3], const f32 b[3], const f32 c[3]);

// Builds part p's map of a light-mapped mesh (w x h texels). The mesh's triangles were checked
// when it loaded. Adds the ids it hands out to the counters and to *mapIds and *mapFlagged.
LightmapTexelMap* Lightmap_BuildTexelMap(const Mesh* mesh, u32 part, u32 w, u32 h, bool lod0, LightmapCounters* c,
                                         u32* mapIds, u32* mapFlagged);
void Lightmap_FreeTexelMap(LightmapTexelMap* map);

// A hemicube of n x n cells on its top face and four n x n/2 side faces: item and depth buffers
// for each face and the delta form factor of every cell (the share of a surface's view that
// the cell covers, cosine-weighted). Only the light computation would make one.
struct LightmapHemicube {
  u32 n, half;
  u32* topItems;
  f32* topDepth;
  u32* sideItems[4];
  f32* sideDepth[4];
  f32* topFactors;   // n x n, row i, column j
  f32* sideFactors;  // n/2 x n
};
LightmapHemicube* LightmapHemicube_Create(u32 n);
void LightmapHemicube_Free(LightmapHemicube* cube);
// The largest top and side factors of the last hemicube made.
f32 LightmapHemicube_MaxTopFactor();
f32 LightmapHemicube_MaxSideFactor();
