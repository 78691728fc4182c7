// The terrain renderer's services around the frame: start-up, the lighting inputs, the light
// ramp that colours the light maps, the texture set, the patch builds with the frame's render
// list, and the terrain's share of the near-depth estimate.
#include <cmath>
#include <cstring>

#include "core/rendermode.h"
#include "platform/assets2d/palette.h"
#include "platform/display/textureset.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "render/lights.h"
#include "render/qcube.h"
#include "render/terrain/lightmaps.h"
#include "render/terrain/terrainclip.h"
#include "render/terrain/terrainpatch.h"
#include "render/terrain/texmodifiers.h"
#include "render/terrainmesh.h"
#include "world/terrain.h"

namespace {

// Inputs set from outside and read by the patch builds and the renderer. The texture set is
// borrowed, not owned.
struct TerrainSetup {
  f32 fogColour[3] = {0, 0, 0};
  f32 fogDensity = 0;
  f32 ambient[3] = {0, 0, 0};
  const TextureSet* textureSet = nullptr;
  u32 ramp[kTerrainLightRampSize] = {};
  i32 renderAllMethod = kRenderMethodNone;
};
TerrainSetup g_setup;

// Points at records in the cube pools and owns none of them, so it has to be emptied or formed
// again whenever those records are released.
TerrainPatchHeader* g_renderList[kQCubeHashSlots];
u32 g_renderCount = 0;
// Filled by TerrainPatch_Measure and read by TerrainPatch_Write, so the two calls must follow each
// other for the same cube.
TerrainPatchWork g_work;

// The negated test sends a NaN to lo.
f32 Clamp(f32 v, f32 lo, f32 hi) { return !(v > lo) ? lo : v > hi ? hi : v; }

}  // namespace

void TerrainMesh_Init() {
  g_setup.renderAllMethod = Method_Create("TerrainMesh_RenderAll");
  TerrainMesh_RegisterDeviceCallbacks();
}

i32 TerrainMesh_GetRenderAllMethod() { return g_setup.renderAllMethod; }

void TerrainMesh_SetFog(const f32 colour[3], f32 density) {
  // The renderer packs these values into bytes without a check of its own and depends on this
  // clamp.
  for (int i = 0; i < 3; ++i) g_setup.fogColour[i] = Clamp(colour[i], 0.0f, 1.0f);
  g_setup.fogDensity = Clamp(density, 0.0f, kTerrainMaxFogDensity);
}

void TerrainMesh_SetAmbient(const f32 colour[3]) { std::memcpy(g_setup.ambient, colour, sizeof g_setup.ambient); }

void TerrainMesh_GetFog(f32 colour[3], f32* density) {
  std::memcpy(colour, g_setup.fogColour, sizeof g_setup.fogColour);
  *density = g_setup.fogDensity;
}

// Affects records built from now on; without a set their layers have no texture, and the renderer
// skips such layers.
void TerrainMesh_SetTextureSet(World* world) {
  g_setup.textureSet = world && world->terrain ? world->terrain->textures : nullptr;
}

const u32* TerrainMesh_GetLightRamp() { return g_setup.ramp; }

void TerrainMesh_BuildLightRamp(World* world) {
  // Without a directional light the old ramp, palette and light maps all stay in place.
  if (Light_GetDirectionalCount() == 0) return;
  const Vec3f& l = Light_GetDirectional(0)->colour;
  const f32 light[3] = {l.x, l.y, l.z};
  for (u32 i = 0; i < kTerrainLightRampSize; ++i) {
    u32 packed = 0;
    for (int c = 0; c < 3; ++c) {
      // Entry i is the light's colour times i plus the ambient share, cut to a byte. A channel
      // with light 0.5 and ambient 0.1 gives 125 at i = 200, and the first channel ends up in the
      // highest byte.
      const f32 v = light[c] * f32(i) + g_setup.ambient[c] * 255.0f;
      const u32 byte = !(v > 0) ? 0 : v >= 255.0f ? 255 : u32(v);
      packed = packed << 8 | byte;
    }
    g_setup.ramp[i] = packed;
  }
  WorldTerrain* t = world ? world->terrain : nullptr;
  if (!t) return;
  if (t->paletteMade) {
    Palette_Free(&t->lightMapPalette);
    Palette_Create(&t->lightMapPalette, g_setup.ramp, TextureFormat_ARGB8888);
  }
  Terrain_ReloadLightmaps(world);
  // Every visible cube is built again with the new light-map textures.
  QCube_FlushFrameData();
  // The list still points at the records just flushed, so it must not outlive them.
  g_renderCount = 0;
}

// Must run after the cube walk and before the near-depth estimate and the draw, which both read
// the list formed here.
void TerrainMesh_PrepareFrame(World* world) {
  // The records the walk kept from the last frame are drawn again as they are.
  u32 kept = 0;
  CubeFrameData* const* keptData = QCube_GetKeptFrameData(&kept);
  g_renderCount = 0;
  for (u32 i = 0; i < kept && g_renderCount < kQCubeHashSlots; ++i)
    if (keptData[i]->data) g_renderList[g_renderCount++] = static_cast<TerrainPatchHeader*>(keptData[i]->data);
  u32 fresh = 0;
  QCube_GetTerrainRecords(&fresh);
  if (fresh) TerrainMesh_BuildPatches(world);
}

void TerrainMesh_BuildPatches(World* world) {
  u32 count = 0;
  const TerrainCubeRecord* records = QCube_GetTerrainRecords(&count);
  TerrainPatchInput in{};
  for (int a = 0; a < 3; ++a) in.origin[a] = world->origin[a];
  in.textureSet = g_setup.textureSet;
  in.materials = Terrain_GetMaterials();
  in.tileMaps = Terrain_GetTileMaps();
  for (u32 r = 0; r < count; ++r) {
    const TerrainCubeRecord& c = records[r];
    // A cube that already holds a record is left alone, and a full list stops further builds
    // rather than overrunning.
    if (!c.frameData || c.frameData->data || g_renderCount >= kQCubeHashSlots) continue;
    std::memcpy(in.centre, c.centre, sizeof in.centre);
    in.level = c.depth;
    in.orientation = u32(c.orientation);
    in.cell = c.leaf;
    // The modifiers the walk was inside at this cube; an index without a record is none.
    const u32 height = c.modifiers >> 16 & 0xff;
    // Indices are stored one higher than the record's number so that 0 can mean none: modifiers
    // 0x00030007 name height record 2 and light-map entry 7.
    in.height = height ? HeightMap_GetRecord(height - 1) : nullptr;
    in.textureCount = 0;
    // Reads one index per byte, lowest first, up to a zero byte: key 0x0502 gives records 1 and 4.
    // Places past textureCount may still hold an earlier cube's pointers.
    for (u32 key = c.textureKey; key & 0xff && in.textureCount < kTerrainPatchTextureModifiers; key >>= 8) {
      const TerrainTextureModifier* m = TextureModifier_GetRecord((key & 0xff) - 1);
      if (!m) break;
      in.textures[in.textureCount++] = m;
    }
    const TerrainLightMapEntry* e = TerrainLightMap_GetEntry(c.modifiers & 0xffff);
    TerrainPatchLightMap light{};
    if (e) light = {e->scale, e->texelFactor, e->originX, e->originY, e->texture};
    // Points at a local of this pass of the loop, so it is good for the Measure and Write calls
    // below and no longer.
    in.lightMap = e ? &light : nullptr;
    const u32 size = TerrainPatch_Measure(in, &g_work);
    if (size == 0) continue;
    u32 freeCounts[kTerrainPoolCount];
    // Asked again for each cube, since the allocations below use the pools up.
    for (u32 k = 0; k < kTerrainPoolCount; ++k) freeCounts[k] = QCube_GetPoolFreeCount(k);
    const u32 pool = TerrainPatch_ChoosePool(size, freeCounts);
    if (pool == kTerrainPoolNone) continue;
    void* record = QCube_AllocCubeData(c.frameData, pool);
    if (!record) continue;
    TerrainPatch_Write(in, g_work, record);
    g_renderList[g_renderCount++] = static_cast<TerrainPatchHeader*>(record);
  }
}

TerrainPatchHeader* const* TerrainMesh_GetRenderList(u32* count) {
  *count = g_renderCount;
  return g_renderList;
}

// Copies the pointers but not the records, which must stay alive while the list is used; entries
// past the list's capacity are cut off.
void TerrainMesh_SetRenderList(TerrainPatchHeader* const* records, u32 count) {
  g_renderCount = count < kQCubeHashSlots ? count : kQCubeHashSlots;
  for (u32 i = 0; i < g_renderCount; ++i) g_renderList[i] = records[i];
}

void TerrainMesh_EstimateNearZ(QCubeNearestDepth* estimate) {
  const TransContext* c = TransContext_GetActive();
  const Viewport* vp = Viewport_GetActive();
  if (!c || !vp || !TransContext_IsActive()) return;
  TerrainClipFrame frame{};
  TerrainClip_FrameFromContext(c, vp, &frame);
  TerrainMesh_EstimateNearZFor(c, frame, &estimate->nearest);
}

// Lowers *nearest where a terrain triangle comes closer and never raises it, so the caller sets
// the starting value.
void TerrainMesh_EstimateNearZFor(const TransContext* c, const TerrainClipFrame& frame, f32* nearest) {
  const f32 nearDistance = frame.nearDistance;
  for (u32 r = 0; r < g_renderCount; ++r) {
    const TerrainPatchHeader* h = g_renderList[r];
    if (h->level != kTerrainLeafDepth) continue;
    const f64 d = TerrainClip_ViewDepth(c, h->origin);
    // Skips records that cannot improve the result: with 10000 found so far, a centre at depth
    // 40000 leaves 11622 after the margin and is passed over.
    if (!(*nearest > d - 28377.919921875)) continue;
    const u32 t = TerrainPatch_VertexCount(h);
    QCubeTriangleVertex v[kTerrainCellMaxVertices];
    const TerrainPatchVertex* pv = TerrainPatch_Vertices(h);
    for (u32 i = 0; i < t; ++i) {
      f32 cam[3];
      // Takes positions as stored, without the morph or the height offset that the draw applies.
      TerrainClip_ToCamera(c, pv[i].x, pv[i].y, pv[i].z, cam);
      QCubeTriangleVertex& o = v[i];
      o.camera[0] = cam[0], o.camera[1] = cam[1], o.camera[2] = cam[2];
      if (cam[2] < nearDistance) {
        o.screen[0] = o.screen[1] = o.screen[2] = 0;
        o.outcode = kTerrainOutNear;
        continue;
      }
      const f32 iz = 1.0f / cam[2];
      o.screen[0] = frame.centreX + frame.scaleX * cam[0] * iz;
      o.screen[1] = frame.centreY + frame.scaleY * cam[1] * iz;
      // Holds 1 / depth, which varies linearly across the screen, not the depth-buffer value the
      // draw stores here.
      o.screen[2] = iz;
      o.outcode = TerrainClip_Outcode(frame, o.screen[0], o.screen[1]);
    }
    for (u32 s = 0; s < h->stripCount; ++s) {
      const u8* w = h->strips + 4 * s;
      TerrainClip_TriangleNearZ(frame, &v[w[0]], &v[w[1]], &v[w[2]], nearest);
    }
  }
}
